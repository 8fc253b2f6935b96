/*
 * Compares the host view's answers for the plug-in with fixed expected values, from channel pairs
 * to the saved dictionary. The identifiers and component codes are written out as literals instead
 * of being recomputed, so a change in the hash or the build settings shows up as a failure. Tests
 * that need a processor build their own, which keeps one test's settings out of the next.
 */
#include "AudioUnitHostView.h"
#include "tests/TestHelpers.h"

#include <gtest/gtest.h>

using namespace test;

TEST (AudioUnitView, ChannelConfigurationsAreMonoAndStereoOnly)
{
    PlumpifierAudioProcessor p;
    const auto configurations = test::au::supportedChannelConfigurations (p);
    const std::vector<test::au::ChannelConfiguration> expected { { 1, 1 }, { 2, 2 } };
    EXPECT_EQ (configurations, expected);
}

TEST (AudioUnitView, ParameterIdentifiersAndListOrder)
{
    struct Case
    {
        const char* id;
        juce::uint32 identifier;
    };
    // "effect" and "output" hash past 2^31, so they also test the clearing of the top bit:
    // 3289454849 becomes 1141971201 for "output". The other three stay below it.
    for (const auto c : { Case { "input", 100358090u }, Case { "effect", 841398673u }, Case { "curve", 95027439u }, Case { "clip", 3056464u },
                          Case { "output", 1141971201u } })
        EXPECT_EQ (test::au::parameterIdentifier (c.id), c.identifier) << c.id;

    PlumpifierAudioProcessor p;
    const auto list = test::au::parameterList (p);
    std::vector<juce::String> names;
    for (const auto& info : list)
        names.push_back (info.name);
    // The hash sets this order, not the alphabet: Input (100358090) comes before Effect
    // (841398673).
    EXPECT_EQ (names, (std::vector<juce::String> { "Clip", "Curve", "Input", "Effect", "Output" }));
    EXPECT_EQ (p.getParameters()[0]->getName (100), "Input") << "the processor's own order stays the declared one";
}

TEST (AudioUnitView, ParameterInformation)
{
    PlumpifierAudioProcessor p;
    for (const auto& info : test::au::parameterList (p))
    {
        SCOPED_TRACE (info.name);
        const bool isClip = info.name == "Clip";
        EXPECT_EQ (info.minimum, 0.0f);
        EXPECT_EQ (info.maximum, 1.0f);
        // Defaults are normalised too, so 0.5 is the middle of the 0 to 1 scale and not a value in
        // the parameter's own units.
        EXPECT_EQ (info.defaultValue, isClip ? 0.0f : 0.5f);
        EXPECT_EQ (info.unit, isClip ? test::au::ParameterInfo::Unit::boolean : test::au::ParameterInfo::Unit::generic);
        EXPECT_TRUE (info.unitName.isEmpty()) << "the label is not passed to the host";
        EXPECT_TRUE (info.readable && info.writable && info.highResolution && info.valuesHaveStrings && info.nameIsString);
        EXPECT_EQ (info.canRamp, ! isClip);
        EXPECT_FALSE (info.nonRealTime);
        EXPECT_FALSE (info.meta);
    }
}

TEST (AudioUnitView, PresetsLatencyAndTail)
{
    PlumpifierAudioProcessor p;
    // Set beforehand so that a preset which reset the parameters would be noticed below.
    setPlain (p, "curve", 33.0f);
    const auto presets = test::au::factoryPresets (p);
    // An ASSERT, because the next lines index the first entry and must not run on an empty list.
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].number, 0);
    EXPECT_EQ (presets[0].name, "Untitled");
    p.setCurrentProgram (presets[0].number); // choosing it changes nothing
    EXPECT_EQ (plain (p, "curve"), 33.0f);
    EXPECT_EQ (test::au::latencySeconds (p, 48000.0), 0.0);
    EXPECT_EQ (test::au::tailSeconds (p), 0.0);
}

TEST (AudioUnitView, ComponentCodesFromTheBuild)
{
    const auto codes = test::au::buildCodes();
    // The first character sits in the top byte: 0x61, 0x75, 0x66, 0x78.
    EXPECT_EQ (codes.type, 0x61756678u);         // 'aufx'
    EXPECT_EQ (codes.subtype, 0x506c6d70u);      // 'Plmp'
    EXPECT_EQ (codes.manufacturer, 0x4f72766eu); // 'Orvn'
}

TEST (AudioUnitView, ClassInfoRoundTripAndItsChecks)
{
    const auto codes = test::au::buildCodes();
    PlumpifierAudioProcessor source;
    // Input and clip get values other than the 0.0 a new processor has, so the loop below can tell
    // a restored target from an untouched one.
    apply (source, { -6.5f, 25.0f, 12.5f, 3.0f, true });
    const auto saved = test::au::saveClassInfo (source, codes);
    // Stops the test before at() would throw on a missing key.
    ASSERT_EQ (saved.count ("jucePluginState"), 1u);
    EXPECT_EQ (*saved.at ("jucePluginState").getBinaryData(), saveState (source));
    EXPECT_EQ (saved.at ("name").toString(), "Untitled");

    struct Case
    {
        const char* name;
        std::function<void (test::au::ClassInfo&)> edit;
        bool accepted;
    };
    const Case cases[] = {
        { "as saved", [] (auto&) {}, true },
        { "version 1 reads as 0", [] (auto& d) { d["version"] = 1; }, true },
        { "version 2", [] (auto& d) { d["version"] = 2; }, false },
        { "foreign subtype", [] (auto& d) { d["subtype"] = static_cast<juce::int64> (0x4f746872); }, false },
        { "foreign manufacturer", [] (auto& d) { d["manufacturer"] = static_cast<juce::int64> (0x41424344); }, false },
        { "no plug-in state", [] (auto& d) { d.erase ("jucePluginState"); }, true },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor target;
        // Each case edits its own copy and restores into a new processor, so no case sees the
        // effects of another.
        auto dictionary = saved;
        c.edit (dictionary);
        SCOPED_TRACE (c.name);
        EXPECT_EQ (test::au::restoreClassInfo (target, codes, dictionary), c.accepted);
        // Accepted does not mean applied: without the state entry the call returns true, yet the
        // target keeps its defaults, just as after a rejection.
        const bool applied = c.accepted && dictionary.count ("jucePluginState") == 1;
        EXPECT_EQ (plain (target, "input"), applied ? -6.5f : 0.0f);
        EXPECT_EQ (plain (target, "clip"), applied ? 1.0f : 0.0f);
    }
}
