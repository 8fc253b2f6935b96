/*
 * Checks what the processor tells a host outside the signal path: accepted channel layouts, buses,
 * fixed answers, programs, the ramps at construction, host bypass and the factory function. Most
 * tests only query a newly built processor. The bypass test is the one that prepares it and passes
 * audio through, and it expects the buffer to come back unchanged.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace test;
using Set = juce::AudioChannelSet;

TEST (ProcessorShell, LayoutRule)
{
    struct Case
    {
        const char* name;
        Set in, out;
        bool accepted;
    };
    // Accepted are only mono to mono and stereo to stereo. The discrete and left-only sets have
    // the same channel counts as mono or stereo but name other channels, so a rule that merely
    // counted channels would fail here.
    const Case cases[] = {
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "disabled/stereo", Set::disabled(), Set::stereo(), false },
        { "disabled/mono", Set::disabled(), Set::mono(), false },
        { "stereo/disabled", Set::stereo(), Set::disabled(), false },
        { "discrete 1", Set::discreteChannels (1), Set::discreteChannels (1), false },
        { "left only", Set::channelSetWithChannels ({ Set::left }), Set::channelSetWithChannels ({ Set::left }), false },
        { "mono/left only", Set::mono(), Set::channelSetWithChannels ({ Set::left }), false },
        { "discrete 2", Set::discreteChannels (2), Set::discreteChannels (2), false },
        { "LCR", Set::createLCR(), Set::createLCR(), false },
        { "quad", Set::quadraphonic(), Set::quadraphonic(), false },
        { "5.1", Set::create5point1(), Set::create5point1(), false },
    };
    // One processor can serve all cases because the layouts are only asked about, never applied.
    PlumpifierAudioProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.name;
        // This JUCE entry point also requires the bus counts to match before it asks the rule.
        // With one input and one output bus, both calls must give the same answer.
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.name;
    }
}

TEST (ProcessorShell, BusesAsDeclared)
{
    PlumpifierAudioProcessor p;
    // Both counts are asserted first because the loop dereferences bus 0 of each direction without
    // a null check.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    for (const bool isInput : { true, false })
    {
        auto* bus = p.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_EQ (bus->getCurrentLayout(), Set::stereo());
        EXPECT_FALSE (p.canAddBus (isInput));
        EXPECT_FALSE (p.canRemoveBus (isInput));
    }
    // Applying a layout goes through the same rule: the processor turns mono, and the mixed layout
    // after it is refused.
    EXPECT_TRUE (p.setBusesLayout ({ { Set::mono() }, { Set::mono() } }));
    EXPECT_FALSE (p.setBusesLayout ({ { Set::mono() }, { Set::stereo() } }));
}

TEST (ProcessorShell, HostAnswers)
{
    PlumpifierAudioProcessor p;
    EXPECT_EQ (p.getName(), "Plumpifier");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    // Without a bypass parameter, a host bypasses through processBlockBypassed, which has its own
    // test below.
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_TRUE (p.hasEditor());
}

TEST (ProcessorShell, OneProgramNamedUntitledThatNothingChanges)
{
    PlumpifierAudioProcessor p;
    // A value away from the default of 0, so a program call that reset the parameters would show
    // at the end.
    setPlain (p, "curve", 20.0f);
    EXPECT_EQ (p.getNumPrograms(), 1);
    struct Case
    {
        int index;
        const char* name;
    };
    // Index 0 is the only valid one. Selecting 1, -1 or 5 must leave program 0 current, and asking
    // for their names must give an empty string.
    for (const auto& c : { Case { 0, "Untitled" }, Case { 1, "" }, Case { -1, "" }, Case { 5, "" } })
    {
        p.setCurrentProgram (c.index);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.getProgramName (c.index), c.name) << "program " << c.index;
    }
    p.changeProgramName (0, "Loud");
    EXPECT_EQ (p.getProgramName (0), "Untitled");
    EXPECT_EQ (plain (p, "curve"), 20.0f);
}

TEST (ProcessorShell, RampsStandStillBeforeTheFirstPrepare)
{
    PlumpifierAudioProcessor p;
    // The starting values match the parameter defaults: 0 dB is a gain of 1, and an effect of 50 %
    // is a mix of 0.5.
    EXPECT_EQ (p.getInputGainRamp().getCurrentValue(), 1.0f);
    EXPECT_EQ (p.getOutputGainRamp().getCurrentValue(), 1.0f);
    EXPECT_EQ (p.getMixRamp().getCurrentValue(), 0.5f);
    EXPECT_EQ (p.getMixRamp().getTargetValue(), 0.5f);
    EXPECT_FALSE (p.getInputGainRamp().isSmoothing());
    EXPECT_FALSE (p.getMixRamp().isSmoothing());
}

TEST (ProcessorShell, HostBypassLeavesTheSignalUntouched)
{
    PlumpifierAudioProcessor p;
    // Every part of the processing would alter the signal at these settings, the clip included,
    // since the ramp written below reaches 0.1 * 15 = 1.5.
    apply (p, { 12.0f, 100.0f, 30.0f, 6.0f, true });
    p.prepareToPlay (48000.0, 16);
    juce::AudioBuffer<float> buffer (2, 16);
    for (int i = 0; i < 16; ++i)
        buffer.setSample (i % 2, i, 0.1f * static_cast<float> (i));
    juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    p.processBlockBypassed (buffer, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (buffer.getSample (ch, i), original.getSample (ch, i));
}

TEST (ProcessorShell, FactoryFunctionMakesAProcessor)
{
    // The factory hands over a raw pointer that the caller owns, so the unique_ptr deletes it when
    // the test ends.
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    ASSERT_NE (dynamic_cast<PlumpifierAudioProcessor*> (p.get()), nullptr);
    EXPECT_EQ (p->getName(), "Plumpifier");
}
