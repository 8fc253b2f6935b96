// Batches of files as a user runs them: names as the system holds them, a rerun that
// resumes, a folder in the format asked for, inputs of one frame or none, and what the
// report and the help say first.

#include "ToolHelpers.h"

#include "io/SafeFiles.h"

#include <gtest/gtest.h>

#if ! JUCE_WINDOWS
 #include <cstdio>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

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
        // Windows' console writes CR LF.
        const auto help = juce::String (runTool (command).output).replace ("\r\n", "\n").toStdString();
        EXPECT_NE (help.find ("--input drives\nmaterial up it, and without it most material comes out quieter"), std::string::npos) << help;
        EXPECT_NE (help.find ("at about half their level at --curve 0, near their own level at -50"), std::string::npos) << help;
    }
}

// A folder of outputs in the format asked for; WAV when none is, and the report says so.
TEST (ToolBatches, AFolderGetsTheFormatAsked)
{
    ScratchFolder dir;
    writeWav (dir / "a.wav", sine (2, 48000.0, 0.2, -6.0), 48000.0);
    writeWav (dir / "b.wav", sine (1, 44100.0, 0.2, -6.0), 44100.0);
    const auto a = (dir / "a.wav").getFullPathName(), b = (dir / "b.wav").getFullPathName();
    struct Case
    {
        const char* format;
        const char* extension;
        const char* name;
    };
    for (const auto& c : { Case { "flac", "flac", "FLAC, 24-bit" }, Case { ".OGG", "ogg", "Ogg Vorbis, quality 6" }, Case { "m4a", "m4a", "AAC, quality 5" },
                           Case { "aiff", "aiff", "AIFF, 24-bit" }, Case { "", "wav", "WAV, 32-bit float" } })
    {
        SCOPED_TRACE (c.format);
        const auto folder = dir / (juce::String ("made/with/out-") + c.extension).toRawUTF8(); // with the folders it goes in
        juce::StringArray args { "render", a, b, "-o", folder.getFullPathName() + "/" };
        if (*c.format != 0)
            args.addArray ({ "--format", c.format });
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        for (const char* name : { "a", "b" })
        {
            const auto out = folder.getChildFile (juce::String (name) + "." + c.extension);
            EXPECT_TRUE (out.existsAsFile()) << out.getFullPathName();
            EXPECT_NE (run.output.find (out.getFullPathName().toStdString() + "  ("), std::string::npos) << run.output;
        }
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
        EXPECT_NE (run.output.find (c.name), std::string::npos) << run.output;
        const bool defaultSaid = run.output.find ("WAV files (the default; --format EXT writes another)") != std::string::npos;
        EXPECT_EQ (defaultSaid, *c.format == 0) << run.output;
    }

    const std::pair<juce::StringArray, const char*> refused[] = {
        { { "render", a, b, "-o", (dir / "x/").getFullPathName(), "--format", "aac" },
          "--format must be wav, w64, caf, aiff, flac, ogg, opus, mp3 or m4a, not 'aac'" },
        { { "render", a, "-o", (dir / "one.wav").getFullPathName(), "--format", "flac" }, "--format chooses the format of the files in a folder output" },
    };
    for (const auto& [args, message] : refused)
    {
        const auto run = runTool (args);
        EXPECT_EQ (run.exitCode, 2) << run.output;
        EXPECT_NE (run.output.find (message), std::string::npos) << run.output;
    }
    EXPECT_FALSE ((dir / "x").exists());
    EXPECT_FALSE ((dir / "one.wav").exists());
}

