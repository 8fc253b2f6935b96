#include "render/Oversampler.h"

#include "render/Bessel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plumpifier::cli
{
namespace
{
// A dot product in eight independent partial sums, added in a fixed order at the end.
float dot (const float* a, const float* b, int n)
{
    float partial[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            partial[j] += a[i + j] * b[i + j];
    for (; i < n; ++i)
        partial[0] += a[i] * b[i];
    return ((partial[0] + partial[1]) + (partial[2] + partial[3])) + ((partial[4] + partial[5]) + (partial[6] + partial[7]));
}
} // namespace

Oversampler::Oversampler (int factor, int channels, int maxBlock) : ratio (factor), length (factor * tapsPerPhase + 1)
{
    // Lowpass at the middle of 0.45 and 0.5 of the original rate, at the high rate.
    constexpr double attenuationDb = 100.0;
    const double beta = 0.1102 * (attenuationDb - 8.7);
    const double cutoff = 0.475 / ratio; // cycles per high-rate sample
    const double centre = (length - 1) / 2.0;
    std::vector<double> h (static_cast<size_t> (length));
    for (int k = 0; k < length; ++k)
    {
        const double t = k - centre;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * juce::MathConstants<double>::pi * cutoff * t) / (juce::MathConstants<double>::pi * t);
        const double r = t / centre;
        h[static_cast<size_t> (k)] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
    }
    // Unity gain at 0 Hz on the way down; the way up fills ratio - 1 zeros in between,
    // so its phases carry ratio times as much.
    double sum = 0.0;
    for (const double v : h)
        sum += v;
    downKernel.resize (static_cast<size_t> (length));
    for (int k = 0; k < length; ++k)
        downKernel[static_cast<size_t> (length - 1 - k)] = static_cast<float> (h[static_cast<size_t> (k)] / sum);

    // Phase p of the way up: taps p, p + ratio, ... (tapsPerPhase + 1 for phase 0, whose
    // last tap is the kernel's last; the others get a zero there).
    const int phaseTaps = tapsPerPhase + 1;
    upPhases.assign (static_cast<size_t> (ratio * phaseTaps), 0.0f);
    for (int p = 0; p < ratio; ++p)
        for (int j = 0; j < phaseTaps; ++j)
        {
            const int k = p + j * ratio;
            if (k < length)
                upPhases[static_cast<size_t> (p * phaseTaps + (phaseTaps - 1 - j))] = static_cast<float> (h[static_cast<size_t> (k)] * ratio / sum);
        }

    upLines.assign (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (phaseTaps - 1 + maxBlock), 0.0f));
    downLines.assign (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (length - 1 + maxBlock * ratio), 0.0f));
}

void Oversampler::up (const juce::AudioBuffer<float>& in, int n, juce::AudioBuffer<float>& high)
{
    const int phaseTaps = tapsPerPhase + 1, history = phaseTaps - 1;
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
    {
        auto& line = upLines[static_cast<size_t> (ch)];
        std::memcpy (line.data() + history, in.getReadPointer (ch), static_cast<size_t> (n) * sizeof (float));
        float* out = high.getWritePointer (ch);
        // Output ratio * i + p sees inputs i - tapsPerPhase .. i, the newest last.
        for (int i = 0; i < n; ++i)
            for (int p = 0; p < ratio; ++p)
                out[i * ratio + p] = dot (line.data() + i, upPhases.data() + p * phaseTaps, phaseTaps);
        std::memmove (line.data(), line.data() + n, static_cast<size_t> (history) * sizeof (float));
    }
}

void Oversampler::down (const juce::AudioBuffer<float>& high, int n, juce::AudioBuffer<float>& out)
{
    const int history = length - 1;
    for (int ch = 0; ch < high.getNumChannels(); ++ch)
    {
        auto& line = downLines[static_cast<size_t> (ch)];
        std::memcpy (line.data() + history, high.getReadPointer (ch), static_cast<size_t> (n * ratio) * sizeof (float));
        float* o = out.getWritePointer (ch);
        // Output i is the filter's value at high-rate sample ratio * i, where the way up put
        // input i (both ways together: ratio * tapsPerPhase high-rate samples of delay).
        for (int i = 0; i < n; ++i)
            o[i] = dot (line.data() + i * ratio, downKernel.data(), length);
        std::memmove (line.data(), line.data() + n * ratio, static_cast<size_t> (history) * sizeof (float));
    }
}
} // namespace plumpifier::cli
