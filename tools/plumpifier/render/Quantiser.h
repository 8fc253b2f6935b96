#pragma once

#include <cstdint>
#include <vector>

namespace plumpifier::cli
{
enum class Dither
{
    tpdf, // triangular noise of +-1 LSB, added before rounding
    none  // rounding alone
};

const char* ditherName (Dither dither);

// Turns float samples into the integers a 16- or 24-bit file holds: rounded to the
// nearest step, with TPDF dither unless it is turned off, and held at full scale.
// Rounding without dither leaves an error that follows the signal (harmonics on quiet
// material); the dither turns it into a steady noise floor instead.
//
// The noise comes from a generator per channel with a fixed seed, so the same input
// and settings give the same bytes on every run and every platform, and a measuring
// pass that quantises the same samples sees exactly what the file will hold.
class Quantiser
{
public:
    Quantiser (int bits, Dither dither, int channels);

    // Quantises n samples of one channel. 'file' gets the integers left-justified in
    // 32 bits (as integer writers take them), 'heard' the same values as floats (what a
    // reader of the file gets back). NaN becomes silence, infinities full scale.
    // Returns how many samples lay beyond full scale and were clipped.
    int64_t process (int channel, const float* in, int32_t* file, float* heard, int n);

private:
    int bits;
    Dither dither;
    double steps;                // steps between 0 and full scale: 2^(bits - 1)
    std::vector<uint64_t> state; // one generator per channel
};
} // namespace plumpifier::cli
