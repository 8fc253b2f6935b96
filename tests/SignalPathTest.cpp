/*
 * Sends audio through the whole processor and judges the samples that come out, from rounded
 * tables up to bit-for-bit agreement with a separate reference enhancer. Each test builds its own
 * processors, so no state passes between tests. The order of calls decides what is tested:
 * settings applied before prepareToPlay are in force from the first sample, while a change after
 * it starts a ramp that later blocks carry on. Tests of gains and ramps mostly set the effect to
 * 0, which leaves the input times the two gains and makes exact comparison possible.
 */
#include "ReferenceEnhancer.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>

#if JUCE_USE_SSE_INTRINSICS
 #include <xmmintrin.h>
#endif

using namespace test;

namespace
{
// The printed tables are rounded to 4 decimals.
constexpr float tableTolerance = 0.00005f + 1.0e-6f;

// The order matches the columns of the expected arrays. 1.0 and 1.5 cover full scale and beyond,
// and -0.5 mirrors 0.5 to check the sign.
const float tableInputs[] = { 0.05f, 0.1f, 0.25f, 0.5f, 0.75f, 0.9f, 1.0f, 1.5f, -0.5f };

// Applies the settings before prepareToPlay, so no ramp is running and all samples get the same
// gains. That lets one block hold unrelated test values, each judged on its own.
std::vector<float> processAtRest (const Settings& settings, const std::vector<float>& input)
{
    PlumpifierAudioProcessor p;
    apply (p, settings);
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (1, static_cast<int> (input.size()));
    std::copy (input.begin(), input.end(), buffer.getWritePointer (0));
    process (p, buffer);
    // The pointer pair copies the channel into a new vector, which outlives the local buffer.
    return { buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples() };
}

// Expects the nine outputs for tableInputs, in that order, within the rounding of the printed
// tables.
void expectColumn (const Settings& settings, const std::array<float, 9>& expected)
{
    const auto out = processAtRest (settings, { std::begin (tableInputs), std::end (tableInputs) });
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR (out[i], expected[i], tableTolerance) << "input sample " << tableInputs[i];
}
} // namespace

// At curve 50 the shaped value is the square of the input: 0.5 gives 0.25 and 0.9 gives 0.81. The
// output moves linearly with the curve, for 0.5 by about 0.0156 per 25, up to 0.3125 at -50.
// Inputs of 1 and above pass unchanged, and a negative input gives the negated result.
TEST (SignalPath, ShapedOutputAcrossTheCurveRange)
{
    struct Column
    {
        float curve;
        std::array<float, 9> expected;
    };
    const Column columns[] = {
        { -50.0f, { -0.0380f, -0.0539f, 0.0039f, 0.3125f, 0.6914f, 0.8901f, 1.0f, 1.5f, -0.3125f } },
        { -25.0f, { -0.0279f, -0.0379f, 0.0186f, 0.2969f, 0.6592f, 0.8701f, 1.0f, 1.5f, -0.2969f } },
        { 0.0f, { -0.0177f, -0.0219f, 0.0332f, 0.2813f, 0.6270f, 0.8500f, 1.0f, 1.5f, -0.2813f } },
        { 25.0f, { -0.0076f, -0.0060f, 0.0479f, 0.2656f, 0.5947f, 0.8300f, 1.0f, 1.5f, -0.2656f } },
        { 50.0f, { 0.0025f, 0.0100f, 0.0625f, 0.2500f, 0.5625f, 0.8100f, 1.0f, 1.5f, -0.2500f } },
    };
    for (const auto& column : columns)
    {
        SCOPED_TRACE ("curve " + std::to_string (column.curve));
        Settings s;
        // Fully wet, so the table shows the shaper alone with no dry signal mixed in.
        s.effect = 100.0f;
        s.curve = column.curve;
        expectColumn (s, column.expected);
    }
}

