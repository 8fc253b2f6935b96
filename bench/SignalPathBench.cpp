#include "BenchSignal.h"

#include "src/PluginProcessor.h"
#include "src/ParameterIds.h"
#include "src/dsp/EnhancerCurve.h"
#include "src/dsp/EnhancerKernels.h"
#include "src/dsp/RampTarget.h"
#include "src/engine/Effect.h"

#include <benchmark/benchmark.h>

#if PLUMPIFIER_BENCH_C_LIBRARY
 #include <plumpifier.h>
#endif
#if PLUMPIFIER_BENCH_LV2
 #include <lilv/lilv.h>
 #include <lv2/urid/urid.h>

 #include <cstdlib>
 #include <deque>
 #include <string>
#endif

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

namespace
{
using namespace plumpifier::bench;

// The per-sample loop, literally: plain float settings, three juce::SmoothedValue
// ramps advanced once per sample index, the channels inside. The baseline the shipped
// path is measured against.
struct LiteralLoop
{
    LiteralLoop()
    {
        for (auto* ramp : { &inputRamp, &outputRamp, &mixRamp })
            ramp->reset (sampleRate, 0.02);
        inputRamp.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (input));
        outputRamp.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (output));
        mixRamp.setCurrentAndTargetValue (0.01f * effect);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const juce::ScopedNoDenormals noDenormals;
        const int numChannels = buffer.getNumChannels(), numSamples = buffer.getNumSamples();
        const auto k = plumpifier::dsp::curveCoefficients (curve);
        setTargets();

        for (int i = 0; i < numSamples; ++i)
        {
            const float gIn = inputRamp.getNextValue(), gOut = outputRamp.getNextValue(), m = mixRamp.getNextValue();
            for (int ch = 0; ch < numChannels; ++ch)
            {
                float* s = buffer.getWritePointer (ch);
                s[i] = plumpifier::dsp::enhanceSample (s[i], gIn, gOut, m, k, clip);
            }
        }
    }

    // Kept out of the sample loop's code, whatever the compiler would inline: the loop
    // stays the same from one release of the product to the next.
    [[gnu::noinline]] void setTargets()
    {
        plumpifier::dsp::setRampTarget (inputRamp, juce::Decibels::decibelsToGain (input));
        plumpifier::dsp::setRampTarget (outputRamp, juce::Decibels::decibelsToGain (output));
        plumpifier::dsp::setRampTarget (mixRamp, 0.01f * effect);
    }

    float input = inputDb, effect = effectPercent, curve = curveSetting, output = outputDb;
    bool clip = clipOn;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> inputRamp { 1.0f }, outputRamp { 1.0f }, mixRamp { 0.5f };
};

void setPlain (PlumpifierAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

void shipped (benchmark::State& state, Input kind, int block, bool ramping, const plumpifier::dsp::Kernel* kernel)
{
    PlumpifierAudioProcessor processor;
    if (kernel != nullptr)
        processor.setKernel (*kernel);
    setPlain (processor, ParameterIds::input, inputDb);
    setPlain (processor, ParameterIds::effect, effectPercent);
    setPlain (processor, ParameterIds::curve, curveSetting);
    setPlain (processor, ParameterIds::clip, clipOn ? 1.0f : 0.0f);
    setPlain (processor, ParameterIds::output, outputDb);
    processor.prepareToPlay (sampleRate, block);
    juce::MidiBuffer midi;
    // Ramping: the store that a host's parameter change ends in, without the host-side
    // notification, which is not the signal path's cost (the literal loop sets a float).
    auto* inputValue = processor.apvts.getRawParameterValue (ParameterIds::input);
    run (
        state, kind, block, ramping, [&] (float db) { inputValue->store (db, std::memory_order_relaxed); },
        [&] (juce::AudioBuffer<float>& b) { processor.processBlock (b, midi); });
    state.SetLabel (processor.getKernel().name);
}

void literal (benchmark::State& state, Input kind, int block, bool ramping)
{
    LiteralLoop loop;
    run (
        state, kind, block, ramping, [&] (float db) { loop.input = db; }, [&] (juce::AudioBuffer<float>& b) { loop.process (b); });
}

void gainFloor (benchmark::State& state, Input kind, int block, bool ramping)
{
    float gain = 0.7f;
    run (
        state, kind, block, ramping, [&] (float db) { gain = 0.1f * db; },
        [&] (juce::AudioBuffer<float>& b) {
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            float* s = b.getWritePointer (ch);
            for (int i = 0; i < b.getNumSamples(); ++i)
                s[i] *= gain;
        }
        });
}

