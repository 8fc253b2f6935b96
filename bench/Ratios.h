/*
 * Keeps figures from the benchmark runs as the framework reports them, then prints them as ratios
 * once the runs are over. ReportRuns fills two maps keyed by benchmark name, and the print methods
 * only read them, so they belong after RunSpecifiedBenchmarks has returned. The keys are rebuilt
 * from text, so a renamed benchmark or counter drops out of the tables without an error. Goals are
 * printed beside the values and never compared with them.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

// Console output as usual, plus a summary of the signal-path medians: ns per stereo
// frame for each path and the ratios between them, all from this one run.
class RatioCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        // The base class still prints the usual console table; without this call only the
        // summaries would appear.
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            // Repeated rows contribute their median, while mean and deviation are skipped. Rows
            // run once, such as the whole-tool ones, have no median and arrive as plain
            // iterations, so those pass too.
            if (run.aggregate_name != "median" && run.run_type != Run::RT_Iteration)
                continue;
            // Rows registered under a full name keep all of it in function_name, for example
            // Shipped/music/at_rest/512. The counter is already inverted to time per frame: 1024
            // ns for a 512-frame block is stored as 2.0.
            const auto it = run.counters.find ("ns_per_frame");
            if (it != run.counters.end())
                nsPerFrame[run.run_name.function_name] = it->second.value;
            // The whole-tool rows' own figures, by row and counter.
            for (const char* name : { "ffmpeg_over_tool", "peak_MB" })
                if (const auto found = run.counters.find (name); found != run.counters.end())
                    figures[run.run_name.function_name + "/" + run.run_name.args + ":" + name] = found->second.value;
        }
    }

    void printSummary() const
    {
        // The settings in this heading are plain text, so they must be edited together with the
        // constants in BenchSignal.h.
        std::printf ("\nstereo 48 kHz, input +6 dB, effect 80 %%, curve 25, clip on, output -3 dB; ns per frame (medians)\n");
        std::printf ("  input  ramps    block    shipped   (avx2)   literal    floor   literal/shipped   shipped/floor\n");
        for (const char* input : { "music", "noise" })
            for (const char* state : { "at_rest", "ramping" })
                for (const int block : { 32, 64, 128, 512, 2048 })
                {
                    const auto key = [&] (const char* path) { return std::string (path) + "/" + input + "/" + state + "/" + std::to_string (block); };
                    // A row that did not run, for instance because of a filter, reads as 0.0,
                    // which the code below treats as absent.
                    const auto find = [&] (const std::string& name) {
                        auto it = nsPerFrame.find (name);
                        return it == nsPerFrame.end() ? 0.0 : it->second;
                    };
                    const double shipped = find (key ("Shipped")), avx2 = find (key ("Shipped_avx2")), literal = find (key ("Literal")),
                                 floor = find (key ("GainFloor"));
                    // Shipped is a divisor and literal the main comparison, so a line needs both.
                    // The other columns may be missing and then show 0.00, as avx2 does where that
                    // kernel is already the best one and gets no row of its own.
                    if (shipped <= 0.0 || literal <= 0.0)
                        continue;
                    std::printf ("  %-6s %-8s %5d    %7.2f  %7.2f   %7.2f  %7.2f   %14.2fx  %13.2fx\n", input, state, block, shipped, avx2, literal, floor,
                                 literal / shipped, floor > 0.0 ? shipped / floor : 0.0);
                }
        // The C library's call around the same engine, where it was built.
        for (const int block : { 32, 64, 512 })
        {
            const auto at = [&] (const char* path) {
                auto it = nsPerFrame.find (std::string (path) + "/music/at_rest/" + std::to_string (block));
                return it == nsPerFrame.end() ? 0.0 : it->second;
            };
            // Both sides must have run, which also keeps the division away from zero.
            if (at ("CLibrary") > 0.0 && at ("Engine") > 0.0)
                std::printf ("  C library, music at rest, %4d: %7.2f ns per frame, %5.2fx the engine's own block\n", block, at ("CLibrary"),
                             at ("CLibrary") / at ("Engine"));
            if (at ("Lv2") > 0.0 && at ("Shipped") > 0.0)
                std::printf ("  LV2 through lilv, music at rest, %4d: %7.2f ns per frame, %5.2fx the processor's own block\n", block, at ("Lv2"),
                             at ("Lv2") / at ("Shipped"));
        }
    }

    // The speed targets, each a ratio from this one run, beside its goal.
    void printTargets() const
    {
        const auto at = [&] (const std::string& name) {
            const auto it = nsPerFrame.find (name);
            return it == nsPerFrame.end() ? 0.0 : it->second;
        };
        // Takes the first key, in sorted order, that starts with the given name. The colon after
        // the argument keeps 10 from matching 100.
        const auto figure = [&] (const std::string& name) {
            for (const auto& [key, value] : figures)
                if (key.rfind (name, 0) == 0)
                    return value;
            return 0.0;
        };
        // Drops values that are not positive: 0.0 for an absent row, and the slightly negative
        // peak_MB that a failed tool run leaves (-1 KiB / 1024).
        const auto row = [] (const char* what, double value, const char* unit, const char* goal) {
            if (value > 0.0)
                std::printf ("  %-58s %7.2f%-2s %s\n", what, value, unit, goal);
        };
        // Gives 0.0 when either side is absent, so row then prints nothing. With 40 ns over 2 ns
        // it gives 20, which just meets the first goal.
        const auto over = [] (double a, double b) { return a > 0.0 && b > 0.0 ? a / b : 0.0; };
        std::printf ("\nthe targets, from this run (music; stereo 48 kHz)\n");
        row ("at rest, 512-sample blocks: the literal loop's time over ours", over (at ("Literal/music/at_rest/512"), at ("Shipped/music/at_rest/512")), "x",
             "goal >= 20x");
        row ("ramping, 512", over (at ("Literal/music/ramping/512"), at ("Shipped/music/ramping/512")), "x", "goal >= 15x");
        row ("at rest, 32", over (at ("Literal/music/at_rest/32"), at ("Shipped/music/at_rest/32")), "x", "goal >= 10x");
        row ("ramping, 32", over (at ("Literal/music/ramping/32"), at ("Shipped/music/ramping/32")), "x", "goal >= 5x");
        // Here the shipped path is the numerator, so lower is better, unlike the four rows above.
        row ("at rest, 2048: ours over a plain gain loop", over (at ("Shipped/music/at_rest/2048"), at ("GainFloor/music/at_rest/2048")), "x", "goal <= 1.3x");
        // This benchmark takes no arguments, hence the empty part between slash and colon in its
        // key.
        row ("the tool's whole render against ffmpeg's ebur128 measuring", figure ("ToolRenderAgainstFfmpeg/:ffmpeg_over_tool"), "x", "goal >= 2x");
        row ("a loudness-target render's peak memory, 10 minutes", figure ("ToolTargetPeakMemory/10:peak_MB"), "MB", "goal <= 32 MB");
        row ("a loudness-target render's peak memory, 20 minutes", figure ("ToolTargetPeakMemory/20:peak_MB"), "MB", "goal <= 32 MB, flat");
        for (const int block : { 512, 64, 32 })
        {
            const auto suffix = "/music/at_rest/" + std::to_string (block);
            const auto lv2 = "the LV2 through lilv over the processor's own block, " + std::to_string (block);
            const auto c = "the C library over the engine's own block, " + std::to_string (block);
            // The LV2 rows are registered for 64 and 512 only.
            if (block != 32)
                row (lv2.c_str(), over (at ("Lv2" + suffix), at ("Shipped" + suffix)), "x", "goal <= 1.2x");
            row (c.c_str(), over (at ("CLibrary" + suffix), at ("Engine" + suffix)), "x", "goal <= 1.05x");
        }
    }

    // The plug-in host's program: the VST3 through the framework's hosting over the C
    // library's call around the same processor.
    void printHostTargets() const
    {
        std::printf ("\nthe VST3 through the framework's hosting (music at rest; stereo 48 kHz; ns per frame, medians)\n");
        for (const int block : { 512, 64 })
        {
            const auto at = [&] (const char* path) {
                const auto it = nsPerFrame.find (std::string (path) + "/music/at_rest/" + std::to_string (block));
                return it == nsPerFrame.end() ? 0.0 : it->second;
            };
            // A VST3 that failed to load never sets its counter, so its line is left out.
            if (at ("Vst3") > 0.0 && at ("CLibrary") > 0.0)
                std::printf ("  %4d: VST3 %7.2f, C library %7.2f: the VST3 over the C library's call %5.2fx  goal <= 1.2x\n", block, at ("Vst3"),
                             at ("CLibrary"), at ("Vst3") / at ("CLibrary"));
        }
    }

private:
    // Keyed as function/args:counter, for example ToolTargetPeakMemory/10:peak_MB.
    std::map<std::string, double> figures;
    // Nanoseconds per stereo frame by full row name; a name reported again overwrites the earlier
    // value.
    std::map<std::string, double> nsPerFrame;
};