TEST (SignalPath, OutputForGainMixAndClipSettings)
{
    struct Column
    {
        const char* name;
        Settings settings;
        std::array<float, 9> expected;
    };
    const Column columns[] = {
        { "defaults", { 0.0f, 50.0f, 0.0f, 0.0f, false }, { 0.0161f, 0.0390f, 0.1416f, 0.3906f, 0.6885f, 0.8750f, 1.0f, 1.5f, -0.3906f } },
        { "curve 50, output +6", { 0.0f, 100.0f, 50.0f, 6.0f, false }, { 0.0050f, 0.0200f, 0.1247f, 0.4988f, 1.1223f, 1.6162f, 1.9953f, 2.9929f, -0.4988f } },
        { "curve 50, output +6, clip", { 0.0f, 100.0f, 50.0f, 6.0f, true }, { 0.0050f, 0.0200f, 0.1247f, 0.4988f, 1.0f, 1.0f, 1.0f, 1.0f, -0.4988f } },
        { "input +6", { 6.0f, 100.0f, 0.0f, 0.0f, false }, { -0.0220f, 0.0046f, 0.2798f, 0.9964f, 1.4964f, 1.7957f, 1.9953f, 2.9929f, -0.9964f } },
    };
    for (const auto& column : columns)
    {
        SCOPED_TRACE (column.name);
        expectColumn (column.settings, column.expected);
    }
}

// With the effect at 0 the curve must leave no trace, not even a rounding difference.
TEST (SignalPath, DryMixIsExactlyTheGainedInputWhateverTheCurve)
{
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    juce::Random random (7);
    for (float curve : { -50.0f, -13.7f, 0.0f, 50.0f })
    {
        PlumpifierAudioProcessor p;
        apply (p, { 3.5f, 0.0f, curve, -7.2f, false });
        p.prepareToPlay (44100.0, 512);
        juce::AudioBuffer<float> buffer (1, 512);
        std::vector<float> input (512);
        for (auto& x : input)
            x = random.nextFloat() * 4.0f - 2.0f;
        std::copy (input.begin(), input.end(), buffer.getWritePointer (0));
        process (p, buffer);
        const float* out = buffer.getReadPointer (0);
        // The gains of the snapped plain values (-7.2 dB is -7.1999989 on the 0.1 grid).
        const float gIn = std::pow (10.0f, plain (p, "input") * 0.05f), gOut = std::pow (10.0f, plain (p, "output") * 0.05f);
        // Float products depend on their order, so exact equality also fixes that the input gain
        // is applied first and the output gain second.
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (out[i], input[i] * gIn * gOut) << "curve " << curve << " sample " << i;
    }
}

// Runs with the clip off and on, because a limiter built from comparisons could turn NaN into a
// full-scale value.
TEST (SignalPath, SpecialSamples)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (bool clip : { false, true })
    {
        Settings s;
        s.clip = clip;
        const auto out = processAtRest (s, { nan, inf, -inf, 0.0f, -0.0f, 1.0e-40f });
        EXPECT_TRUE (std::isnan (out[0])) << "NaN stays NaN";
        EXPECT_TRUE (std::isnan (out[1])) << "infinity minus infinity in the mix";
        EXPECT_TRUE (std::isnan (out[2]));
        EXPECT_EQ (out[3], 0.0f);
        // Zero and negative zero compare equal, so the sign of the result is left open here.
        EXPECT_EQ (out[4], 0.0f);
        // 1.0e-40 lies below the smallest normal float, about 1.18e-38.
        EXPECT_EQ (out[5], 0.0f) << "denormal input reads as zero";
    }
}

