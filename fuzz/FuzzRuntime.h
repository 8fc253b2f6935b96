#pragma once

#include <juce_events/juce_events.h>

namespace plumpifier::fuzz
{
// Starts JUCE once for a fuzzer's whole process and never shuts it down: libFuzzer
// leaves through exit(), and a static initialiser would shut JUCE down after JUCE's own
// statics are gone. Called from LLVMFuzzerInitialize.
inline void startJuceForGood()
{
    static const auto* juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juceRuntime);
}
} // namespace plumpifier::fuzz
