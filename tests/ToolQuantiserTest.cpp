// The quantiser that turns the tool's float samples into 16- and 24-bit words, against
// its definition written out one sample at a time: the same words, the same floats
// read back and the same count of clipped samples, for every sample of a table of
// awkward values, in runs of lengths that do and do not fill whole vectors, and with
// each channel's noise carried on from one run to the next.

#include "render/Quantiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace
{
using plumpifier::cli::Dither;

// The definition: two numbers of the channel's splitmix64 generator per sample, their
// sum less one as the dither, rounded to the nearest step and held at full scale; NaN
// is silence, an infinity full scale.
struct ReferenceQuantiser
{
    ReferenceQuantiser (int bitsToUse, Dither ditherToUse, int channels) : bits (bitsToUse), dither (ditherToUse)
    {
        for (int ch = 0; ch < channels; ++ch)
            state.push_back ((0x9E3779B97F4A7C15ULL * static_cast<uint64_t> (ch + 1)) ^ 0x5DEECE66DULL);
    }

    double uniform (int channel)
    {
        uint64_t z = (state[static_cast<size_t> (channel)] += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        return static_cast<double> (z >> 11) * 0x1.0p-53;
    }

    int64_t process (int channel, const float* in, int32_t* file, float* heard, int n)
    {
        const double steps = std::ldexp (1.0, bits - 1);
        int64_t beyond = 0;
        for (int i = 0; i < n; ++i)
        {
            double noise = 0.0;
            if (dither == Dither::tpdf)
            {
                const double a = uniform (channel);
                noise = a + uniform (channel) - 1.0;
            }
            double step = 0.0;
            if (std::isfinite (in[i]))
            {
                step = std::floor (static_cast<double> (in[i]) * steps + noise + 0.5);
                beyond += std::abs (in[i]) > 1.0f ? 1 : 0;
            }
            else if (! std::isnan (in[i]))
            {
                step = in[i] > 0 ? steps - 1.0 : -steps;
                ++beyond;
            }
            step = std::min (std::max (step, -steps), steps - 1.0);
            file[i] = static_cast<int32_t> (static_cast<int64_t> (step) * (int64_t { 1 } << (32 - bits)));
            heard[i] = static_cast<float> (step / steps);
        }
        return beyond;
    }

    int bits;
    Dither dither;
    std::vector<uint64_t> state;
};

std::vector<float> awkwardSamples (int bits)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float halfStep = std::ldexp (1.0f, -bits);
    std::vector<float> v { 0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           1.5f,
                           -1.5f,
                           inf,
                           -inf,
                           nan,
                           -nan,
                           1.0e-40f,
                           -1.0e-40f,
                           1.0e30f,
                           -1.0e30f,
                           halfStep,
                           -halfStep,
                           3.0f * halfStep,
                           -3.0f * halfStep,
                           1.0f - halfStep,
                           -1.0f + halfStep,
                           std::nextafter (1.0f, 2.0f),
                           std::numeric_limits<float>::max() };
    // Then music-like values, a few of them beyond full scale.
    std::mt19937 random (7);
    std::normal_distribution<float> level (0.0f, 0.35f);
    while (v.size() < 3000)
        v.push_back (level (random));
    return v;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

TEST (ToolQuantiser, GivesItsDefinitionsWordsInRunsOfEveryLength)
{
    for (const int bits : { 16, 24 })
        for (const Dither dither : { Dither::tpdf, Dither::none })
        {
            const auto samples = awkwardSamples (bits);
            plumpifier::cli::Quantiser quantiser (bits, dither, 2);
            ReferenceQuantiser reference (bits, dither, 2);
            // Both channels in turn, in runs that start and end anywhere in a vector.
            const int lengths[] = { 1, 7, 8, 15, 16, 17, 31, 64, 100, 0, 3, 513 };
            size_t at = 0;
            for (size_t run = 0; at < samples.size(); ++run)
            {
                const int n = std::min (lengths[run % std::size (lengths)], static_cast<int> (samples.size() - at));
                for (int ch = 0; ch < 2; ++ch)
                {
                    std::vector<int32_t> file (static_cast<size_t> (n) + 1), expectedFile (file.size());
                    std::vector<float> heard (file.size()), expectedHeard (file.size());
                    const auto clipped = quantiser.process (ch, samples.data() + at, file.data(), heard.data(), n);
                    const auto expectedClipped = reference.process (ch, samples.data() + at, expectedFile.data(), expectedHeard.data(), n);
                    ASSERT_EQ (clipped, expectedClipped) << bits << " bits, samples from " << at << ", channel " << ch;
                    for (int i = 0; i < n; ++i)
                    {
                        ASSERT_EQ (file[static_cast<size_t> (i)], expectedFile[static_cast<size_t> (i)])
                            << bits << " bits, sample " << at + static_cast<size_t> (i) << " (" << samples[at + static_cast<size_t> (i)] << "), channel " << ch;
                        ASSERT_TRUE (sameBits (heard[static_cast<size_t> (i)], expectedHeard[static_cast<size_t> (i)]))
                            << "sample " << at + static_cast<size_t> (i);
                    }
                    EXPECT_EQ (file[static_cast<size_t> (n)], 0) << "nothing written past the run";
                }
                at += static_cast<size_t> (n);
            }
        }
}
} // namespace
