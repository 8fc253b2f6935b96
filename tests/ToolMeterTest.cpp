// The tool's meter against libebur128 used the plain way (its momentary and short-term
// loudness read every 100 ms, its integrated loudness and loudness range): the same
// figures within 0.01 dB on a table of signals, at the rates where the library upsamples
// the true peak 4, 2 and 1 times, in stereo and in 5.1. The true peak is finer than the
// library's fourfold one: it is held to tones whose peak is known.

#include "render/Loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
struct Reference
{
    double truePeakDb = -HUGE_VAL, maxMomentaryLufs = -HUGE_VAL, maxShortTermLufs = -HUGE_VAL, integratedLufs = -HUGE_VAL, loudnessRangeLu = 0.0;
};

// 5.1 in the order WAV and FLAC give it: L R C LFE Ls Rs.
const int surroundChannels[] = { EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND };

Reference measureWithLibrary (const juce::AudioBuffer<float>& audio, double rate)
{
    const int channels = audio.getNumChannels(), step = static_cast<int> (std::lround (rate / 10.0));
    auto* st = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate),
                             EBUR128_MODE_I | EBUR128_MODE_S | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK);
    if (channels == 6)
        for (unsigned ch = 0; ch < 6; ++ch)
            ebur128_set_channel (st, ch, surroundChannels[ch]);
    Reference r;
    std::vector<float> frames;
    for (int start = 0; start + step <= audio.getNumSamples(); start += step)
    {
        frames.resize (static_cast<size_t> (step * channels));
        for (int i = 0; i < step; ++i)
            for (int ch = 0; ch < channels; ++ch)
                frames[static_cast<size_t> (i * channels + ch)] = audio.getSample (ch, start + i);
        ebur128_add_frames_float (st, frames.data(), static_cast<size_t> (step));
        const int seen = (start + step) / step;
        double value = -HUGE_VAL;
        if (seen >= 4 && ebur128_loudness_momentary (st, &value) == EBUR128_SUCCESS)
            r.maxMomentaryLufs = std::max (r.maxMomentaryLufs, value);
        if (seen >= 30 && ebur128_loudness_shortterm (st, &value) == EBUR128_SUCCESS)
            r.maxShortTermLufs = std::max (r.maxShortTermLufs, value);
    }
    for (int ch = 0; ch < channels; ++ch)
    {
        double peak = 0.0;
        ebur128_true_peak (st, static_cast<unsigned> (ch), &peak);
        r.truePeakDb = std::max (r.truePeakDb, 20.0 * std::log10 (peak));
    }
    ebur128_loudness_global (st, &r.integratedLufs);
    ebur128_loudness_range (st, &r.loudnessRangeLu);
    ebur128_destroy (&st);
    return r;
}

juce::AudioBuffer<float> make (double rate, double seconds, const std::function<float (int channel, double t)>& signal, int channels)
{
    juce::AudioBuffer<float> audio (channels, static_cast<int> (rate * seconds));
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (ch, i, signal (ch, i / rate));
    return audio;
}
} // namespace