TEST (SignalPath, ClipLimitsAfterTheOutputGain)
{
    Settings s { 0.0f, 0.0f, 0.0f, 24.0f, true };
    const auto out = processAtRest (s, { 0.05f, -0.05f, 0.07f, 0.0625f, -2.0f });
    const float g = juce::Decibels::decibelsToGain (24.0f);
    EXPECT_EQ (out[0], 0.05f * g); // 0.79, under full scale
    EXPECT_EQ (out[1], -0.05f * g);
    EXPECT_EQ (out[2], 1.0f);
    EXPECT_EQ (out[3], 0.0625f * g); // just under 1
    EXPECT_EQ (out[4], -1.0f);
}

// The ramp is linear and takes 20 ms, 960 samples at 48 kHz. From 1 to 1.9952624 a step is about
// 0.0010367, and the first sample already has one step in it.
TEST (SignalPath, RampAt48kHzFollowsThePublishedValues)
{
    PlumpifierAudioProcessor p;
    Settings s;
    s.effect = 0.0f; // dry: the output is the sample times the input gain exactly
    apply (p, s);
    p.prepareToPlay (48000.0, 2048);
    // Set after prepareToPlay, so the gain has to travel from 1 instead of starting at its target.
    setPlain (p, "input", 6.0f);

    juce::AudioBuffer<float> buffer (1, 1200);
    // A constant input of 1 makes the output the gain itself, sample by sample.
    std::fill_n (buffer.getWritePointer (0), 1200, 1.0f);
    process (p, buffer);
    const float* out = buffer.getReadPointer (0);
    EXPECT_NEAR (out[0], 1.0010367f, 2.0e-7f);
    EXPECT_NEAR (out[1], 1.0020735f, 2.0e-7f);
    EXPECT_LT (out[958], 1.9952624f);
    // The 960th sample lands on the target exactly, not on a sum of rounded steps; sample 958 is
    // still below it.
    EXPECT_EQ (out[959], juce::Decibels::decibelsToGain (6.0f));
    EXPECT_NEAR (out[959], 1.9952624f, 1.0e-7f);
    EXPECT_EQ (out[1199], out[959]);
    EXPECT_FALSE (p.getInputGainRamp().isSmoothing());
}

// Turns the gain back halfway through its ramp. The way back is half as long but must still take
// the full 960 samples.
TEST (SignalPath, ReversedRampStartsAFullRampFromWhereItStands)
{
    PlumpifierAudioProcessor p;
    Settings s;
    s.effect = 0.0f;
    apply (p, s);
    p.prepareToPlay (48000.0, 480);
    setPlain (p, "input", 6.0f);
    juce::AudioBuffer<float> buffer (1, 480);
    std::fill_n (buffer.getWritePointer (0), 480, 1.0f);
    process (p, buffer);
    // The exact midpoint is 1.4976312. Adding the step 480 times in float rounds a little upwards
    // each time and ends about 0.000015 higher, which is more than the tolerance, so this pins the
    // way the ramp is summed.
    EXPECT_NEAR (p.getInputGainRamp().getCurrentValue(), 1.4976463f, 2.0e-6f);

    setPlain (p, "input", 0.0f);
    juce::AudioBuffer<float> back (1, 960);
    std::fill_n (back.getWritePointer (0), 960, 1.0f);
    process (p, back);
    // A ramp that kept its old slope would be back at 1 after 480 samples, long before this one.
    EXPECT_GT (back.getSample (0, 958), 1.0f);
    EXPECT_EQ (back.getSample (0, 959), 1.0f);
    EXPECT_FALSE (p.getInputGainRamp().isSmoothing());
}

