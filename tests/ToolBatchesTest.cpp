// Batches of files as a user runs them: a rerun that resumes, a folder in the format
// asked for, and what the report and the help say first.

#include "ToolHelpers.h"

#include <gtest/gtest.h>

using namespace test;

// "--clip on" is how hosts and other tools spell it; here it would take "on" for an input.
TEST (ToolBatches, ClipWithAValueNamesTheRightSpelling)
{
    ScratchFolder dir;
    writeWav (dir / "a.wav", noise (2, 500, 1), 48000.0);
    writeWav (dir / "b.wav", noise (2, 500, 2), 48000.0);
    for (const auto& spelling : { juce::StringArray { "--clip", "on" }, juce::StringArray { "--clip=1" }, juce::StringArray { "--no-clip", "off" } })
    {
        juce::StringArray args { "render", (dir / "a.wav").getFullPathName(), (dir / "b.wav").getFullPathName(), "-o", (dir / "out/").getFullPathName() };
        args.addArray (spelling);
        const auto run = runTool (args);
        SCOPED_TRACE (spelling.joinIntoString (" ").toStdString());
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_NE (run.output.find ("takes no value: --clip turns the clip on, --no-clip turns it off"), std::string::npos) << run.output;
    }
    EXPECT_FALSE ((dir / "out").exists());
}

TEST (ToolBatches, TheFirstLineGivesTheRateWritten)
{
    ScratchFolder dir;
    writeWav (dir / "in.wav", sine (1, 44100.0, 0.1, -6.0), 44100.0);
    const auto run = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--rate", "48000" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto firstLine = run.output.substr (0, run.output.find ('\n'));
    EXPECT_NE (firstLine.find ("mono, 48000 Hz (rendered at 44100 Hz)"), std::string::npos) << firstLine;
}

// The defaults make most material quieter; the help says why and what drives it louder.
TEST (ToolBatches, HelpSaysWhatTheInputGainAndTheCurvesSignDo)
{
    for (const auto& command : { juce::StringArray { "--help" }, juce::StringArray { "render", "--help" } })
    {
        const auto help = runTool (command).output;
        EXPECT_NE (help.find ("comes out quieter unless --input drives it up the curve"), std::string::npos) << help;
        EXPECT_NE (help.find ("a positive --curve bends it"), std::string::npos) << help;
        EXPECT_NE (help.find ("a negative one keeps quiet parts near"), std::string::npos) << help;
    }
}
