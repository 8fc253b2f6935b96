#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plumpifier::cli
{
// What an audio file says about its audio, carried from an input to its output where the
// output's format holds it: text tags (RIFF INFO, AIFF text chunks, Vorbis comments,
// ID3), the broadcast extension of a WAV (bext), cue points and the sampler's loops.
struct Metadata
{
    // The text tags every format above maps its own names to.
    enum class TagKind : int
    {
        title = 1,
        copyright,
        software,
        artist,
        comment,
        date,
        album,
        license,
        trackNumber,
        genre = 0x10
    };
    struct Tag
    {
        TagKind kind = TagKind::title;
        std::string text;
    };
    std::vector<Tag> tags;

    // EBU Tech 3285. The time reference (samples since midnight) is what places the
    // file on a timeline; a render starts where its input starts, so it is kept.
    struct Broadcast
    {
        std::string description, originator, originatorReference, originationDate, originationTime;
        std::uint64_t timeReference = 0;
        int version = 0;
        std::array<char, 64> umid {};
        std::string codingHistory;
    };
    std::optional<Broadcast> broadcast;

    struct Cue
    {
        std::int32_t id = 0;
        std::uint32_t position = 0; // in frames
        std::int32_t chunk = 0, chunkStart = 0, blockStart = 0;
        std::uint32_t sampleOffset = 0;
        std::string name;
    };
    std::vector<Cue> cues;

    struct Loop
    {
        int mode = 0;
        std::uint32_t start = 0, end = 0, count = 0;
    };
    struct Instrument
    {
        int gain = 0;
        int baseNote = 0, detune = 0, velocityLow = 0, velocityHigh = 0, keyLow = 0, keyHigh = 0;
        std::vector<Loop> loops;
    };
    std::optional<Instrument> instrument;

    // Chunks of a WAV that the library does not read but production software does, carried
    // whole into a WAV: iXML (location sound's scene, take and track names) and axml (EBU
    // Tech 3285 supplement 5).
    struct Chunk
    {
        std::string id;
        std::vector<unsigned char> data;
    };
    std::vector<Chunk> chunks;

    bool empty() const { return tags.empty() && ! broadcast && cues.empty() && ! instrument && chunks.empty(); }
};

// A render's loudness as a broadcast WAV records it (version 2 of the extension).
struct BroadcastLoudness
{
    double integratedLufs = 0.0, rangeLu = 0.0, truePeakDbtp = 0.0, maxMomentaryLufs = 0.0, maxShortTermLufs = 0.0;
};
} // namespace plumpifier::cli
