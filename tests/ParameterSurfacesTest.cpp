// Every surface's parameter list held against the engine's table: the processor's, the
// LV2 description's, the tool's options and help, the C library's, the Python module's
// and its stub's. A parameter added to the table, or a range changed there, that some
// surface does not follow fails here.
#include "tests/TestHelpers.h"

#if defined(PLUMPIFIER_TOOL)
 #include "tests/ToolHelpers.h"
#endif

#include "src/engine/Parameters.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
using plumpifier::engine::ParameterInfo;
using plumpifier::engine::ParameterKind;
using plumpifier::engine::parameters;

// Picks, in the checks below, between the on/off wording of a surface and its number-and-range
// wording.
bool isToggle (const ParameterInfo& p)
{
    return p.kind == ParameterKind::toggle;
}

// The text between `from` and the first `to` after it, or empty.
juce::String between (const juce::String& text, const juce::String& from, const juce::String& to)
{
    // The search is case-sensitive and gives -1 when `from` is absent. The empty result then fails
    // the caller's comparison instead of stopping the run.
    const int start = text.indexOf (from);
    if (start < 0)
        return {};
    // With "lv2:index 3 ;", "lv2:index " and " ;" this gives "3". If `to` does not follow, the
    // whole rest of the text comes back.
    return text.substring (start + from.length()).upToFirstOccurrenceOf (to, false, false);
}

// Matches the processor's parameters to the table by position, so a changed order fails as surely
// as a changed value. An ASSERT in this or the other check functions returns from that function
// alone, and the remaining surfaces are still checked.
void checkProcessor()
{
    SCOPED_TRACE ("processor");
    PlumpifierAudioProcessor processor;
    const auto& list = processor.getParameters();
    // The counts must agree before the loop, because the processor's index is used directly on the
    // table.
    ASSERT_EQ (list.size(), plumpifier::engine::numParameters);
    for (int i = 0; i < list.size(); ++i)
    {
        const auto& p = parameters[static_cast<size_t> (i)];
        // The list holds the base parameter type, which has no ID or range. The cast reaches both,
        // and the null check stops before they are read.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        EXPECT_EQ (ranged->getParameterID(), juce::String (p.id));
        // 64 is the longest name asked for, so a longer one could come back cut and differ from
        // the table.
        EXPECT_EQ (ranged->getName (64), p.name);
        EXPECT_EQ (ranged->getLabel(), p.unit);
        // These are exact float comparisons: the range must be built from the same floats as the
        // table, not from values that merely print alike.
        EXPECT_EQ (range.start, p.minimum) << p.id;
        EXPECT_EQ (range.end, p.maximum) << p.id;
        EXPECT_EQ (range.interval, p.step) << p.id;
        // JUCE gives the default normalised to 0 to 1, so it goes back through the range first.
        // With a plain range of -50 to 50, a default of 0 is held as 0.5 and must come back as
        // exactly 0.
        EXPECT_EQ (range.convertFrom0to1 (ranged->getDefaultValue()), p.defaultValue) << p.id;
        EXPECT_EQ (ranged->isBoolean(), isToggle (p)) << p.id;
    }
}

