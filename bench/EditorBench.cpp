#include "src/PluginProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
// Opening the window: construct the editor (which lays itself out) and paint it once.
void EditorOpen (benchmark::State& state)
{
    PlumpifierAudioProcessor processor;
    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    state.counters["ms_per_open"] = benchmark::Counter (1.0e-3, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (EditorOpen)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
