// The LV2's control ports against the parameters: a value a host writes into a port
// sets the parameter exactly as the same value set through another format does; a
// restored state is not overwritten by ports the host has not moved; the editor's
// mirror writes the ports and follows them. The bundle's data against the parameter table.

#include "tests/TestHelpers.h"

#include "src/lv2/Lv2Controls.h"
#include "src/lv2/Lv2Turtle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace test;
using plumpifier::lv2::ControlInputs;
using plumpifier::lv2::EditorPortBridge;

namespace
{
struct Ports
{
    float values[5] = { 0.0f, 50.0f, 0.0f, 0.0f, 0.0f };

    void connectAll (ControlInputs& controls)
    {
        for (int i = 0; i < 5; ++i)
            controls.connect (i, &values[i]);
    }
};
} // namespace

TEST (Lv2Controls, APortValueSetsItsParameterAsAHostSettingThePlainValueWould)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        int port;
        float value;
    };
    // Snapped to the 0.1 step, clamped to the range, a toggle at its midpoint.
    const Case cases[] = { { 0, 12.34f }, { 0, -30.0f }, { 0, 23.96f }, { 1, 33.35f }, { 1, 100.0f }, { 2, -49.99f }, { 2, 7.0f },
                           { 3, 0.3f },   { 3, 0.5f },   { 3, 1.0f },   { 3, 0.0f },   { 4, -6.05f }, { 4, 24.0f } };

    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor lv2, other;
        ControlInputs controls (lv2);
        Ports ports;
        ports.values[c.port] = c.value;
        ports.connectAll (controls);
        controls.update();
        setPlain (other, parameterIds[c.port], c.value);

        for (const char* id : parameterIds)
        {
            EXPECT_TRUE (sameBits (plain (lv2, id), plain (other, id)))
                << id << " after port " << c.port << " = " << c.value << ": " << plain (lv2, id) << " vs " << plain (other, id);
            EXPECT_TRUE (sameBits (parameter (lv2, id).getValue(), parameter (other, id).getValue())) << id;
        }
    }

    // What no parameter can hold leaves the last value in place.
    for (const float bad : { nan, inf, -inf })
    {
        PlumpifierAudioProcessor lv2;
        ControlInputs controls (lv2);
        Ports ports;
        ports.values[0] = 6.0f;
        ports.connectAll (controls);
        controls.update();
        ports.values[0] = bad;
        controls.update();
        EXPECT_EQ (plain (lv2, "input"), 6.0f) << bad;
    }
}

TEST (Lv2Controls, UnconnectedAndLateConnectedPorts)
{
    PlumpifierAudioProcessor processor;
    ControlInputs controls (processor);
    setPlain (processor, "curve", 20.0f);
    controls.update(); // nothing connected: nothing changes
    EXPECT_EQ (plain (processor, "curve"), 20.0f);
    EXPECT_EQ (plain (processor, "effect"), 50.0f);

    float curve = -10.0f;
    controls.connect (2, &curve);
    controls.update();
    EXPECT_EQ (plain (processor, "curve"), -10.0f);

    controls.connect (2, nullptr); // disconnected again: the value stays
    controls.update();
    EXPECT_EQ (plain (processor, "curve"), -10.0f);
}

TEST (Lv2Controls, ARestoredStateStandsUntilTheHostMovesAPort)
{
    PlumpifierAudioProcessor saved, restored;
    setPlain (saved, "input", 6.0f);
    setPlain (saved, "clip", 1.0f);
    juce::MemoryBlock blob;
    saved.getStateInformation (blob);

    ControlInputs controls (restored);
    Ports ports; // the defaults, as a host that kept no port values holds them
    ports.connectAll (controls);
    controls.update();
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    controls.keepRestoredValues();
    controls.update();
    controls.update();
    EXPECT_EQ (plain (restored, "input"), 6.0f);
    EXPECT_EQ (plain (restored, "clip"), 1.0f);

    ports.values[0] = -3.0f; // the host moves one port
    controls.update();
    EXPECT_EQ (plain (restored, "input"), -3.0f);
    EXPECT_EQ (plain (restored, "clip"), 1.0f);
}

TEST (Lv2Controls, TheSavedStateHoldsTheValuesThePortsSet)
{
    PlumpifierAudioProcessor processor, reloaded;
    ControlInputs controls (processor);
    Ports ports;
    ports.values[0] = 12.3f;
    ports.values[1] = 80.0f;
    ports.values[3] = 1.0f;
    ports.connectAll (controls);
    controls.update();
    controls.syncStateTree();

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    reloaded.setStateInformation (blob.getData(), (int) blob.getSize());
    for (const char* id : parameterIds)
        EXPECT_TRUE (sameBits (plain (reloaded, id), plain (processor, id))) << id;
    EXPECT_EQ (plain (reloaded, "effect"), 80.0f);
}

