/*
 * Runs the command-line tool on audio made in a scratch folder and judges it from outside, by its
 * exit code, its text or JSON output and the files it leaves. Where the sound itself matters, the
 * expected samples come from the plug-in's processor run inside the test, or from a second run of
 * the tool that has to make the same bytes. Exit code 0 stands for success, 1 for a job that
 * failed or was refused, 2 for a command line that makes no sense, and 3 for an album search that
 * wants another round. An existing output is refused without --force, so a loop that reuses a name
 * passes it, and several tests lean on that refusal to show that a file was written once.
 */
#include "ToolHelpers.h"

#include "src/dsp/EnhancerKernels.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

using namespace test;

// Feeds the same buffer to the tool, through a WAV file, and to the processor directly with the
// same block size, then compares the two sample by sample. The tool has to add nothing of its own:
// no rounding, no changed length, no different split into blocks.
TEST (Tool, RenderEqualsTheProcessorBitForBit)
{
    ScratchFolder dir;
    struct Case
    {
        int channels;
        double rate;
        int block;
    };
    // None of the larger blocks divides the 30011 samples, so the last block is a short one: 58
    // blocks of 512 leave 315 samples, 468 of 64 leave 59, and 30 of 1000 leave 11. The block of 1
    // calls for as many blocks as samples, so that case gets 3000 samples instead.
    const Case cases[] = { { 1, 44100.0, 512 }, { 2, 48000.0, 64 }, { 2, 96000.0, 1000 }, { 1, 22050.0, 1 } };
    // The order is input, effect, curve, output, clip. The values have to match the options given
    // to the tool below, because nothing else ties the two sides together.
    const Settings settings { 4.5f, 72.5f, -17.3f, -1.0f, false };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.channels) + " ch, " + std::to_string (c.rate) + " Hz, block " + std::to_string (c.block));
        // The last argument seeds the noise. Taking the rate for it gives the cases different
        // signals that are still the same on every run.
        const auto audio = noise (c.channels, c.block == 1 ? 3000 : 30011, static_cast<juce::int64> (c.rate));
        const auto in = dir / "in.wav", out = dir / "out.wav";
        // The file has to hold the floats exactly as they are in the buffer, since the reference
        // below is computed from the buffer and not from the file.
        writeWav (in, audio, c.rate);
        // No --bits is given, so the WAV holds floats and no rounding to integers hides or causes
        // a difference. --force is needed because out.wav is still there from the case before.
        const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--input", "4.5", "--effect", "72.5", "--curve", "-17.3",
                                    "--output", "-1", "--no-clip", "--block", juce::String (c.block), "--force" });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        double rate = 0.0;
        const auto rendered = readAudio (out, &rate);
        const auto expected = processDirectly (audio, c.rate, c.block, settings);
        EXPECT_EQ (rate, c.rate);
        ASSERT_EQ (rendered.getNumChannels(), c.channels);
        ASSERT_EQ (rendered.getNumSamples(), audio.getNumSamples());
        // Bits are compared rather than values, because == takes 0.0 and -0.0 for equal. The
        // ASSERT ends the test at the first sample that differs, so a broken render does not print
        // thousands of lines.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_TRUE (sameBits (rendered.getSample (ch, i), expected.getSample (ch, i))) << ch << ":" << i;
    }
}

