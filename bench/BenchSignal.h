#pragma once

// What every signal-path row runs on: the settings, the stereo source and the loop that
// hands it over block by block. Shared by the processor's benchmark and the plug-in
// host's, which are separate programs (each with its own copy of the framework), so
// their rows measure the same work.

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace plumpifier::bench
{
constexpr double sampleRate = 48000.0;

// The settings every row runs with. Ramping rows move the input gain between these
// two levels every block, so the input ramp never comes to rest (it lasts 960 samples).
constexpr float inputDb = 6.0f, inputDbAlternate = 4.0f, effectPercent = 80.0f, curveSetting = 25.0f, outputDb = -3.0f;
constexpr bool clipOn = true;

enum class Input
{
    music,
    noise
};

// 85 ms of stereo input, cycled block by block (small enough to stay in cache, as a
// host's buffers do). Music: four partials whose pitch and level drift slowly, over
// a little noise, peaking around -7 dB, so that +6 dB of input gain brings the loudest
// moments near full scale. Noise: uniform in [-0.8, 0.8].
inline juce::AudioBuffer<float> makeSource (Input kind)
{
    constexpr int length = 4096;
    juce::AudioBuffer<float> buffer (2, length);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
    {
        double phase[4] = { 0.0, 0.5, 1.0, 1.5 };
        for (int i = 0; i < length; ++i)
        {
            float x = random.nextFloat() * 1.6f - 0.8f;
            if (kind == Input::music)
            {
                const double t = i / sampleRate;
                double sum = 0.0;
                for (int p = 0; p < 4; ++p)
                {
                    const double hz =
                        (110.0 + 55.0 * p * (1.0 + 0.01 * ch)) * (1.0 + 0.02 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.3 * (p + 1) * t));
                    phase[p] += 2.0 * juce::MathConstants<double>::pi * hz / sampleRate;
                    const double level = 0.14 / (p + 1) * (1.0 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 0.7 * (p + 1) * t + ch));
                    sum += level * std::sin (phase[p]);
                }
                x = static_cast<float> (sum) + 0.01f * x;
            }
            buffer.setSample (ch, i, x);
        }
    }
    return buffer;
}

inline const juce::AudioBuffer<float>& source (Input kind)
{
    static const auto music = makeSource (Input::music), noise = makeSource (Input::noise);
    return kind == Input::music ? music : noise;
}

// Every path, the floor included, starts each block from a fresh copy of the next
// block of the same source, so the copy costs the same everywhere. moveInputGain
// is called before every ramping block with the level to ramp to.
template <typename MoveInputGain, typename Process>
void run (benchmark::State& state, Input kind, int block, bool ramping, MoveInputGain&& moveInputGain, Process&& process)
{
    const auto& from = source (kind);
    juce::AudioBuffer<float> buffer (2, block);
    int position = 0;
    bool flip = false;

    for (auto _ : state)
    {
        if (position + block > from.getNumSamples())
            position = 0;
        for (int ch = 0; ch < 2; ++ch)
            std::memcpy (buffer.getWritePointer (ch), from.getReadPointer (ch, position), sizeof (float) * static_cast<size_t> (block));
        position += block;
        if (ramping)
            moveInputGain ((flip = ! flip) ? inputDbAlternate : inputDb);
        process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_frame"] =
        benchmark::Counter (static_cast<double> (block) * 1.0e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Google Benchmark's settings for every signal-path row.
inline void configureRow (benchmark::internal::Benchmark* b)
{
    b->Repetitions (9)->ReportAggregatesOnly (true)->MinTime (0.05);
}
} // namespace plumpifier::bench
