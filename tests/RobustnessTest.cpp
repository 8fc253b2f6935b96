/*
 * Feeds the processor extreme samples, unusual sample rates, empty buffers and unexpected call
 * orders, then checks that it still works exactly. Each case brings a processor and a reference
 * enhancer to the same ramp state, after which recoversExactly runs the same random block through
 * both and compares the bits. Because the ramps carry over, whatever advances or resets them in
 * the processor has to be mirrored in the reference first.
 */
#include "ReferenceEnhancer.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
const float inf = std::numeric_limits<float>::infinity();
const float quietNaN = std::numeric_limits<float>::quiet_NaN();

// The two Settings types are separate, so the fields are copied one by one, in the order the
// reference declares them.
test::reference::Settings toReference (const Settings& s)
{
    return { s.input, s.effect, s.curve, s.output, s.clip };
}

juce::AudioBuffer<float> randomBlock (int channels, int samples, juce::Random& random)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, random.nextFloat() * 3.0f - 1.5f);
    return b;
}

// Processes a normal block on both and requires identical bits: the processor has
// recovered from whatever came before.
::testing::AssertionResult recoversExactly (PlumpifierAudioProcessor& p, test::reference::Enhancer& ref, const Settings& s, int samples = 700)
{
    // The seed is the block length, so a given length always yields the same audio.
    juce::Random random (samples);
    auto block = randomBlock (2, samples, random);
    std::vector<std::vector<float>> expected (2);
    // The input has to be copied out before the call below, which overwrites the block in place.
    for (int ch = 0; ch < 2; ++ch)
        expected[static_cast<size_t> (ch)].assign (block.getReadPointer (ch), block.getReadPointer (ch) + samples);
    process (p, block);
    {
        // The flush mode lasts only for this scope; the reference would otherwise keep denormals
        // that the processor turns to zero.
        const juce::ScopedNoDenormals likeTheProcessor;
        ref.process (expected, samples, toReference (s));
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            if (! sameBits (block.getSample (ch, i), expected[static_cast<size_t> (ch)][static_cast<size_t> (i)]))
                return ::testing::AssertionFailure() << "sample " << i << " of channel " << ch << " differs";
    return ::testing::AssertionSuccess();
}
} // namespace

// Every setting at its limits against every extreme sample.
TEST (Robustness, ExtremeSamplesAtExtremeSettings)
{
    const Settings settings[] = {
        { -24.0f, 0.0f, -50.0f, -24.0f, false }, { 24.0f, 100.0f, 50.0f, 24.0f, false },   { 24.0f, 100.0f, 50.0f, 24.0f, true },
        { 24.0f, 100.0f, -50.0f, -24.0f, true }, { -24.0f, 100.0f, -50.0f, 24.0f, false }, { 0.0f, 50.0f, 0.0f, 0.0f, true },
    };
    // The 1.0e-40 values are below the smallest normal float. The largest float overflows as soon
    // as the input gain is above 1, while 1.0e30 stays finite even at +24 dB on both gains.
    const float samples[] = { quietNaN, -quietNaN, inf, -inf, 1.0e-40f, -1.0e-40f, 1.0e30f, -1.0e30f, std::numeric_limits<float>::max(), 0.0f, -0.0f };

    for (const auto& s : settings)
    {
        PlumpifierAudioProcessor p;
        test::reference::Enhancer ref;
        apply (p, s);
        // Preparing after the settings are applied starts the ramps at those settings, so the
        // gains are constant over the whole block.
        p.prepareToPlay (48000.0, 64);
        ref.prepare (48000.0, toReference (s));

        juce::AudioBuffer<float> block (2, static_cast<int> (std::size (samples)));
        for (int i = 0; i < block.getNumSamples(); ++i)
        {
            block.setSample (0, i, samples[i]);
            block.setSample (1, i, -samples[i]);
        }
        process (p, block);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < block.getNumSamples(); ++i)
            {
                const float in = ch == 0 ? samples[i] : -samples[i];
                const float out = block.getSample (ch, i);
                SCOPED_TRACE ("input " + std::to_string (in) + ", clip " + std::to_string (s.clip) + ", gain " + std::to_string (s.input));
                if (std::isnan (in) || std::isinf (in))
                {
                    EXPECT_TRUE (std::isnan (out)) << "NaN stays NaN; infinity becomes NaN";
                }
                else if (std::fabs (in) < std::numeric_limits<float>::min())
                {
                    EXPECT_EQ (out, 0.0f) << "denormals read as zero";
                }
                else if (s.clip)
                {
                    EXPECT_TRUE (std::isnan (out) || std::fabs (out) <= 1.0f) << out << ": clip leaves only NaN outside full scale";
                }
                // Samples this large lie beyond full scale at every gain in the table, so the
                // curve does not touch them. With clip on they are covered by the branch above
                // instead.
                if (std::fabs (in) >= 1.0e30f && ! s.clip)
                {
                    // The plain values are read back because the processor works with the values
                    // on the grid, which may differ from the table in the last bit.
                    const float x = in * juce::Decibels::decibelsToGain (plain (p, "input"));
                    if (std::isfinite (x))
                        EXPECT_TRUE (sameBits (out, x * juce::Decibels::decibelsToGain (plain (p, "output")))) << "passes unshaped";
                    else
                        EXPECT_TRUE (std::isnan (out)) << "overflows to infinity, then infinity minus infinity";
                }
            }
        ref.prepare (48000.0, toReference (s));
        // The reference has never seen the extreme block, so identical output shows that the NaNs
        // and infinities left nothing behind in the processor.
        EXPECT_TRUE (recoversExactly (p, ref, s));
    }
}