// Checks the report's figures against signals whose loudness, peak and crest factor can be worked
// out by hand. The "before" figures belong to the input and the "after" figures to the output, so
// one render tests both.
TEST (Tool, LoudnessReport)
{
    ScratchFolder dir;
    struct Case
    {
        int channels;
        double expectedLufs;
    };
    // A sine's power is 3.01 dB below its peak, and loudness adds up the power of the channels. At
    // a peak of -20 dB one channel therefore reads about -23.01, and two equal channels gain 3.01
    // dB and read -20. The tolerance of 0.05 takes in the rounded -23.
    for (const auto c : { Case { 2, -20.0 }, Case { 1, -23.0 } })
    {
        const auto in = dir / "sine.wav";
        writeWav (in, sine (c.channels, 48000.0, 10.0, -20.0), 48000.0);
        // Effect 0 leaves only the output gain at work, which makes the "after" figures
        // predictable: the peak goes from -20 to -14, and the crest factor stays as it was because
        // a gain moves peak and power alike.
        const auto run =
            runTool ({ "render", in.getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--effect", "0", "--output", "6", "--json", "--force" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto report = jsonReport (run)[0];
        const auto before = report["before"], after = report["after"];
        SCOPED_TRACE (std::to_string (c.channels) + " channels");
        EXPECT_NEAR (static_cast<double> (before["integratedLufs"]), c.expectedLufs, 0.05);
        EXPECT_NEAR (static_cast<double> (before["samplePeakDbfs"]), -20.0, 0.01);
        EXPECT_NEAR (static_cast<double> (before["crestFactorDb"]), 10.0 * std::log10 (2.0), 0.01) << "a sine's crest factor is 3.01 dB";
        EXPECT_NEAR (static_cast<double> (before["loudnessRangeLu"]), 0.0, 0.1);
        // Dry at +6 dB output: everything 6 dB up, the shape unchanged.
        EXPECT_NEAR (static_cast<double> (after["integratedLufs"]), c.expectedLufs + 6.0, 0.06);
        EXPECT_NEAR (static_cast<double> (after["samplePeakDbfs"]), -14.0, 0.02);
        EXPECT_NEAR (static_cast<double> (after["crestFactorDb"]), 3.0103, 0.01);
    }

    // A hand-computed peak and crest factor: square wave of 0.5 with one spike of 0.8.
    juce::AudioBuffer<float> square (1, 48000);
    // The sign changes every 24 samples, so a period is 48 samples, or 1 kHz at this rate.
    for (int i = 0; i < 48000; ++i)
        square.setSample (0, i, (i / 24) % 2 == 0 ? 0.5f : -0.5f);
    // Sample 100 lies in a positive half, as 100 / 24 is 4 and even, so the spike replaces a +0.5.
    // The sum of squares below counts on exactly one sample having been replaced.
    square.setSample (0, 100, 0.8f);
    writeWav (dir / "square.wav", square, 48000.0);
    // The settings do not matter here, as only the input's figures are read.
    const auto run = runTool ({ "render", (dir / "square.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--json", "--force" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto before = jsonReport (run)[0]["before"];
    // 47999 samples of 0.25 and one of 0.64 sum to 12000.39, which gives an RMS of about 0.500008.
    // The peak is then about -1.94 dBFS and the crest factor about 4.08 dB.
    const double rms = std::sqrt ((47999.0 * 0.25 + 0.64) / 48000.0);
    EXPECT_NEAR (static_cast<double> (before["samplePeakDbfs"]), 20.0 * std::log10 (0.8), 1.0e-4);
    EXPECT_NEAR (static_cast<double> (before["crestFactorDb"]), 20.0 * std::log10 (0.8 / rms), 1.0e-4);
}

// Renders the same noise 6 dB up into integer and float files. What differs is whether the overs
// are lost in the file, so clippedSamples depends on the format while samplesAboveFullScale does
// not.
TEST (Tool, OversAreReported)
{
    ScratchFolder dir;
    writeWav (dir / "in.wav", noise (2, 4800, 9), 48000.0);
    const auto run =
        runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.flac").getFullPathName(), "--bits", "16", "--output", "6", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = jsonReport (run)[0];
    EXPECT_EQ (static_cast<int> (report["bits"]), 16);
    EXPECT_GT (static_cast<int> (report["clippedSamples"]), 100);
    // An integer file cannot hold a sample above full scale, so the two counts have to agree. In
    // the float render further down they part: no sample is clipped, and the number above full
    // scale stays that of this run.
    EXPECT_EQ (static_cast<int> (report["samplesAboveFullScale"]), static_cast<int> (report["clippedSamples"]));
    EXPECT_EQ (readAudio (dir / "out.flac").getNumSamples(), 4800);

    // Without --json the same fact has to appear in the text report. No --bits is given, and the
    // message shows that the AIFF got 24.
    const auto text = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.aiff").getFullPathName(), "--output", "6" });
    EXPECT_NE (text.output.find ("clipped in the 24-bit output"), std::string::npos) << text.output;

    // A float file keeps its overs, but they clip later, so they are counted and named too.
    const auto floats = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--output", "6", "--json" });
    ASSERT_EQ (floats.exitCode, 0) << floats.output;
    const auto floatReport = jsonReport (floats)[0];
    EXPECT_EQ (static_cast<int> (floatReport["clippedSamples"]), 0);
    EXPECT_EQ (static_cast<int> (floatReport["samplesAboveFullScale"]), static_cast<int> (report["samplesAboveFullScale"]));
    EXPECT_NE (floats.output.find ("samples above full scale; the float file keeps them"), std::string::npos) << floats.output;

    // Within full scale nothing is said.
    const auto quiet = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "quiet.wav").getFullPathName(), "--output", "-12" });
    EXPECT_EQ (quiet.output.find ("full scale"), std::string::npos) << quiet.output;
}

// With two inputs, -o names a folder, which does not exist yet, and the outputs keep the names of
// their inputs. The files differ in rate, length and channels, so anything carried over from the
// first render to the second would show.
TEST (Tool, SeveralInputsGoToAFolder)
{
    ScratchFolder dir;
    writeWav (dir / "a.wav", noise (1, 5000, 1), 44100.0);
    writeWav (dir / "b.wav", noise (2, 7000, 2), 48000.0);
    const auto run = runTool (
        { "render", (dir / "a.wav").getFullPathName(), (dir / "b.wav").getFullPathName(), "-o", (dir / "rendered").getFullPathName(), "--curve", "25" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto a = readAudio (dir.folder.getChildFile ("rendered/a.wav"));
    const auto b = readAudio (dir.folder.getChildFile ("rendered/b.wav"));
    EXPECT_EQ (a.getNumChannels(), 1);
    EXPECT_EQ (b.getNumChannels(), 2);
    // Only --curve was given to the tool, so the other numbers are its defaults: input 0, effect
    // 50, output 0 and no clip.
    const auto expected = processDirectly (noise (2, 7000, 2), 48000.0, 512, { 0.0f, 50.0f, 25.0f, 0.0f, false });
    // The last sample of the second channel is enough to show that the right file was rendered to
    // its end with the right settings. The test above compares whole files.
    EXPECT_TRUE (sameBits (b.getSample (1, 6999), expected.getSample (1, 6999)));
}

// Shards of a list, rendered as separate runs, make the very files one run makes, each
// exactly once; a shard beyond the list renders nothing.
TEST (Tool, ShardsOfACatalogueMakeWhatOneRunMakes)
{
    ScratchFolder dir;
    juce::StringArray inputs;
    // Channels alternate between one and two, and lengths grow from 30000 to 36006 samples. With
    // different seeds besides, no two tracks are alike, and one track written under another's name
    // cannot pass.
    for (int i = 0; i < 7; ++i)
    {
        const auto name = "t" + juce::String (i) + ".wav";
        writeWav (dir.folder.getChildFile (name), noise (1 + i % 2, 30000 + 1001 * i, 10 + i), 44100.0);
        inputs.add (dir.folder.getChildFile (name).getFullPathName());
    }
    // The full list of inputs is passed whatever the shard, since the tool itself picks a shard's
    // tracks from it. There is no --force, so a track that two shards both rendered would be
    // refused the second time and fail the exit code check.
    const auto renderInto = [&] (const char* folder, juce::StringArray extra) {
        juce::StringArray args { "render", "-o", dir.folder.getChildFile (folder).getFullPathName() + "/", "--effect", "70", "--bits", "24", "-q" };
        args.addArray (extra);
        args.addArray (inputs);
        return runTool (args);
    };
    // Every track of one folder byte for byte in the other.
    const auto expectSameFiles = [&] (const char* one, const char* other) {
        // A failed ASSERT leaves only this lambda, not the test around it, so the checks after the
        // call still run. Loading all seven names also catches a track that no shard rendered.
        for (int i = 0; i < 7; ++i)
        {
            juce::MemoryBlock a, b;
            const auto name = "t" + juce::String (i) + ".wav";
            ASSERT_TRUE (dir.folder.getChildFile (juce::String (one) + "/" + name).loadFileAsData (a)) << name;
            ASSERT_TRUE (dir.folder.getChildFile (juce::String (other) + "/" + name).loadFileAsData (b)) << name;
            EXPECT_EQ (a, b) << name;
        }
    };
    ASSERT_EQ (renderInto ("whole", {}).exitCode, 0);
    for (const char* shard : { "1/3", "2/3", "3/3" })
        ASSERT_EQ (renderInto ("sharded", { "--shard", shard }).exitCode, 0) << shard;
    expectSameFiles ("whole", "sharded");
    // Seven inputs leave nothing for an eighth shard. That is a success and not an error, so a
    // script can start a fixed number of shards for a list of any length.
    const auto beyond = renderInto ("beyond", { "--shard", "8/8" });
    EXPECT_EQ (beyond.exitCode, 0) << beyond.output;
    EXPECT_FALSE (dir.folder.getChildFile ("beyond").exists()) << "nothing rendered, no folder made";

    // Shards count from 1 up to their number, so 0/3 and 4/3 are both outside. The rest have no
    // shards at all, a missing part, letters, or a part too many. All are mistakes in the command
    // line, hence exit code 2.
    for (const char* bad : { "0/3", "4/3", "1/0", "2", "a/b", "1/3/4" })
        EXPECT_EQ (renderInto ("bad", { "--shard", bad }).exitCode, 2) << bad;
    // A shard sees only its own tracks, while an album's level depends on all of them. Without a
    // state to take the level from, the combination is refused before any work is done.
    const auto album = renderInto ("album", { "--shard", "1/2", "--album", "--target-lufs", "-16" });
    EXPECT_EQ (album.exitCode, 2);
    EXPECT_NE (album.output.find ("--album chooses one level from every track"), std::string::npos) << album.output;

    // An album across shards: its level chosen once from every track, kept in a state,
    // and each shard rendered at it makes what one --album run makes, tags and all.
    const auto state = dir.folder.getChildFile ("album.json").getFullPathName();
    // The effect, bit depth, target and --replaygain repeat what renderInto passes below. A state
    // is tied to the settings it was measured with, so changing them in one place only would have
    // it refused.
    juce::StringArray measure {
        "measure", "--album-state", state, "-o",          dir.folder.getChildFile ("unused").getFullPathName() + "/", "--effect", "70", "--bits", "24",
        "--album", "--target-lufs", "-16", "--replaygain"
    };
    measure.addArray (inputs);
    const auto measured = runTool (measure);
    ASSERT_EQ (measured.exitCode, 0) << measured.output;
    ASSERT_EQ (renderInto ("album-whole", { "--album", "--target-lufs", "-16", "--replaygain" }).exitCode, 0);
    for (const char* shard : { "1/2", "2/2" })
    {
        // The same --album with --shard that was refused above is accepted here, because
        // --album-state supplies the level.
        const auto run = renderInto ("album-sharded", { "--album", "--target-lufs", "-16", "--replaygain", "--shard", shard, "--album-state", state });
        ASSERT_EQ (run.exitCode, 0) << run.output;
    }
    expectSameFiles ("album-whole", "album-sharded");
    // Only the target differs, -14 for -16. The command line itself is in order, so this is a
    // refusal with exit code 1 and not a usage error.
    const auto other = renderInto ("album-other", { "--album", "--target-lufs", "-14", "--replaygain", "--shard", "1/2", "--album-state", state });
    EXPECT_EQ (other.exitCode, 1);
    EXPECT_NE (other.output.find ("measured with other inputs or settings"), std::string::npos) << other.output;
}

// An album's level chosen in rounds, each shard measuring its own tracks where it is and
// one step taking the rounds together, is the level one --album run chooses: under the
// clip and into 24-bit files, and into floats. Either takes rounds: every step the
// search decides on is measured, the steps either side of the target too. A round that
// does not fit is refused, naming why.
TEST (Tool, AnAlbumMeasuredInRoundsAcrossShardsGetsOneRunsLevel)
{
    ScratchFolder dir;
    juce::StringArray inputs;
    for (int i = 0; i < 5; ++i)
    {
        const auto name = "t" + juce::String (i) + ".wav";
        auto audio = noise (1 + i % 2, 30000 + 7001 * i, 20 + i);
        // The gains run from 0.05 to 0.45 in steps of 0.1. With tracks this far apart neither
        // shard's own loudness is the album's, so a level chosen from one shard alone would give
        // other files than the single run.
        audio.applyGain (0.05f + 0.1f * static_cast<float> (i)); // tracks of different loudness
        writeWav (dir.folder.getChildFile (name), audio, 44100.0);
        inputs.add (dir.folder.getChildFile (name).getFullPathName());
    }
    // Settings and inputs go into every call in the same order, because a state is refused when
    // either differs from what was measured.
    const auto withInputs = [&] (juce::StringArray args, const juce::StringArray& settings) {
        args.addArray (settings);
        args.add ("-q");
        args.addArray (inputs);
        return runTool (args);
    };
    const auto out = [&] (const char* folder) { return dir.folder.getChildFile (folder).getFullPathName() + "/"; };
    // The target stands at index 2 of this list. The refusal checks at the end overwrite that
    // entry to get other settings, so an option put in before it would break them.
    const juce::StringArray clipped { "--album", "--target-lufs", "-14", "--effect", "70", "--clip", "--bits", "24", "--replaygain" };
    const juce::StringArray floats { "--album", "--match-loudness", "--effect", "40", "--curve", "30" };

    // The first row goes through the clip into 24-bit files towards a fixed target; the second
    // matches the loudness of the input and writes floats. The number beside each is the fewest
    // rounds its search may take.
    for (const auto& row : { std::pair { clipped, 3 }, std::pair { floats, 3 } })
    {
        const auto& settings = row.first;
        const int fewestRounds = row.second;
        SCOPED_TRACE (settings.joinIntoString (" ").toStdString());
        const auto state = dir.folder.getChildFile ("rounds.json");
        // Both rows use the same state path, and a state left by the first row would be refused
        // under the second row's settings.
        state.deleteFile();
        const auto measure = [&] (juce::StringArray extra) {
            juce::StringArray args { "measure", "--album-state", state.getFullPathName(), "-o", out ("unused") };
            args.addArray (extra);
            return withInputs (args, settings);
        };
        int rounds = 0;
        // Exit code 3 from --combine asks for another round and 0 says the level is chosen. The
        // count goes up after the last round too, so codes of 3, 3 and 0 make three rounds.
        for (int status = 3; status == 3; ++rounds)
        {
            // Without this bound a search that never settles would hang the test instead of
            // failing it.
            ASSERT_LT (rounds, 40) << "the search ends";
            // Shard 2 goes first to show that the order in which shards are measured does not
            // matter, as it would not be fixed on separate machines.
            for (const char* shard : { "2/2", "1/2" })
                ASSERT_EQ (measure ({ "--shard", shard }).exitCode, 0) << shard;
            const auto combined = measure ({ "--combine", "2" });
            status = combined.exitCode;
            // Any other code would also end the loop, and a failed measurement would then pass for
            // a finished search.
            ASSERT_TRUE (status == 0 || status == 3) << combined.output;
        }
        // A search that ended sooner would have decided on a step it had not measured.
        EXPECT_GE (rounds, fewestRounds);

        juce::StringArray renderArgs { "render", "-o", out ("one-run") };
        // The reference takes no state: it finds the level by itself from all five tracks in one
        // go.
        ASSERT_EQ (withInputs (renderArgs, settings).exitCode, 0);
        for (const char* shard : { "1/2", "2/2" })
            ASSERT_EQ (withInputs ({ "render", "-o", out ("rounds"), "--shard", shard, "--album-state", state.getFullPathName() }, settings).exitCode, 0);
        for (int i = 0; i < 5; ++i)
        {
            juce::MemoryBlock a, b;
            const auto name = "t" + juce::String (i) + ".wav";
            ASSERT_TRUE (dir.folder.getChildFile ("one-run/" + name).loadFileAsData (a));
            ASSERT_TRUE (dir.folder.getChildFile ("rounds/" + name).loadFileAsData (b));
            EXPECT_EQ (a, b) << name << ": the level and the album's tags of one run";
        }
        // The next row writes to the same two folders and passes no --force, so files left here
        // would make its renders fail.
        dir.folder.getChildFile ("one-run").deleteRecursively();
        dir.folder.getChildFile ("rounds").deleteRecursively();
    }

    // Rounds that do not fit together.
    const auto state = dir.folder.getChildFile ("refused.json").getFullPathName();
    const auto measure = [&] (juce::StringArray extra, const juce::StringArray& settings) {
        juce::StringArray args { "measure", "--album-state", state, "-o", out ("unused") };
        args.addArray (extra);
        return withInputs (args, settings);
    };
    const auto expectRefused = [] (const test::Run& run, int status, const char* why) {
        EXPECT_EQ (run.exitCode, status) << why;
        EXPECT_NE (run.output.find (why), std::string::npos) << run.output;
    };
    // From here on the steps depend on each other. With only shard 1 measured, --combine names the
    // missing one; after shard 2 is measured the round is complete and can be combined.
    ASSERT_EQ (measure ({ "--shard", "1/2" }, clipped).exitCode, 0);
    expectRefused (measure ({ "--combine", "2" }, clipped), 1, "shard 2 of 2 has not been measured");
    ASSERT_EQ (measure ({ "--shard", "2/2" }, clipped).exitCode, 0);
    // A shard leaves its measurements in a file of its own beside the state, named after the
    // shard. This copy of the first round is put back later to play a shard that has fallen
    // behind.
    const auto firstRound = juce::File (state + ".2-of-2").loadFileAsString();
    // The code 3 is needed by both checks that follow: the level is still open, so a render has to
    // be refused, and the next measurements belong to a new round.
    ASSERT_EQ (measure ({ "--combine", "2" }, clipped).exitCode, 3);
    expectRefused (withInputs ({ "render", "-o", out ("early"), "--album-state", state }, clipped), 1, "the album's level is not chosen yet");
    // Shard 1 now holds the second round while the file put back for shard 2 holds the first.
    // Combining them would mix measurements taken at different steps of the search, so the tool
    // refuses.
    ASSERT_EQ (measure ({ "--shard", "1/2" }, clipped).exitCode, 0);
    ASSERT_TRUE (juce::File (state + ".2-of-2").replaceWithText (firstRound));
    expectRefused (measure ({ "--combine", "2" }, clipped), 1, "measured for another round");
    // The list is copied before it is changed, because the check after this one needs the original
    // settings again.
    auto louder = clipped;
    louder.set (2, "-12");
    expectRefused (measure ({ "--shard", "2/2" }, louder), 1, "measured with other inputs or settings");
    expectRefused (measure ({ "--combine", "2", "--shard", "1/2" }, clipped), 2, "give it without --shard");
    // The refused render must not even make its output folder.
    EXPECT_FALSE (dir.folder.getChildFile ("early").exists());
}

// An album's state knows its tracks by their content: a track rewritten in place at the
// same size (a quieter copy) is not the track measured. A render of its shard refuses the
// state, the rounds measured again with --force start over and choose the level one
// --album run chooses for the tracks as they are now; a state an earlier release wrote
// (which knew the tracks by name and size) matches nothing.
TEST (Tool, AnAlbumStateKnowsItsTracksByTheirContent)
{
    ScratchFolder dir;
    juce::StringArray inputs;
    for (int i = 0; i < 4; ++i)
    {
        const auto name = "t" + juce::String (i) + ".wav";
        auto audio = noise (2, 30000 + 5003 * i, 40 + i);
        audio.applyGain (0.1f + 0.1f * static_cast<float> (i));
        // Writing at a fixed 24 bits makes a track's size depend on its length and channels only,
        // which is what lets a changed copy keep the size later on.
        writeWav (dir.folder.getChildFile (name), audio, 44100.0, 24);
        inputs.add (dir.folder.getChildFile (name).getFullPathName());
    }
    const auto state = dir.folder.getChildFile ("album.json").getFullPathName();
    const juce::StringArray settings { "--album", "--match-loudness", "--effect", "60", "--bits", "24", "-q" };
    const auto run = [&] (juce::StringArray args) {
        args.addArray (settings);
        args.addArray (inputs);
        return runTool (args);
    };
    const auto out = [&] (const char* folder) { return dir.folder.getChildFile (folder).getFullPathName() + "/"; };
    // Measures both shards and combines them until the level is chosen. The extra options go into
    // every call of every round, so with --force the search can end only if the rounds already
    // measured from the present tracks are kept.
    const auto measureInRounds = [&] (const juce::StringArray& extra) {
        int status = 3;
        for (int rounds = 0; status == 3 && rounds < 40; ++rounds)
        {
            for (const char* shard : { "1/2", "2/2" })
            {
                juce::StringArray args { "measure", "--album-state", state, "-o", out ("unused"), "--shard", shard };
                args.addArray (extra);
                const auto measured = run (args);
                ASSERT_EQ (measured.exitCode, 0) << measured.output;
            }
            juce::StringArray args { "measure", "--album-state", state, "-o", out ("unused"), "--combine", "2" };
            args.addArray (extra);
            const auto combined = run (args);
            status = combined.exitCode;
            ASSERT_TRUE (status == 0 || status == 3) << combined.output;
        }
        // Reached with 3 when forty rounds were not enough. As with the other ASSERTs in here, a
        // failure leaves the lambda and the test goes on.
        ASSERT_EQ (status, 0) << "the search ends";
    };
    const auto expectRefused = [] (const test::Run& refused, const char* why) {
        EXPECT_EQ (refused.exitCode, 1) << why;
        EXPECT_NE (refused.output.find (why), std::string::npos) << refused.output;
    };
    measureInRounds ({});

    // t0 (shard 1 of 2) a fifth as loud, in the same number of bytes.
    const auto track = dir.folder.getChildFile ("t0.wav");
    const auto size = track.getSize();
    // The same noise as t0 was made from, with length 30000 and seed 40, at a gain of 0.02 instead
    // of 0.1. Name, length and format stay as they were, and only the sample values differ.
    auto quieter = noise (2, 30000, 40);
    quieter.applyGain (0.02f);
    writeWav (track, quieter, 44100.0, 24);
    // If the size had changed, a check by name and size would notice too, and the refusals below
    // would prove nothing about content.
    ASSERT_EQ (track.getSize(), size);

    // t0 belongs to shard 1, so that is the shard asked for. Rendering and measuring both have to
    // refuse: one would use a level chosen for another track, the other would mix old and new
    // measurements.
    expectRefused (run ({ "render", "-o", out ("stale"), "--shard", "1/2", "--album-state", state }), "t0.wav is not the file this album state measured");
    expectRefused (run ({ "measure", "--album-state", state, "-o", out ("unused"), "--shard", "1/2" }), "is not the file this album state measured");
    EXPECT_FALSE (dir.folder.getChildFile ("stale").exists());

    // Starts over on the same state file. The level it ends with is compared with a run that never
    // saw a state, so anything left of the old t0 would show in the bytes.
    measureInRounds ({ "--force" });
    ASSERT_EQ (run ({ "render", "-o", out ("one-run") }).exitCode, 0);
    for (const char* shard : { "1/2", "2/2" })
    {
        const auto rendered = run ({ "render", "-o", out ("rounds"), "--shard", shard, "--album-state", state });
        ASSERT_EQ (rendered.exitCode, 0) << rendered.output;
    }
    for (int i = 0; i < 4; ++i)
    {
        juce::MemoryBlock a, b;
        const auto name = "t" + juce::String (i) + ".wav";
        ASSERT_TRUE (dir.folder.getChildFile ("one-run/" + name).loadFileAsData (a));
        ASSERT_TRUE (dir.folder.getChildFile ("rounds/" + name).loadFileAsData (b));
        EXPECT_EQ (a, b) << name << ": the level one run chooses for the tracks as they are";
    }

    // The state as an earlier release wrote it: refused, and measured afresh with --force.
    auto earlier = juce::JSON::parse (juce::File (state).loadFileAsString());
    // Only the version number is altered. The tracks and settings still fit, so the refusal can
    // come from nothing but the version.
    earlier.getDynamicObject()->setProperty ("version", 1);
    ASSERT_TRUE (juce::File (state).replaceWithText (juce::JSON::toString (earlier)));
    expectRefused (run ({ "render", "-o", out ("earlier"), "--album-state", state }), "written by an earlier version of this tool");
    // Without --shard or --combine a single call measures all the tracks and chooses the level, so
    // it ends with 0 and the render after it can use the state at once.
    ASSERT_EQ (run ({ "measure", "--album-state", state, "-o", out ("unused"), "--force" }).exitCode, 0);
    EXPECT_EQ (run ({ "render", "-o", out ("earlier"), "--album-state", state }).exitCode, 0);
}

// A preset is the state the plug-in itself saves, so the checks go both ways: the tool's file
// against the processor's bytes, and those bytes loaded back into a second processor.
TEST (Tool, PresetsMatchThePluginsOwnState)
{
    ScratchFolder dir;
    const auto preset = dir / "loud.plumpifier";
    ASSERT_EQ (
        runTool ({ "preset", "save", preset.getFullPathName(), "--input", "-3.5", "--effect", "70", "--curve", "20", "--output", "-1", "--clip" }).exitCode, 0);

    PlumpifierAudioProcessor reference;
    // These are the values given on the command line above, in the order input, effect, curve,
    // output, clip. They differ from the defaults, so a setting that was not saved would show.
    apply (reference, { -3.5f, 70.0f, 20.0f, -1.0f, true });
    juce::MemoryBlock saved;
    ASSERT_TRUE (preset.loadFileAsData (saved));
    EXPECT_EQ (saved, saveState (reference)) << "exactly the plug-in's own bytes";

    PlumpifierAudioProcessor loaded;
    loadState (loaded, saved);
    EXPECT_EQ (plain (loaded, "input"), plain (reference, "input"));
    EXPECT_EQ (plain (loaded, "effect"), plain (reference, "effect"));
    EXPECT_EQ (plain (loaded, "curve"), plain (reference, "curve"));
    EXPECT_EQ (plain (loaded, "output"), plain (reference, "output"));
    EXPECT_EQ (plain (loaded, "clip"), 1.0f);

    const auto shown = runTool ({ "preset", "show", preset.getFullPathName() });
    EXPECT_EQ (shown.exitCode, 0);
    // The whole text is compared, so the order of the rows, the single decimal and the last line
    // break are all fixed. Scripts that read this output can rely on them.
    EXPECT_EQ (shown.output, "input -3.5\neffect 70.0\ncurve 20.0\nclip on\noutput -1.0\n");

    // A preset written by the processor renders exactly as the same options do.
    writeWav (dir / "in.wav", noise (2, 9000, 5), 48000.0);
    ASSERT_EQ (runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "by-preset.wav").getFullPathName(), "--preset", preset.getFullPathName() })
                   .exitCode,
               0);
    ASSERT_EQ (runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "by-options.wav").getFullPathName(), "--input", "-3.5", "--effect", "70",
                          "--curve", "20", "--output", "-1", "--clip" })
                   .exitCode,
               0);
    // Whole files are compared, headers included, so how the settings were given must leave no
    // trace in the output.
    juce::MemoryBlock a, b;
    (dir / "by-preset.wav").loadFileAsData (a);
    (dir / "by-options.wav").loadFileAsData (b);
    EXPECT_EQ (a, b);

    // Options given after a preset override it.
    ASSERT_EQ (runTool ({ "preset", "save", (dir / "over.plumpifier").getFullPathName(), "--preset", preset.getFullPathName(), "--effect", "10" }).exitCode, 0);
    // Effect goes from 70 to 10 and the other four values stay those of the preset, so an option
    // replaces one setting and does not reset the rest.
    EXPECT_EQ (runTool ({ "preset", "show", (dir / "over.plumpifier").getFullPathName() }).output,
               "input -3.5\neffect 10.0\ncurve 20.0\nclip on\noutput -1.0\n");
}

