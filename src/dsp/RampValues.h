#pragma once

#include "EnhancerKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// A linear ramp's values are a serial chain: each is the one before plus the step,
// rounded to float. Computed one after another, no value can be had before the one
// before it, and the chain runs at the latency of one addition per sample however
// wide the CPU. Yet most of a ramp has a simple closed form.
//
// Take x in the binade [A, 2A) (A a power of two), where every float is a multiple
// of the same unit u = A * 2^-23. While x + step, taken exactly, stays within [A, 2A],
// rounding it to float is rounding the step to a multiple of u, and that gives the same
// increment at every x: the next value is x + inc exactly, and k steps on it is
// x + k * inc exactly (every product and sum here is a multiple of u inside the binade,
// so nothing rounds). Two things break this, and both are found before a run starts:
//  - leaving the binade: past 2A the unit doubles, and below A it halves (a value
//    landing exactly on A on the way down may still round to the finer grid below);
//  - a step exactly halfway between two multiples of u, where ties-to-even makes the
//    increment depend on the last bit of x. After one such step x is even and stays
//    even, so a run can start from any even x.
// At those points, and near zero, infinity and NaN, the one step is taken as the
// chain takes it, and a new run starts from its result. Values under 2^-100 in
// magnitude always take single steps, so no run ever meets a denormal and the result
// is the same with and without flush-to-zero.

namespace plumpifier::dsp
{
namespace detail
{
inline std::uint32_t floatBits (float f) noexcept
{
    std::uint32_t b;
    std::memcpy (&b, &f, sizeof b);
    return b;
}

inline float floatFromBits (std::uint32_t b) noexcept
{
    float f;
    std::memcpy (&f, &b, sizeof f);
    return f;
}

// How many values from x on (y = x + step being the first) follow x + k * (y - x)
// exactly, up to atMost; 0 where the next step must be taken on its own.
inline int constantIncrementRun (float x, float y, float step, int atMost) noexcept
{
    constexpr std::uint32_t signBit = 0x80000000u, fractionBits = 0x007fffffu;
    constexpr int binadeStart = 1 << 23, binadeEnd = 1 << 24; // A and 2A in units of u
    const std::uint32_t xBits = floatBits (x), yBits = floatBits (y);

    // Biased exponents 27 to 253: 2^-100 <= |x| < 2^127, so 2A is finite.
    const int exponent = static_cast<int> ((xBits >> 23) & 0xffu);
    if (exponent < 27 || exponent > 253 || ((xBits ^ yBits) & signBit) != 0)
        return 0;

    // Both values in units of u: x's significand, and y's, which must lie in [A, 2A].
    const int xUnits = static_cast<int> ((xBits & fractionBits) | binadeStart);
    const int yExponent = static_cast<int> ((yBits >> 23) & 0xffu);
    int yUnits;
    if (yExponent == exponent)
        yUnits = static_cast<int> ((yBits & fractionBits) | binadeStart);
    else if (yExponent == exponent + 1 && (yBits & fractionBits) == 0)
        yUnits = binadeEnd;
    else
        return 0;

    // A tie: 2 * step / u is an odd integer. 2 / u is a power of two, so the product
    // is exact (or too large or too small to be an odd integer below 2^24).
    const float twoOverUnit = floatFromBits (static_cast<std::uint32_t> (278 - exponent) << 23);
    const float halfUnits = std::abs (step) * twoOverUnit;
    if (halfUnits < 16777216.0f)
    {
        const auto whole = static_cast<std::int32_t> (halfUnits);
        if (static_cast<float> (whole) == halfUnits && (whole & 1) != 0 && (xUnits & 1) != 0)
            return 0;
    }

    // A step that rounds to nothing does so for good, even on A itself: a step toward
    // zero small enough to leave A where it is leaves it there on the finer grid too.
    const int incrementUnits = std::abs (yUnits - xUnits);
    if (incrementUnits == 0)
        return atMost;
    // Away from zero a run may end on 2A; toward zero it must stay above A, since from
    // A on the grid below it is finer. Most runs outlast the block: no division then.
    const int room = yUnits > xUnits ? binadeEnd - xUnits : xUnits - binadeStart - 1;
    if (static_cast<long long> (atMost) * incrementUnits <= room)
        return atMost;
    return room / incrementUnits;
}
} // namespace detail

// The longest run of the chain v <- v + step from x that has the closed form, up to
// atMost values: the k-th value after x (k from 1) is from + k * increment.
inline RampRun closedFormRun (float x, float step, int atMost) noexcept
{
    const float y = x + step;
    return { x, y - x, detail::constantIncrementRun (x, y, step, atMost) };
}

// The next n values of the chain from `from`: out[k] is the value after k + 1
// additions, bit for bit. The runs are written by the kernel's fillRun.
inline void rampValues (float from, float step, float* out, int n, const Kernel& kernel) noexcept
{
    float x = from;
    while (n > 0)
    {
        const auto run = closedFormRun (x, step, n);
        if (run.length == 0)
        {
            *out++ = x = x + step;
            --n;
            continue;
        }
        kernel.fillRun (out, run.length, run.from, run.increment);
        x = out[run.length - 1];
        out += run.length;
        n -= run.length;
    }
}

} // namespace plumpifier::dsp
