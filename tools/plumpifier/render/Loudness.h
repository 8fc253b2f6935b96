#pragma once

#include "io/ChannelLayout.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>
#include <memory>
#include <vector>

namespace plumpifier::cli
{
// Level figures of one signal, all over its finite samples (the others are counted):
// sample and true peak, EBU R 128 integrated loudness, loudness range and the highest
// momentary (400 ms) and short-term (3 s) loudness, measured by libebur128, and the
// crest factor.
struct LoudnessReport
{
    double samplePeakDb = -HUGE_VAL; // dBFS, over all channels
    double truePeakDb = -HUGE_VAL;   // dBTP, over all channels (16x interpolated); NaN from a meter made without it
    // NaN where nothing was measured: silence, or less than the 400 ms gating block
    // (3 s for the short-term loudness).
    double integratedLufs = std::numeric_limits<double>::quiet_NaN();
    double loudnessRangeLu = std::numeric_limits<double>::quiet_NaN();
    double maxMomentaryLufs = std::numeric_limits<double>::quiet_NaN();
    double maxShortTermLufs = std::numeric_limits<double>::quiet_NaN();
    double crestFactorDb = std::numeric_limits<double>::quiet_NaN(); // peak over RMS, all channels together
    long long nonFiniteSamples = 0;                                  // NaN and infinities: counted, measured as silence
};

// Fed block by block, so a long file never has to be in memory at once.
class LoudnessMeter
{
public:
    // The rate is checked by the caller; an unmeasurable one throws. Channels weigh in by
    // their speakers (BS.1770: the LFE left out, surrounds at +1.5 dB); a layout not given
    // is mono or stereo. Without the true peak (a third of the work), a search for a
    // level that only the loudness decides measures faster.
    LoudnessMeter (int numChannels, double sampleRate, const ChannelLayout& layout = {}, bool truePeak = true);
    ~LoudnessMeter();

    void add (const juce::AudioBuffer<float>& block, int numSamples);
    LoudnessReport report() const;

    // The integrated loudness of several signals taken as one programme (an album): over
    // all their gating blocks together, as EBU R 128 and ReplayGain 2.0 define it. NaN
    // when there is nothing to measure.
    static double combinedLoudness (const std::vector<const LoudnessMeter*>& meters);

    // The energy of each 400 ms gating block (75 % overlap) at or above the absolute
    // gate, in order: enough to take an album's loudness over tracks measured apart.
    const std::vector<double>& gatingBlocks() const;

private:
    struct State;
    std::unique_ptr<State> state;
};

// A meter on a thread of its own: blocks are copied in and measured there, in order, so
// measuring costs the render no time of its own while a core is free. At most a few
// chunks wait at once; a render that gets ahead waits for the meter.
class BackgroundMeter
{
public:
    BackgroundMeter (int numChannels, double sampleRate, const ChannelLayout& layout = {}, bool truePeak = true);
    ~BackgroundMeter();

    void add (const juce::AudioBuffer<float>& block, int numSamples);
    // Waits for everything added so far to be measured.
    LoudnessReport report();
    // The meter, once everything added has been measured.
    const LoudnessMeter& meter();

private:
    struct Worker;
    std::unique_ptr<Worker> worker;
};

// The integrated loudness (LUFS) over the gating blocks of several programmes taken as
// one, gated as EBU R 128 gates them; NaN when no block passes the gates. The same
// blocks, in the same order, give the same bits on any machine.
double gatedLoudness (const std::vector<const std::vector<double>*>& programmes);

juce::String formatDb (double value, int decimals = 1);
} // namespace plumpifier::cli
