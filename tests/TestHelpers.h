#pragma once

#include "src/PluginProcessor.h"

#include <cstring>
#include <string>

namespace test
{
// The parameter IDs hosts key automation and saved states by, in the processor's order.
// Written out here rather than taken from the product, so a changed ID fails the tests.
inline const char* const parameterIds[] = { "input", "effect", "curve", "clip", "output" };
// The four with a fader, left to right.
inline const char* const faderParameterIds[] = { "input", "effect", "curve", "output" };

inline juce::RangedAudioParameter& parameter (PlumpifierAudioProcessor& p, const char* id)
{
    auto* param = p.apvts.getParameter (id);
    if (param == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *param;
}

// Sets a parameter the way a host does: by its normalised value, with notification.
inline void setNormalised (PlumpifierAudioProcessor& p, const char* id, float normalised)
{
    parameter (p, id).setValueNotifyingHost (normalised);
}

inline void setPlain (PlumpifierAudioProcessor& p, const char* id, float plainValue)
{
    auto& param = parameter (p, id);
    param.setValueNotifyingHost (param.convertTo0to1 (plainValue));
}

inline float plain (const PlumpifierAudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

struct Settings
{
    float input = 0.0f, effect = 50.0f, curve = 0.0f, output = 0.0f;
    bool clip = false;
};

inline void apply (PlumpifierAudioProcessor& p, const Settings& s)
{
    setPlain (p, "input", s.input);
    setPlain (p, "effect", s.effect);
    setPlain (p, "curve", s.curve);
    setPlain (p, "output", s.output);
    setPlain (p, "clip", s.clip ? 1.0f : 0.0f);
}

inline void process (PlumpifierAudioProcessor& p, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// Float equality of the bit patterns: signed zeros, infinities and denormals must match
// exactly. Any NaN matches any NaN: arithmetic fixes that the result is NaN, but which
// operand's sign and payload a NaN carries depends on operand order, which compilers
// may swap for additions and multiplications (GCC keeps it, clang does not always).
inline bool sameBits (float a, float b)
{
    if (a != a && b != b)
        return true;
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

inline juce::MemoryBlock saveState (PlumpifierAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

inline std::string blobText (const juce::MemoryBlock& block)
{
    if (block.getSize() < 9)
        return {};
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

// A blob in the saved-state layout: magic "VC2!", little-endian text length, text, zero byte.
inline juce::MemoryBlock makeBlob (const std::string& xmlText)
{
    juce::MemoryBlock block;
    const juce::uint32 magic = 0x21324356;
    const auto length = static_cast<juce::uint32> (xmlText.size());
    const juce::uint8 header[8] = { static_cast<juce::uint8> (magic & 0xff),          static_cast<juce::uint8> ((magic >> 8) & 0xff),
                                    static_cast<juce::uint8> ((magic >> 16) & 0xff),  static_cast<juce::uint8> (magic >> 24),
                                    static_cast<juce::uint8> (length & 0xff),         static_cast<juce::uint8> ((length >> 8) & 0xff),
                                    static_cast<juce::uint8> ((length >> 16) & 0xff), static_cast<juce::uint8> (length >> 24) };
    block.append (header, sizeof (header));
    block.append (xmlText.data(), xmlText.size());
    const char zero = 0;
    block.append (&zero, 1);
    return block;
}

inline void loadState (PlumpifierAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace test