// Goes through refusals one by one, then checks that the folder holds just what it held before.
// The five files made here are the ones counted at the end, so adding another means changing that
// number.
TEST (Tool, BadInputIsRefusedAndNothingIsLost)
{
    ScratchFolder dir;
    const auto in = dir / "in.wav";
    writeWav (in, noise (2, 2000, 3), 48000.0);
    writeWav (dir / "nine.wav", noise (9, 100, 4), 48000.0);
    (dir / "text.wav").replaceWithText ("this is not audio");
    (dir / "existing.wav").replaceWithText ("keep me");
    (dir / "bad.plumpifier").replaceWithText ("VC2! but not really");
    const auto path = [&] (const char* name) { return (dir / name).getFullPathName(); };

    struct Case
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
        const char* message;
    };
    // The exit code tells two kinds of refusal apart. 2 means the command line cannot be meant,
    // such as a value out of range or an output that is also an input, which --force does not
    // excuse. 1 means the request makes sense but the files do not allow it: missing, unreadable,
    // already there, or with too many channels.
    const Case cases[] = {
        { "missing input", { "render", path ("nope.wav"), "-o", path ("o1.wav") }, 1, "nope.wav: no such file" },
        { "unreadable input", { "render", path ("text.wav"), "-o", path ("o2.wav") }, 1, "text.wav: not an audio file this tool reads" },
        { "unknown output format", { "render", path ("in.wav"), "-o", path ("o3.aac") }, 2, "unknown output format '.aac'" },
        { "value out of range", { "render", path ("in.wav"), "-o", path ("o4.wav"), "--input", "30" }, 2, "--input 30 is out of range: -24.0 to 24.0 dB" },
        { "not a number", { "render", path ("in.wav"), "-o", path ("o5.wav"), "--curve", "nan" }, 2, "--curve needs a number, not 'nan'" },
        { "output is the input", { "render", path ("in.wav"), "-o", path ("in.wav"), "--force" }, 2, "is also an input" },
        { "existing output", { "render", path ("in.wav"), "-o", path ("existing.wav") }, 1, "exists; use --force to overwrite it" },
        { "nine channels", { "render", path ("nine.wav"), "-o", path ("o6.wav") }, 1, "has 9 channels; Plumpifier renders 1 to 8" },
        { "bad preset", { "render", path ("in.wav"), "-o", path ("o7.wav"), "--preset", path ("bad.plumpifier") }, 1, "is not a Plumpifier preset" },
        { "32-bit FLAC",
          { "render", path ("in.wav"), "-o", path ("o8.flac"), "--bits", "32" },
          2,
          "--bits 32 does not apply: FLAC output holds integers of at most 24 bits" },
        { "20 bits", { "render", path ("in.wav"), "-o", path ("o8b.wav"), "--bits", "20" }, 2, "--bits must be 16, 24 or 32, not '20'" },
        { "bits not a number", { "render", path ("in.wav"), "-o", path ("o8c.wav"), "--bits", "x" }, 2, "--bits must be 16, 24 or 32, not 'x'" },
        { "bits of a lossy output",
          { "render", path ("in.wav"), "-o", path ("o8d.mp3"), "--bits", "16" },
          2,
          "--bits 16 does not apply: MP3 output is encoded from floats" },
        { "a file name as the level",
          { "render", path ("in.wav"), "--output", "loud.wav" },
          2,
          "--output sets the output level in dB, not the file; did you mean -o loud.wav?" },
        { "unknown option", { "render", path ("in.wav"), "-o", path ("o9.wav"), "--loud" }, 2, "unknown option --loud" },
        { "no output", { "render", path ("in.wav") }, 2, "render needs an output" },
        { "bad block", { "render", path ("in.wav"), "-o", path ("o10.wav"), "--block", "0" }, 2, "--block must be a whole number from 1 to 65536" },
        { "unknown command", { "mangle" }, 2, "unknown command 'mangle'" },
        { "show bad preset", { "preset", "show", path ("bad.plumpifier") }, 1, "is not a Plumpifier preset" },
        { "existing preset", { "preset", "save", path ("existing.wav") }, 1, "exists; use --force" },
    };

    // Besides the message, the form is checked: one line, with the tool's prefix at its very
    // start. rfind with position 0 looks only at the beginning of the text, so it gives 0 exactly
    // when the output starts with the prefix.
    for (const auto& c : cases)
    {
        const auto run = runTool (c.args);
        SCOPED_TRACE (c.name);
        EXPECT_EQ (run.exitCode, c.exitCode) << run.output;
        EXPECT_NE (run.output.find (c.message), std::string::npos) << run.output;
        EXPECT_EQ (std::count (run.output.begin(), run.output.end(), '\n'), 1) << "one line: " << run.output;
        EXPECT_EQ (run.output.rfind ("plumpifier: error: ", 0), 0u) << run.output;
    }
    // The cases name outputs of their own, so a stray file would raise the count whichever case
    // had left it.
    EXPECT_EQ (dir.numFiles(), 5) << "no output was left behind";
    EXPECT_EQ ((dir / "existing.wav").loadFileAsString(), "keep me");
    EXPECT_EQ (readAudio (in).getNumSamples(), 2000) << "the input is untouched";
}

