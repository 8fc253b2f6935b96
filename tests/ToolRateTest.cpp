// --rate and the rates an output format holds: libsoxr's conversion of the rendered
// result, its passband, what it folds back or images, its alignment and length; a
// loudness target that holds on a converted, dithered file; Opus and MP3 from rates
// they do not hold.

#include "ToolHelpers.h"

#include <ebur128.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace test;

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;

// The amplitude of frequency f in a signal, in dB: one Hann-windowed DFT bin, exactly
// at f (the window's side lobes put tones a few hundred hertz apart far below -150 dB).
double levelDb (const float* x, int n, double rate, double f)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * i / (n - 1));
        re += w * x[i] * std::cos (2.0 * pi * f * i / rate);
        im -= w * x[i] * std::sin (2.0 * pi * f * i / rate);
        windowSum += w;
    }
    return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / windowSum + 1e-30);
}

// Where a tone at f lands at a rate: folded into 0 to rate/2.
double folded (double f, double rate)
{
    const double a = std::fmod (f, rate);
    return a > rate / 2.0 ? rate - a : a;
}

double loudnessOf (const juce::AudioBuffer<float>& audio, double rate)
{
    auto* meter = ebur128_init (static_cast<unsigned> (audio.getNumChannels()), static_cast<unsigned long> (rate), EBUR128_MODE_I);
    std::vector<float> interleaved (static_cast<size_t> (audio.getNumSamples() * audio.getNumChannels()));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            interleaved[static_cast<size_t> (i * audio.getNumChannels() + ch)] = audio.getSample (ch, i);
    ebur128_add_frames_float (meter, interleaved.data(), static_cast<size_t> (audio.getNumSamples()));
    double lufs = 0.0;
    ebur128_loudness_global (meter, &lufs);
    ebur128_destroy (&meter);
    return lufs;
}
} // namespace