TEST (Lv2EditorBridge, HostPortsMoveTheMirrorAndItsChangesWriteThePorts)
{
    PlumpifierAudioProcessor mirror;
    std::vector<std::pair<int, float>> writes;
    std::vector<std::pair<int, bool>> touches;
    EditorPortBridge bridge (
        mirror, [&] (int port, float value) { writes.emplace_back (port, value); }, [&] (int port, bool grabbed) { touches.emplace_back (port, grabbed); });

    // From the host: the mirror follows, nothing is echoed back.
    bridge.portChanged (0, 12.34f);
    bridge.portChanged (3, 1.0f);
    bridge.portChanged (9, 1.0f); // an audio port: ignored
    bridge.portChanged (1, std::numeric_limits<float>::quiet_NaN());
    PlumpifierAudioProcessor expected;
    setPlain (expected, "input", 12.34f);
    EXPECT_TRUE (sameBits (plain (mirror, "input"), plain (expected, "input")));
    EXPECT_NEAR (plain (mirror, "input"), 12.3f, 1e-5f);
    EXPECT_EQ (plain (mirror, "clip"), 1.0f);
    EXPECT_EQ (plain (mirror, "effect"), 50.0f);
    EXPECT_TRUE (writes.empty());

    // From the editor, as an attachment sets it: one gesture, the plain value written.
    auto& output = parameter (mirror, "output");
    output.beginChangeGesture();
    output.setValueNotifyingHost (output.convertTo0to1 (-6.0f));
    output.endChangeGesture();
    ASSERT_EQ (writes.size(), 1u);
    EXPECT_EQ (writes[0].first, 4);
    EXPECT_EQ (writes[0].second, -6.0f);
    EXPECT_EQ (touches, (std::vector<std::pair<int, bool>> { { 4, true }, { 4, false } }));
}

TEST (Lv2Data, PortsFollowTheParameterTable)
{
    PlumpifierAudioProcessor processor;
    const auto data = plumpifier::lv2::describeBundle (processor, "libPlumpifier.so");

    // index, symbol, name, default, minimum, maximum, what follows (unit or properties)
    const char* const ports[][7] = {
        { "0", "input", "Input", "0.0", "-24.0", "24.0", "units:unit units:db ;\n\t\tlv2:portProperty lv2:connectionOptional" },
        { "1", "effect", "Effect", "50.0", "0.0", "100.0", "units:unit units:pc ;\n\t\tlv2:portProperty lv2:connectionOptional" },
        { "2", "curve", "Curve", "0.0", "-50.0", "50.0", "lv2:portProperty lv2:connectionOptional" },
        { "3", "clip", "Clip", "0.0", "0.0", "1.0", "lv2:portProperty lv2:toggled , lv2:connectionOptional" },
        { "4", "output", "Output", "0.0", "-24.0", "24.0", "units:unit units:db ;\n\t\tlv2:portProperty lv2:connectionOptional" },
    };
    for (const auto& p : ports)
    {
        const juce::String block = juce::String ("a lv2:InputPort , lv2:ControlPort ;\n\t\tlv2:index ") + p[0] + " ;\n\t\tlv2:symbol \"" + p[1]
            + "\" ;\n\t\tlv2:name \"" + p[2] + "\" ;\n\t\tlv2:default " + p[3] + " ;\n\t\tlv2:minimum " + p[4] + " ;\n\t\tlv2:maximum " + p[5] + " ;\n\t\t"
            + p[6] + "\n";
        EXPECT_TRUE (data.dsp.contains (block)) << block << "\nnot in\n" << data.dsp;
    }
    for (const char* audio : { "lv2:index 5 ;\n\t\tlv2:symbol \"audio_in_1\"", "lv2:index 6 ;\n\t\tlv2:symbol \"audio_in_2\"",
                               "lv2:index 7 ;\n\t\tlv2:symbol \"audio_out_1\"", "lv2:index 8 ;\n\t\tlv2:symbol \"audio_out_2\"" })
        EXPECT_TRUE (data.dsp.contains (audio)) << audio;

    // Nothing a host must offer; the UI is the one X11 UI, told of every control port.
    EXPECT_FALSE (data.dsp.contains ("requiredFeature"));
    EXPECT_TRUE (data.manifest.contains ("<"
                                         "https://orvanic.example/plugins/plumpifier"
                                         ">\n\ta lv2:Plugin ;\n\tlv2:binary <libPlumpifier.so>"));
    EXPECT_TRUE (data.manifest.contains ("rdfs:label \"Untitled\""));
    int notified = 0;
    for (int at = data.ui.indexOf ("ui:protocol ui:floatProtocol"); at >= 0; at = data.ui.indexOf (at + 1, "ui:protocol ui:floatProtocol"))
        ++notified;
    EXPECT_EQ (notified, 5);
}
