// The tool's --oversample: what the curve and the clip add above the file's Nyquist
// frequency must not fold back into it, the output must line up with the input and keep
// its length, and the result must be what a plain textbook resampler of the tests' own
// (zeros stuffed in, a long windowed sinc, in double precision) gives around the same
// processor.

#include "ToolHelpers.h"

#include <cmath>

using namespace test;

namespace
{
juce::AudioBuffer<float> renderWithTool (const ScratchFolder& dir, const juce::AudioBuffer<float>& in, const juce::StringArray& options)
{
    writeWav (dir / "in.wav", in, 48000.0);
    juce::StringArray args { "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--force", "-q" };
    args.addArray (options);
    const auto run = runTool (args);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return readAudio (dir / "out.wav");
}

// Power of everything but a tone at `frequency`, relative to the tone, in dB: the tone is
// fitted by least squares over whole periods in the middle of the signal and taken out.
double residualDb (const juce::AudioBuffer<float>& audio, double frequency, double rate)
{
    const int start = audio.getNumSamples() / 4, n = 16 * (audio.getNumSamples() / 32);
    double c = 0.0, s = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * frequency * (start + i) / rate;
        c += audio.getSample (0, start + i) * std::cos (phase);
        s += audio.getSample (0, start + i) * std::sin (phase);
    }
    c *= 2.0 / n;
    s *= 2.0 / n;
    double residual = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double phase = 2.0 * juce::MathConstants<double>::pi * frequency * (start + i) / rate;
        const double e = audio.getSample (0, start + i) - (c * std::cos (phase) + s * std::sin (phase));
        residual += e * e;
    }
    return 10.0 * std::log10 ((residual / n) / ((c * c + s * s) / 2.0));
}

// The power of the difference relative to the reference, in dB, away from both ends.
double differenceDb (const juce::AudioBuffer<float>& ours, const juce::AudioBuffer<float>& reference, int margin)
{
    double error = 0.0, signal = 0.0;
    for (int i = margin; i < reference.getNumSamples() - margin; ++i)
    {
        const double d = ours.getSample (0, i) - reference.getSample (0, i);
        error += d * d;
        signal += reference.getSample (0, i) * static_cast<double> (reference.getSample (0, i));
    }
    return 10.0 * std::log10 (error / signal);
}

juce::AudioBuffer<float> tone (double frequency, double seconds, double levelDb)
{
    juce::AudioBuffer<float> audio (1, static_cast<int> (48000.0 * seconds));
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, static_cast<float> (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / 48000.0)));
    return audio;
}

// The reference: zeros between the samples, a 4097-tap Blackman-windowed sinc cut at the
// original Nyquist frequency, the processor at the high rate, the same filter, every
// factor-th sample; the filters' delay taken out.
juce::AudioBuffer<float> referenceOversampled (const juce::AudioBuffer<float>& in, int factor, const Settings& settings)
{
    const int taps = 4097, centre = taps / 2, n = in.getNumSamples(), high = n * factor;
    std::vector<double> h (taps);
    for (int k = 0; k < taps; ++k)
    {
        const double t = static_cast<double> (k - centre) / factor;
        const double sinc = t == 0.0 ? 1.0 : std::sin (juce::MathConstants<double>::pi * t) / (juce::MathConstants<double>::pi * t);
        const double w = 2.0 * juce::MathConstants<double>::pi * k / (taps - 1);
        h[static_cast<size_t> (k)] = sinc * (0.42 - 0.5 * std::cos (w) + 0.08 * std::cos (2.0 * w)) / factor;
    }
    auto filter = [&] (const std::vector<double>& x, double gain) {
        std::vector<double> y (x.size(), 0.0);
        for (size_t i = 0; i < x.size(); ++i)
        {
            double sum = 0.0;
            for (int k = 0; k < taps; ++k)
            {
                const auto j = static_cast<long long> (i) + centre - k; // centred: no delay
                if (j >= 0 && j < static_cast<long long> (x.size()))
                    sum += h[static_cast<size_t> (k)] * x[static_cast<size_t> (j)];
            }
            y[i] = sum * gain;
        }
        return y;
    };
    std::vector<double> stuffed (static_cast<size_t> (high), 0.0);
    for (int i = 0; i < n; ++i)
        stuffed[static_cast<size_t> (i * factor)] = in.getSample (0, i);
    const auto up = filter (stuffed, factor);

    juce::AudioBuffer<float> atHighRate (1, high);
    for (int i = 0; i < high; ++i)
        atHighRate.setSample (0, i, static_cast<float> (up[static_cast<size_t> (i)]));
    const auto processed = processDirectly (atHighRate, 48000.0 * factor, 512 * factor, settings);

    std::vector<double> back (static_cast<size_t> (high));
    for (int i = 0; i < high; ++i)
        back[static_cast<size_t> (i)] = processed.getSample (0, i);
    const auto down = filter (back, 1.0);
    juce::AudioBuffer<float> out (1, n);
    for (int i = 0; i < n; ++i)
        out.setSample (0, i, static_cast<float> (down[static_cast<size_t> (i * factor)]));
    return out;
}
} // namespace

