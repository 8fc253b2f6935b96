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

// JSON numbers with as many digits as they need and no more (9.2, not 9.199999999999999).
// JUCE 7 always writes them so; JUCE 8 does when asked for 0 decimal places, and
// otherwise pads every number to the count given.
inline juce::String jsonText (const juce::var& value, bool allOnOneLine)
{
    return juce::JSON::toString (value, allOnOneLine, 0);
}
} // namespace plumpifier::compat
