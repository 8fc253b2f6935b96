#pragma once

// AAC and ALAC in MP4 (.m4a), through FFmpeg's libraries. Reading opens the MP4 demuxer
// and the AAC and ALAC decoders only, by name and through FFmpeg's own white-lists, so no
// other parser it carries ever sees an input; writing uses the M4A muxer and the AAC and
// ALAC encoders. Both go through I/O of ours over streams the tool opened itself.

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>
#include <string>

namespace plumpifier::cli::mp4
{
// An ISO media file: an "ftyp" box first.
bool recognise (const unsigned char* head, size_t size);

class Reader
{
public:
    // Takes the stream (and closes it). Throws plumpifier::cli::Failure naming the file.
    Reader (std::FILE* file, const std::string& name);
    ~Reader();

    std::string codec; // "AAC" or "ALAC"
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0; // ALAC's sample size; 0 for AAC
    // The frames the track holds, its encoder's delay and padding taken off (the edit
    // list's length).
    juce::int64 frames = 0;

    // Up to n frames into the channels; 0 at the end. ALAC's integers are scaled as the
    // other integer formats' are. A decoding error is thrown, never read as silence.
    int read (float* const* channels, int n);

private:
    struct State;
    std::unique_ptr<State> state;
};

class Writer
{
public:
    struct Settings
    {
        bool alac = false;
        int channels = 0;
        int sampleRate = 0;
        int bits = 0;    // ALAC: 16 or 24
        int quality = 5; // AAC: 0 to 10
    };
    // Writes into a stream that can seek back (the sizes are finished at the end).
    Writer (juce::OutputStream& stream, const Settings& settings, const std::string& name);
    ~Writer();

    void write (const float* const* channels, int n); // AAC
    void write (const int* const* channels, int n);   // ALAC: integers left-justified in 32 bits
    // Flushes the encoder and finishes the file.
    void close();

private:
    struct State;
    std::unique_ptr<State> state;
};

// AAC's bit rate for a quality, per channel: 32 kbit/s at 0 to 160 kbit/s at 10.
int aacBitRatePerChannel (int quality);
} // namespace plumpifier::cli::mp4
