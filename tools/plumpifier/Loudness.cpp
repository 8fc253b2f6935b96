/*
 * Measures a signal block by block and turns the running totals into level figures. add feeds
 * libebur128 and keeps its own peak, sum of squares and counts in State; report computes the
 * figures from these without changing the totals.
 */
#include "Loudness.h"

#include "CommandLine.h"

#include <ebur128.h>

#include <cmath>
#include <vector>

namespace cli
{
struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    int channels = 0;
    std::vector<float> interleaved;
    double peak = 0.0;
    double sumOfSquares = 0.0;
    long long samples = 0;
    long long nonFinite = 0;
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate) : state (std::make_unique<State>())
{
    state->channels = numChannels;
    // libebur128 takes a whole rate, hence the rounding. The two mode flags enable the loudness
    // and range queries made in report.
    state->meter = ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (std::lround (sampleRate)),
                                 EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (state->meter == nullptr)
        throw Failure ("cannot measure loudness at " + juce::String (sampleRate).toStdString() + " Hz");
}

LoudnessMeter::~LoudnessMeter()
{
    ebur128_destroy (&state->meter);
}

void LoudnessMeter::add (const juce::AudioBuffer<float>& block, int numSamples)
{
    auto& s = *state;
    s.interleaved.resize (static_cast<size_t> (numSamples * s.channels));

    for (int ch = 0; ch < s.channels; ++ch)
    {
        const float* in = block.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = in[i];
            const bool finite = std::isfinite (x);
            s.nonFinite += finite ? 0 : 1;
            // Frames are interleaved for libebur128: in stereo, the right sample of frame 3 lands
            // at 3 * 2 + 1 = 7. A NaN goes in as 0, since it would otherwise spread through the
            // meter's filters.
            s.interleaved[static_cast<size_t> (i * s.channels + ch)] = finite ? in[i] : 0.0f;
            if (finite)
            {
                s.peak = std::max (s.peak, std::fabs (x));
                s.sumOfSquares += x * x;
            }
        }
    }
    s.samples += static_cast<long long> (numSamples) * s.channels;
    ebur128_add_frames_float (s.meter, s.interleaved.data(), static_cast<size_t> (numSamples));
}

LoudnessReport LoudnessMeter::report() const
{
    LoudnessReport r;
    const auto& s = *state;
    r.nonFiniteSamples = s.nonFinite;
    r.samplePeakDb = s.peak > 0.0 ? 20.0 * std::log10 (s.peak) : -HUGE_VAL;

    double lufs = -HUGE_VAL, range = 0.0;
    if (ebur128_loudness_global (s.meter, &lufs) == EBUR128_SUCCESS)
        r.integratedLufs = lufs;
    if (ebur128_loudness_range (s.meter, &range) == EBUR128_SUCCESS && std::isfinite (range))
        r.loudnessRangeLu = range;

    // Non-finite samples added nothing to the sum, so they are left out of the divisor too. A
    // full-scale sine has peak 1 and RMS 0.707, which gives a crest factor of 3.01 dB.
    const auto finiteSamples = s.samples - s.nonFinite;
    const double rms = finiteSamples > 0 ? std::sqrt (s.sumOfSquares / static_cast<double> (finiteSamples)) : 0.0;
    r.crestFactorDb = (rms > 0.0 && s.peak > 0.0) ? 20.0 * std::log10 (s.peak / rms) : 0.0;
    return r;
}

juce::String formatDb (double value, int decimals)
{
    // NaN is tested first because it also fails isfinite and would then read as inf.
    if (std::isnan (value))
        return "nan";
    if (! std::isfinite (value))
        return value < 0 ? "-inf" : "inf";
    // Rounded first, so a level just below zero reads 0.0, not -0.0.
    const double scale = std::pow (10.0, decimals);
    const double rounded = std::round (value * scale) / scale;
    return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals);
}
} // namespace cli
