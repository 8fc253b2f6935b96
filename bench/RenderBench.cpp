#include "render/Render.h"

#include "src/JuceCompat.h"
#include "src/JuceCompatFormats.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double seconds = 60.0;

// Minutes of stereo 48 kHz pink-ish noise in a 16-bit WAV, made once per run.
juce::File minutesOfSource (int minutes)
{
    const auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumpifier-bench-" + juce::String (minutes) + "min.wav");
    if (f.getSize() == 44 + static_cast<juce::int64> (minutes) * 60 * 48000 * 4)
        return f;
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (f);
    auto writer = plumpifier::compat::createWriter (wav, stream, rate, 2, 16);
    juce::AudioBuffer<float> block (2, 4800);
    juce::Random random (5);
    float low[2] = {};
    for (int n = 0; n < minutes * 600; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 4800; ++i)
            {
                low[ch] = 0.97f * low[ch] + 0.03f * (random.nextFloat() - 0.5f);
                block.setSample (ch, i, low[ch] * 4.0f + (random.nextFloat() - 0.5f) * 0.1f);
            }
        writer->writeFromAudioSampleBuffer (block, 0, 4800);
    }
    return f;
}

// The peak resident memory (VmHWM, KiB) of a process, once it runs the program it was
// started for; 0 before that, or when it has gone.
long long peakOfProgram (pid_t pid, const std::string& program)
{
    char exe[4096];
    const auto link = "/proc/" + std::to_string (pid) + "/exe";
    const auto length = ::readlink (link.c_str(), exe, sizeof (exe) - 1);
    if (length <= 0 || std::string (exe, static_cast<size_t> (length)) != program)
        return 0;
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atoll (line.c_str() + 6);
    return 0;
}

// Runs a program to its end; its peak resident memory in KiB, or -1 if it failed. Read
// from the process itself while it runs: what wait4 reports of a child also counts the
// memory of the process that forked it, before the exec, which here is the benchmark.
long long runForPeakMemory (const juce::StringArray& command)
{
    std::vector<std::string> args;
    for (const auto& part : command)
        args.push_back (part.toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    char resolved[4096];
    const std::string program = ::realpath (argv[0], resolved) != nullptr ? resolved : args.front();
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }
    if (child < 0)
        return -1;
    long long peak = 0;
    int status = 0;
    for (;;)
    {
        peak = std::max (peak, peakOfProgram (child, program));
        const pid_t done = ::waitpid (child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0)
            return -1;
        ::usleep (2000);
    }
    if (! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1;
    return peak;
}

// The minute the in-process rows render.
const juce::File& sourceFile()
{
    static const juce::File file = minutesOfSource (1);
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
    settings.parameters.values[plumpifier::engine::effectIndex] = 70.0f;
    settings.parameters.values[plumpifier::engine::curveIndex] = 20.0f;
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

// The tool's whole render against what people already run to measure a file: ffmpeg's
// ebur128 filter with true peak, measuring the same file once. The two run one after the
// other in every iteration, so load elsewhere falls on both.
void ToolRenderAgainstFfmpeg (benchmark::State& state)
{
    if (juce::File ("/usr/bin/ffmpeg").existsAsFile() == false)
    {
        state.SkipWithError ("ffmpeg is not installed");
        return;
    }
    const auto input = minutesOfSource (10);
    double toolSeconds = 0.0, ffmpegSeconds = 0.0;
    for (auto _ : state)
    {
        const auto a = std::chrono::steady_clock::now();
        const auto rendered = runForPeakMemory (juce::StringArray { PLUMPIFIER_TOOL, "render", input.getFullPathName(), "-o",
                                                                    target ("plumpifier-bench-vs.wav").getFullPathName(), "--force", "-q" });
        const auto b = std::chrono::steady_clock::now();
        const auto measured = runForPeakMemory (
            juce::StringArray { "/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", input.getFullPathName(), "-af", "ebur128=peak=true", "-f", "null", "-" });
        const auto c = std::chrono::steady_clock::now();
        if (rendered < 0 || measured < 0)
        {
            state.SkipWithError ("a run failed");
            return;
        }
        toolSeconds += std::chrono::duration<double> (b - a).count();
        ffmpegSeconds += std::chrono::duration<double> (c - b).count();
    }
    const auto runs = static_cast<double> (state.iterations());
    state.counters["tool_s"] = toolSeconds / runs;
    state.counters["ffmpeg_ebur128_s"] = ffmpegSeconds / runs;
    state.counters["ffmpeg_over_tool"] = ffmpegSeconds / toolSeconds;
}

// The peak memory of the tool aiming at a loudness (two passes over the file) on 10 and
// 20 minutes of stereo: the same, whatever the length.
void ToolTargetPeakMemory (benchmark::State& state)
{
    const auto minutes = static_cast<int> (state.range (0));
    const auto input = minutesOfSource (minutes);
    long long peak = 0;
    for (auto _ : state)
        peak = runForPeakMemory (juce::StringArray { PLUMPIFIER_TOOL, "render", input.getFullPathName(), "-o",
                                                     target ("plumpifier-bench-target.wav").getFullPathName(), "--force", "-q", "--target-lufs", "-16" });
    state.counters["peak_MB"] = static_cast<double> (peak) / 1024.0;
    state.counters["minutes"] = minutes;
}

BENCHMARK (ToolRenderAgainstFfmpeg)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
BENCHMARK (ToolTargetPeakMemory)->Arg (10)->Arg (20)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
BENCHMARK (ToolRender)->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true)->UseRealTime();
BENCHMARK (PlainReadWrite)->Unit (benchmark::kMillisecond)->Repetitions (3)->ReportAggregatesOnly (true)->UseRealTime();
} // namespace
