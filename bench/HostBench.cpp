// The built VST3 as a DAW runs it, through the framework's own plug-in hosting, beside
// the C library's call around the same processor: both on the signal-path benchmark's
// source and settings, in one run. A program of its own: its copy of the framework is
// built to host plug-ins, the processor benchmark's to be one, and one program cannot
// link both. The C library keeps its copy of the framework inside (only its C
// functions are visible), so it stands in here for the processor's own block; the
// processor benchmark puts the two side by side.

#include "BenchSignal.h"
#include "Ratios.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <plumpifier.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace
{
using namespace plumpifier::bench;

juce::AudioPluginFormatManager* hostFormats = nullptr;

// The built bundle, unless PLUMPIFIER_VST3_BINARY names another build's binary.
juce::File vst3Bundle()
{
    const char* other = std::getenv ("PLUMPIFIER_VST3_BINARY");
    // Plumpifier.vst3/Contents/<architecture>/Plumpifier.so
    return juce::File (other != nullptr && *other != 0 ? other : PLUMPIFIER_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3 (int block)
{
    for (auto* format : hostFormats->getFormats())
    {
        if (format->getName() != "VST3")
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, vst3Bundle().getFullPathName());
        if (found.size() != 1)
            throw std::runtime_error ("expected one plug-in in " + vst3Bundle().getFullPathName().toStdString());
        juce::String error;
        auto instance = hostFormats->createPluginInstance (*found[0], sampleRate, block, error);
        if (instance == nullptr)
            throw std::runtime_error ("the VST3 did not load: " + error.toStdString());
        return instance;
    }
    throw std::runtime_error ("no VST3 hosting");
}

// The host's parameter of that name, set to a plain value of its range.
void setPlain (juce::AudioPluginInstance& instance, const char* name, float start, float end, float value)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName (64) == name)
        {
            parameter->setValue ((value - start) / (end - start));
            return;
        }
    throw std::runtime_error (std::string ("the VST3 has no parameter ") + name);
}

void vst3 (benchmark::State& state, Input kind, int block)
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    try
    {
        instance = loadVst3 (block);
    }
    catch (const std::exception& e)
    {
        state.SkipWithError (e.what());
        return;
    }
    setPlain (*instance, "Input", -24.0f, 24.0f, inputDb);
    setPlain (*instance, "Effect", 0.0f, 100.0f, effectPercent);
    setPlain (*instance, "Curve", -50.0f, 50.0f, curveSetting);
    setPlain (*instance, "Clip", 0.0f, 1.0f, clipOn ? 1.0f : 0.0f);
    setPlain (*instance, "Output", -24.0f, 24.0f, outputDb);
    instance->prepareToPlay (sampleRate, block);
    juce::MidiBuffer midi;
    // The settings reach the plug-in with the next blocks; its ramps come to rest
    // (20 ms) before the timing starts.
    juce::AudioBuffer<float> settle (2, block);
    for (int done = 0; done < static_cast<int> (sampleRate * 0.05); done += block)
    {
        settle.clear();
        instance->processBlock (settle, midi);
    }
    run (
        state, kind, block, false, [] (float) {}, [&] (juce::AudioBuffer<float>& b) { instance->processBlock (b, midi); });
    instance->releaseResources();
}

void cLibrary (benchmark::State& state, Input kind, int block)
{
    plumpifier_t* fx = plumpifier_create (sampleRate, 2, block);
    plumpifier_set_parameter (fx, "input", inputDb);
    plumpifier_set_parameter (fx, "effect", effectPercent);
    plumpifier_set_parameter (fx, "curve", curveSetting);
    plumpifier_set_parameter (fx, "clip", clipOn ? 1.0 : 0.0);
    plumpifier_set_parameter (fx, "output", outputDb);
    run (
        state, kind, block, false, [] (float) {},
        [&] (juce::AudioBuffer<float>& b) { plumpifier_process (fx, b.getArrayOfWritePointers(), b.getNumSamples()); });
    plumpifier_destroy (fx);
}

// The rows of one block length next to each other, so they run close in time.
const bool registered = [] {
    for (const int block : { 64, 512 })
    {
        const auto suffix = "/music/at_rest/" + std::to_string (block);
        configureRow (benchmark::RegisterBenchmark (("Vst3" + suffix).c_str(), [=] (benchmark::State& s) { vst3 (s, Input::music, block); }));
        configureRow (benchmark::RegisterBenchmark (("CLibrary" + suffix).c_str(), [=] (benchmark::State& s) { cLibrary (s, Input::music, block); }));
    }
    return true;
}();
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::AudioPluginFormatManager manager;
#if JUCE_MAJOR_VERSION >= 8
    manager.addFormat (std::make_unique<juce::VST3PluginFormat>());
#else
    manager.addFormat (new juce::VST3PluginFormat());
#endif
    hostFormats = &manager;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioCollector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    collector.printHostTargets();
    benchmark::Shutdown();
    return 0;
}
