#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

namespace plumpifier::cli
{
// Rate conversion by a whole factor (2, 4 or 8) and back, for processing at a higher rate:
// polyphase FIR filters, linear phase, Kaiser-windowed sinc with 128 taps per phase (about
// 100 dB down from the original rate's Nyquist frequency, flat to 0.45 of the rate). The
// way up and the way down delay the signal by exactly `latency()` samples of the original
// rate together, so the caller can line the result up with its input sample for sample.
//
// Float arithmetic in a fixed order with independent partial sums: the same bits on every
// machine, and loops the compiler can vectorise without reordering a sum.
class Oversampler
{
public:
    Oversampler (int factor, int channels, int maxBlock);

    int factor() const { return ratio; }
    int latency() const { return tapsPerPhase; }

    // n samples per channel in, n * factor out (high must hold them).
    void up (const juce::AudioBuffer<float>& in, int n, juce::AudioBuffer<float>& high);
    // n * factor samples per channel in, n out.
    void down (const juce::AudioBuffer<float>& high, int n, juce::AudioBuffer<float>& out);

    static constexpr int tapsPerPhase = 128;

private:
    int ratio, length;
    std::vector<float> upPhases;                        // ratio phases of tapsPerPhase taps, each reversed for a forward dot product
    std::vector<float> downKernel;                      // length taps, reversed
    std::vector<std::vector<float>> upLines, downLines; // per channel: history, then the block
};
} // namespace plumpifier::cli