// A rerun of a batch that stopped: what is there is left as it is (never overwritten),
// the rest is rendered, and each skip is in the report. A temporary file a killed run
// left for an output goes once that output is written; nothing else is touched.
TEST (ToolBatches, ARerunSkipsWhatIsDoneAndClearsWhatAKilledRunLeft)
{
    ScratchFolder dir;
    juce::StringArray inputs { "render" };
    for (const char* name : { "a", "b", "c" })
    {
        writeWav (dir / (juce::String (name) + ".wav").toRawUTF8(), sine (1, 48000.0, 0.1, -6.0), 48000.0);
        inputs.add ((dir / (juce::String (name) + ".wav").toRawUTF8()).getFullPathName());
    }
    const auto out = dir / "out";
    ASSERT_TRUE (out.createDirectory());
    out.getChildFile ("a.wav").replaceWithText ("done before");
    // What a run killed while writing b.wav leaves, and names that are not b.wav's temporaries.
    const char* abandoned = ".b.wav.1f2e3d4c.partial";
    const char* others[] = { ".a.wav.1f2e3d4c.partial", ".bb.wav.12.partial",           ".b.wav.partial",
                             ".b.wav.xyz.partial",      ".b.wav.1f2e3d4c.partial.keep", "b.wav.12.partial" };
    out.getChildFile (abandoned).replaceWithText ("half a file");
    for (const char* name : others)
        out.getChildFile (name).replaceWithText ("not ours to remove");

    auto args = inputs;
    args.addArray ({ "-o", out.getFullPathName() + "/" });
    const auto stopped = runTool (args);
    EXPECT_EQ (stopped.exitCode, 1) << stopped.output;
    EXPECT_NE (stopped.output.find ("a.wav exists; use --force to overwrite it, or --skip-existing to leave it"), std::string::npos) << stopped.output;

    for (const char* skip : { "-n", "--skip-existing" })
    {
        SCOPED_TRACE (skip);
        auto resumed = args;
        resumed.addArray ({ skip, "--json" });
        const auto run = runTool (resumed);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto reports = jsonReport (run);
        ASSERT_EQ (reports.size(), 3) << run.output;
        EXPECT_EQ (reports[0]["skipped"].toString(), "the output exists");
        // The first run renders b and c; the second finds all three there.
        EXPECT_EQ (reports[1]["skipped"].isVoid(), juce::String (skip) == "-n");
        EXPECT_EQ (out.getChildFile ("a.wav").loadFileAsString(), "done before");
        EXPECT_EQ (readAudio (out.getChildFile ("b.wav")).getNumSamples(), 4800);
        EXPECT_EQ (readAudio (out.getChildFile ("c.wav")).getNumSamples(), 4800);
    }
    EXPECT_FALSE (out.getChildFile (abandoned).exists());
    for (const char* name : others)
        EXPECT_EQ (out.getChildFile (name).loadFileAsString(), "not ours to remove") << name;

    const auto text = runTool ([&] {
        auto a = args;
        a.add ("-n");
        return a;
    }());
    EXPECT_EQ (text.exitCode, 0) << text.output;
    EXPECT_NE (text.output.find ("c.wav -> " + out.getChildFile ("c.wav").getFullPathName().toStdString() + "  skipped: the output exists (--skip-existing)"),
               std::string::npos)
        << text.output;
    auto both = args;
    both.addArray ({ "-n", "--force" });
    EXPECT_EQ (runTool (both).exitCode, 2);
}

// A temporary file of the same output that is still being written (another run, or
// another thread) is not abandoned: it stays.
TEST (ToolBatches, ATemporaryStillBeingWrittenStays)
{
    ScratchFolder dir;
    const auto target = dir / "out.wav";
    plumpifier::cli::AtomicOutputFile writing (target, true);
    writing.stream().write ("half", 4);
    {
        plumpifier::cli::AtomicOutputFile other (target, true);
        other.stream().write ("whole", 5);
        other.finish();
        other.commit();
    }
    EXPECT_TRUE (writing.temporaryFile().existsAsFile());
    EXPECT_EQ (target.loadFileAsString(), "whole");
    writing.finish();
    writing.commit();
    EXPECT_EQ (target.loadFileAsString(), "half");
    EXPECT_EQ (dir.numFiles(), 1);
}