// The header writes the parameters out for its readers: the defaults plumpifier_create
// starts at, and each ID's unit and range, or 0 or 1 for a switch.
void checkCHeader()
{
    SCOPED_TRACE ("plumpifier.h");
    // Its comments as running text, without the line breaks and leading stars.
    auto header = juce::File (PLUMPIFIER_C_HEADER).loadFileAsString().replace ("\n *", " ");
    // One pass halves a run of spaces rather than removing it: four become two, then one. Hence
    // the loop until no pair is left.
    while (header.contains ("  "))
        header = header.replace ("  ", " ");
    // A file that can't be read loads as an empty string, and this reports that before the text
    // comparisons do.
    ASSERT_TRUE (header.isNotEmpty());

    // Rebuilds the sentence the header should hold, in table order, from entries of ID, value and
    // unit. A switch reads "on" or "off", and the space before the unit is left out when there is
    // no unit.
    juce::StringArray defaults;
    for (const auto& p : parameters)
    {
        const juce::String unit (p.unit);
        defaults.add (
            p.id + juce::String (" ")
            + (isToggle (p) ? juce::String (p.defaultValue >= 0.5f ? "on" : "off") : juce::String (p.defaultValue) + (unit.isEmpty() ? "" : " " + unit)));
    }
    // The list is searched for as one piece, so order, separators and brackets count too. On
    // failure the expected text is printed, ready to compare with the header.
    EXPECT_TRUE (header.contains ("at the defaults (" + defaults.joinIntoString (", ") + ")")) << defaults.joinIntoString (", ");

    // Narrows the search to this one comment, so that an ID quoted elsewhere in the header does
    // not count. If the sentence is gone, the text is empty and the first ID fails.
    const auto setting = between (header, "Sets a parameter by its ID: ", "*/");
    for (const auto& p : parameters)
    {
        // With its quotes the ID can't match inside a longer one.
        const auto named = juce::String (p.id).quoted();
        ASSERT_TRUE (setting.contains (named)) << p.id;
        // Takes the first brackets after the ID, so an ID without its own would be judged by the
        // text of the next one.
        const auto described = between (setting.fromFirstOccurrenceOf (named, false, false), "(", ")");
        if (isToggle (p))
        {
            EXPECT_TRUE (described.startsWith ("0 or 1")) << described;
            continue;
        }
        EXPECT_TRUE (described.contains (juce::String (p.minimum) + " to " + juce::String (p.maximum))) << p.id << ": " << described;
        // Both sides are bools, so this works in both directions. A unit of "dB" needs a text such
        // as "dB, -24 to 24", while an empty unit must not leave a leading ", ".
        EXPECT_EQ (described.startsWith (juce::String (p.unit) + ", "), juce::String (p.unit).isNotEmpty()) << p.id << ": " << described;
    }
}

#if defined(PLUMPIFIER_LV2_BUNDLE)
// Cuts the description into one text per control port and compares them with the table in file
// order. The parsing is plain text search, so it depends on the file's tabs, line breaks and " ;"
// endings.
void checkLv2Description()
{
    SCOPED_TRACE ("dsp.ttl");
    const auto dsp = juce::File (PLUMPIFIER_LV2_BUNDLE).getChildFile ("dsp.ttl").loadFileAsString();
    juce::StringArray controlPorts;
    // Each piece runs from the port's type to the line with its closing bracket. Searching again
    // from `at + 1` steps past the match just found, and -1 ends the loop. An unreadable file
    // gives no pieces and fails the count below.
    for (int at = dsp.indexOf ("lv2:ControlPort ;"); at >= 0; at = dsp.indexOf (at + 1, "lv2:ControlPort ;"))
        controlPorts.add (dsp.substring (at).upToFirstOccurrenceOf ("\n\t]", false, false));
    ASSERT_EQ (controlPorts.size(), plumpifier::engine::numParameters);
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& p = parameters[i];
        const auto& port = controlPorts[static_cast<int> (i)];
        SCOPED_TRACE (port.toStdString());
        // The port number comes from the table's own field, not from the loop index, so the two
        // may differ.
        EXPECT_EQ (between (port, "lv2:index ", " ;").getIntValue(), p.lv2Port);
        EXPECT_EQ (between (port, "lv2:symbol ", " ;"), juce::String (p.id).quoted());
        EXPECT_EQ (between (port, "lv2:name ", " ;"), juce::String (p.name).quoted());
        // The text is parsed to a float before comparing, so "24", "24.0" and "24.000" are equally
        // good.
        EXPECT_EQ (between (port, "lv2:minimum ", " ;").getFloatValue(), p.minimum);
        EXPECT_EQ (between (port, "lv2:maximum ", " ;").getFloatValue(), p.maximum);
        EXPECT_EQ (between (port, "lv2:default ", " ;").getFloatValue(), p.defaultValue);
        // Comparing two bools also catches the reverse case, a toggle mark or a unit on a
        // parameter that should have none.
        EXPECT_EQ (port.contains ("lv2:toggled"), isToggle (p));
        EXPECT_EQ (port.contains ("units:unit"), juce::String (p.unit).isNotEmpty());
    }
    // The audio ports where the first release had them, whatever the table holds.
    int index = 5;
    // The index counts up from 5, giving the inputs 5 and 6 and the outputs 7 and 8. Each index
    // must stand directly above its symbol, which ties the two to the same port.
    for (const char* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2" })
        EXPECT_TRUE (dsp.contains ("lv2:index " + juce::String (index++) + " ;\n\t\tlv2:symbol \"" + symbol + "\"")) << symbol;
}
#endif

