// Benchmarks that print figures: the signal path against the literal per-sample loop
// and a plain gain multiply, the editor's open time, and the tool's realtime factor.
// Nothing here passes or fails on a time.

#include "Ratios.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioCollector collector;
    benchmark::RunSpecifiedBenchmarks (&collector);
    collector.printSummary();
    collector.printTargets();
    benchmark::Shutdown();
    return 0;
}
