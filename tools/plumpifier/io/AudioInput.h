#pragma once

#include "io/ChannelLayout.h"
#include "io/Metadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>
#include <string>

namespace plumpifier::cli
{
// An audio file read with nothing invented: only samples the file really holds are
// returned, and a decoding error is an error, never silence. The format is recognised by
// content (WAV, RF64, W64, AIFF, AIFF-C, CAF, FLAC, Ogg Vorbis, Opus, MP3, AAC and ALAC in
// MP4); anything else,
// and every encoding that is not plain audio samples or one of those codecs, is refused
// by name. Only regular files are opened. Frames are read in order, from the start.
class AudioInput
{
public:
    // Throws plumpifier::cli::Failure naming the file (or the given name) and the reason.
    explicit AudioInput (const juce::File& file, const std::string& displayName = {});
    ~AudioInput();

    const juce::File file;
    const std::string name; // in messages
    std::string formatName; // "WAV", "RF64", "W64", "AIFF", "CAF", "FLAC", "Ogg Vorbis", "Opus", "MP3", "AAC", "ALAC"
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0; // of stored samples; 0 for a lossy codec
    bool floatingPoint = false;
    bool lossy = false;
    // Where each channel plays: what the file names (a WAV's mask), or its format's
    // standard order for this many channels.
    ChannelLayout layout;

    // The frames the file holds, as far as they are known before reading (a lossy
    // stream's count may be an estimate until its end).
    juce::int64 expectedFrames() const { return frames; }

    // When the header promises more frames than the file holds: the promise. The
    // frames that are there are read; a warning with both counts is due.
    std::optional<juce::int64> promisedFrames() const { return promised; }

    // Reads up to n frames into the buffer's first n samples and returns how many were
    // read; 0 at the end. A decoding error is thrown, never read as silence.
    int read (juce::AudioBuffer<float>& buffer, int n);

    juce::int64 framesRead() const { return position; }

    const Metadata& metadata() const { return tags; }

    // Why the file's tags are not read, when its reader had to skip chunks to reach the
    // audio (empty otherwise).
    std::string chunksSkipped;

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder;
    juce::int64 frames = 0, position = 0;
    std::optional<juce::int64> promised;
    Metadata tags;
};

// What `render --help` says about inputs, kept next to the code that decides it.
extern const char* const readableFormatsHelp;
} // namespace plumpifier::cli