#if ! JUCE_WINDOWS // a shell's file-size limit
TEST (Tool, FailedWriteLeavesNoFileUnderTheRealName)
{
    ScratchFolder dir;
    // Four seconds of stereo are 192000 frames, about 1.5 MB as floats, far beyond what the limit
    // below allows. Ignoring XFSZ turns the signal that would kill the tool into a failed write it
    // can report; exec keeps that and makes the exit code the tool's own.
    writeWav (dir / "long.wav", noise (2, 48000 * 4, 11), 48000.0);
    (dir / "out.wav").replaceWithText ("previous render");
    // A file-size limit makes the write fail part-way, as a full disk would.
    const auto run = runShell ("trap '' XFSZ; ulimit -f 200; exec '" + juce::String (PLUMPIFIER_TOOL) + "' render '" + (dir / "long.wav").getFullPathName()
                               + "' -o '" + (dir / "out.wav").getFullPathName() + "' --force");
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_NE (run.output.find ("failed"), std::string::npos) << run.output;
    // The earlier file survives although --force allowed it to be overwritten: the new render may
    // take the name only once it is complete.
    EXPECT_EQ ((dir / "out.wav").loadFileAsString(), "previous render");
    EXPECT_EQ (dir.numFiles(), 2) << "the partial file was removed";
}
#endif

