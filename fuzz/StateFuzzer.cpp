// Feeds arbitrary bytes to setStateInformation. After every input each parameter
// must be finite, inside its range and on its step, and the state saved from it
// must restore into a fresh processor with the same five values.

#include "FuzzRuntime.h"
#include "src/PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace
{
const char* const ids[] = { "input", "effect", "curve", "clip", "output" };

void fail (const char* what, const char* id, float value)
{
    std::fprintf (stderr, "property broken: %s (%s = %g)\n", what, id, static_cast<double> (value));
    __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plumpifier::fuzz::startJuceForGood();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    PlumpifierAudioProcessor processor;
    processor.setStateInformation (data, static_cast<int> (size));

    for (const char* id : ids)
    {
        auto* param = processor.apvts.getParameter (id);
        const auto& range = param->getNormalisableRange();
        const float value = processor.apvts.getRawParameterValue (id)->load();

        if (! std::isfinite (value))
            fail ("value is not finite", id, value);
        if (value < range.start || value > range.end)
            fail ("value outside its range", id, value);
        const float steps = (value - range.start) / range.interval;
        if (std::fabs (steps - std::round (steps)) > 1.0e-3f)
            fail ("value off its step", id, value);
    }

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    PlumpifierAudioProcessor restored;
    restored.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));

    for (const char* id : ids)
        if (processor.apvts.getRawParameterValue (id)->load() != restored.apvts.getRawParameterValue (id)->load())
            fail ("a save and restore changed the value", id, restored.apvts.getRawParameterValue (id)->load());
    return 0;
}
