#include "ReferenceEnhancer.h"
#include "TestHelpers.h"
#include "src/dsp/EnhancerKernels.h"

#include <gtest/gtest.h>

using namespace testing_helpers;
namespace dsp = plumpifier::dsp;

namespace
{
std::vector<const dsp::Kernel*> kernelsOnThisMachine()
{
    std::vector<const dsp::Kernel*> kernels { &dsp::scalarKernel() };
    for (auto* k : { dsp::sse2Kernel(), dsp::avx2Kernel() })
        if (k != nullptr)
            kernels.push_back (k);
    return kernels;
}

std::vector<float> specialValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::signaling_NaN(), inf, -inf, 0.0f, -0.0f, 1.0e-40f, -1.0e-40f,
                           std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), -std::numeric_limits<float>::min(),
                           1.0f, -1.0f, std::nextafter (1.0f, 0.0f), std::nextafter (1.0f, 2.0f), std::nextafter (-1.0f, 0.0f),
                           std::nextafter (-1.0f, -2.0f), 0.5f, -0.5f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                           1.0e-20f, 0.063095734f, 15.848932f, 0.5011872f, 0.5011873f };
    return v;
}

// Runs the product and the reference side by side and requires identical bits,
// and identical ramp positions, after every block.
class SideBySide
{
public:
    SideBySide (const dsp::Kernel& kernel, double sampleRate) : rate (sampleRate)
    {
        product.setKernel (kernel);
        product.prepareToPlay (rate, 512);
        reference.prepare (rate, settings);
    }

    void change (juce::Random& random)
    {
        setNormalised (product, "input", random.nextFloat());
        setNormalised (product, "output", random.nextFloat());
        setNormalised (product, "effect", random.nextFloat());
        setNormalised (product, "curve", random.nextFloat());
        setNormalised (product, "clip", random.nextFloat());
        settings = { plain (product, "input"), plain (product, "effect"), plain (product, "curve"), plain (product, "output"),
                     plain (product, "clip") > 0.5f };
    }

    ::testing::AssertionResult run (const std::vector<std::vector<float>>& input)
    {
        const int channels = static_cast<int> (input.size());
        const int samples = channels > 0 ? static_cast<int> (input[0].size()) : lastSamples;
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (input[static_cast<size_t> (ch)].begin(), input[static_cast<size_t> (ch)].end(), buffer.getWritePointer (ch));

        auto expected = input;
        process (product, buffer);
        {
            const juce::ScopedNoDenormals asTheProcessorRuns;
            reference.process (expected, samples, settings);
        }

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                const float got = buffer.getSample (ch, i), want = expected[static_cast<size_t> (ch)][static_cast<size_t> (i)];
                if (! sameBits (got, want))
                    return ::testing::AssertionFailure() << product.getKernel().name << " at " << rate << " Hz, channel " << ch << " sample "
                                                         << i << " of " << samples << ": input " << input[static_cast<size_t> (ch)][static_cast<size_t> (i)]
                                                         << " gave " << got << ", the definition " << want;
            }

        const std::pair<const PlumpifierAudioProcessor::Ramp*, const reference::LinearRamp*> ramps[] = {
            { &product.getInputGainRamp(), &reference.gIn }, { &product.getOutputGainRamp(), &reference.gOut }, { &product.getMixRamp(), &reference.mix }
        };
        for (const auto& [mine, theirs] : ramps)
            if (! sameBits (mine->getCurrentValue(), theirs->current) || ! sameBits (mine->getTargetValue(), theirs->target)
                || mine->isSmoothing() != (theirs->remaining > 0))
                return ::testing::AssertionFailure() << product.getKernel().name << ": ramp state differs at " << rate << " Hz";
        return ::testing::AssertionSuccess();
    }

    int lastSamples = 0;

private:
    double rate;
    PlumpifierAudioProcessor product;
    reference::Enhancer reference;
    reference::Settings settings;
};
} // namespace

TEST (Kernels, EveryKernelMatchesTheDefinitionOnRandomAudio)
{
    for (const auto* kernel : kernelsOnThisMachine())
    {
        juce::Random random (4242);
        long long total = 0;
        for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        {
            SideBySide pair (*kernel, rate);
            for (int block = 0; block < 220; ++block)
            {
                if (random.nextInt (4) == 0)
                    pair.change (random);
                const int channels = random.nextInt (3);
                const int samples = random.nextInt (5) == 0 ? random.nextInt (40) : random.nextInt (2100);
                pair.lastSamples = samples;
                std::vector<std::vector<float>> input (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples)));
                for (auto& channel : input)
                    for (auto& x : channel)
                        x = random.nextFloat() * 4.0f - 2.0f;
                total += static_cast<long long> (samples) * std::max (channels, 1);
                ASSERT_TRUE (pair.run (input)) << "block " << block;
            }
        }
        EXPECT_GT (total, 1500000) << kernel->name;
    }
}

TEST (Kernels, EveryKernelMatchesTheDefinitionOnSpecialValues)
{
    const auto values = specialValues();
    for (const auto* kernel : kernelsOnThisMachine())
    {
        juce::Random random (99);
        SideBySide pair (*kernel, 48000.0);
        for (int block = 0; block < 300; ++block)
        {
            if (block % 3 == 0)
                pair.change (random); // some blocks ramping, some at rest
            const int samples = 1 + random.nextInt (70);
            pair.lastSamples = samples;
            std::vector<std::vector<float>> input (2, std::vector<float> (static_cast<size_t> (samples)));
            for (auto& channel : input)
                for (auto& x : channel)
                    x = values[static_cast<size_t> (random.nextInt (static_cast<int> (values.size())))];
            ASSERT_TRUE (pair.run (input)) << "block " << block;
        }
    }
}

TEST (Kernels, TheBestKernelIsTheWidestTheCpuRuns)
{
    const auto& best = dsp::bestKernel();
    if (dsp::avx2Kernel() != nullptr)
        EXPECT_STREQ (best.name, "avx2");
    else if (dsp::sse2Kernel() != nullptr)
        EXPECT_STREQ (best.name, "sse2");
    else
        EXPECT_STREQ (best.name, "scalar");
    PlumpifierAudioProcessor p;
    EXPECT_EQ (&p.getKernel(), &best);
}
