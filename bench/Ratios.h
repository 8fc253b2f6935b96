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
        std::printf ("\nstereo, ns per frame (median)   shipped    sse2  literal   floor   literal/shipped   literal/sse2   shipped/floor\n");
        for (const char* state : { "at_rest", "ramping" })
            for (const int block : { 32, 64, 128, 512, 2048 })
            {
                const auto key = [&] (const char* path) { return std::string (path) + "/" + state + "/" + std::to_string (block); };
                const auto find = [&] (const std::string& name) { auto it = nsPerFrame.find (name); return it == nsPerFrame.end() ? 0.0 : it->second; };
                const double shipped = find (key ("Shipped")), sse2 = find (key ("ShippedSse2")), literal = find (key ("Literal")),
                             floor = find (key ("GainFloor"));
                if (shipped <= 0.0 || literal <= 0.0)
                    continue;
                std::printf ("  %-8s block %-5d       %7.2f %7.2f  %7.2f %7.2f   %14.2fx %13.2fx %14.2fx\n", state, block, shipped, sse2, literal, floor,
                             literal / shipped, sse2 > 0.0 ? literal / sse2 : 0.0, floor > 0.0 ? shipped / floor : 0.0);
            }
    }

private:
    std::map<std::string, double> nsPerFrame;
};
