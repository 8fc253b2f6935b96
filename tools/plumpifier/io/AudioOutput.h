#pragma once

#include "io/ChannelLayout.h"
#include "io/Metadata.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plumpifier::cli
{
class AtomicOutputFile;

// An output format, chosen by the output's extension.
struct OutputFormat
{
    std::string name; // "WAV", "AIFF", "FLAC", "W64", "CAF", "Ogg Vorbis", "Opus", "MP3", "AAC", "ALAC"
    int container = 0;
    bool lossy = false;
    bool holdsFloat = false; // 32-bit float samples, besides 16- and 24-bit integers
    int defaultBits = 0;     // samples as they are: 32 (float) or 24; lossy: 0
    int defaultQuality = 0;  // lossy: 0 (smallest) to 10 (best)
};

// Fails (a usage error) on an extension that names no format written. The codec ("aac"
// or "alac") chooses what an .m4a holds; other outputs take none.
const OutputFormat& outputFormatFor (const juce::File& output, const std::optional<std::string>& codec = {});

// The sample size written: the requested one, or the format's own default. A lossy format
// takes no size; an integer-only one takes no float.
int outputBits (const OutputFormat& format, std::optional<int> requested);

// The rate the format holds nearest to this one (the rate itself if it holds it): 48 kHz
// for Opus always, MP3's and AAC's nearest standard rate, 384 kHz for FLAC above its
// 655350 Hz and for ALAC above 384 kHz.
double rateHeld (const OutputFormat& format, double sampleRate);

// Fails, naming the output, if the format cannot hold audio of this rate and channel count.
void checkOutputFits (const OutputFormat& format, double sampleRate, int channels, const std::string& outputName);

// What `render --help` says about outputs, next to the code that decides it.
extern const char* const writableFormatsHelp;

// An audio file written through libsndfile (an M4A through FFmpeg's libraries) to a stream
// that can seek back (headers are finished last). Metadata and the broadcast coding
// history are written first, where the format holds them. A WAV whose data would pass
// 4 GiB is written as RF64.
class AudioOutput
{
public:
    struct Settings
    {
        int channels = 0;
        ChannelLayout layout; // of the channels as they are given; the file holds them in its format's order
        double sampleRate = 0.0;
        double originalRate = 0.0;  // the rate before a conversion, recorded where the format keeps it (Opus)
        int bits = 0;               // 16, 24 or 32 (float); ignored for lossy formats
        std::optional<int> quality; // lossy formats
        juce::int64 expectedFrames = 0;
        const Metadata* metadata = nullptr;
        std::string codingHistory; // one line for a broadcast WAV's history
    };

    // Writes into the file's stream; a failed write is reported with the system's reason.
    AudioOutput (AtomicOutputFile& file, const OutputFormat& format, const Settings& settings, const std::string& name);
    ~AudioOutput();

    // Integers left-justified in 32 bits (integer formats), or floats.
    void write (const int* const* channels, int n);
    void write (const float* const* channels, int n);

    // A broadcast WAV records the render's loudness; nothing for other outputs.
    void recordLoudness (const BroadcastLoudness& loudness);

    // Finishes the headers; fails with the library's reason.
    void close();

    // "WAV" or "RF64" for a WAV output, else the format's name.
    const std::string& writtenFormat() const { return written; }

    // Set when the format has no place for the channels' layout: they are then written
    // in the order they are given.
    const std::string& layoutWarning() const { return layoutLost; }

    // Whole chunks of the input (iXML, axml) the output has no place for, by name.
    const std::vector<std::string>& chunksLeft() const { return chunksLost; }

private:
    [[noreturn]] void fail (const std::string& libraryReason = {}) const;
    // An M4A's step, failing with the system's reason when a write failed.
    void writeMp4 (const std::function<void()>& step);
    void rewriteFinished (const std::function<std::optional<std::vector<unsigned char>> (const std::vector<unsigned char>&)>& change);

    struct Encoder;
    std::unique_ptr<Encoder> encoder;
    std::string name, written, layoutLost;
    std::vector<std::string> chunksLost;
};
} // namespace plumpifier::cli
