#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace plumpifier::lv2
{
// The bundle's data, written from the processor's own parameter list, so the ports a
// host reads cannot drift from the parameters the plug-in has.
struct BundleData
{
    juce::String manifest, dsp, ui;
};

BundleData describeBundle (juce::AudioProcessor& processor, const juce::String& binaryName);
} // namespace plumpifier::lv2
