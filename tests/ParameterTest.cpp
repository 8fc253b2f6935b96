/*
 * Checks the parameters of the processor as a host meets them: their order, names, ranges and
 * defaults, and the conversions between normalised values, plain values and text. Each test builds
 * its own processor, so no value set in one test reaches another. Values go in through the
 * normalised 0 to 1 setters, or as text turned into a normalised value first, and come back
 * through plain(), which is expected to give the snapped and clamped figure. The last test repeats
 * the snapping check with random values instead of a table.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
// Grid values are computed in float and compared with decimal literals, so the two can differ in
// the last bit. Near 100 neighbouring floats lie about 7.6e-6 apart, which this still admits,
// while a value one 0.1 step away fails by a wide margin.
constexpr float gridTolerance = 1.0e-5f;
}

TEST (Parameters, FreshProcessorReadsDefaultsBeforeAnyHostCall)
{
    // Nothing is prepared, restored or set here, so the values read are the ones the constructor
    // leaves behind.
    PlumpifierAudioProcessor p;
    EXPECT_EQ (plain (p, "input"), 0.0f);
    EXPECT_EQ (plain (p, "effect"), 50.0f);
    EXPECT_EQ (plain (p, "curve"), 0.0f);
    EXPECT_EQ (plain (p, "clip"), 0.0f);
    EXPECT_EQ (plain (p, "output"), 0.0f);
}

TEST (Parameters, ListOrderIdsNamesAndLabelsAsHostsSeeThem)
{
    PlumpifierAudioProcessor p;
    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
    };
    const Expected expected[] = {
        { "input", "Input", "dB" }, { "effect", "Effect", "%" }, { "curve", "Curve", "" }, { "clip", "Clip", "" }, { "output", "Output", "dB" }
    };

    // The index in this list is what the loop below compares with getParameterIndex(), so adding
    // or reordering a parameter means changing the table as well.
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 5);

    for (int i = 0; i < 5; ++i)
    {
        // The list holds base class pointers, and the ID is not part of that base class. The
        // assertion after the cast ends the test before a null pointer could be used.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        SCOPED_TRACE (expected[i].id);
        EXPECT_EQ (param->getParameterID(), expected[i].id);
        EXPECT_EQ (param->getParameterIndex(), i);
        EXPECT_EQ (param->getName (100), expected[i].name);
        EXPECT_EQ (param->getLabel(), expected[i].label);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_FALSE (param->isOrientationInverted());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // Going through std::string compares the characters; comparing two const char pointers
        // would compare addresses.
        const bool isClip = std::string (expected[i].id) == "clip";
        EXPECT_EQ (param->isBoolean(), isClip);
        EXPECT_EQ (param->isDiscrete(), isClip);
        // The faders report the default step count of JUCE even though their ranges have a 0.1
        // interval, so a host sees them as continuous. Only the switch reports its 2 steps.
        EXPECT_EQ (param->getNumSteps(), isClip ? 2 : juce::AudioProcessor::getDefaultNumParameterSteps());
    }
}

TEST (Parameters, RangesDefaultsAndSteps)
{
    PlumpifierAudioProcessor p;
    struct Expected
    {
        const char* id;
        float start, end, step, defaultPlain;
    };
    const Expected expected[] = { { "input", -24.0f, 24.0f, 0.1f, 0.0f },
                                  { "effect", 0.0f, 100.0f, 0.1f, 50.0f },
                                  { "curve", -50.0f, 50.0f, 0.1f, 0.0f },
                                  { "clip", 0.0f, 1.0f, 1.0f, 0.0f },
                                  { "output", -24.0f, 24.0f, 0.1f, 0.0f } };
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        auto& param = parameter (p, e.id);
        const auto& range = param.getNormalisableRange();
        EXPECT_EQ (range.start, e.start);
        EXPECT_EQ (range.end, e.end);
        EXPECT_EQ (range.interval, e.step);
        EXPECT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
        // The default is held normalised, so it is converted before the comparison: 0.5 on the
        // effect range of 0 to 100 gives 50.
        EXPECT_EQ (param.convertFrom0to1 (param.getDefaultValue()), e.defaultPlain);
    }
    // 0 dB lies in the middle of -24 to 24, (0 + 24) / 48 = 0.5.
    EXPECT_EQ (parameter (p, "input").getDefaultValue(), 0.5f);
    EXPECT_EQ (parameter (p, "clip").getDefaultValue(), 0.0f);
}

TEST (Parameters, NormalisedValuesSnapToTheGridAndClamp)
{
    struct Case
    {
        const char* id;
        float normalised;
        float expectedPlain;
    };
    // The input range spans 48 dB, so 0.501 gives 0.048 dB, which is nearer to 0.0, and 0.502
    // gives 0.096 dB, which snaps to 0.1. In the same way 0.123 on output gives -18.096 and snaps
    // to -18.1. Inputs of -0.5 and 1.5 must stop at the ends of the range, and the switch changes
    // over at exactly 0.5.
    const Case cases[] = {
        { "input", 0.0f, -24.0f }, { "input", 0.25f, -12.0f },   { "input", 0.5f, 0.0f },    { "input", 0.75f, 12.0f }, { "input", 1.0f, 24.0f },
        { "input", 0.501f, 0.0f }, { "input", 0.502f, 0.1f },    { "input", -0.5f, -24.0f }, { "input", 1.5f, 24.0f },  { "output", 0.123f, -18.1f },
        { "effect", 0.5f, 50.0f }, { "effect", 0.3337f, 33.4f }, { "curve", 0.5f, 0.0f },    { "curve", 0.0f, -50.0f }, { "clip", 0.49f, 0.0f },
        { "clip", 0.5f, 1.0f },    { "clip", 1.0f, 1.0f },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        setNormalised (p, c.id, c.normalised);
        EXPECT_NEAR (plain (p, c.id), c.expectedPlain, gridTolerance) << c.id << " at " << c.normalised;
    }
}

TEST (Parameters, ClipStoresTheNormalisedValueItReceives)
{
    PlumpifierAudioProcessor p;
    // The parameter keeps the unsnapped 0.7, so a host reads back exactly what it wrote, while the
    // plain value is already a clean 1.0.
    setNormalised (p, "clip", 0.7f);
    EXPECT_EQ (parameter (p, "clip").getValue(), 0.7f);
    EXPECT_EQ (plain (p, "clip"), 1.0f);
}

TEST (Parameters, TextToValue)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expectedPlain;
    };
    // Numbers are clamped and snapped: -30 ends at -24 and 23.96 at 24.0. Text without a number
    // and NaN in either sign give 0 dB, while infinities go to the ends of the range. For the
    // switch, 1.9 is on but 0.9 is off, so text does not follow the 0.5 threshold that applies to
    // normalised values.
    const Case cases[] = {
        { "input", "12.34", 12.3f }, { "input", "-30", -24.0f },    { "input", "23.96", 24.0f }, { "input", "abc", 0.0f },  { "input", "  -6 dB", -6.0f },
        { "input", "1e1", 10.0f },   { "input", "nan", 0.0f },      { "input", "-NaN", 0.0f },   { "input", "inf", 24.0f }, { "input", "-inf", -24.0f },
        { "effect", "70%", 70.0f },  { "curve", "-12.56", -12.6f }, { "clip", "Yes", 1.0f },     { "clip", "TRUE", 1.0f },  { "clip", "2", 1.0f },
        { "clip", "1.9", 1.0f },     { "clip", "on", 1.0f },        { "clip", "0", 0.0f },       { "clip", "0.9", 0.0f },   { "clip", "no", 0.0f },
        { "clip", "maybe", 0.0f },   { "clip", "OFF", 0.0f },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        auto& param = parameter (p, c.id);
        // getValueForText returns a normalised value, so it takes the same way in as host
        // automation before the plain value is read.
        param.setValueNotifyingHost (param.getValueForText (c.text));
        EXPECT_NEAR (plain (p, c.id), c.expectedPlain, gridTolerance) << c.id << " text '" << c.text << "'";
    }
}

TEST (Parameters, ValueToText)
{
    struct Case
    {
        const char* id;
        float plainValue;
        int maxLength;
        const char* expected;
    };
    // A maximum length of 0 means no limit. A limit of 3 cuts "-24.0" down to "-24".
    const Case cases[] = {
        { "input", 0.0f, 0, "0.0" },   { "input", -24.0f, 0, "-24.0" }, { "input", 12.3f, 0, "12.3" },
        { "input", -24.0f, 3, "-24" }, { "effect", 50.0f, 0, "50.0" },  { "effect", 100.0f, 0, "100.0" },
        { "curve", -0.1f, 0, "-0.1" }, { "clip", 0.0f, 0, "Off" },      { "clip", 1.0f, 0, "On" },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        auto& param = parameter (p, c.id);
        EXPECT_EQ (param.getText (param.convertTo0to1 (c.plainValue), c.maxLength), c.expected) << c.id;
    }
}

TEST (Parameters, PlainValuesAlwaysLieOnTheGrid)
{
    PlumpifierAudioProcessor p;
    // The fixed seed makes a failure repeatable.
    juce::Random random (42);
    for (const char* id : faderParameterIds)
    {
        auto& param = parameter (p, id);
        const auto start = param.getNormalisableRange().start;
        for (int i = 0; i < 2000; ++i)
        {
            param.setValueNotifyingHost (random.nextFloat());
            // Counts the 0.1 steps from the start of the range; on the grid this is a whole number
            // apart from float rounding. At 100 % the count is 1000, where an error of one float
            // step in the plain value shifts it by less than 1.0e-4, well inside the tolerance.
            const auto steps = (plain (p, id) - start) / 0.1f;
            EXPECT_NEAR (steps, std::round (steps), 1.0e-3f) << id;
        }
    }
}