// The engine's own block, which every surface wraps: the same settings set on the effect
// directly, the block processed in place.
void engineBlock (benchmark::State& state, Input kind, int block)
{
    // On the heap, as every surface holds it: on this frame, beside the harness's own
    // locals, its loads stall on their stores.
    auto owned = std::make_unique<plumpifier::engine::Effect>();
    auto& effect = *owned;
    effect.setParameter (plumpifier::engine::inputIndex, inputDb);
    effect.setParameter (plumpifier::engine::effectIndex, effectPercent);
    effect.setParameter (plumpifier::engine::curveIndex, curveSetting);
    effect.setParameter (plumpifier::engine::clipIndex, clipOn ? 1.0f : 0.0f);
    effect.setParameter (plumpifier::engine::outputIndex, outputDb);
    effect.prepare (sampleRate, 2, block);
    run (
        state, kind, block, false, [] (float) {},
        [&] (juce::AudioBuffer<float>& b) { effect.process (b.getArrayOfWritePointers(), b.getNumChannels(), b.getNumSamples()); });
}

#if PLUMPIFIER_BENCH_C_LIBRARY
// The same effect through the C library's call: the settings through its own
// function, the block processed in place through its channel pointers.
void cLibrary (benchmark::State& state, Input kind, int block)
{
    plumpifier_t* fx = plumpifier_create (sampleRate, 2, block);
    plumpifier_set_parameter (fx, ParameterIds::input, inputDb);
    plumpifier_set_parameter (fx, ParameterIds::effect, effectPercent);
    plumpifier_set_parameter (fx, ParameterIds::curve, curveSetting);
    plumpifier_set_parameter (fx, ParameterIds::clip, clipOn ? 1.0 : 0.0);
    plumpifier_set_parameter (fx, ParameterIds::output, outputDb);
    run (
        state, kind, block, false, [] (float) {},
        [&] (juce::AudioBuffer<float>& b) { plumpifier_process (fx, b.getArrayOfWritePointers(), b.getNumSamples()); });
    plumpifier_destroy (fx);
}
#endif

#if PLUMPIFIER_BENCH_LV2
// The built LV2 as a host runs it through lilv: loaded from its bundle, given a URID
// map, its control ports at the settings every row runs with, its audio in the host's
// buffers (an input and an output buffer apart, as most hosts give them).
struct Lv2Host
{
    Lv2Host (int block)
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri) -> LV2_URID {
            auto& known = static_cast<Lv2Host*> (handle)->uris;
            for (size_t i = 0; i < known.size(); ++i)
                if (known[i] == uri)
                    return static_cast<LV2_URID> (i + 1);
            known.emplace_back (uri);
            return static_cast<LV2_URID> (known.size());
        };
        // PLUMPIFIER_LV2_BUNDLE in the environment measures another build's bundle.
        const char* other = std::getenv ("PLUMPIFIER_LV2_BUNDLE");
        const std::string path = std::string (other != nullptr ? other : PLUMPIFIER_LV2_BUNDLE) + "/";
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* uri = lilv_new_uri (world, PLUMPIFIER_LV2_URI);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
        if (plugin != nullptr)
            instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance == nullptr)
            return;
        for (uint32_t port = 0; port < 5; ++port)
            lilv_instance_connect_port (instance, port, &controls[port]);
        output.setSize (2, block);
        lilv_instance_activate (instance);
    }

    ~Lv2Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    void process (juce::AudioBuffer<float>& in)
    {
        for (uint32_t ch = 0; ch < 2; ++ch)
        {
            lilv_instance_connect_port (instance, 5 + ch, in.getWritePointer (static_cast<int> (ch)));
            lilv_instance_connect_port (instance, 7 + ch, output.getWritePointer (static_cast<int> (ch)));
        }
        lilv_instance_run (instance, static_cast<uint32_t> (in.getNumSamples()));
    }

    LilvWorld* world = lilv_world_new();
    LilvInstance* instance = nullptr;
    std::deque<std::string> uris;
    LV2_URID_Map map {};
    LV2_Feature mapFeature { LV2_URID__map, &map };
    const LV2_Feature* features[2] = { &mapFeature, nullptr };
    float controls[5] = { inputDb, effectPercent, curveSetting, clipOn ? 1.0f : 0.0f, outputDb };
    juce::AudioBuffer<float> output;
};

