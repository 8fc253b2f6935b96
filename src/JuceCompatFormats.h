#pragma once

// Where JUCE 7 and JUCE 8 differ in the framework's audio file formats, which only the
// tests and benchmarks use (the core and the tool leave those modules out).

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace plumpifier::compat
{
// Later JUCE 8 releases describe a writer by options and deprecate the call that takes a
// raw stream; the options header tells which kind this framework is. Either way the
// writer takes the stream only when it is made (32 bits in a WAV are floats in both).
inline std::unique_ptr<juce::AudioFormatWriter> createWriter (juce::AudioFormat& format, std::unique_ptr<juce::OutputStream>& stream, double sampleRate,
                                                              int channels, int bits)
{
#if __has_include(<juce_audio_formats/format/juce_AudioFormatWriterOptions.h>)
    return format.createWriterFor (stream, juce::AudioFormatWriterOptions {}.withSampleRate (sampleRate).withNumChannels (channels).withBitsPerSample (bits));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned> (channels), bits, {}, 0));
    if (writer != nullptr)
        stream.release();
    return writer;
#endif
}
} // namespace plumpifier::compat
