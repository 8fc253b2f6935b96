#pragma once

// Checks of our own in front of the libraries that read containers and tags. TagLib
// parses MP4 atoms and ID3v2 chapter frames by recursion, keeps every atom, frame and
// picture in memory, and FFmpeg's MP4 reader gathers an item list in time quadratic in
// its length; none of them has a limit of its own. These walks read only headers, with
// no recursion, and say before a library sees a file what it must not be given.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace plumpifier::cli::limits
{
// Why the tag library must not read this file's tags (nesting, counts or sizes beyond
// any real file's), for a warning that they were left out; nothing when it may.
std::optional<std::string> tagsUnsafeToRead (const juce::File& file, const std::string& formatName);

// What the MP4 reader may be shown of a file.
struct Mp4Plan
{
    std::string refusal; // not empty: the file is refused with this reason
    // Offsets of atom types to show the demuxer as "free": item lists too long for it.
    std::vector<juce::int64> hiddenAtomTypes;
};
// Walks the stream's atoms (and puts the stream back at its start).
Mp4Plan planMp4 (std::FILE* stream);

// Ogg Opus: when the stream is almost all packets that hold no coded audio (whose
// decoding is the decoder's concealment, as long as the packets ask for), why it is
// refused; nothing otherwise.
std::optional<std::string> opusWithoutAudio (const juce::File& file);
} // namespace plumpifier::cli::limits