// The length is the rate times 0.02, cut to a whole number: 44100 Hz gives 882. At 49 Hz it is
// 0.98, so 0, and the gain jumps.
TEST (SignalPath, RampLengthFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        int expectedLength;
    };
    for (const auto c : { Case { 44100.0, 882 }, Case { 48000.0, 960 }, Case { 96000.0, 1920 }, Case { 49.0, 0 } })
    {
        PlumpifierAudioProcessor p;
        apply (p, { 0.0f, 0.0f, 0.0f, 0.0f, false });
        p.prepareToPlay (c.rate, 512);
        setPlain (p, "input", 6.0f);
        // The spare samples keep the buffer from being empty at length 0 and leave room to see a
        // ramp that ends late.
        const int total = c.expectedLength + 5;
        juce::AudioBuffer<float> buffer (1, total);
        std::fill_n (buffer.getWritePointer (0), total, 1.0f);
        process (p, buffer);
        const float target = juce::Decibels::decibelsToGain (6.0f);
        // The search needs the exact target value. If it is never reached the result is `total`,
        // which fails the comparison below.
        const int firstAtTarget =
            static_cast<int> (std::find (buffer.getReadPointer (0), buffer.getReadPointer (0) + total, target) - buffer.getReadPointer (0));
        // A ramp of n samples reaches its target at index n - 1: 959 for 960. Without a ramp that
        // is index 0, hence the lower limit.
        EXPECT_EQ (firstAtTarget, std::max (c.expectedLength - 1, 0)) << c.rate << " Hz";
    }
}

// Two processors get the same change. One then sees an empty block and a block without channels,
// the other a normal stereo block, and their ramps must end level.
TEST (SignalPath, EmptyBlocksSetTargetsAndChannelFreeBlocksAdvanceTheRamps)
{
    PlumpifierAudioProcessor p, withChannels;
    for (auto* proc : { &p, &withChannels })
    {
        apply (*proc, {});
        proc->prepareToPlay (48000.0, 512);
        setPlain (*proc, "output", -12.0f);
    }

    // No samples means no time passes: the new target is taken up, but the gain stays at 1.
    juce::AudioBuffer<float> noSamples (2, 0);
    process (p, noSamples);
    EXPECT_TRUE (p.getOutputGainRamp().isSmoothing());
    EXPECT_EQ (p.getOutputGainRamp().getCurrentValue(), 1.0f);

    // This block has a length but nowhere to write, and the ramp must still move on by 100 steps.
    juce::AudioBuffer<float> noChannels (0, 100);
    process (p, noChannels);
    juce::AudioBuffer<float> stereo (2, 100);
    stereo.clear();
    process (withChannels, stereo);
    EXPECT_EQ (p.getOutputGainRamp().getCurrentValue(), withChannels.getOutputGainRamp().getCurrentValue());
    // Rules out that the two gains agree because neither moved.
    EXPECT_LT (p.getOutputGainRamp().getCurrentValue(), 1.0f);
}

// Processes without prepareToPlay. The first sample must already have the full gain, 0.25 becoming
// about 0.499, with no ramp on the way.
TEST (SignalPath, BeforePrepareTheRampsJumpAtOnce)
{
    PlumpifierAudioProcessor p;
    apply (p, { 6.0f, 0.0f, 0.0f, 0.0f, false });
    juce::AudioBuffer<float> buffer (1, 2);
    std::fill_n (buffer.getWritePointer (0), 2, 0.25f);
    process (p, buffer);
    EXPECT_EQ (buffer.getSample (0, 0), 0.25f * juce::Decibels::decibelsToGain (6.0f));
}

// A ramp at 44100 Hz takes 882 samples, so after a block of 300 it is still under way when the
// resources are released. The second processor skips the release and shows how the ramp should go
// on.
TEST (SignalPath, ReleaseResourcesKeepsTheRampsForTheNextBlock)
{
    PlumpifierAudioProcessor released, kept;
    juce::Random random (3);
    juce::AudioBuffer<float> a (2, 300), b (2, 300);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 300; ++i)
            a.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
    // Both processors need the same input, and process works in place, so each has its own copy.
    b.makeCopyOf (a);

    for (auto* proc : { &released, &kept })
    {
        proc->prepareToPlay (44100.0, 300);
        setPlain (*proc, "effect", 90.0f);
    }
    process (released, a);
    process (kept, b);
    released.releaseResources();
    // The input here is the output of the first block. It still serves as a comparison, because
    // both processors get the same samples.
    process (released, a);
    process (kept, b);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 300; ++i)
            ASSERT_TRUE (sameBits (a.getSample (ch, i), b.getSample (ch, i)));
}

