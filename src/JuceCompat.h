#pragma once

// The few places where JUCE 7 and JUCE 8 differ for this product, in one file.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace plumpifier::compat
{
// JUCE 8 builds fonts from FontOptions and deprecates the older constructors.
inline juce::Font makeFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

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
