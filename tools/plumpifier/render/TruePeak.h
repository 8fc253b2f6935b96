#pragma once

#include <vector>

namespace plumpifier::cli
{
// The true peak of one channel: the largest magnitude of the signal interpolated 16 times
// (a Kaiser-windowed sinc 256 samples long, flat within 0.001 dB to 0.48 of the rate), so
// that a ceiling held to it is held within a few hundredths of a decibel of the
// band-limited signal's own peak, where ITU-R BS.1770-4's fourfold interpolation (which
// libebur128 uses) reads up to a few tenths under it.
//
// Interpolating every sample 16 times would cost eighty times the fourfold filter. So the
// fourfold one (49 taps of a Hann-windowed sinc; twice from 96 kHz) runs over everything, vectorised, and the signal is interpolated 16
// times only around that filter's crests (an output no neighbour of which is louder)
// that come within 5 dB of the largest peak so far: more than the fourfold filter reads
// under the signal's peak for anything below 0.47 of the rate. Within one sample a signal
// below half the rate has one crest at most, and it lies nearer the fourfold grid's crest
// beside it than any other output. Which candidates are refined depends on the blocks'
// lengths; the largest does not: a candidate that could hold it is always refined.
class TruePeak
{
public:
    explicit TruePeak (double sampleRate);

    void add (const float* samples, int n);

    // The largest interpolated magnitude so far (linear); 0 for silence. The last samples'
    // interpolation is taken with silence after them.
    double peak() const;

private:
    double fineAt (long long position, bool endsHere) const;
    void refine (long long sample, int phase, bool endsHere, double& into) const;

    static constexpr int taps = 49;
    int factor = 1, history = 0, delay = 0;
    std::vector<std::vector<float>> phases; // per phase, the coefficient for each delay
    std::vector<float> line;                // the last `history` samples, then the block
    std::vector<float> readings, loudest;   // per phase, each output's magnitude; each sample's largest
    std::vector<int> loudestPhase;

    // The 16-times interpolator, and the samples it reads: `recent` holds the samples
    // from `recentStart` on (absolute indices) up to `total`.
    std::vector<std::vector<float>> finePhases;
    std::vector<float> recent;
    long long recentStart = 0, total = 0;
    double ratio = 0.0;
    // Candidates still waiting for the samples after them: the fourfold output (a phase
    // of a sample) around which the signal is refined, and its reading.
    struct Candidate
    {
        long long sample;
        int phase;
        float reading;
    };
    std::vector<Candidate> pending;
    double largest = 0.0, coarseLargest = 0.0;
    float lastReading = 0.0f; // the last fourfold output of the last block
};
} // namespace plumpifier::cli