#if defined(PLUMPIFIER_TOOL)
// One pass over the table checks the help and the refusals while it gathers a command line and the
// listing expected from it. Both are used after the loop.
void checkTool()
{
    SCOPED_TRACE ("tool");
    // The temporary file is deleted when this object goes out of scope, also when an ASSERT
    // returns early.
    const juce::TemporaryFile preset (".plumpifier");
    const auto help = runTool ({ "preset", "--help" });
    ASSERT_EQ (help.exitCode, 0);

    // Each option's help line names what the table says; every parameter at the top of its
    // range is taken, and `preset show` lists them all, in the table's order.
    juce::StringArray atTop { "preset", "save", preset.getFile().getFullPathName() };
    juce::String shown;
    for (const auto& p : parameters)
    {
        // The leading spaces and the space after the ID pick the option's own line, not a mention
        // in running text or a longer option.
        const auto line = between (help.output, juce::String ("  --") + p.id + " ", "\n");
        SCOPED_TRACE (line.toStdString());
        EXPECT_TRUE (line.contains (p.description));
        if (isToggle (p))
        {
            EXPECT_TRUE (line.contains (juce::String ("--no-") + p.id));
            // The top of a switch is "on", given by the bare option without a value.
            atTop.add (juce::String ("--") + p.id);
            shown << p.id << " on\n";
            continue;
        }
        const auto unit = juce::String (p.unit).isEmpty() ? juce::String() : " " + juce::String (p.unit);
        EXPECT_TRUE (line.contains (juce::String (p.minimum) + " to " + juce::String (p.maximum) + unit));
        EXPECT_TRUE (line.contains ("(default " + juce::String (p.defaultValue) + ")"));
        atTop.addArray ({ juce::String ("--") + p.id, juce::String (p.maximum) });
        // Shown with one decimal, so a maximum of 24 must be listed as "24.0", whereas the help
        // line above has the number without fixed decimals.
        shown << p.id << " " << juce::String (p.maximum, 1) << "\n";

        // Just past the range is refused, with the range in the message.
        const auto past = runTool ({ "preset", "save", preset.getFile().getFullPathName(), juce::String ("--") + p.id, juce::String (p.maximum + p.step) });
        EXPECT_EQ (past.exitCode, 2);
        EXPECT_NE (past.output.find ("is out of range: " + juce::String (p.minimum, 1).toStdString() + " to " + juce::String (p.maximum, 1).toStdString()),
                   std::string::npos)
            << past.output;
    }
    atTop.add ("--force");
    ASSERT_EQ (runTool (atTop).exitCode, 0);
    const auto show = runTool ({ "preset", "show", preset.getFile().getFullPathName() });
    // Compares the complete output, so an extra line, a missing one or a different order fails.
    EXPECT_EQ (show.output, shown.toStdString());
}
#endif

