#include "render/Render.h"

#include "src/JuceCompat.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 60.0;

// A minute of stereo 48 kHz noise in a 24-bit WAV, made once per run.
const juce::File& sourceFile()
{
    static const juce::File file = [] {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumpifier-bench-source.wav");
        f.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (f);
        auto writer = plumpifier::compat::createWriter (wav, stream, rate, 2, 24);
        juce::AudioBuffer<float> block (2, 4800);
        juce::Random random (3);
        for (int n = 0; n < static_cast<int> (seconds * rate) / 4800; ++n)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 4800; ++i)
                    block.setSample (ch, i, (random.nextFloat() - 0.5f) * 0.8f);
            writer->writeFromAudioSampleBuffer (block, 0, 4800);
        }
        return f;
    }();
    return file;
}

juce::File target (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
}

void reportRealtimeFactor (benchmark::State& state)
{
    state.counters["realtime_factor"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

// The tool's whole render on one core: read, process, measure loudness before and after, write 32-bit float.
void ToolRender (benchmark::State& state)
{
    plumpifier::cli::RenderSettings settings;
    settings.force = true;
    settings.parameters.effect = 70.0f;
    settings.parameters.curve = 20.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize (
            plumpifier::cli::renderFile ({ sourceFile(), target ("plumpifier-bench-render.wav"), sourceFile().getFullPathName().toStdString() }, settings)
                .frames);
    reportRealtimeFactor (state);
}

// The same file read and written with the same classes and block size, nothing else.
void PlainReadWrite (benchmark::State& state)
{
    for (auto _ : state)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (sourceFile()));
        const auto out = target ("plumpifier-bench-copy.wav");
        out.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (out);
        auto writer = plumpifier::compat::createWriter (wav, stream, rate, 2, 32);
        juce::AudioBuffer<float> buffer (2, 512);
        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += 512)
        {
            const int n = static_cast<int> (std::min<juce::int64> (512, reader->lengthInSamples - pos));
            reader->read (&buffer, 0, n, pos, true, true);
            writer->writeFromAudioSampleBuffer (buffer, 0, n);
        }
    }
    reportRealtimeFactor (state);
}

BENCHMARK (ToolRender)->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true)->UseRealTime();
BENCHMARK (PlainReadWrite)->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true)->UseRealTime();
} // namespace