void lv2 (benchmark::State& state, Input kind, int block)
{
    Lv2Host host (block);
    if (host.instance == nullptr)
    {
        state.SkipWithError ("lilv did not load the built LV2");
        return;
    }
    run (
        state, kind, block, false, [] (float) {}, [&] (juce::AudioBuffer<float>& b) { host.process (b); });
}
#endif

// Registered with the names the summary looks up: PATH/INPUT/at_rest|ramping/BLOCK.
// The paths of one row are registered next to each other, so they run close in time.
bool registerAll()
{
    for (const Input kind : { Input::music, Input::noise })
        for (const bool ramping : { false, true })
            for (const int block : { 32, 64, 128, 512, 2048 })
            {
                const std::string suffix =
                    std::string (kind == Input::music ? "/music" : "/noise") + (ramping ? "/ramping/" : "/at_rest/") + std::to_string (block);
                const auto configure = configureRow;
                configure (
                    benchmark::RegisterBenchmark (("Shipped" + suffix).c_str(), [=] (benchmark::State& s) { shipped (s, kind, block, ramping, nullptr); }));
                for (auto* other :
                     { plumpifier::dsp::avx512Kernel(), plumpifier::dsp::avx2Kernel(), plumpifier::dsp::sse2Kernel(), plumpifier::dsp::neonKernel() })
                    if (other != nullptr && other != &plumpifier::dsp::bestKernel())
                        configure (benchmark::RegisterBenchmark ((std::string ("Shipped_") + other->name + suffix).c_str(),
                                                                 [=] (benchmark::State& s) { shipped (s, kind, block, ramping, other); }));
                if (kind == Input::music && ! ramping && block != 128 && block != 2048)
                    configure (benchmark::RegisterBenchmark (("Engine" + suffix).c_str(), [=] (benchmark::State& s) { engineBlock (s, kind, block); }));
#if PLUMPIFIER_BENCH_C_LIBRARY
                if (kind == Input::music && ! ramping && block != 128 && block != 2048)
                    configure (benchmark::RegisterBenchmark (("CLibrary" + suffix).c_str(), [=] (benchmark::State& s) { cLibrary (s, kind, block); }));
#endif
#if PLUMPIFIER_BENCH_LV2
                if (kind == Input::music && ! ramping && (block == 64 || block == 512))
                    configure (benchmark::RegisterBenchmark (("Lv2" + suffix).c_str(), [=] (benchmark::State& s) { lv2 (s, kind, block); }));
#endif
                configure (benchmark::RegisterBenchmark (("Literal" + suffix).c_str(), [=] (benchmark::State& s) { literal (s, kind, block, ramping); }));
                configure (benchmark::RegisterBenchmark (("GainFloor" + suffix).c_str(), [=] (benchmark::State& s) { gainFloor (s, kind, block, ramping); }));
            }
    return true;
}

