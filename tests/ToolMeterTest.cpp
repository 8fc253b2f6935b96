// The tool's meter against libebur128 used the plain way (its own true peak, and its
// momentary and short-term loudness read every 100 ms): the same figures within 0.01 dB
// on a table of signals, at the rates where the true peak is upsampled 4, 2 and 1 times.

#include "render/Loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
struct Reference
{
    double truePeakDb = -HUGE_VAL, maxMomentaryLufs = -HUGE_VAL, maxShortTermLufs = -HUGE_VAL, integratedLufs = -HUGE_VAL;
};

Reference measureWithLibrary (const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels(), step = static_cast<int> (std::lround (rate / 10.0));
    auto* st = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate), EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK);
    Reference r;
    std::vector<float> frames;
    for (int start = 0; start + step <= audio.getNumSamples(); start += step)
    {
        frames.resize (static_cast<size_t> (step * channels));
        for (int i = 0; i < step; ++i)
            for (int ch = 0; ch < channels; ++ch)
                frames[static_cast<size_t> (i * channels + ch)] = audio.getSample (ch, start + i);
        ebur128_add_frames_float (st, frames.data(), static_cast<size_t> (step));
        const int seen = (start + step) / step;
        double value = -HUGE_VAL;
        if (seen >= 4 && ebur128_loudness_momentary (st, &value) == EBUR128_SUCCESS)
            r.maxMomentaryLufs = std::max (r.maxMomentaryLufs, value);
        if (seen >= 30 && ebur128_loudness_shortterm (st, &value) == EBUR128_SUCCESS)
            r.maxShortTermLufs = std::max (r.maxShortTermLufs, value);
    }
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        ebur128_true_peak (st, static_cast<unsigned> (ch), &peak);
        r.truePeakDb = std::max (r.truePeakDb, 20.0 * std::log10 (peak));
    }
    ebur128_loudness_global (st, &r.integratedLufs);
    ebur128_destroy (&st);
    return r;
}

juce::AudioBuffer<float> make (double rate, double seconds, const std::function<float (int channel, double t)>& signal)
{
    juce::AudioBuffer<float> audio (2, static_cast<int> (rate * seconds));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, signal (ch, i / rate));
    return audio;
}
} // namespace

TEST (ToolMeter, AgreesWithTheLibraryWithin100thOfADecibel)
{
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    juce::Random random (3);
    struct Row
    {
        const char* name;
        double rate;
        std::function<float (int, double)> signal;
    };
    const Row rows[] = {
        { "997 Hz near full scale", 48000.0, [=] (int, double t) { return static_cast<float> (0.99 * std::sin (twoPi * 997.0 * t)); } },
        // A quarter of the rate, phased so that the crests fall between the samples and
        // between the half-samples too: only the fourfold interpolation finds them.
        { "fs/4 between the samples", 48000.0, [=] (int, double t) { return static_cast<float> (0.7 * std::sin (twoPi * 12000.0 * t + 0.3926991)); } },
        { "near Nyquist at 44.1 kHz", 44100.0, [=] (int ch, double t) { return static_cast<float> (0.5 * std::sin (twoPi * (19000.0 + 500.0 * ch) * t)); } },
        { "noise in bursts at 96 kHz", 96000.0, [&] (int, double t) { return std::fmod (t, 1.0) < 0.5 ? (random.nextFloat() * 2.0f - 1.0f) * 0.8f : 0.0f; } },
        { "square wave at 192 kHz", 192000.0, [=] (int, double t) { return std::sin (twoPi * 100.0 * t) >= 0.0 ? 0.5f : -0.5f; } },
        { "rising level", 48000.0, [=] (int, double t) { return static_cast<float> (t / 8.0 * std::sin (twoPi * 440.0 * t)); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto audio = make (row.rate, 8.0, row.signal);
        const auto reference = measureWithLibrary (audio, row.rate);

        // Beside it, a meter made without the true peak, as a search for a level uses one.
        plumpifier::cli::LoudnessMeter meter (2, row.rate), loudnessOnly (2, row.rate, {}, false);
        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            const int n = std::min (512, audio.getNumSamples() - start);
            const juce::AudioBuffer<float> block (const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, n);
            meter.add (block, n);
            loudnessOnly.add (block, n);
        }
        const auto ours = meter.report();
        EXPECT_NEAR (ours.truePeakDb, reference.truePeakDb, 0.01);
        EXPECT_NEAR (ours.maxMomentaryLufs, reference.maxMomentaryLufs, 0.01);
        EXPECT_NEAR (ours.maxShortTermLufs, reference.maxShortTermLufs, 0.01);
        EXPECT_NEAR (ours.integratedLufs, reference.integratedLufs, 0.01);

        // The same loudness to the bit, and no true peak rather than a wrong one.
        const auto fast = loudnessOnly.report();
        EXPECT_EQ (fast.integratedLufs, ours.integratedLufs);
        EXPECT_EQ (fast.samplePeakDb, ours.samplePeakDb);
        EXPECT_TRUE (std::isnan (fast.truePeakDb)) << fast.truePeakDb;
    }
}