// Calls processBlock directly to hand in a MIDI buffer of its own, then expects the event still
// there, at its old position.
TEST (SignalPath, MidiBufferIsLeftAlone)
{
    PlumpifierAudioProcessor p;
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);
    p.processBlock (buffer, midi);
    ASSERT_EQ (midi.getNumEvents(), 1);
    EXPECT_EQ ((*midi.begin()).samplePosition, 3);
    EXPECT_TRUE ((*midi.begin()).getMessage().isNoteOn());
}

// The product against the independent reference, bit for bit, over random audio in
// [-2, 2], random block sizes and parameter changes between blocks.
// Every level a gain parameter can hold, on its 0.1 dB grid under each of the names it
// goes by (as the range snaps it, as typed, counted from 0 dB) and between grid steps,
// becomes the very gain the dB conversion gives, block after block.
TEST (SignalPath, EveryLevelGivesTheConversionsOwnGain)
{
    PlumpifierAudioProcessor p;
    p.prepareToPlay (48000.0, 512);
    // Writing to the raw value goes round the parameter's range and its snapping, so levels off
    // the grid reach the signal path just as given.
    auto* input = p.apvts.getRawParameterValue ("input");
    auto* output = p.apvts.getRawParameterValue ("output");
    // An empty block is enough to take up new targets, and nothing has to be rendered for the
    // thousands of levels tried.
    juce::AudioBuffer<float> empty (2, 0);
    const auto expectGain = [&] (float level) {
        // From far away first: a target within a float's precision of the last one is
        // taken as that one, and the ramp keeps it.
        input->store (level > 0.0f ? -23.0f : 23.0f);
        output->store (level > 0.0f ? 23.0f : -23.0f);
        // Without a block here the far value would be overwritten unseen, and the next target
        // could be taken as equal to the last.
        process (p, empty);
        input->store (level);
        // The output gets the opposite sign, so one call checks a boost on one gain and a cut on
        // the other.
        output->store (-level);
        process (p, empty);
        ASSERT_TRUE (sameBits (p.getInputGainRamp().getTargetValue(), juce::Decibels::decibelsToGain (level))) << level << " dB";
        ASSERT_TRUE (sameBits (p.getOutputGainRamp().getTargetValue(), juce::Decibels::decibelsToGain (-level))) << -level << " dB";
    };
    // k counts tenths of a dB from -24 to 24. The spellings of a level can differ in the last bit
    // as floats; the last two entries are the next float up and the middle of a step, 0.15 for k =
    // 1.
    for (int k = -240; k <= 240; ++k)
        for (const float level :
             { -24.0f + 0.1f * static_cast<float> (k + 240), static_cast<float> (k / 10.0), static_cast<float> (k * static_cast<double> (0.1f)),
               std::nextafter (static_cast<float> (k / 10.0), 100.0f), static_cast<float> (k / 10.0 + 0.05) })
            expectGain (level);
    // Values beyond the grid and negative zero. JUCE's conversion treats -100 dB and below as
    // silence, so there the gain must be exactly 0.
    for (const float level : { 30.0f, -30.0f, -100.0f, -0.0f })
        expectGain (level);
}