const bool registered = registerAll();
} // namespace

namespace
{
// The fixed cost of a block: processBlock on stereo buffers with no samples, ramps at
// rest; once from a thread with denormals on (the processor switches them off and back),
// once from one that flushes them already, as many hosts' audio threads do.
void EmptyBlock (benchmark::State& state, bool hostFlushesDenormals)
{
    PlumpifierAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    juce::AudioBuffer<float> buffer (2, 0);
    juce::MidiBuffer midi;
    std::optional<juce::ScopedNoDenormals> host;
    if (hostFlushesDenormals)
        host.emplace();
    for (auto _ : state)
    {
        processor.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE (EmptyBlock, host_keeps_denormals, false)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK_CAPTURE (EmptyBlock, host_flushes_denormals, true)->Repetitions (5)->ReportAggregatesOnly (true);

// What the five parameter look-ups by ID would cost a block (the processor keeps the pointers).
void ParameterLookups (benchmark::State& state)
{
    PlumpifierAudioProcessor processor;
    for (auto _ : state)
        for (const char* id : { ParameterIds::curve, ParameterIds::clip, ParameterIds::input, ParameterIds::output, ParameterIds::effect })
            benchmark::DoNotOptimize (processor.apvts.getRawParameterValue (id)->load (std::memory_order_relaxed));
}
BENCHMARK (ParameterLookups)->Repetitions (5)->ReportAggregatesOnly (true);

// The three ramps' values alone, all three ramping, 512 at a time, into arrays: the
// closed-form runs written by the vector code, the single steps at binade edges taken
// as the serial chain takes them.
void RampValues (benchmark::State& state)
{
    PlumpifierAudioProcessor::Ramp a (1.0f), b (1.0f), c (0.5f);
    for (auto* ramp : { &a, &b, &c })
        ramp->reset (960);
    alignas (64) float va[512], vb[512], vc[512];
    bool flip = false;
    for (auto _ : state)
    {
        flip = ! flip;
        a.setTargetValue (flip ? 2.0f : 1.0f);
        b.setTargetValue (flip ? 0.5f : 0.7f);
        c.setTargetValue (flip ? 0.8f : 0.2f);
        PlumpifierAudioProcessor::Ramp::takeValues (a, b, c, va, vb, vc, 512);
        benchmark::DoNotOptimize (va);
        benchmark::DoNotOptimize (vb);
        benchmark::DoNotOptimize (vc);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter (512 * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (RampValues)->Repetitions (5)->ReportAggregatesOnly (true);

void DenormalGuard (benchmark::State& state)
{
    for (auto _ : state)
    {
        const juce::ScopedNoDenormals guard;
        benchmark::ClobberMemory();
    }
}
BENCHMARK (DenormalGuard)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace

namespace
{
// The inner loop alone, on one channel of 2048 samples at rest.
void KernelOnly (benchmark::State& state, const plumpifier::dsp::Kernel* kernel)
{
    auto signal = makeSource (Input::music);
    const auto k = plumpifier::dsp::curveCoefficients (curveSetting);
    const juce::ScopedNoDenormals guard;
    for (auto _ : state)
    {
        kernel->processConstant (signal.getReadPointer (0), signal.getWritePointer (0), 2048, 1.0f, 1.0f, 0.7f, k, true);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter (2048 * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool kernelsRegistered = [] {
    for (auto* k : { &plumpifier::dsp::scalarKernel(), plumpifier::dsp::sse2Kernel(), plumpifier::dsp::avx2Kernel(), plumpifier::dsp::avx512Kernel(),
                     plumpifier::dsp::neonKernel() })
        if (k != nullptr)
            benchmark::RegisterBenchmark ((std::string ("KernelOnly/") + k->name).c_str(), [k] (benchmark::State& s) { KernelOnly (s, k); })
                ->Repetitions (5)
                ->ReportAggregatesOnly (true);
    return true;
}();
} // namespace