#if ! JUCE_WINDOWS
// Names are bytes here: one that is not UTF-8 is read, written, reported and found again
// by its bytes (messages show the odd bytes as \xXX, JSON as the code points Python's file
// names use for them), and renders beside the others of its batch.
TEST (ToolBatches, NamesThatAreNotUtf8AreOpenedByTheirBytes)
{
    ScratchFolder dir;
    // The framework's own file calls cannot remove what they cannot name.
    struct RemovedByBytes
    {
        juce::File folder;
        ~RemovedByBytes() { runShell ("rm -rf " + folder.getFullPathName().quoted ('\'') + "/*"); }
    } cleanUp { dir.folder };
    // A folder "d\xff" holding "caf\xe9.wav" (Latin-1, as names from an older system or a
    // Windows share may be) and "ok.wav", which the tool is run in.
    const auto root = dir.folder.getFullPathName().toStdString(), odd = root + "/d\xff";
    ASSERT_EQ (::mkdir (odd.c_str(), 0777), 0);
    writeWav (dir / "ok.wav", sine (2, 48000.0, 0.1, -6.0), 48000.0);
    writeWav (dir / "odd.wav", sine (2, 48000.0, 0.1, -6.0), 48000.0);
    ASSERT_EQ (::rename ((root + "/ok.wav").c_str(), (odd + "/ok.wav").c_str()), 0);
    ASSERT_EQ (::rename ((root + "/odd.wav").c_str(), (odd + "/caf\xe9.wav").c_str()), 0);
    const auto tool = juce::String (PLUMPIFIER_TOOL).quoted ('\'');
    const auto in = "cd " + dir.folder.getFullPathName().quoted ('\'') + " && cd \"$(printf 'd\\377')\" && ";

    const auto batch = runShell (in + tool + " render \"$(printf 'caf\\351.wav')\" ok.wav -o out/ --format flac --replaygain");
    ASSERT_EQ (batch.exitCode, 0) << batch.output;
    EXPECT_NE (batch.output.find ("caf\\xE9.wav -> " + root + "/d\\xFF/out/caf\\xE9.flac  (stereo"), std::string::npos) << batch.output;
    EXPECT_EQ (::access ((odd + "/out/caf\xe9.flac").c_str(), F_OK), 0);
    EXPECT_EQ (::access ((odd + "/out/ok.flac").c_str(), F_OK), 0);

    const auto single = runShell (in + tool + " render \"$(printf 'caf\\351.wav')\" -o \"$(printf 'x\\377.ogg')\" --json && " + tool
                                  + " measure \"$(printf 'x\\377.ogg')\" && " + tool + " render \"$(printf 'gone\\351.wav')\" -o y.wav");
    EXPECT_NE (single.output.find ("\"output\": \"" + root + "/d\\udcff/x\\udcff.ogg\""), std::string::npos) << single.output;
    EXPECT_NE (single.output.find ("x\\xFF.ogg  (Ogg Vorbis, 2 channels, 48000 Hz, 0.10 s)"), std::string::npos) << single.output;
    EXPECT_NE (single.output.find ("d\\xFF/gone\\xE9.wav: no such file"), std::string::npos) << single.output;
    EXPECT_EQ (::access ((odd + "/x\xff.ogg").c_str(), F_OK), 0);
}
#endif

#if ! JUCE_WINDOWS // ffmpeg, the reference decoder, runs on the build machine
// An empty input and a one-frame one keep their length in every format: as the tool reads
// the file back and as ffmpeg decodes it (an M4A's edit list gives the length, which
// ffmpeg's demuxer trims at the start only, so there ffprobe's track length is compared).
// An MP4 track holds at least a frame of audio; nothing is written for none, with the reason.
TEST (ToolBatches, EmptyAndOneFrameInputsKeepTheirLength)
{
    ScratchFolder dir;
    const auto quoted = [] (const juce::File& f) { return f.getFullPathName().quoted ('\''); };
    for (const int frames : { 0, 1 })
    {
        const auto in = dir / (frames == 0 ? "empty.wav" : "one.wav");
        writeWav (in, sine (2, 48000.0, frames / 48000.0, -6.0), 48000.0, 24);
        for (const char* extension : { "wav", "w64", "caf", "aiff", "flac", "ogg", "opus", "mp3", "m4a" })
        {
            SCOPED_TRACE (juce::String (frames) + " frames into ." + extension);
            const auto out = dir / (juce::String (frames) + "." + extension).toRawUTF8();
            const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "-q" });
            const juce::String ext (extension);
            if (frames == 0 && ext == "m4a")
            {
                EXPECT_EQ (run.exitCode, 1) << run.output;
                EXPECT_NE (run.output.find ("the input holds no audio, and AAC in M4A has no empty track"), std::string::npos) << run.output;
                EXPECT_FALSE (out.exists());
                continue;
            }
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto measured = jsonReport (runTool ({ "measure", "--json", out.getFullPathName() }));
            EXPECT_EQ (static_cast<int> (measured[0]["frames"]), frames) << juce::JSON::toString (measured).toStdString();
            if (ext == "m4a")
            {
                const auto probe = runShell ("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " + quoted (out));
                EXPECT_EQ (juce::String (probe.output).trim(), juce::String (frames)) << probe.output;
                continue;
            }
            const auto decoded = runShell ("ffmpeg -nostdin -v error -i " + quoted (out) + " -f s16le -ac 1 - | wc -c");
            EXPECT_EQ (juce::String (decoded.output).trim().getIntValue(), 2 * frames) << decoded.output;
        }
    }
}
#endif
