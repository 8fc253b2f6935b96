// The tool as a mastering aid: true peak and loudness figures, loudness targets,
// equal-loudness renders, pipes and batches. Loudness of written files is measured here
// with libebur128 directly, not through the tool's own meter.

#include "ToolHelpers.h"

#include <map>
#include <optional>

#include <ebur128.h>

#include <cstring>

using namespace test;

namespace
{
// A few slowly moving partials over a little noise: material whose loudness and peaks
// behave like music's.
juce::AudioBuffer<float> musicLike (double rate, double seconds, float level)
{
    const int n = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random (42);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double partials = 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (110.0 + 3.0 * std::sin (t)) * t)
            + 0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t) * (0.6 + 0.4 * std::sin (1.7 * t))
            + 0.15 * std::sin (2.0 * juce::MathConstants<double>::pi * 1250.0 * t);
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample (ch, i, level * static_cast<float> (partials + 0.05 * (random.nextDouble() * 2.0 - 1.0)));
    }
    return audio;
}

struct Measured
{
    double integratedLufs = -HUGE_VAL, truePeakDbtp = -HUGE_VAL;
};

Measured measureFile (const juce::File& file)
{
    const auto audio = readAudio (file);
    auto* meter = ebur128_init (static_cast<unsigned> (audio.getNumChannels()), 48000, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (static_cast<size_t> (audio.getNumSamples() * audio.getNumChannels()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            interleaved[static_cast<size_t> (i * audio.getNumChannels() + ch)] = audio.getSample (ch, i);
    ebur128_add_frames_float (meter, interleaved.data(), static_cast<size_t> (audio.getNumSamples()));
    Measured m;
    ebur128_loudness_global (meter, &m.integratedLufs);
    for (unsigned ch = 0; ch < static_cast<unsigned> (audio.getNumChannels()); ++ch)
    {
        double peak = 0.0;
        ebur128_true_peak (meter, ch, &peak);
        m.truePeakDbtp = std::max (m.truePeakDbtp, 20.0 * std::log10 (peak));
    }
    ebur128_destroy (&meter);
    return m;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

// A sine of amplitude 1 at a quarter of the sample rate, starting at 45 degrees: every
// sample is +-0.707 (-3.0 dBFS), while the wave between them reaches full scale.
TEST (ToolMastering, TruePeakAndShortTermFiguresOfKnownSignals)
{
    ScratchFolder dir;
    juce::AudioBuffer<float> quarter (1, 48000 * 5);
    for (int i = 0; i < quarter.getNumSamples(); ++i)
        quarter.setSample (0, i, static_cast<float> (std::sin (juce::MathConstants<double>::pi * (0.25 + 0.5 * i))));
    writeWav (dir / "quarter.wav", quarter, 48000.0);
    auto run = runTool ({ "render", (dir / "quarter.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    auto before = jsonReport (run)[0]["before"];
    EXPECT_NEAR (static_cast<double> (before["samplePeakDbfs"]), -3.01, 0.01);
    EXPECT_NEAR (static_cast<double> (before["truePeakDbtp"]), 0.0, 0.2) << "the meter's 4x oversampling finds the peak between samples";

    // A steady 1 kHz sine at -20 dBFS in stereo: -20 LUFS integrated, and the loudest
    // 400 ms and 3 s windows read the same.
    writeWav (dir / "sine.wav", sine (2, 48000.0, 6.0, -20.0), 48000.0);
    run = runTool ({ "render", (dir / "sine.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--json", "--force" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    before = jsonReport (run)[0]["before"];
    EXPECT_NEAR (static_cast<double> (before["maxMomentaryLufs"]), -20.0, 0.05);
    EXPECT_NEAR (static_cast<double> (before["maxShortTermLufs"]), -20.0, 0.05);
    EXPECT_NEAR (static_cast<double> (before["truePeakDbtp"]), -20.0, 0.05);

    // The text report shows the same rows, the settings and the tool's version.
    run = runTool ({ "render", (dir / "sine.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--force", "--effect", "70" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const char* text :
         { "true peak", "max momentary", "max short-term", "settings: input 0.0 dB, effect 70.0 %, curve 0.0, clip off, output 0.0 dB", "(plumpifier 1.0.0)" })
        EXPECT_NE (run.output.find (text), std::string::npos) << text << " in " << run.output;
}

TEST (ToolMastering, LoudnessTargets)
{
    ScratchFolder dir;
    const auto in = dir / "music.wav";
    writeWav (in, musicLike (48000.0, 6.0, 0.25f), 48000.0);
    const auto inputLufs = measureFile (in).integratedLufs;

    struct Row
    {
        const char* name;
        const char* output;
        juce::StringArray options;
        double target; // NaN: the input's own loudness (--match-loudness)
        std::optional<double> ceiling;
        int exitCode;
        const char* message;
    };
    const double matchInput = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        { "clip off, target above the input", "target.wav", { "--effect", "80", "--curve", "25", "--target-lufs", "-14" }, -14.0, {}, 0, "" },
        { "clip off, target below the input", "target.wav", { "--effect", "80", "--curve", "25", "--target-lufs", "-31" }, -31.0, {}, 0, "" },
        { "clip on, driven, target above",
          "target.wav",
          { "--input", "12", "--effect", "80", "--curve", "50", "--clip", "--target-lufs", "-13" },
          -13.0,
          {},
          0,
          "" },
        { "clip on, target below", "target.wav", { "--input", "6", "--effect", "100", "--curve", "30", "--clip", "--target-lufs", "-26.3" }, -26.3, {}, 0, "" },
        { "a ceiling that holds", "target.wav", { "--effect", "80", "--target-lufs", "-18", "--ceiling", "-1" }, -18.0, -1.0, 0, "" },
        { "equal loudness", "target.wav", { "--input", "9", "--effect", "90", "--curve", "40", "--clip", "--match-loudness" }, matchInput, {}, 0, "" },
        // Loud enough that the float signal passes full scale: the integer file clips,
        // and the level is chosen on what it holds.
        { "16-bit FLAC clipping, clip off", "target.flac", { "--effect", "80", "--bits", "16", "--target-lufs", "-12" }, -12.0, {}, 0, "" },
        // As floats this level exists (the overs would survive); the 16-bit file cannot hold it.
        { "beyond what 16 bits hold",
          "target.flac",
          { "--effect", "80", "--bits", "16", "--target-lufs", "-7" },
          -7.0,
          {},
          1,
          "cannot reach -7.0 LUFS with --output from -24.0 to 24.0 dB; the nearest is" },
        { "24-bit AIFF, ceiling", "target.aiff", { "--effect", "80", "--target-lufs", "-14", "--ceiling", "-0.5" }, -14.0, -0.5, 0, "" },
        { "16-bit WAV without dither", "target.wav", { "--effect", "60", "--bits", "16", "--dither", "none", "--target-lufs", "-20" }, -20.0, {}, 0, "" },
        { "unreachable target",
          "target.wav",
          { "--effect", "50", "--target-lufs", "-70" },
          -70.0,
          {},
          1,
          "cannot reach -70.0 LUFS with --output from -24.0 to 24.0 dB" },
        { "a target above 0 LUFS", "target.wav", { "--effect", "50", "--target-lufs", "5" }, 5.0, {}, 2, "--target-lufs must be at most 0 LUFS" },
        { "a ceiling that wins",
          "target.wav",
          { "--effect", "80", "--target-lufs", "-8", "--ceiling", "-6" },
          -8.0,
          -6.0,
          1,
          "cannot reach -8.0 LUFS without a true peak above -6.0 dBTP" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto out = dir / row.output;
        out.deleteFile();
        juce::StringArray args { "render", in.getFullPathName(), "-o", out.getFullPathName(), "--json" };
        args.addArray (row.options);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, row.exitCode) << run.output;
        if (row.exitCode != 0)
        {
            EXPECT_NE (run.output.find (row.message), std::string::npos) << run.output;
            EXPECT_FALSE (out.exists()) << "nothing written";
            continue;
        }

        // The chosen level lies on the parameter's grid and range ...
        const auto report = jsonReport (run)[0];
        const double chosen = report["level"]["output"];
        EXPECT_NEAR (chosen * 10.0, std::round (chosen * 10.0), 1e-9);
        EXPECT_LE (std::abs (chosen), 24.0);

        // ... the written file (measured here, as written) is as close to the target as
        // that grid allows, under the ceiling, and the report gives the file's figures ...
        const auto measured = measureFile (out);
        const double target = std::isnan (row.target) ? inputLufs : row.target;
        EXPECT_NEAR (measured.integratedLufs, target, 0.051) << "chosen --output " << chosen;
        EXPECT_NEAR (static_cast<double> (report["after"]["integratedLufs"]), measured.integratedLufs, 0.01);
        if (row.ceiling)
        {
            EXPECT_LE (measured.truePeakDbtp, *row.ceiling);
        }

        // ... and a plain render at that level gives the same bits.
        const auto plain = dir.folder.getChildFile ("plain" + out.getFileExtension());
        juce::StringArray plainArgs { "render", in.getFullPathName(), "-o", plain.getFullPathName(), "--force", "--output", juce::String (chosen, 1) };
        for (int i = 0; i + 1 < row.options.size(); ++i)
            if (row.options[i] == "--input" || row.options[i] == "--effect" || row.options[i] == "--curve" || row.options[i] == "--bits"
                || row.options[i] == "--dither")
                plainArgs.addArray ({ row.options[i], row.options[i + 1] });
        if (row.options.contains ("--clip"))
            plainArgs.add ("--clip");
        ASSERT_EQ (runTool (plainArgs).exitCode, 0);
        EXPECT_EQ (bytesOf (plain), bytesOf (out));
        EXPECT_NE (run.output.find ("\"output\": " + juce::String (chosen, 1).toStdString()), std::string::npos) << "reported";
    }
}

namespace
{
// Power of one frequency in a signal, by correlation over whole periods, in dB.
double componentDb (const float* x, int n, double rate, double frequency)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * frequency * i / rate;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }
    return 10.0 * std::log10 ((re * re + im * im) / (static_cast<double> (n) * n) + 1e-300);
}
} // namespace

// A -90 dBFS sine is about one step of a 16-bit file high: rounding alone turns it into
// a staircase rich in harmonics, truncation adds an offset of half a step, and TPDF
// dither leaves a steady noise floor instead. Effect 0 passes the input through.
TEST (ToolMastering, IntegerOutputsAreRoundedAndDithered)
{
    ScratchFolder dir;
    const double rate = 48000.0;
    const auto input = sine (1, rate, 2.0, -90.0);
    writeWav (dir / "quiet.wav", input, rate);

    struct Row
    {
        const char* dither;
        double minimumHarmonicDistanceDb; // third harmonic under the tone at least by this
        double maximumHarmonicDistanceDb; // ... and at most by this
    };
    for (const Row row : { Row { "tpdf", 35.0, 200.0 }, Row { "none", 0.0, 25.0 } })
    {
        SCOPED_TRACE (row.dither);
        const auto out = dir.folder.getChildFile (juce::String ("quiet-") + row.dither + ".wav");
        const auto run = runTool ({ "render", (dir / "quiet.wav").getFullPathName(), "-o", out.getFullPathName(), "--effect", "0", "--bits", "16", "--dither",
                                    row.dither, "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (jsonReport (run)[0]["dither"].toString(), row.dither);

        const auto written = readAudio (out);
        ASSERT_EQ (written.getNumSamples(), input.getNumSamples());
        double errorSum = 0.0, maxError = 0.0;
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const double error = (static_cast<double> (written.getSample (0, i)) - input.getSample (0, i)) * 32768.0;
            errorSum += error;
            maxError = std::max (maxError, std::abs (error));
        }
        // Centred on zero (truncation gives about -0.5), within one step plus the dither's.
        EXPECT_NEAR (errorSum / input.getNumSamples(), 0.0, 0.05);
        EXPECT_LE (maxError, std::strcmp (row.dither, "none") == 0 ? 0.5 : 1.5);

        const double tone = componentDb (written.getReadPointer (0), written.getNumSamples(), rate, 1000.0);
        const double third = componentDb (written.getReadPointer (0), written.getNumSamples(), rate, 3000.0);
        EXPECT_GE (tone - third, row.minimumHarmonicDistanceDb);
        EXPECT_LE (tone - third, row.maximumHarmonicDistanceDb);

        // The same noise on every run: the render is repeatable byte for byte.
        const auto again = dir / "again.wav";
        ASSERT_EQ (runTool ({ "render", (dir / "quiet.wav").getFullPathName(), "-o", again.getFullPathName(), "--force", "--effect", "0", "--bits", "16",
                              "--dither", row.dither })
                       .exitCode,
                   0);
        EXPECT_EQ (bytesOf (again), bytesOf (out));
    }

    // Floats are written as they are, never dithered.
    const auto run = runTool ({ "render", (dir / "quiet.wav").getFullPathName(), "-o", (dir / "float.wav").getFullPathName(), "--effect", "0", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (jsonReport (run)[0]["dither"].toString(), "none");
    const auto floats = readAudio (dir / "float.wav");
    for (int i = 0; i < input.getNumSamples(); ++i)
        ASSERT_EQ (floats.getSample (0, i), input.getSample (0, i)) << "sample " << i;

    const auto refused = runTool ({ "render", (dir / "quiet.wav").getFullPathName(), "-o", (dir / "x.wav").getFullPathName(), "--dither", "shaped" });
    EXPECT_EQ (refused.exitCode, 2);
    EXPECT_NE (refused.output.find ("--dither must be tpdf or none"), std::string::npos) << refused.output;
}

#if JUCE_WINDOWS
// Standard output carries the WAV's bytes untranslated (no text-mode line endings).
TEST (ToolMastering, StandardOutputCarriesTheFileBytes)
{
    ScratchFolder dir;
    writeWav (dir / "in.wav", musicLike (48000.0, 1.0, 0.3f), 48000.0);
    ASSERT_EQ (runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "file.wav").getFullPathName(), "--clip" }).exitCode, 0);
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { PLUMPIFIER_TOOL, "render", (dir / "in.wav").getFullPathName(), "-o", "-", "--clip", "-q" },
                              juce::ChildProcess::wantStdOut));
    juce::MemoryOutputStream piped;
    char chunk[65536];
    for (int n; (n = child.readProcessOutput (chunk, sizeof (chunk))) > 0;)
        piped.write (chunk, static_cast<size_t> (n));
    child.waitForProcessToFinish (60000);
    EXPECT_EQ (child.getExitCode(), 0u);
    EXPECT_TRUE (piped.getMemoryBlock() == bytesOf (dir / "file.wav"));
}
#else
// Standard input and output behave as files do: the same bytes out, the report on
// standard error so the audio stays clean.
TEST (ToolMastering, PipesMatchFileRenders)
{
    ScratchFolder dir;
    writeWav (dir / "in.wav", musicLike (48000.0, 2.0, 0.3f), 48000.0);
    // Its own temporary folder, to see that nothing is left in it.
    const auto temporary = dir / "tmp";
    temporary.createDirectory();
    const auto tool = "TMPDIR=" + temporary.getFullPathName().quoted ('\'') + " " + juce::String (PLUMPIFIER_TOOL).quoted ('\'');
    const auto path = [&] (const char* name) { return (dir / name).getFullPathName().quoted ('\''); };
    const juce::String options = " --effect 75 --curve 20 --clip";

    ASSERT_EQ (runTool (juce::StringArray::fromTokens ("render " + (dir / "in.wav").getFullPathName() + " -o " + (dir / "file.wav").getFullPathName() + options,
                                                       false))
                   .exitCode,
               0);
    auto run = runShell ("cat " + path ("in.wav") + " | " + tool + " render - -o - " + options + " > " + path ("piped.wav") + " 2> " + path ("report.txt"));
    ASSERT_EQ (run.exitCode, 0) << run.output << (dir / "report.txt").loadFileAsString();
    EXPECT_EQ (bytesOf (dir / "piped.wav"), bytesOf (dir / "file.wav"));
    EXPECT_TRUE ((dir / "report.txt").loadFileAsString().contains ("standard input -> standard output"));

    // Standard input into a file, and a file onto standard output, in 16 bits.
    run = runShell (tool + " render - -o " + path ("from-pipe.wav") + options + " < " + path ("in.wav"));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (bytesOf (dir / "from-pipe.wav"), bytesOf (dir / "file.wav"));
    ASSERT_EQ (runTool (juce::StringArray::fromTokens (
                            "render " + (dir / "in.wav").getFullPathName() + " -o " + (dir / "file16.wav").getFullPathName() + " --bits 16" + options, false))
                   .exitCode,
               0);
    run = runShell (tool + " render " + path ("in.wav") + " -o - --bits 16 -q" + options + " > " + path ("to-pipe.wav"));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (bytesOf (dir / "to-pipe.wav"), bytesOf (dir / "file16.wav"));

    // Standard output redirected onto the input is refused, the input untouched; a reader
    // that closes the pipe early is an error, with nothing left behind.
    const auto before = bytesOf (dir / "in.wav");
    run = runShell (tool + " render " + path ("in.wav") + " -o - 1<> " + path ("in.wav"));
    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_NE (run.output.find ("standard output is the input"), std::string::npos) << run.output;
    EXPECT_EQ (bytesOf (dir / "in.wav"), before);
    run = runShell (tool + " render " + path ("in.wav") + " -o - 2>" + path ("pipe.txt") + " | head -c 100 > /dev/null");
    EXPECT_TRUE ((dir / "pipe.txt").loadFileAsString().contains ("writing to standard output failed")) << (dir / "pipe.txt").loadFileAsString();

    // Nothing of the standard input's copy or the finished output is left behind.
    EXPECT_EQ (temporary.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
#endif

TEST (ToolMastering, BatchesReportEveryFile)
{
    ScratchFolder dir;
    writeWav (dir / "a.wav", musicLike (48000.0, 1.0, 0.2f), 48000.0);
    juce::FlacAudioFormat flac;
    writeAudio (dir / "damaged.flac", flac, musicLike (48000.0, 3.0, 0.2f), 48000.0, 16);
    juce::MemoryBlock bytes = bytesOf (dir / "damaged.flac");
    static_cast<char*> (bytes.getData())[bytes.getSize() / 2] ^= 0x5a;
    (dir / "damaged.flac").replaceWithData (bytes.getData(), bytes.getSize());
    const auto path = [&] (const char* name) { return (dir / name).getFullPathName(); };

    // Damage found while rendering fails that file only, and the JSON report says so in
    // its place, beside the other file's figures.
    auto run = runTool ({ "render", path ("a.wav"), path ("damaged.flac"), "-o", path ("out") + "/", "--json", "--jobs", "1" });
    EXPECT_EQ (run.exitCode, 1) << run.output;
    const auto report = jsonReport (run);
    ASSERT_EQ (report.size(), 2) << run.output;
    EXPECT_TRUE (report[0]["after"]["integratedLufs"].isDouble());
    EXPECT_EQ (report[1]["input"].toString(), path ("damaged.flac"));
    EXPECT_TRUE (report[1]["error"].toString().contains ("FLAC decoding error")) << run.output;
    EXPECT_TRUE ((dir / "out/a.wav").existsAsFile());
    EXPECT_FALSE ((dir / "out/damaged.wav").exists());

    // JSON lines: one compact object per file, for gathering reports from many runs.
    writeWav (dir / "b.wav", musicLike (48000.0, 1.0, 0.4f), 48000.0);
    run = runTool ({ "render", path ("a.wav"), path ("b.wav"), "-o", path ("lines") + "/", "--json-lines" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    juce::StringArray lines;
    lines.addLines (juce::String (run.output).trim());
    ASSERT_EQ (lines.size(), 2) << run.output;
    for (const auto& line : lines)
        EXPECT_TRUE (juce::JSON::parse (line)["after"]["integratedLufs"].isDouble()) << line;

    // -q: nothing but errors.
    run = runTool ({ "render", path ("a.wav"), "-o", path ("quiet.wav"), "-q" });
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.output, "");
    EXPECT_NE (runTool ({ "-V" }).output.find ("plumpifier 1.0.0"), std::string::npos);
}

// An album: one output level for every track, chosen from their loudness together, so
// each track keeps its level against the others; the ceiling is held by the loudest
// true peak of them all.
TEST (ToolMastering, AlbumModeKeepsTheTracksLevelsApart)
{
    ScratchFolder dir;
    // A quiet intro, a loud single and a middling closer, of different lengths.
    writeWav (dir / "1-intro.wav", musicLike (48000.0, 4.0, 0.05f), 48000.0);
    writeWav (dir / "2-single.wav", musicLike (48000.0, 7.0, 0.5f), 48000.0);
    writeWav (dir / "3-closer.wav", musicLike (48000.0, 3.0, 0.2f), 48000.0, 24);
    const auto path = [&] (const char* name) { return (dir / name).getFullPathName(); };
    const juce::StringArray tracks { path ("1-intro.wav"), path ("2-single.wav"), path ("3-closer.wav") };

    struct Row
    {
        const char* name;
        juce::StringArray options;
        double lufs;                   // where the album lands
        std::optional<double> ceiling; // dBTP
    };
    const Row rows[] = {
        { "float, clip off: one measured pass", { "--target-lufs", "-16", "--effect", "60" }, -16.0, {} },
        { "24-bit with the clip: a search", { "--target-lufs", "-14", "--effect", "80", "--curve", "30", "--clip", "--bits", "24" }, -14.0, {} },
        { "under a ceiling", { "--target-lufs", "-11.5", "--effect", "60", "--ceiling", "-1" }, -11.5, -1.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto out = dir / "album", alone = dir / "alone";
        out.deleteRecursively();
        alone.deleteRecursively();
        juce::StringArray args { "render" };
        args.addArray (tracks);
        args.addArray ({ "-o", out.getFullPathName() + "/", "--album", "--json" });
        args.addArray (row.options);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto report = jsonReport (run);
        ASSERT_EQ (report.size(), 3);

        // One level for all, and the album's figures beside each track's own.
        const auto level = report[0]["level"];
        const auto album = level["album"];
        EXPECT_EQ (static_cast<int> (album["tracks"]), 3);
        for (int t = 0; t < 3; ++t)
        {
            EXPECT_EQ (static_cast<double> (report[t]["level"]["output"]), static_cast<double> (level["output"]));
            EXPECT_TRUE (report[t]["after"]["integratedLufs"].isDouble());
        }
        if (std::isfinite (row.lufs))
        {
            EXPECT_NEAR (static_cast<double> (album["integratedLufsAfter"]), row.lufs, 0.05 + 1e-9);
        }
        if (row.ceiling)
        {
            EXPECT_LE (static_cast<double> (album["truePeakDbtpAfter"]), *row.ceiling);
            for (int t = 0; t < 3; ++t)
                EXPECT_LE (static_cast<double> (report[t]["after"]["truePeakDbtp"]), *row.ceiling);
        }

        // Each track is exactly what the plug-in makes of it at that one level: rendered
        // alone with --output at the album's level, the files are the same bytes.
        juce::StringArray aloneArgs { "render" };
        aloneArgs.addArray (tracks);
        aloneArgs.addArray ({ "-o", alone.getFullPathName() + "/", "-q", "--output", level["output"].toString() });
        for (int i = 0; i < row.options.size(); ++i)
        {
            if (row.options[i] == "--target-lufs" || row.options[i] == "--ceiling")
                ++i;
            else
                aloneArgs.add (row.options[i]);
        }
        ASSERT_EQ (runTool (aloneArgs).exitCode, 0);
        for (const char* name : { "1-intro.wav", "2-single.wav", "3-closer.wav" })
            EXPECT_EQ (bytesOf (out.getChildFile (name)), bytesOf (alone.getChildFile (name))) << name;
    }

    // Matched as a whole: the album as loud as it came, within half a step of the level.
    const auto run =
        runTool ({ "render", tracks[0], tracks[1], tracks[2], "-o", path ("matched") + "/", "--album", "--match-loudness", "--effect", "70", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto album = jsonReport (run)[0]["level"]["album"];
    EXPECT_NEAR (static_cast<double> (album["integratedLufsAfter"]), static_cast<double> (album["integratedLufsBefore"]), 0.05 + 1e-9);

    // Louder than the album's loudest peak allows: refused, with the most it can have.
    const auto held = runTool (
        { "render", tracks[0], tracks[1], tracks[2], "-o", path ("held") + "/", "--album", "--target-lufs", "-8", "--effect", "60", "--ceiling", "-1" });
    EXPECT_EQ (held.exitCode, 1);
    EXPECT_NE (held.output.find ("the album of 3 files: cannot reach -8.0 LUFS without a true peak above -1.0 dBTP; the most under it is"), std::string::npos)
        << held.output;
    EXPECT_FALSE ((dir / "held").exists()) << "nothing written before the level is known";

    const auto usage = runTool ({ "render", tracks[0], tracks[1], "-o", path ("x") + "/", "--album" });
    EXPECT_EQ (usage.exitCode, 2);
    EXPECT_NE (usage.output.find ("--album goes with --target-lufs or --match-loudness"), std::string::npos) << usage.output;

#if ! JUCE_WINDOWS
    // The album loudness as ffmpeg measures the tracks played one after another. They are
    // long here, so the few gating blocks that span two tracks in the concatenation (and
    // in no track of the album) weigh little.
    writeWav (dir / "long-1.wav", musicLike (48000.0, 30.0, 0.05f), 48000.0);
    writeWav (dir / "long-2.wav", musicLike (48000.0, 40.0, 0.5f), 48000.0);
    writeWav (dir / "long-3.wav", musicLike (48000.0, 25.0, 0.2f), 48000.0);
    ASSERT_EQ (runTool ({ "render", path ("long-1.wav"), path ("long-2.wav"), path ("long-3.wav"), "-o", path ("long") + "/", "--album", "--target-lufs", "-16",
                          "--effect", "60", "-q" })
                   .exitCode,
               0);
    const auto listFile = dir / "list.txt";
    juce::String list;
    for (const char* name : { "long-1.wav", "long-2.wav", "long-3.wav" })
        list << "file '" << (dir / "long").getChildFile (name).getFullPathName() << "'\n";
    listFile.replaceWithText (list);
    // Its meter's running integrated loudness, to the thousandth, after the last frame.
    const auto measured = runShell ("ffmpeg -nostdin -nostats -f concat -safe 0 -i '" + listFile.getFullPathName()
                                    + "' -af 'ebur128=metadata=1,ametadata=print:key=lavfi.r128.I:file=-' -f null - 2>/dev/null");
    const auto integrated = juce::String (measured.output).fromLastOccurrenceOf ("lavfi.r128.I=", false, false);
    ASSERT_TRUE (integrated.isNotEmpty()) << measured.output;
    EXPECT_NEAR (integrated.trim().getDoubleValue(), -16.0, 0.1) << measured.output;
#endif
}

// The README's recipe for spreading renders over several hosts, run with the local
// login as the only host.
#if ! JUCE_WINDOWS
// Aiming at a loudness reads the input again rather than holding it: the tool's peak
// memory is the same for 10 and 20 minutes of stereo and under 150 MB, from a file and
// from a pipe.
TEST (ToolMastering, LoudnessTargetsHoldNoWholeFile)
{
    if (toolIsInstrumented)
        GTEST_SKIP() << "an instrumented tool's memory says nothing about the tool's";
    ScratchFolder dir;
    // The peak resident memory of the tool alone, as its parent sees it.
    const auto peakKilobytes = [&] (const juce::String& command) {
        const auto run = runShell ("cd '" + dir.folder.getFullPathName()
                                   + "' && python3 -c 'import resource, subprocess, sys; "
                                     "code = subprocess.call(sys.argv[1], shell=True); "
                                     "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if code == 0 else -1)' \""
                                   + command + "\"");
        return juce::String (run.output).trim().getLargeIntValue();
    };
    const auto tool = juce::String (PLUMPIFIER_TOOL).quoted ('\'');
    std::map<int, juce::int64> peaks;
    for (int minutes : { 10, 20 })
    {
        const auto name = juce::String (minutes) + ".wav";
        ASSERT_EQ (runShell ("sox -n -r 48000 -c 2 -b 16 '" + (dir / name.toRawUTF8()).getFullPathName() + "' synth " + juce::String (minutes * 60)
                             + " pinknoise vol 0.2")
                       .exitCode,
                   0);
        peaks[minutes] = peakKilobytes (tool + " render " + name + " -o out.wav --force -q --target-lufs -16");
        SCOPED_TRACE (minutes);
        EXPECT_GT (peaks[minutes], 0);
        EXPECT_LT (peaks[minutes], 150 * 1024);
    }
    const auto piped = peakKilobytes ("cat 10.wav | " + tool + " render - -o piped.wav --force -q --match-loudness");
    EXPECT_GT (piped, 0);
    EXPECT_LT (piped, 150 * 1024) << "a pipe is spooled to a file, not to memory";
    EXPECT_LT (peaks[20] - peaks[10], 8 * 1024) << "no growth with the length: " << peaks[10] << " and " << peaks[20] << " KiB";
}

TEST (ToolMastering, ParallelRecipeOnTheLocalLogin)
{
    if (runShell ("command -v parallel").exitCode != 0)
        GTEST_SKIP() << "GNU parallel is not installed";
    ScratchFolder dir;
    for (const char* name : { "one.wav", "two.wav", "three.wav" })
        writeWav (dir / name, musicLike (48000.0, 1.0, 0.3f), 48000.0);

    const auto toolFolder = juce::File (PLUMPIFIER_TOOL).getParentDirectory().getFullPathName();
    const auto run = runShell ("cd '" + dir.folder.getFullPathName() + "' && PATH='" + toolFolder
                               + "':$PATH "
                                 "parallel --will-cite -S : --trc {.}.loud.wav plumpifier render {} -o {.}.loud.wav --effect 70 --json-lines "
                                 "::: one.wav two.wav three.wav > reports.jsonl 2> log.txt");
    ASSERT_EQ (run.exitCode, 0) << (dir / "log.txt").loadFileAsString();
    juce::StringArray lines;
    lines.addLines ((dir / "reports.jsonl").loadFileAsString().trim());
    ASSERT_EQ (lines.size(), 3);
    for (const auto& line : lines)
    {
        const auto report = juce::JSON::parse (line);
        EXPECT_EQ (static_cast<double> (report["settings"]["effect"]), 70.0);
        EXPECT_TRUE (juce::File (report["output"].toString()).existsAsFile()) << line;
    }
}
#endif
