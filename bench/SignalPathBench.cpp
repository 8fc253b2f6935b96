#include "src/PluginProcessor.h"
#include "src/ParameterIds.h"
#include "src/dsp/EnhancerCurve.h"
#include "src/dsp/EnhancerKernels.h"
#include "src/dsp/RampTarget.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace
{
constexpr double sampleRate = 48000.0;

// The per-sample loop, literally: three ramps advanced per sample index, the
// channels inside. The baseline the shipped path is measured against.
struct LiteralLoop
{
    explicit LiteralLoop (juce::AudioProcessorValueTreeState& s) : state (s)
    {
        for (auto* ramp : { &inputRamp, &outputRamp, &mixRamp })
            ramp->reset (sampleRate, 0.02);
    }

    float read (const char* id) const { return state.getRawParameterValue (id)->load (std::memory_order_relaxed); }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const juce::ScopedNoDenormals noDenormals;
        const int numChannels = buffer.getNumChannels(), numSamples = buffer.getNumSamples();
        const auto k = plumpifier::dsp::curveCoefficients (read (ParameterIds::curve));
        const bool clip = read (ParameterIds::clip) > 0.5f;
        plumpifier::dsp::setRampTarget (inputRamp, juce::Decibels::decibelsToGain (read (ParameterIds::input)));
        plumpifier::dsp::setRampTarget (outputRamp, juce::Decibels::decibelsToGain (read (ParameterIds::output)));
        plumpifier::dsp::setRampTarget (mixRamp, 0.01f * read (ParameterIds::effect));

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

    juce::AudioProcessorValueTreeState& state;
    PlumpifierAudioProcessor::Ramp inputRamp { 1.0f }, outputRamp { 1.0f }, mixRamp { 0.5f };
};

juce::AudioBuffer<float> testSignal (int block)
{
    juce::AudioBuffer<float> buffer (2, block);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            buffer.setSample (ch, i, random.nextFloat() * 1.6f - 0.8f);
    return buffer;
}

// Ramping: the input gain flips between two values every block, so the ramps never
// rest. Every path, the floor included, starts each block from a fresh copy of the
// same signal, so the copy costs the same everywhere.
template <typename Process>
void run (benchmark::State& state, PlumpifierAudioProcessor& processor, int block, bool ramping, Process&& process)
{
    auto* input = processor.apvts.getParameter (ParameterIds::input);
    processor.apvts.getParameter (ParameterIds::effect)->setValueNotifyingHost (0.7f);
    processor.apvts.getParameter (ParameterIds::curve)->setValueNotifyingHost (0.6f);
    const auto source = testSignal (block);
    juce::AudioBuffer<float> buffer (2, block);
    bool flip = false;

    for (auto _ : state)
    {
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (buffer.getWritePointer (ch), source.getReadPointer (ch), sizeof (float) * static_cast<size_t> (block));
        if (ramping)
            input->setValueNotifyingHost ((flip = ! flip) ? 0.55f : 0.45f);
        process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] = benchmark::Counter (static_cast<double> (block) * 1.0e-9,
                                                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void shipped (benchmark::State& state, int block, bool ramping, const plumpifier::dsp::Kernel* kernel)
{
    PlumpifierAudioProcessor processor;
    if (kernel != nullptr)
        processor.setKernel (*kernel);
    processor.prepareToPlay (sampleRate, block);
    juce::MidiBuffer midi;
    run (state, processor, block, ramping, [&] (juce::AudioBuffer<float>& b) { processor.processBlock (b, midi); });
    state.SetLabel (processor.getKernel().name);
}

void literal (benchmark::State& state, int block, bool ramping)
{
    PlumpifierAudioProcessor processor;
    LiteralLoop loop (processor.apvts);
    run (state, processor, block, ramping, [&] (juce::AudioBuffer<float>& b) { loop.process (b); });
}

void gainFloor (benchmark::State& state, int block, bool ramping)
{
    PlumpifierAudioProcessor processor;
    run (state, processor, block, ramping, [] (juce::AudioBuffer<float>& b)
         {
             for (int ch = 0; ch < b.getNumChannels(); ++ch)
             {
                 float* s = b.getWritePointer (ch);
                 for (int i = 0; i < b.getNumSamples(); ++i)
                     s[i] *= 0.7f;
             }
         });
}

// Registered with the names the summary looks up: PATH/at_rest|ramping/BLOCK.
bool registerAll()
{
    for (const bool ramping : { false, true })
        for (const int block : { 32, 64, 128, 512, 2048 })
        {
            const std::string suffix = std::string (ramping ? "/ramping/" : "/at_rest/") + std::to_string (block);
            auto configure = [] (benchmark::internal::Benchmark* b) { b->Repetitions (5)->ReportAggregatesOnly (true)->MinTime (0.05); };
            configure (benchmark::RegisterBenchmark (("Shipped" + suffix).c_str(), [=] (benchmark::State& s) { shipped (s, block, ramping, nullptr); }));
            if (auto* sse2 = plumpifier::dsp::sse2Kernel())
                configure (benchmark::RegisterBenchmark (("ShippedSse2" + suffix).c_str(), [=] (benchmark::State& s) { shipped (s, block, ramping, sse2); }));
            configure (benchmark::RegisterBenchmark (("Literal" + suffix).c_str(), [=] (benchmark::State& s) { literal (s, block, ramping); }));
            configure (benchmark::RegisterBenchmark (("GainFloor" + suffix).c_str(), [=] (benchmark::State& s) { gainFloor (s, block, ramping); }));
        }
    return true;
}

const bool registered = registerAll();
} // namespace

namespace
{
// What a block pays before any sample: the five parameter look-ups by ID.
void ParameterLookups (benchmark::State& state)
{
    PlumpifierAudioProcessor processor;
    for (auto _ : state)
        for (const char* id : { ParameterIds::curve, ParameterIds::clip, ParameterIds::input, ParameterIds::output, ParameterIds::effect })
            benchmark::DoNotOptimize (processor.apvts.getRawParameterValue (id)->load (std::memory_order_relaxed));
}
BENCHMARK (ParameterLookups);

void DenormalGuard (benchmark::State& state)
{
    for (auto _ : state)
    {
        const juce::ScopedNoDenormals guard;
        benchmark::ClobberMemory();
    }
}
BENCHMARK (DenormalGuard);
} // namespace

namespace
{
// The inner loop alone, on one channel of 2048 samples at rest.
void KernelOnly (benchmark::State& state, const plumpifier::dsp::Kernel* kernel)
{
    auto signal = testSignal (2048);
    const auto k = plumpifier::dsp::curveCoefficients (20.0f);
    const juce::ScopedNoDenormals guard;
    for (auto _ : state)
    {
        kernel->processConstant (signal.getWritePointer (0), 2048, 1.0f, 1.0f, 0.7f, k, false);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter (2048 * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

const bool kernelsRegistered = []
{
    for (auto* k : { &plumpifier::dsp::scalarKernel(), plumpifier::dsp::sse2Kernel(), plumpifier::dsp::avx2Kernel() })
        if (k != nullptr)
            benchmark::RegisterBenchmark ((std::string ("KernelOnly/") + k->name).c_str(), [k] (benchmark::State& s) { KernelOnly (s, k); });
    return true;
}();
} // namespace