// A 15 kHz tone at -1 dBFS driven through the whole curve: at the file's rate its
// harmonics fold back all over the band; oversampled, everything but the tone falls to
// -55 dB at 4x and -70 dB at 8x (an ideal resampler: -57 and -72).
TEST (ToolOversampling, HarmonicsAboveNyquistDoNotFoldBack)
{
    ScratchFolder dir;
    const auto in = tone (15000.0, 1.0, -1.0);
    struct Row
    {
        const char* factor;
        double worstDb; // highest allowed
        double bestDb;  // lowest expected: the filters are not better than ideal
    };
    const Row rows[] = { { "1", 0.0, -20.0 }, { "4", -55.0, -60.0 }, { "8", -70.0, -75.0 } };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.factor);
        const auto out = renderWithTool (dir, in, { "--effect", "100", "--curve", "50", "--oversample", row.factor });
        ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
        const double db = residualDb (out, 15000.0, 48000.0);
        EXPECT_LT (db, row.worstDb);
        EXPECT_GT (db, row.bestDb);
    }
}

// Through the identity (effect 0) the oversampled output is the input, sample for
// sample, with no delay and nothing missing at either end.
TEST (ToolOversampling, OutputLinesUpWithTheInput)
{
    ScratchFolder dir;
    juce::AudioBuffer<float> in (1, 48000);
    for (int i = 0; i < in.getNumSamples(); ++i)
        in.setSample (0, i,
                      static_cast<float> (0.4 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0)
                                          + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 5000.0 * i / 48000.0)));
    for (const char* factor : { "2", "8" })
    {
        SCOPED_TRACE (factor);
        const auto out = renderWithTool (dir, in, { "--effect", "0", "--oversample", factor });
        ASSERT_EQ (out.getNumSamples(), in.getNumSamples());
        EXPECT_LT (differenceDb (out, in, 200), -90.0) << "the filters' own start and end aside";
    }
}

// Against the tests' own resampler around the same processor, on material with
// harmonics everywhere: the same result within what two good filters differ by.
TEST (ToolOversampling, AgreesWithAnIndependentResampler)
{
    ScratchFolder dir;
    const auto in = tone (1000.0, 0.5, -3.0);
    const Settings settings { 6.0f, 100.0f, 50.0f, -1.0f, true };
    const auto out = renderWithTool (dir, in, { "--input", "6", "--effect", "100", "--curve", "50", "--output", "-1", "--clip", "--oversample", "4" });
    const auto reference = referenceOversampled (in, 4, settings);
    ASSERT_EQ (out.getNumSamples(), reference.getNumSamples());
    EXPECT_LT (differenceDb (out, reference, 2400), -60.0);
}

// A loudness target is met through the oversampled render, and the report says how it ran.
TEST (ToolOversampling, LoudnessTargetsAndReports)
{
    ScratchFolder dir;
    writeWav (dir / "in.wav", tone (220.0, 4.0, -12.0), 48000.0);
    const auto run = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--oversample", "2", "--effect", "80",
                                "--target-lufs", "-20", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = jsonReport (run)[0];
    EXPECT_EQ (static_cast<int> (report["oversample"]), 2);
    EXPECT_NEAR (static_cast<double> (report["after"]["integratedLufs"]), -20.0, 0.06);
    const auto text = runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "out.wav").getFullPathName(), "--force", "--oversample", "2" });
    EXPECT_NE (text.output.find ("processed 2x oversampled"), std::string::npos) << text.output;
    EXPECT_EQ (runTool ({ "render", (dir / "in.wav").getFullPathName(), "-o", (dir / "x.wav").getFullPathName(), "--oversample", "3" }).exitCode, 2);
}