#if defined(PLUMPIFIER_PYTHON) && defined(PLUMPIFIER_TOOL)
// Runs a Python script that prints, as JSON, what the C library and the module report, then
// compares each list with the table by position.
void checkLibraryAndPython()
{
    SCOPED_TRACE ("C library and Python");
    // The assignment in front of the command sets PYTHONPATH for that command alone. The single
    // quotes keep a path with spaces in one piece.
    const auto run = runShell ("PYTHONPATH=" + juce::String (PLUMPIFIER_PYTHON_PATH).quoted ('\'') + " " + juce::String (PLUMPIFIER_PYTHON).quoted ('\'') + " "
                               + juce::String (PLUMPIFIER_PYTHON_SURFACES).quoted ('\''));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto lists = juce::JSON::parse (juce::String (run.output));
    const auto& library = *lists["library"].getArray();
    const auto& table = *lists["PARAMETERS"].getArray();
    const auto& keywords = *lists["keywords"].getArray();
    const auto& properties = *lists["properties"].getArray();
    const auto stub = lists["stub"];
    const auto& stubAttributes = *stub["attributes"].getArray();
    const auto& stubArguments = *stub["arguments"].getArray();
    // With equal sizes, one index can serve all six lists in the loop below.
    for (const juce::Array<juce::var>* list : { &library, &table, &keywords, &properties, &stubAttributes, &stubArguments })
        ASSERT_EQ (list->size(), plumpifier::engine::numParameters);

    // The stub's switches are looked up by name, so their order does not matter.
    juce::StringArray stubSwitches;
    for (const auto& name : *stub["switches"].getArray())
        stubSwitches.add (name.toString());
    const auto docstring = lists["docstring"].toString();
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        const auto& p = parameters[i];
        SCOPED_TRACE (p.id);
        const int at = static_cast<int> (i);
        // The C ABI, as the module reads it: the table's floats, widened.
        const auto& described = library[at];
        EXPECT_EQ (described["id"].toString(), juce::String (p.id));
        EXPECT_EQ (described["name"].toString(), p.name);
        EXPECT_EQ (described["unit"].toString(), p.unit);
        EXPECT_EQ (static_cast<double> (described["minimum"]), static_cast<double> (p.minimum));
        EXPECT_EQ (static_cast<double> (described["maximum"]), static_cast<double> (p.maximum));
        // Float to double is exact, so a step of 0.1f must arrive as about 0.1000000015. A 0.1
        // typed in as a double would not be equal.
        EXPECT_EQ (static_cast<double> (described["step"]), static_cast<double> (p.step));
        EXPECT_EQ (static_cast<double> (described["default"]), static_cast<double> (p.defaultValue));
        EXPECT_EQ (static_cast<bool> (described["toggle"]), isToggle (p));

        // A row is read by position: ID, minimum, maximum, default.
        EXPECT_EQ (table[at][0].toString(), juce::String (p.id));
        EXPECT_EQ (static_cast<double> (table[at][1]), static_cast<double> (p.minimum));
        EXPECT_EQ (static_cast<double> (table[at][2]), static_cast<double> (p.maximum));
        EXPECT_EQ (static_cast<double> (table[at][3]), static_cast<double> (p.defaultValue));

        // A switch is a bool everywhere the module and its stub show it, a value a float.
        const juce::String type = isToggle (p) ? "bool" : "float";
        EXPECT_EQ (keywords[at]["id"].toString(), juce::String (p.id));
        EXPECT_EQ (keywords[at]["type"].toString(), type);
        // A bool converts to 1.0 or 0.0 here, so the same comparison serves switches and values.
        EXPECT_EQ (static_cast<double> (keywords[at]["default"]), static_cast<double> (p.defaultValue));
        EXPECT_EQ (properties[at]["id"].toString(), juce::String (p.id));
        // JSON keeps true apart from 1, so a switch handed out as a number fails.
        EXPECT_EQ (properties[at]["value"].isBool(), isToggle (p));
        EXPECT_TRUE (static_cast<bool> (properties[at]["documented"]));
        // The indent and the colon ask for an entry of its own in the docstring, not just a
        // mention of the name.
        EXPECT_TRUE (docstring.contains (juce::String ("    ") + p.id + ":"));

        EXPECT_EQ (stubAttributes[at].toString(), juce::String (p.id));
        EXPECT_EQ (stubSwitches.contains (p.id), isToggle (p));
        EXPECT_EQ (stubArguments[at]["id"].toString(), juce::String (p.id));
        EXPECT_EQ (stubArguments[at]["type"].toString(), isToggle (p) ? "_Switch" : "float");
        EXPECT_EQ (static_cast<double> (stubArguments[at]["default"]), static_cast<double> (p.defaultValue));
    }
}
#endif
} // namespace

// Checks that need a built bundle, the tool or Python are compiled in when their macros are
// defined; the processor and the C header are checked in any build.
TEST (ParameterSurfaces, EverySurfaceListsTheTable)
{
    checkProcessor();
    checkCHeader();
#if defined(PLUMPIFIER_LV2_BUNDLE)
    checkLv2Description();
#endif
#if defined(PLUMPIFIER_TOOL)
    checkTool();
#endif
#if defined(PLUMPIFIER_PYTHON) && defined(PLUMPIFIER_TOOL)
    checkLibraryAndPython();
#endif
}