// Runs the processor and the reference side by side over the same samples and settings. Ramps
// carry over between blocks, so one difference in state would show in later blocks too.
TEST (SignalPath, MatchesTheReferenceBitForBit)
{
    juce::Random random (20261212);
    const juce::ScopedNoDenormals flushDenormalsInTheReference;

    // 50 and 150 Hz give ramps of 1 and 3 steps, 22050 Hz an odd length (441).
    for (const double rate : { 50.0, 150.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        PlumpifierAudioProcessor p;
        test::reference::Enhancer ref;
        test::reference::Settings s;
        // One or two channels, chosen once for each sample rate.
        const int channels = 1 + random.nextInt (2);
        p.prepareToPlay (rate, 1024);
        // Both start from untouched default settings, so their ramps begin at the same place.
        ref.prepare (rate, s);

        for (int block = 0; block < 120; ++block)
        {
            // About one block in three changes the settings. In between, ramps can run on across
            // block borders or finish.
            if (random.nextInt (3) == 0)
            {
                // Values through the parameter, then back, so both see the snapped plain values.
                setNormalised (p, "input", random.nextFloat());
                setNormalised (p, "output", random.nextFloat());
                setNormalised (p, "effect", random.nextFloat());
                setNormalised (p, "curve", random.nextFloat());
                setNormalised (p, "clip", random.nextFloat());
                // Read back after the range has snapped them; the raw random numbers would give
                // the reference slightly different gains.
                s = { plain (p, "input"), plain (p, "effect"), plain (p, "curve"), plain (p, "output"), plain (p, "clip") > 0.5f };
            }
            // Sizes run from 0 to 1499, which includes empty blocks and blocks longer than the
            // 1024 given to prepareToPlay.
            const int numSamples = random.nextInt (1500);
            juce::AudioBuffer<float> buffer (channels, numSamples);
            std::vector<std::vector<float>> expected (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (numSamples)));
            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                {
                    const float x = random.nextFloat() * 4.0f - 2.0f;
                    buffer.setSample (ch, i, x);
                    expected[static_cast<size_t> (ch)][static_cast<size_t> (i)] = x;
                }

            process (p, buffer);
            ref.process (expected, numSamples, s);

            for (int ch = 0; ch < channels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    ASSERT_TRUE (sameBits (buffer.getSample (ch, i), expected[static_cast<size_t> (ch)][static_cast<size_t> (i)]))
                        << rate << " Hz, block " << block << ", channel " << ch << ", sample " << i << ": " << buffer.getSample (ch, i) << " vs "
                        << expected[static_cast<size_t> (ch)][static_cast<size_t> (i)];
            // Comparing the ramps as well catches a drift that the samples don't show, for
            // instance after an empty block.
            ASSERT_EQ (p.getInputGainRamp().getCurrentValue(), ref.gIn.current);
            ASSERT_EQ (p.getMixRamp().getCurrentValue(), ref.mix.current);
        }
    }
}

// The signal path reads the values the parameters hold whoever set them: a restored
// state, then host automation, each reaches the very next block.
TEST (SignalPath, RestoredStateAndAutomationReachTheNextBlock)
{
    // The state is restored before prepareToPlay, so the first block should run at the restored
    // values without a ramp.
    PlumpifierAudioProcessor source, p;
    apply (source, { -4.5f, 72.5f, -17.3f, 5.0f, true });
    const auto blob = saveState (source);
    p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    p.prepareToPlay (48000.0, 64);

    test::reference::Settings s { plain (p, "input"), plain (p, "effect"), plain (p, "curve"), plain (p, "output"), true };
    // Makes sure the restored value is really there. Otherwise the reference would take the same
    // wrong value from `p` and agree with it.
    ASSERT_EQ (s.effect, 72.5f);
    test::reference::Enhancer ref;
    ref.prepare (48000.0, s);
    const juce::ScopedNoDenormals flushDenormalsInTheReference;
    juce::Random random (11);

    for (int block = 0; block < 2; ++block)
    {
        if (block == 1)
        {
            // The second block changes settings while running, so the reference must follow from
            // where the first block left it.
            setPlain (p, "curve", 31.0f);
            setPlain (p, "clip", 0.0f);
            s.curve = plain (p, "curve");
            s.clip = false;
        }
        juce::AudioBuffer<float> buffer (1, 64);
        std::vector<std::vector<float>> expected (1, std::vector<float> (64));
        // Stores one random value in the reference's input and passes it on to the buffer, so both
        // get identical samples.
        for (int i = 0; i < 64; ++i)
            buffer.setSample (0, i, expected[0][static_cast<size_t> (i)] = random.nextFloat() * 3.0f - 1.5f);
        process (p, buffer);
        ref.process (expected, 64, s);
        for (int i = 0; i < 64; ++i)
            ASSERT_TRUE (sameBits (buffer.getSample (0, i), expected[0][static_cast<size_t> (i)])) << "block " << block << " sample " << i;
    }
}

// The block runs with denormals flushed whatever the host's setting, and the host's
// setting is back afterwards: each host mode given (the register with the flush bits
// replaced) is set, a block of denormals processed at unity gain, and the register read.
template <typename Mode, typename GetMode, typename SetMode>
void expectFlushedBlockAndHostModeBack (GetMode getMode, SetMode setMode, Mode flushBits, std::initializer_list<Mode> hostFlagSets)
{
    // Keeps the test's own mode, to be put back after each block so that the next round and later
    // tests are not affected.
    const Mode before = getMode();
    for (const Mode hostFlags : hostFlagSets)
    {
        // Replaces the flush bits and keeps the rest. On x86, 0x1F80 with host flags 0x8000 gives
        // 0x9F80.
        const Mode hostMode = (before & ~flushBits) | hostFlags;
        PlumpifierAudioProcessor p;
        apply (p, { 0.0f, 0.0f, 0.0f, 0.0f, false });
        p.prepareToPlay (48000.0, 16);
        juce::AudioBuffer<float> buffer (1, 16);
        std::fill_n (buffer.getWritePointer (0), 16, 1.0e-40f);
        // Set right before the block and read right after it, so that little else runs in the
        // host's mode.
        setMode (hostMode);
        process (p, buffer);
        const Mode after = getMode();
        // Back before comparing: with flushing on, the comparison itself would flush.
        setMode (before);
        // Compares the whole register, so a change to other bits, such as rounding, fails too.
        EXPECT_EQ (after, hostMode) << "host flags " << hostFlags;
        // At unity gain and no effect the samples would come through as 1.0e-40, so a zero shows
        // that the block did flush.
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ (buffer.getSample (0, i), 0.0f) << "host flags " << hostFlags;
    }
}

TEST (SignalPath, FlushesDenormalsAndGivesTheHostItsFloatingPointModeBack)
{
#if JUCE_USE_SSE_INTRINSICS
    // MXCSR: flush-to-zero (0x8000) and denormals-are-zero (0x0040), in every combination.
    expectFlushedBlockAndHostModeBack ([] { return _mm_getcsr(); }, [] (unsigned int mode) { _mm_setcsr (mode); }, 0x8040u,
                                       { 0x0000u, 0x8000u, 0x0040u, 0x8040u });
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
    // FPCR: one flush-to-zero bit (24), for inputs and results alike.
    using Fpcr = std::uint64_t;
    // `volatile` keeps the register read from being dropped or merged with another, and the memory
    // clobber keeps loads and stores from being moved across it.
    const auto getFpcr = [] {
        Fpcr mode;
        asm volatile("mrs %0, fpcr" : "=r"(mode)::"memory");
        return mode;
    };
    const auto setFpcr = [] (Fpcr mode) { asm volatile("msr fpcr, %0" ::"r"(mode) : "memory"); };
    // The shift is done in 64 bits, the width of the register type, and gives 0x1000000.
    const Fpcr flushToZero = Fpcr { 1 } << 24;
    expectFlushedBlockAndHostModeBack (getFpcr, setFpcr, flushToZero, { Fpcr { 0 }, flushToZero });
#else
    // Reports the test as skipped on other processors, rather than as passed without a check.
    GTEST_SKIP() << "checks the flush-to-zero flags of x86 and 64-bit ARM";
#endif
}
