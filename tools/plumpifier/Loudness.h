#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace cli
{
// Level figures of one signal: sample peak, EBU R 128 integrated loudness and
// loudness range (measured by libebur128), and the crest factor, all over the finite
// samples; the others are counted.
struct LoudnessReport
{
    double samplePeakDb = -HUGE_VAL;  // dBFS, over all channels
    double integratedLufs = -HUGE_VAL; // -inf for silence
    double loudnessRangeLu = 0.0;
    double crestFactorDb = 0.0;       // peak over RMS, all channels together; 0 for silence
    long long nonFiniteSamples = 0;   // NaN and infinities: counted, measured as silence
};

// Fed block by block, so a long file never has to be in memory at once.
class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();

    void add (const juce::AudioBuffer<float>& block, int numSamples);
    LoudnessReport report() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

juce::String formatDb (double value, int decimals = 1);
} // namespace cli
