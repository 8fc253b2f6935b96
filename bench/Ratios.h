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
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            if (run.aggregate_name != "median" && run.run_type != Run::RT_Iteration)
                continue;
            const auto it = run.counters.find ("ns_per_frame");
            if (it != run.counters.end())
                nsPerFrame[run.run_name.function_name] = it->second.value;
        }
    }

    void printSummary() const
    {
        std::printf ("\nstereo 48 kHz, input +6 dB, effect 80 %%, curve 25, clip on, output -3 dB; ns per frame (medians)\n");
        std::printf ("  input  ramps    block    shipped   (avx2)   literal    floor   literal/shipped   shipped/floor\n");
        for (const char* input : { "music", "noise" })
            for (const char* state : { "at_rest", "ramping" })
                for (const int block : { 32, 64, 128, 512, 2048 })
                {
                    const auto key = [&] (const char* path) { return std::string (path) + "/" + input + "/" + state + "/" + std::to_string (block); };
                    const auto find = [&] (const std::string& name) {
                        auto it = nsPerFrame.find (name);
                        return it == nsPerFrame.end() ? 0.0 : it->second;
                    };
                    const double shipped = find (key ("Shipped")), avx2 = find (key ("Shipped_avx2")), literal = find (key ("Literal")),
                                 floor = find (key ("GainFloor"));
                    if (shipped <= 0.0 || literal <= 0.0)
                        continue;
                    std::printf ("  %-6s %-8s %5d    %7.2f  %7.2f   %7.2f  %7.2f   %14.2fx  %13.2fx\n", input, state, block, shipped, avx2, literal, floor,
                                 literal / shipped, floor > 0.0 ? shipped / floor : 0.0);
                }
        // The C library's call around the same processor, where it was built.
        for (const int block : { 64, 512 })
        {
            const auto at = [&] (const char* path) {
                auto it = nsPerFrame.find (std::string (path) + "/music/at_rest/" + std::to_string (block));
                return it == nsPerFrame.end() ? 0.0 : it->second;
            };
            if (at ("CLibrary") > 0.0 && at ("Shipped") > 0.0)
                std::printf ("  C library, music at rest, %4d: %7.2f ns per frame, %5.2fx the processor's own block\n", block, at ("CLibrary"),
                             at ("CLibrary") / at ("Shipped"));
            if (at ("Lv2") > 0.0 && at ("Shipped") > 0.0)
                std::printf ("  LV2 through lilv, music at rest, %4d: %7.2f ns per frame, %5.2fx the processor's own block\n", block, at ("Lv2"),
                             at ("Lv2") / at ("Shipped"));
        }
    }

private:
    std::map<std::string, double> nsPerFrame;
};
