#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>
#include <string>

namespace plumpifier::cli
{
// An audio file read with nothing invented: only samples the file really holds are
// returned. The format is recognised by content (WAV, RF64, AIFF, AIFF-C, FLAC), every
// encoding the readers cannot truly decode is refused by name, and only regular files
// are opened. Frames are read in order, from the start.
class AudioInput
{
public:
    // Throws plumpifier::cli::Failure naming the file (or the given name) and the reason.
    explicit AudioInput (const juce::File& file, const std::string& displayName = {});
    ~AudioInput();

    const juce::File file;
    const std::string name; // in messages
    std::string formatName; // "WAV", "AIFF" or "FLAC"
    int channels = 0;
    double sampleRate = 0.0;
    int bits = 0;
    bool floatingPoint = false;

    // The frames the file holds, as far as they are known before reading: a stream
    // written without a length (through a pipe) gives its length only at its end.
    juce::int64 expectedFrames() const { return frames; }

    // When the header promises more frames than the file holds: the promise. The
    // frames that are there are read; a warning with both counts is due.
    std::optional<juce::int64> promisedFrames() const { return promised; }

    // Reads up to n frames into the buffer's first n samples and returns how many were
    // read; 0 at the end. A decoding error is thrown, never read as silence.
    int read (juce::AudioBuffer<float>& buffer, int n);

    juce::int64 framesRead() const { return position; }

private:
    struct FlacDecoder;
    juce::int64 frames = 0, position = 0;
    std::optional<juce::int64> promised;
    // WAV and AIFF: the samples are read from where this class's own header parser found
    // them, so no second parser can pick other bytes or pad with silence.
    struct Pcm
    {
        std::unique_ptr<juce::FileInputStream> stream;
        juce::int64 dataStart = 0;
        int frameBytes = 0;
        bool littleEndian = true, unsignedBytes = false;
        juce::HeapBlock<char> bytes;
        size_t capacity = 0;
    };
    std::unique_ptr<Pcm> pcm;
    std::unique_ptr<FlacDecoder> flac;

    void openWavOrAiff (bool isWav);
    void openFlac();
};

// What `render --help` says about inputs, kept next to the code that decides it.
extern const char* const readableFormatsHelp;
} // namespace plumpifier::cli
