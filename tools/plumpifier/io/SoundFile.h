#pragma once

// libsndfile as the tool uses it: always through its virtual I/O, over files the tool
// opened itself (so its checks on what is opened and where is written stay in one place).

#include "io/ChannelLayout.h"
#include "io/Metadata.h"

#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plumpifier::cli::soundfile
{
// A file opened for reading; the stream is owned and closed here.
struct ReadSource
{
    explicit ReadSource (std::FILE* f);
    ~ReadSource();
    ReadSource (const ReadSource&) = delete;
    ReadSource& operator= (const ReadSource&) = delete;

    std::FILE* file;
    juce::int64 length = 0;

    // libsndfile 1.2.0 loops for ever on a WAV or RF64 whose LIST chunk holds an entry with
    // a length near 4 GiB (its check of the entry against the list wraps around). While
    // this is on, every LIST chunk in what the library is given is checked before it gets
    // the bytes; on one it would loop on, reads give nothing from then on and `refusedList`
    // is set. It follows the bytes the library actually reads, not a walk of our own.
    void screenListChunks (bool bigEndian);
    void stopScreening() { screening = false; }
    bool refusedList = false;
    // Bytes the library is given in place of the file's own: a chunk header that spans a
    // run of chunks it would otherwise walk one by one.
    struct Patch
    {
        juce::int64 at = 0;
        unsigned char bytes[8] {};
    };
    std::vector<Patch> patches;
    // Reads that gave fewer bytes than the library asked for. It does not check how much a
    // chunk's read gave, so this tells a chunk that runs past the end of the file.
    juce::int64 shortReads = 0;

private:
    friend struct ReadingCallbacks;
    bool screening = false;
    bool bigEndianSizes = false;
    juce::int64 carriedEnd = -1; // the file position just after `carried`
    unsigned char carried[3] {};
    std::vector<juce::int64> listsChecked;
};
SF_VIRTUAL_IO* readingIo();

// Writes go to a stream that can seek back (headers are finished at the end).
struct WriteTarget
{
    juce::OutputStream& stream;
    juce::int64 length = 0;
    // Bytes kept free before what the library writes, for a header of the writer's own
    // that is longer than the library's (it sees a file that starts there).
    juce::int64 reserved = 0;
};
SF_VIRTUAL_IO* writingIo();

struct Closer
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};
using Handle = std::unique_ptr<SNDFILE, Closer>;

// A broadcast extension with room for a long coding history (the library keeps 16 KiB).
using Broadcast = SF_BROADCAST_INFO_VAR (16384);

// The library's message for the last error on a file (or on opening one).
std::string errorText (SNDFILE* file);

Metadata readMetadata (SNDFILE* file, ReadSource& source);

// The first chunk of that name in a file being read from `source` (WAV, RF64, AIFF), when
// it holds something, no more than `limit` bytes, and all of it is in the file.
std::optional<std::vector<unsigned char>> chunkData (SNDFILE* file, ReadSource& source, const char* id, size_t limit = 1u << 20);

// The speakers a file names for its channels (a WAV's mask, a CAF's layout); empty when
// it names none.
ChannelLayout readChannelLayout (SNDFILE* file, int channels);
// Names them in a file about to be written; false when the format cannot.
bool writeChannelLayout (SNDFILE* file, const ChannelLayout& layout);
} // namespace plumpifier::cli::soundfile
