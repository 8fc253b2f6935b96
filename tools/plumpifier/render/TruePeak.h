#pragma once

#include <vector>

namespace plumpifier::cli
{
// The true peak (ITU-R BS.1770-4, annex 2) of one channel: the largest magnitude of the
// signal upsampled 4 times below 96 kHz, twice below 192 kHz, and as it is above, with
// the interpolator libebur128 uses (49 taps of a Hann-windowed sinc). The same figures as
// that library's, taken over whole blocks at a time so the compiler vectorises them: the
// polyphase sums run tap by tap across the block, each output its own sum.
class TruePeak
{
public:
    explicit TruePeak (double sampleRate);

    void add (const float* samples, int n);

    // The largest interpolated magnitude so far (linear); 0 for silence.
    double peak() const { return largest; }

private:
    static constexpr int taps = 49;
    int factor = 1, history = 0;
    std::vector<std::vector<float>> phases; // per phase, the coefficient for each delay
    std::vector<float> line;                // the last `history` samples, then the block
    std::vector<float> sums;
    double largest = 0.0;
};
} // namespace plumpifier::cli
