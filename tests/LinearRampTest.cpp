#include "TestHelpers.h"
#include "src/engine/LinearRamp.h"

#include <gtest/gtest.h>

#include <array>

using namespace test;
using plumpifier::LinearRamp;
namespace dsp = plumpifier::dsp;

namespace
{
using JuceRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// Three ramps taken a block at a time, against three plain framework ramps stepped
// one getNextValue at a time, with the same targets set through the same rule.
class ThreeRamps
{
public:
    ThreeRamps (std::array<int, 3> lengths, std::array<float, 3> initial)
    {
        for (size_t r = 0; r < 3; ++r)
        {
            fast[r] = LinearRamp (initial[r]);
            plain[r] = JuceRamp (initial[r]);
            fast[r].reset (lengths[r]);
            plain[r].reset (lengths[r]);
        }
    }

    void setTarget (size_t r, float target)
    {
        fast[r].setTargetValue (target);
        dsp::setRampTarget (plain[r], target);
    }

    // n values through takeValues, or through the fast ramps' own getNextValue.
    ::testing::AssertionResult take (int n, bool oneByOne = false)
    {
        std::array<std::vector<float>, 3> values;
        for (auto& v : values)
            v.assign (static_cast<size_t> (n), 0.0f);
        if (oneByOne)
            for (size_t r = 0; r < 3; ++r)
                for (auto& x : values[r])
                    x = fast[r].getNextValue();
        else
            LinearRamp::takeValues (fast[0], fast[1], fast[2], values[0].data(), values[1].data(), values[2].data(), n);

        for (size_t r = 0; r < 3; ++r)
        {
            for (int i = 0; i < n; ++i)
            {
                const float want = plain[r].getNextValue();
                if (! sameBits (values[r][static_cast<size_t> (i)], want))
                    return ::testing::AssertionFailure()
                        << "ramp " << r << " value " << i << " of " << n << ": " << values[r][static_cast<size_t> (i)] << ", getNextValue gives " << want;
            }
            if (! sameBits (fast[r].getCurrentValue(), plain[r].getCurrentValue()) || ! sameBits (fast[r].getTargetValue(), plain[r].getTargetValue())
                || fast[r].isSmoothing() != plain[r].isSmoothing())
                return ::testing::AssertionFailure() << "ramp " << r << " left in another state after " << n << " values";
        }
        return ::testing::AssertionSuccess();
    }

    std::array<LinearRamp, 3> fast { LinearRamp (0.0f), LinearRamp (0.0f), LinearRamp (0.0f) };
    std::array<JuceRamp, 3> plain;
};
} // namespace

TEST (LinearRamp, BlocksGiveWhatGetNextValueGives)
{
    // Ramp lengths 0 (jumps), 1, short odd and even, and the lengths of 20 ms at common rates;
    // blocks shorter, equal to and longer than the ramps, so that ramps land inside a
    // block, exactly at its end, and run across many blocks side by side.
    struct Case
    {
        std::array<int, 3> lengths;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        { { 1, 1, 1 }, { 1, 1, 3 } },
        { { 0, 1, 2 }, { 1, 2, 5 } },
        { { 3, 5, 7 }, { 2, 2, 2, 2, 9 } },
        { { 7, 1, 3 }, { 7, 1 } },
        { { 960, 882, 441 }, { 256, 256, 256, 256, 1, 31 } },
        { { 441, 0, 960 }, { 440, 1, 1, 518, 1 } },
        { { 1920, 160, 3 }, { 2048 } },
    };
    for (const auto& c : cases)
    {
        ThreeRamps ramps (c.lengths, { 1.0f, 1.0f, 0.5f });
        ramps.setTarget (0, 1.9952623f);
        ramps.setTarget (1, 0.70794576f);
        ramps.setTarget (2, 0.8f);
        for (const int n : c.blocks)
            ASSERT_TRUE (ramps.take (n)) << "lengths " << c.lengths[0] << ", " << c.lengths[1] << ", " << c.lengths[2];
    }
}

TEST (LinearRamp, RandomRetargetsMidRampAndMixedWithGetNextValue)
{
    juce::Random random (1414);
    for (int run = 0; run < 200; ++run)
    {
        const auto length = [&] { return random.nextInt (4) == 0 ? random.nextInt (4) : 1 + random.nextInt (1000); };
        ThreeRamps ramps ({ length(), length(), length() }, { random.nextFloat() * 4.0f, random.nextFloat(), -random.nextFloat() });
        for (int block = 0; block < 40; ++block)
        {
            for (size_t r = 0; r < 3; ++r)
            {
                switch (random.nextInt (5))
                {
                    case 0: ramps.setTarget (r, random.nextFloat() * 8.0f - 4.0f); break;
                    case 1: ramps.setTarget (r, ramps.fast[r].getTargetValue()); break; // same target: the ramp keeps going
                    case 2: ramps.setTarget (r, std::nextafter (ramps.fast[r].getTargetValue(), 10.0f)); break;
                    default: break;
                }
            }
            const int n = random.nextInt (3) == 0 ? 1 + random.nextInt (5) : 1 + random.nextInt (700);
            // Per-sample calls in between prove the copy of the step equals the framework's own.
            ASSERT_TRUE (ramps.take (n, random.nextInt (6) == 0)) << "run " << run << ", block " << block;
        }
    }
}

TEST (LinearRamp, LengthFromTheRateAsTheFrameworkCountsIt)
{
    // The step count is the whole samples in the ramp's length, at rates whose product
    // with 20 ms lands just either side of a whole number as well as at the common ones.
    juce::Random random (2024);
    std::vector<double> rates { 1.0, 49.0, 50.0, 51.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0, 10.0e6 };
    for (int n = 0; n < 200; ++n)
        rates.push_back (1.0 + random.nextDouble() * 400000.0);
    for (const double rate : rates)
    {
        LinearRamp ramp (0.25f);
        JuceRamp plain (0.25f);
        ramp.reset (rate, 0.02);
        plain.reset (rate, 0.02);
        const float target = random.nextFloat() * 4.0f - 2.0f;
        ramp.setTargetValue (target);
        dsp::setRampTarget (plain, target);
        for (int i = 0; plain.isSmoothing() || i < 2; ++i)
            ASSERT_TRUE (sameBits (ramp.getNextValue(), plain.getNextValue())) << rate << " Hz, value " << i;
        EXPECT_FALSE (ramp.isSmoothing()) << rate << " Hz";
    }
}
