#include "render/Quantiser.h"

#include "render/VectorClones.h"

#include <cmath>
#include <cstring>

namespace plumpifier::cli
{
const char* ditherName (Dither dither)
{
    return dither == Dither::tpdf ? "tpdf" : "none";
}

namespace
{
// splitmix64: small, fast, and the same sequence everywhere. Its n-th number comes from
// the state n increments on, so a run of numbers can be drawn in any order.
constexpr uint64_t increment = 0x9E3779B97F4A7C15ULL;

inline double uniformAt (uint64_t z) // [0, 1)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits as a double, exactly: the high and low words each placed in the
    // mantissa of a double of known exponent (the classic conversion, which vectorises
    // where the CPU has no 64-bit one), then taken out again.
    const uint64_t top = z >> 11;
    const auto bitsOf = [] (uint64_t b) {
        double d;
        std::memcpy (&d, &b, sizeof d);
        return d;
    };
    const double high = bitsOf (0x4530000000000000ULL | (top >> 32)) - 0x1.00000001p84; // (top >> 32) * 2^32 - 2^52
    const double low = bitsOf (0x4330000000000000ULL | (top & 0xFFFFFFFFULL));          // 2^52 + the low word
    return (high + low) * 0x1.0p-53;
}

// One channel's samples, the generator at `state`: sample i's noise is the sum of its
// numbers 2i + 1 and 2i + 2 (two uniform variables make a triangular one; centred, it
// spans (-1, 1) LSB), drawn for every sample so the noise does not depend on the signal.
// Branch-free, so the loop runs several samples at a time (this file is built without
// the assumption that floating-point operations may trap, which otherwise keeps floor()
// out of vector code; nothing reads the exception flags); every value is the one the
// steps written out one by one give.
VECTOR_CLONES int64_t quantiseRun (uint64_t state, bool dithered, double steps, int bits, const float* in, int32_t* file, float* heard, int n)
{
    const double lowest = -steps, highest = steps - 1.0, stepSize = 1.0 / steps; // a power of two: the reciprocal is exact
    const int32_t scale = int32_t { 1 } << (32 - bits);
    const double noiseScale = dithered ? 1.0 : 0.0;
    int64_t beyond = 0;
    for (int i = 0; i < n; ++i)
    {
        const float x = in[i];
        const uint64_t first = state + increment * (2 * static_cast<uint64_t> (i) + 1);
        const double a = uniformAt (first), b = uniformAt (first + increment);
        // Without dither the noise is taken times 0: a zero of either sign, which the 0.5
        // below makes irrelevant. (A choice between the two would keep the loop scalar.)
        const double noise = (a + b - 1.0) * noiseScale;
        // Rounded to the nearest step, then held at full scale: an infinity lands on full
        // scale, NaN on silence. Full scale itself, or dither on top of it, is held by a
        // step without a word: only the signal beyond full scale counts as clipped.
        const double rounded = std::floor (static_cast<double> (x) * steps + noise + 0.5);
        const double held = rounded < lowest ? lowest : (rounded > highest ? highest : rounded);
        const double step = held == held ? held : 0.0;
        beyond += std::fabs (x) > 1.0f ? 1 : 0;
        file[i] = static_cast<int32_t> (step) * scale;
        heard[i] = static_cast<float> (step * stepSize);
    }
    return beyond;
}
} // namespace

Quantiser::Quantiser (int bitsToUse, Dither ditherToUse, int channels)
    : bits (bitsToUse), dither (ditherToUse), steps (std::ldexp (1.0, bitsToUse - 1)), state (static_cast<size_t> (channels))
{
    // Channels get different noise: the same noise in both would sum to a louder,
    // centred noise floor.
    for (size_t ch = 0; ch < state.size(); ++ch)
        state[ch] = (increment * (ch + 1)) ^ 0x5DEECE66DULL;
}

int64_t Quantiser::process (int channel, const float* in, int32_t* file, float* heard, int n)
{
    auto& generator = state[static_cast<size_t> (channel)];
    const bool dithered = dither == Dither::tpdf;
    const int64_t beyond = quantiseRun (generator, dithered, steps, bits, in, file, heard, n);
    if (dithered)
        generator += increment * (2 * static_cast<uint64_t> (n));
    return beyond;
}
} // namespace plumpifier::cli
