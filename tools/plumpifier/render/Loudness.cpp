#include "render/Loudness.h"

#include "io/Failure.h"
#include "render/TruePeak.h"

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace plumpifier::cli
{
struct LoudnessMeter::State
{
    ebur128_state* meter = nullptr;
    std::vector<TruePeak> truePeaks; // per channel; the library's own is four times slower
    int channels = 0;
    double rate = 0.0;
    std::vector<float> interleaved, planar;
    double peak = 0.0;
    double sumOfSquares = 0.0;
    long long samples = 0;
    long long nonFinite = 0;

    // Momentary and short-term loudness are read every 100 ms of signal, the step the
    // standard measures them at, and their highest values kept.
    size_t step = 0, sinceReading = 0, framesSeen = 0, steps = 0;
    std::array<double, 30> recent {};
    double maxMomentary = -HUGE_VAL, maxShortTerm = -HUGE_VAL;

    // The loudness of the last `count` 100 ms steps (the library's formula).
    double loudnessOf (size_t seen, size_t count) const
    {
        double sum = 0.0;
        for (size_t k = seen - count; k < seen; ++k)
            sum += recent[k % recent.size()];
        const double mean = sum / static_cast<double> (count);
        return mean > 0.0 ? 10.0 * std::log10 (mean) - 0.691 : -HUGE_VAL;
    }

    void feed (const float* frames, size_t count)
    {
        while (count > 0)
        {
            const auto n = std::min (count, step - sinceReading);
            ebur128_add_frames_float (meter, frames, n);
            frames += n * static_cast<size_t> (channels);
            count -= n;
            sinceReading += n;
            framesSeen += n;
            if (sinceReading == step)
            {
                sinceReading = 0;
                // The energy of the last 100 ms alone, kept for 3 s: the momentary and
                // short-term loudness are the means of the last 4 and 30 of them, as the
                // library's own would be, without summing 3 s of samples ten times a second.
                double lastStep = -HUGE_VAL;
                ebur128_loudness_window (meter, 100, &lastStep);
                const double energy = std::isfinite (lastStep) ? std::pow (10.0, (lastStep + 0.691) / 10.0) : 0.0;
                recent[steps % recent.size()] = energy;
                ++steps;
                if (steps >= 4)
                    maxMomentary = std::max (maxMomentary, loudnessOf (steps, 4));
                if (steps >= 30)
                    maxShortTerm = std::max (maxShortTerm, loudnessOf (steps, 30));
            }
        }
    }
};

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate) : state (std::make_unique<State>())
{
    state->channels = numChannels;
    state->rate = sampleRate;
    state->truePeaks.assign (static_cast<size_t> (numChannels), TruePeak (sampleRate));
    state->meter = ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (std::lround (sampleRate)), EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (state->meter == nullptr)
        throw Failure ("cannot measure loudness at " + juce::String (sampleRate).toStdString() + " Hz");
    state->step = static_cast<size_t> (std::max (1L, std::lround (sampleRate / 10.0)));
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
            s.interleaved[static_cast<size_t> (i * s.channels + ch)] = finite ? in[i] : 0.0f;
            if (finite)
            {
                s.peak = std::max (s.peak, std::fabs (x));
                s.sumOfSquares += x * x;
            }
        }
    }
    s.samples += static_cast<long long> (numSamples) * s.channels;
    s.feed (s.interleaved.data(), static_cast<size_t> (numSamples));
    // The true peak over the same finite samples, a channel at a time.
    s.planar.resize (static_cast<size_t> (numSamples));
    for (int ch = 0; ch < s.channels; ++ch)
    {
        for (int i = 0; i < numSamples; ++i)
            s.planar[static_cast<size_t> (i)] = s.interleaved[static_cast<size_t> (i * s.channels + ch)];
        s.truePeaks[static_cast<size_t> (ch)].add (s.planar.data(), numSamples);
    }
}

LoudnessReport LoudnessMeter::report() const
{
    LoudnessReport r;
    const auto& s = *state;
    r.nonFiniteSamples = s.nonFinite;
    r.samplePeakDb = s.peak > 0.0 ? 20.0 * std::log10 (s.peak) : -HUGE_VAL;

    // As the library reports it: never below the sample peak.
    double truePeak = s.peak;
    for (const auto& channel : s.truePeaks)
        truePeak = std::max (truePeak, channel.peak());
    if (truePeak > 0.0)
        r.truePeakDb = 20.0 * std::log10 (truePeak);
    // What needs a whole gating block (400 ms; 3 s for the short-term loudness) or any
    // sound at all is not measured on less, and says so (NaN: "n/a", null in JSON).
    const auto frames = s.channels > 0 ? s.samples / s.channels : 0;
    const bool oneBlock = static_cast<double> (frames) >= 0.4 * s.rate;
    const auto finiteSamples = s.samples - s.nonFinite;
    const double rms = finiteSamples > 0 ? std::sqrt (s.sumOfSquares / static_cast<double> (finiteSamples)) : 0.0;
    const bool sound = rms > 0.0 && s.peak > 0.0;
    const double notMeasured = std::numeric_limits<double>::quiet_NaN();

    r.maxMomentaryLufs = oneBlock && sound ? s.maxMomentary : notMeasured;
    r.maxShortTermLufs = static_cast<double> (frames) >= 3.0 * s.rate && sound ? s.maxShortTerm : notMeasured;

    double lufs = -HUGE_VAL, range = 0.0;
    r.integratedLufs = oneBlock && sound && ebur128_loudness_global (s.meter, &lufs) == EBUR128_SUCCESS && std::isfinite (lufs) ? lufs : notMeasured;
    r.loudnessRangeLu =
        std::isfinite (r.integratedLufs) && ebur128_loudness_range (s.meter, &range) == EBUR128_SUCCESS && std::isfinite (range) ? range : notMeasured;
    r.crestFactorDb = oneBlock && sound ? 20.0 * std::log10 (s.peak / rms) : notMeasured;
    return r;
}

juce::String formatDb (double value, int decimals)
{
    if (std::isnan (value))
        return "n/a"; // not measured: silence, or too short to measure
    if (! std::isfinite (value))
        return value < 0 ? "-inf" : "inf";
    // Rounded first, so a level just below zero reads 0.0, not -0.0.
    const double scale = std::pow (10.0, decimals);
    const double rounded = std::round (value * scale) / scale;
    return juce::String (rounded == 0.0 ? 0.0 : rounded, decimals);
}
} // namespace plumpifier::cli