// Each rate pair through the effect at rest on its dry path (--effect 0: the input as it
// is), so what changes is the conversion's alone. Left: three tones in the passband
// (1 kHz, 7 kHz and the top of the passband: 20 kHz where the lower rate is 44.1 kHz)
// and one that must fold back or image; right: an impulse a quarter second in.
TEST (ToolRate, ConversionIsFlatCleanAlignedAndExact)
{
    ScratchFolder dir;
    struct Pair
    {
        double from, to;
    };
    const Pair pairs[] = { { 96000, 44100 }, { 88200, 48000 }, { 44100, 48000 }, { 48000, 44100 }, { 192000, 48000 }, { 22050, 48000 } };
    for (const auto& pair : pairs)
    {
        SCOPED_TRACE (juce::String (pair.from, 0) + " Hz -> " + juce::String (pair.to, 0) + " Hz");
        const double lower = std::min (pair.from, pair.to);
        const double top = lower >= 44100.0 ? 20000.0 : 0.45 * lower;
        const double passband[] = { 1000.0, 7000.0 * lower / 48000.0, top };
        // Down: a tone between the two Nyquist frequencies, which the output cannot hold.
        // Up: a tone whose image (mirrored at the input's Nyquist frequency) lands in the output.
        const double outside = pair.to < pair.from ? 0.5 * (pair.to / 2.0 + pair.from / 2.0) : 0.4 * pair.from;
        const double outsideLandsAt = pair.to < pair.from ? folded (outside, pair.to) : folded (pair.from - outside, pair.to);
        const int inputFrames = static_cast<int> (1.3 * pair.from) + 7;
        const int impulseAt = static_cast<int> (pair.from / 4.0);

        juce::AudioBuffer<float> audio (2, inputFrames);
        audio.clear();
        for (int i = 0; i < inputFrames; ++i)
        {
            double x = 0.0;
            for (const double f : passband)
                x += 0.2 * std::sin (2.0 * pi * f * i / pair.from);
            x += 0.2 * std::sin (2.0 * pi * outside * i / pair.from);
            audio.setSample (0, i, static_cast<float> (x));
        }
        audio.setSample (1, impulseAt, 0.5f);
        const auto in = dir / "in.wav", out = dir / "out.wav";
        writeWav (in, audio, pair.from);
        const auto run = runTool (
            { "render", in.getFullPathName(), "-o", out.getFullPathName(), "--force", "--effect", "0", "--rate", juce::String (pair.to, 0), "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto report = jsonReport (run)[0];
        EXPECT_EQ (static_cast<double> (report["sampleRate"]), pair.from);
        EXPECT_EQ (static_cast<double> (report["outputSampleRate"]), pair.to);

        double rate = 0.0;
        const auto result = readAudio (out, &rate);
        EXPECT_EQ (rate, pair.to);
        EXPECT_EQ (result.getNumSamples(), std::llround (inputFrames * pair.to / pair.from)) << "the length the ratio gives";

        // A second from the middle, away from the ends' transients.
        const int inStart = inputFrames / 8, outStart = static_cast<int> (std::llround (inStart * pair.to / pair.from));
        const int inN = static_cast<int> (pair.from), outN = static_cast<int> (pair.to);
        const float* x = audio.getReadPointer (0, inStart);
        const float* y = result.getReadPointer (0, outStart);
        double worst = 0.0;
        for (const double f : passband)
        {
            const double change = levelDb (y, outN, pair.to, f) - levelDb (x, inN, pair.from, f);
            EXPECT_LT (std::abs (change), 0.01) << f << " Hz changes by " << change << " dB";
            worst = std::max (worst, std::abs (change));
        }
        const double leaked = levelDb (y, outN, pair.to, outsideLandsAt) - levelDb (x, inN, pair.from, outside);
        EXPECT_LT (leaked, -100.0) << outside << " Hz reaches " << outsideLandsAt << " Hz at " << leaked << " dB";
        std::printf ("[ rate     ] %6.0f -> %6.0f Hz: passband to %5.0f Hz within %.4f dB, %5.0f Hz lands at %5.0f Hz %6.1f dB down\n", pair.from, pair.to, top,
                     worst, outside, outsideLandsAt, -leaked);

        // The impulse peaks where its time is at the new rate: no delay.
        const float* right = result.getReadPointer (1);
        const auto peak = std::max_element (right, right + result.getNumSamples(), [] (float a, float b) { return std::abs (a) < std::abs (b); }) - right;
        EXPECT_EQ (peak, std::llround (impulseAt * pair.to / pair.from));
    }
}

// A loudness target holds on the file as written: rendered at 96 kHz, converted to
// 44.1 kHz and dithered to 16 bits, and measured here by libebur128 on that file.
TEST (ToolRate, ALoudnessTargetHoldsOnTheConvertedFile)
{
    ScratchFolder dir;
    const auto in = dir / "in.wav", out = dir / "cd.wav";
    auto audio = noise (2, 96000 * 4, 11);
    audio.applyGain (0.2f);
    writeWav (in, audio, 96000.0);
    const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--rate", "44100", "--bits", "16", "--effect", "80", "--curve",
                                "25", "--target-lufs", "-16", "--ceiling", "-1", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    double rate = 0.0;
    const auto written = readAudio (out, &rate);
    ASSERT_EQ (rate, 44100.0);
    const double lufs = loudnessOf (written, rate);
    const auto report = jsonReport (run)[0];
    EXPECT_NEAR (lufs, -16.0, 0.051);
    EXPECT_NEAR (static_cast<double> (report["after"]["integratedLufs"]), lufs, 0.01) << "the report gives the file's figures";
    EXPECT_LE (static_cast<double> (report["after"]["truePeakDbtp"]), -1.0);
}

// A format that cannot hold the input's rate gets the nearest one it holds, said in the
// report; an Opus stream records the rate it was made from.
TEST (ToolRate, FormatsTakeTheNearestRateTheyHold)
{
    ScratchFolder dir;
    struct Row
    {
        double from;
        const char* file;
        double expected;
    };
    const Row rows[] = { { 44100, "o.opus", 48000 }, { 22050, "o.opus", 48000 }, { 16000, "o.opus", 48000 },
                         { 96000, "o.mp3", 48000 },  { 88200, "o.mp3", 48000 },  { 44100, "o.mp3", 44100 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.from, 0) + " Hz to " + row.file);
        const auto in = dir / "in.wav", out = dir / row.file;
        writeWav (in, sine (2, row.from, 1.0, -6.0), row.from);
        const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--force", "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto report = jsonReport (run)[0];
        EXPECT_EQ (static_cast<double> (report["outputSampleRate"]), row.expected);
        EXPECT_EQ (report.hasProperty ("rateConversion"), row.expected != row.from);
        const auto measured = jsonReport (runTool ({ "measure", out.getFullPathName(), "--json" }))[0];
        EXPECT_EQ (static_cast<double> (measured["sampleRate"]), row.expected);
        if (juce::String (row.file).endsWith (".opus"))
        {
            // OpusHead: "OpusHead", version, channels, pre-skip, then the input's rate.
            juce::MemoryBlock bytes;
            out.loadFileAsData (bytes);
            const auto* data = static_cast<const unsigned char*> (bytes.getData());
            const auto at = std::search (data, data + bytes.getSize(), "OpusHead", "OpusHead" + 8) - data;
            ASSERT_LT (static_cast<size_t> (at) + 16, bytes.getSize());
            const auto original = static_cast<double> (juce::ByteOrder::littleEndianInt (data + at + 12));
            EXPECT_EQ (original, row.from);
        }
    }
    for (const char* bad : { "0", "999", "768001", "44.1k", "" })
    {
        const auto run = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "x.wav").getFullPathName(), "--rate", bad });
        EXPECT_EQ (run.exitCode, 2) << bad << ": " << run.output;
    }
}