TEST (ToolMeter, AgreesWithTheLibraryWithin100thOfADecibel)
{
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    juce::Random random (3);
    struct Row
    {
        const char* name;
        double rate;
        std::function<float (int, double)> signal;
        int channels = 2;
        double seconds = 8.0;
    };
    const Row rows[] = {
        { "997 Hz near full scale", 48000.0, [=] (int, double t) { return static_cast<float> (0.99 * std::sin (twoPi * 997.0 * t)); } },
        // A quarter of the rate, phased so that the crests fall between the samples and
        // between the half-samples too: only the fourfold interpolation finds them.
        { "fs/4 between the samples", 48000.0, [=] (int, double t) { return static_cast<float> (0.7 * std::sin (twoPi * 12000.0 * t + 0.3926991)); } },
        { "near Nyquist at 44.1 kHz", 44100.0, [=] (int ch, double t) { return static_cast<float> (0.5 * std::sin (twoPi * (19000.0 + 500.0 * ch) * t)); } },
        { "noise in bursts at 96 kHz", 96000.0, [&] (int, double t) { return std::fmod (t, 1.0) < 0.5 ? (random.nextFloat() * 2.0f - 1.0f) * 0.8f : 0.0f; } },
        { "square wave at 192 kHz", 192000.0, [=] (int, double t) { return std::sin (twoPi * 100.0 * t) >= 0.0 ? 0.5f : -0.5f; } },
        { "rising level", 48000.0, [=] (int, double t) { return static_cast<float> (t / 8.0 * std::sin (twoPi * 440.0 * t)); } },
        // Loud and quiet passages, so the loudness range has a spread to measure.
        { "passages 20 dB apart at 44.1 kHz", 44100.0, [&] (int, double t) { return (random.nextFloat() - 0.5f) * (std::fmod (t, 6.0) < 3.0 ? 0.8f : 0.08f); },
          2, 20.0 },
        // Every speaker its own tone and level: the LFE left out, the surrounds weighed up.
        { "5.1 at 48 kHz", 48000.0,
          [=] (
              int ch,
              double
                  t) { return static_cast<float> ((0.1 + 0.12 * ch) * std::sin (twoPi * (200.0 + 150.0 * ch) * t) * (1.0 + 0.5 * std::sin (twoPi * 0.2 * t))); },
          6, 12.0 },
        // A low rate and a rate that is not a multiple of ten.
        { "11.025 kHz", 11025.0,
          [=] (int ch, double t) { return static_cast<float> (0.3 * std::sin (twoPi * (300.0 + 50.0 * ch) * t) * (t < 4.0 ? 1.0 : 0.2)); } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto audio = make (row.rate, row.seconds, row.signal, row.channels);
        const auto reference = measureWithLibrary (audio, row.rate);

        // Beside it, a meter made without the true peak, as a search for a level uses one.
        using plumpifier::cli::Speaker;
        const plumpifier::cli::ChannelLayout layout = row.channels == 6
            ? plumpifier::cli::ChannelLayout { Speaker::frontLeft,    Speaker::frontRight, Speaker::frontCentre,
                                               Speaker::lowFrequency, Speaker::backLeft,   Speaker::backRight }
            : plumpifier::cli::ChannelLayout {};
        plumpifier::cli::LoudnessMeter meter (row.channels, row.rate, layout), loudnessOnly (row.channels, row.rate, layout, false);
        for (int start = 0; start < audio.getNumSamples(); start += 512)
        {
            const int n = std::min (512, audio.getNumSamples() - start);
            const juce::AudioBuffer<float> block (const_cast<float* const*> (audio.getArrayOfReadPointers()), row.channels, start, n);
            meter.add (block, n);
            loudnessOnly.add (block, n);
        }
        const auto ours = meter.report();
        // Never under the library's fourfold reading, which reads under the signal (at
        // 192 kHz it reads the samples alone: a square wave's ringing is above them).
        EXPECT_GE (ours.truePeakDb, reference.truePeakDb - 0.001);
        EXPECT_NEAR (ours.maxMomentaryLufs, reference.maxMomentaryLufs, 0.01);
        EXPECT_NEAR (ours.maxShortTermLufs, reference.maxShortTermLufs, 0.01);
        EXPECT_NEAR (ours.integratedLufs, reference.integratedLufs, 0.01);
        EXPECT_NEAR (ours.loudnessRangeLu, reference.loudnessRangeLu, 0.01);

        // The same loudness to the bit, and no true peak rather than a wrong one.
        const auto fast = loudnessOnly.report();
        EXPECT_EQ (fast.integratedLufs, ours.integratedLufs);
        EXPECT_EQ (fast.samplePeakDb, ours.samplePeakDb);
        EXPECT_TRUE (std::isnan (fast.truePeakDb)) << fast.truePeakDb;
    }
}

// Tones faded in and out over a third of a second, so nothing rings at their edges: the
// band-limited signal's peak is the tone's amplitude, reached between the samples over a
// plateau of hundreds of cycles. Some tones are in a whole ratio to the rate and phased so
// that a sixteenth of a sample meets their crests and the fourfold grid never does (the
// fourfold interpolation reads up to 2 dB under there); others drift across the grid.
// The figure a ceiling is held to comes within 0.05 dB of the peak and never under it.
TEST (ToolMeter, TruePeakOfTonesBetweenTheSamples)
{
    constexpr double twoPi = 2.0 * 3.14159265358979323846;
    struct Row
    {
        double rate, frequency, amplitude, phase = 0.0;
    };
    // The phase that puts a crest a sixteenth of a sample after a sample.
    const auto crestAtASixteenth = [&] (double frequency, double rate) { return twoPi / 4.0 - twoPi * frequency / rate / 16.0; };
    const Row rows[] = {
        { 48000.0, 997.0, 0.5 },
        { 48000.0, 12000.0 * 1.0001, 0.7 },
        { 44100.0, 15013.0, 0.9 },
        { 44100.0, 19031.0, 0.5 },
        { 44100.0, 20011.0, 0.25 },
        { 48000.0, 21017.0, 0.4 },
        { 96000.0, 41003.0, 0.6 },
        { 192000.0, 19997.0, 0.8 },
        { 11025.0, 4801.0, 0.3 },
        { 48000.0, 12000.0, 0.7, crestAtASixteenth (12000.0, 48000.0) },
        { 44100.0, 19845.0, 0.5, crestAtASixteenth (19845.0, 44100.0) },
        { 48000.0, 16000.0, 0.6, crestAtASixteenth (16000.0, 48000.0) },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::to_string (row.frequency) + " Hz at " + std::to_string (row.rate));
        const double seconds = 1.5, fade = 0.33;
        const auto audio = make (
            row.rate, seconds,
            [&] (int ch, double t) {
            const double edge = std::min ({ 1.0, t / fade, (seconds - t) / fade });
            const double envelope = 0.5 - 0.5 * std::cos (twoPi / 2.0 * std::max (0.0, edge));
            return static_cast<float> (row.amplitude * envelope * std::sin (twoPi * row.frequency * t + row.phase + 0.7 * ch));
            },
            2);
        plumpifier::cli::LoudnessMeter meter (2, row.rate);
        for (int start = 0; start < audio.getNumSamples(); start += 4096)
        {
            const int n = std::min (4096, audio.getNumSamples() - start);
            meter.add (juce::AudioBuffer<float> (const_cast<float* const*> (audio.getArrayOfReadPointers()), 2, start, n), n);
        }
        const double expected = 20.0 * std::log10 (row.amplitude);
        const double measured = meter.report().truePeakDb;
        EXPECT_GE (measured, expected - 0.002);
        EXPECT_LE (measured, expected + 0.05);
    }
}
