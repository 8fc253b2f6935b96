#include "render/Quantiser.h"

#include <algorithm>
#include <cmath>

namespace plumpifier::cli
{
const char* ditherName (Dither dither)
{
    return dither == Dither::tpdf ? "tpdf" : "none";
}

Quantiser::Quantiser (int bitsToUse, Dither ditherToUse, int channels)
    : bits (bitsToUse), dither (ditherToUse), steps (std::ldexp (1.0, bitsToUse - 1)), state (static_cast<size_t> (channels))
{
    // Channels get different noise: the same noise in both would sum to a louder,
    // centred noise floor.
    for (size_t ch = 0; ch < state.size(); ++ch)
        state[ch] = (0x9E3779B97F4A7C15ULL * (ch + 1)) ^ 0x5DEECE66DULL;
}

// splitmix64: small, fast, and the same sequence everywhere.
double Quantiser::nextNoise (int channel)
{
    auto uniform = [this, channel] {
        uint64_t z = (state[static_cast<size_t> (channel)] += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<double> (z >> 11) * 0x1.0p-53; // [0, 1)
    };
    // The sum of two uniform variables is triangular; centred, it spans (-1, 1) LSB.
    const double a = uniform();
    return a + uniform() - 1.0;
}

int64_t Quantiser::process (int channel, const float* in, int32_t* file, float* heard, int n)
{
    const double lowest = -steps, highest = steps - 1.0;
    const int shift = 32 - bits;
    int64_t beyond = 0;
    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        // Drawn for every sample, so the noise does not depend on the signal.
        const double noise = dither == Dither::tpdf ? nextNoise (channel) : 0.0;
        double step = 0.0;
        if (std::isfinite (x))
        {
            step = std::floor (static_cast<double> (x) * steps + noise + 0.5);
            beyond += std::abs (x) > 1.0f ? 1 : 0;
        }
        else if (! std::isnan (x))
        {
            step = x > 0 ? highest : lowest;
            ++beyond;
        }
        // Full scale itself, or dither on top of it, is held by a step without a word:
        // only the signal beyond full scale is reported as clipped.
        step = std::clamp (step, lowest, highest);
        file[i] = static_cast<int32_t> (static_cast<int64_t> (step) * (int64_t { 1 } << shift));
        heard[i] = static_cast<float> (step / steps);
    }
    return beyond;
}
} // namespace plumpifier::cli