TEST (Robustness, OddCallsAndSizes)
{
    const Settings s { 5.0f, 80.0f, 10.0f, -3.0f, false };

    struct Case
    {
        const char* name;
        std::function<void (PlumpifierAudioProcessor&, test::reference::Enhancer&)> calls;
    };
    // Each entry makes the same preparation on both sides. Without any prepare, or at 1 Hz and 0
    // Hz, the ramp length is 0 and changes jump. At 768 kHz it is 15360 samples, more than the
    // 8192 + 33 processed below, so that ramp is still running at the end.
    const Case cases[] = {
        { "process before any prepare", [] (auto&, auto&) {} },
        { "prepare twice", [&] (auto& p, auto& r) { p.prepareToPlay (44100.0, 128); p.prepareToPlay (48000.0, 512); r.prepare (48000.0, toReference (s)); } },
        { "1 Hz", [&] (auto& p, auto& r) { p.prepareToPlay (1.0, 512); r.prepare (1.0, toReference (s)); } },
        { "768 kHz", [&] (auto& p, auto& r) { p.prepareToPlay (768000.0, 512); r.prepare (768000.0, toReference (s)); } },
        { "zero sample rate", [&] (auto& p, auto& r) { p.prepareToPlay (0.0, 0); r.prepare (0.0, toReference (s)); } },
        { "empty blocks", [&] (auto& p, auto& r)
          {
              p.prepareToPlay (48000.0, 64);
              r.prepare (48000.0, toReference (s));
              // No channels and no samples, then each of the two alone. The settings have not
              // changed since prepare, so the ramps are at rest and these blocks start nothing.
              juce::AudioBuffer<float> none (0, 0), noChannels (0, 300), noSamples (2, 0);
              process (p, none);
              process (p, noChannels);
              process (p, noSamples);
              std::vector<std::vector<float>> empty;
              r.process (empty, 300, toReference (s));
          } },
        { "release, then process", [&] (auto& p, auto& r) { p.prepareToPlay (48000.0, 64); p.releaseResources(); r.prepare (48000.0, toReference (s)); } },
    };

    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        test::reference::Enhancer ref;
        apply (p, s);
        c.calls (p, ref);
        // A change right before a block larger than announced, so a ramp runs across it.
        setPlain (p, "input", -4.0f);
        Settings changed = s;
        // The reference gets the snapped value the parameter really holds, not the literal that
        // was set.
        changed.input = plain (p, "input");
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (recoversExactly (p, ref, changed, 8192));
        // A short second block shows that the ramp state left by the long one agrees as well.
        EXPECT_TRUE (recoversExactly (p, ref, changed, 33));
    }
}