TEST (Tool, PicturesAndHelp)
{
    ScratchFolder dir;
    for (const char* command : { "curve", "snapshot" })
    {
        // The folder's / operator is given a C string, so the name is put together as a
        // std::string first.
        const auto png = dir / (std::string (command) + ".png").c_str();
        const auto run = runTool ({ command, "-o", png.getFullPathName(), "--effect", "80", "--clip" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto image = juce::ImageFileFormat::loadFrom (png);
        ASSERT_TRUE (image.isValid()) << command;
        if (std::string (command) == "snapshot")
        {
            EXPECT_EQ (image.getWidth(), 520);
            EXPECT_EQ (image.getHeight(), 440);
            // A pixel near the corner shows the background, so this tells a drawn window from an
            // empty or transparent picture of the right size.
            EXPECT_EQ (image.getPixelAt (2, 2), juce::Colour (0xff1f1f22));
        }
        // The picture has just been written, so the same command without --force has to meet the
        // rule for existing files.
        EXPECT_EQ (runTool ({ command, "-o", png.getFullPathName() }).exitCode, 1) << "refuses to overwrite";
    }
    for (const char* command : { "render", "measure", "curve", "preset", "snapshot" })
    {
        const auto run = runTool ({ command, "--help" });
        EXPECT_EQ (run.exitCode, 0);
        EXPECT_NE (run.output.find ("usage: plumpifier"), std::string::npos) << command;
    }
    EXPECT_EQ (runTool ({ "measure" }).exitCode, 2) << "measure needs an input";
    EXPECT_EQ (runTool ({ "measure", (dir / "missing.wav").getFullPathName() }).exitCode, 1);
    const auto version = runTool ({ "--version" }).output;
    EXPECT_NE (version.find ("plumpifier 1.0.0"), std::string::npos);
    // The name is asked of the function itself and not written out, so the check holds whichever
    // kernel is chosen on the machine that runs it.
    EXPECT_NE (version.find (std::string (plumpifier::dsp::bestKernel().name) + " kernel"), std::string::npos) << version;
}

// One rule for options given more than once: the last one counts, for values, for a
// flag given twice and for two contrary flags.
TEST (Tool, RepeatedAndContraryOptionsFollowTheLastOne)
{
    ScratchFolder dir;
    writeWav (dir / "in.wav", sine (1, 48000.0, 1.0, -12.0), 48000.0);
    struct Case
    {
        juce::StringArray options;
        bool clip;
        double effect;
    };
    // Effect is 50 where no case sets it, which is the tool's default. In the third case 10 gives
    // way to 20. The last mixes both ways of writing a value, --effect=30 and --effect 40, and
    // repeats the --json that is already in the arguments.
    const Case cases[] = {
        { { "--clip", "--no-clip" }, false, 50.0 },
        { { "--no-clip", "--clip" }, true, 50.0 },
        { { "--clip", "--clip", "--effect", "10", "--effect", "20" }, true, 20.0 },
        { { "--json", "--effect=30", "--effect", "40" }, false, 40.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.options.joinIntoString (" ").toStdString());
        juce::StringArray args { "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--force", "--json" };
        args.addArray (c.options);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto settings = jsonReport (run)[0]["settings"];
        EXPECT_EQ (static_cast<bool> (settings["clip"]), c.clip);
        // An exact comparison is right here, since 20, 40 and 50 have exact binary values and the
        // report should give back what was asked for.
        EXPECT_EQ (static_cast<double> (settings["effect"]), c.effect);
    }
}

// Silence, and audio shorter than the 400 ms the loudness is gated over, have no
// loudness, range or crest factor: the report says "n/a" (null in JSON), not a number.
TEST (Tool, UnmeasurableFiguresReadNotApplicable)
{
    ScratchFolder dir;
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    writeWav (dir / "silence.wav", silence, 48000.0);
    // 0.2 seconds is half of one 400 ms block, so not a single block can be measured although the
    // sine is loud.
    writeWav (dir / "short.wav", sine (2, 48000.0, 0.2, -6.0), 48000.0);
    for (const char* name : { "silence.wav", "short.wav" })
    {
        SCOPED_TRACE (name);
        const auto in = (dir / name).getFullPathName(), out = (dir / "out.wav").getFullPathName();
        const auto json = runTool ({ "render", in, "-o", out, "--force", "--json" });
        ASSERT_EQ (json.exitCode, 0) << json.output;
        // The input's figures are read, so they do not depend on what the render does to the
        // signal.
        const auto before = jsonReport (json)[0]["before"];
        // The parser turns a JSON null into a void value. A figure written as 0 or as text would
        // not be void and would fail.
        for (const char* figure : { "integratedLufs", "loudnessRangeLu", "crestFactorDb", "maxMomentaryLufs", "maxShortTermLufs" })
            EXPECT_TRUE (before[figure].isVoid()) << figure << " in " << json.output;

        const auto text = runTool ({ "render", in, "-o", out, "--force" });
        ASSERT_EQ (text.exitCode, 0) << text.output;
        for (const char* row : { "loudness ", "loudness range", "crest factor" })
        {
            const auto at = text.output.find (row);
            ASSERT_NE (at, std::string::npos) << text.output;
            // Cuts out the row from its label to the end of the line, so an "n/a" in another row
            // cannot make this one pass.
            const auto line = text.output.substr (at, text.output.find ('\n', at) - at);
            EXPECT_NE (line.find ("n/a"), std::string::npos) << line;
            // A zero beside the "n/a" would read as a measurement.
            EXPECT_EQ (line.find ("0.0"), std::string::npos) << line;
        }
    }
}

#if ! JUCE_WINDOWS
// A long render shows its progress and the time left on a terminal, and nowhere else:
// not in a pipe, not with -q, not beside a JSON report.
TEST (Tool, ProgressAndTimeLeftOnATerminalOnly)
{
    ScratchFolder dir;
    // The long file has to keep the tool busy for more than a second, as the time left is looked
    // for there. The short one serves the checks that only ask whether there is a bar at all.
    for (const auto& [name, seconds] : { std::pair<const char*, int> { "long.wav", 240 }, { "short.wav", 5 } })
        ASSERT_EQ (
            runShell ("sox -n -r 48000 -c 2 -b 16 '" + (dir / name).getFullPathName() + "' synth " + juce::String (seconds) + " pinknoise vol 0.2").exitCode,
            0);
    // Paths are in single quotes because the whole command is later put between double quotes for
    // script.
    const auto render = [&] (const char* name) {
        return juce::String (PLUMPIFIER_TOOL).quoted ('\'') + " render '" + (dir / name).getFullPathName() + "' -o '" + (dir / "out.wav").getFullPathName()
            + "' --force";
    };
    // script(1) gives the tool a terminal of its own.
    const auto onTerminal = [&] (const juce::String& command) { return runShell ("script -qec \"" + command + "\" /dev/null").output; };

    // Oversampled eight times, so it takes some seconds on any machine (an instrumented
    // tool takes them without).
    const auto shown = onTerminal (render ("long.wav") + (toolIsInstrumented ? "" : " --oversample 8"));
    // These three pieces come from the terminal's output, where a bar drawn again and again leaves
    // all its stages in the text.
    EXPECT_NE (shown.find ("long.wav"), std::string::npos) << shown;
    EXPECT_NE (shown.find ("100%"), std::string::npos) << shown;
    EXPECT_NE (shown.find (" left"), std::string::npos) << "a render of more than a second tells the time left: " << shown;
    // The bar, which always ends at 100 %, is nowhere else.
    EXPECT_NE (onTerminal (render ("short.wav")).find ("100%"), std::string::npos);
    // Run on a terminal as well, so it is the option that silences the bar and not the lack of a
    // terminal. The check just above shows that the same file does give a bar without these
    // options.
    for (const juce::String options : { " -q", " --json", " --json-lines" })
        EXPECT_EQ (onTerminal (render ("short.wav") + options).find ("100%"), std::string::npos) << options;
    // Both output streams go into the pipe, so neither is a terminal and the bar has nowhere to
    // appear.
    EXPECT_EQ (runShell (render ("short.wav") + " 2>&1 | cat").output.find ("100%"), std::string::npos) << "not in a pipe";
}
#endif
