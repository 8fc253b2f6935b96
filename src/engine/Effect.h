#pragma once

#include "LinearRamp.h"
#include "Parameters.h"
#include "src/dsp/EnhancerCurve.h"
#include "src/dsp/EnhancerKernels.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace plumpifier::engine
{
class GridGains;
const GridGains& gridGains() noexcept;

// A parameter's value as the plug-ins' framework stores a plain value set through its
// parameter: onto the step of its range and within it (a toggle: on from 0.5). The
// framework takes the value to its 0-to-1 form and back twice on the way, snapping each
// time, and this is that same float arithmetic.
float snapToStep (const ParameterInfo& parameter, float value) noexcept;

// The gain of a level in dB, with the very float arithmetic the framework's conversion
// has (below -100 dB, silence).
inline float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

// The effect: the parameters' values, three 20 ms ramps (input gain, output gain, mix)
// and the signal path, in plain C++. Every surface runs its blocks through one of these.
// Nothing here allocates, locks or calls the system after construction.
class Effect
{
public:
    static constexpr double rampSeconds = 0.02;

    Effect() noexcept;

    // Before the first block, and whenever the rate changes: the ramps' length, and the
    // ramps brought to rest on the current settings. The channel count and largest block
    // are kept for the caller's checks; process takes any count and length.
    void prepare (double sampleRate, int numChannels, int largestBlock) noexcept;

    // The ramps at rest on the current settings, as after prepare.
    void reset() noexcept;

    // Sets a parameter by its index in the table, snapped as the framework snaps a host's
    // value, and returns the value kept. A change moves the ramps from the next block.
    float setParameter (int index, float value) noexcept;

    // Takes a value that is already the parameter's own (a host framework snapped it), as
    // it is: the plug-in hands over the values its parameter state holds every block.
    void setStoredValue (int index, float value) noexcept { values[static_cast<size_t> (index)] = value; }

    float getParameter (int index) const noexcept { return values[static_cast<size_t> (index)]; }

    // Planar blocks: each channel read from inputs and written to outputs, which may be
    // the same buffers (in place) but must not otherwise overlap. The block sets
    // flush-to-zero and denormals-are-zero and gives the caller's modes back at its end.
    void process (const float* const* inputs, float* const* outputs, int numChannels, int numSamples) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept { process (channels, channels, numChannels, numSamples); }

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return channelCount; }
    int getLargestBlock() const noexcept { return largestBlock; }

    // Read-only views for tests; only prepare, reset and process move the ramps.
    const LinearRamp& getInputGainRamp() const noexcept { return inputGainRamp; }
    const LinearRamp& getOutputGainRamp() const noexcept { return outputGainRamp; }
    const LinearRamp& getMixRamp() const noexcept { return mixRamp; }

    // Which inner loop process runs; the fastest the CPU supports unless a test picks
    // another. Every kernel gives the same output bits.
    void setKernel (const dsp::Kernel& kernelToUse) noexcept { kernel = &kernelToUse; }
    const dsp::Kernel& getKernel() const noexcept { return *kernel; }

private:
    // Gain factors of dB values: those on the levels' 0.1 dB grid from a table made once,
    // with the very bits the conversion gives; any other the last one seen, so the power
    // of ten is only recomputed when such a level changes.
    struct CachedGain
    {
        float decibels = 0.0f, gain = 1.0f;
        float get (float newDecibels, const GridGains& grid) noexcept;
    };

    // The curve's coefficients for the last curve value seen (three divisions a block otherwise).
    struct CachedCurve
    {
        float curve = 0.0f;
        dsp::CurveCoefficients k = dsp::curveCoefficients (0.0f);
        const dsp::CurveCoefficients& get (float newCurve) noexcept;
    };

    std::array<float, numParameters> values {};
    double sampleRate = 44100.0;
    int channelCount = 2, largestBlock = 0;

    LinearRamp inputGainRamp { 1.0f };
    LinearRamp outputGainRamp { 1.0f };
    LinearRamp mixRamp { 0.5f };
    CachedGain inputGain, outputGain;
    CachedCurve curveCoefficients;

    const dsp::Kernel* kernel;
    // The grid levels' gains, made once for every effect, found here rather than
    // through a static's guard on the audio thread.
    const GridGains& grid;

    // Ramp values that must be taken one step at a time are taken for this many
    // samples at a time, on the stack.
    static constexpr int steppedChunk = 16;
};

// The gain of every level on the grid, under each of the names a level on it goes by:
// as the parameter's range snaps a value (start + step * k, in float), as a plain
// decimal (the float nearest k / 10 dB, as typed), and as the step counted from 0 dB
// (k * step, the command-line tool's level search). Each gain is decibelsToGain's own
// result for those bits, so a level found here gives what computing it would. Found by
// the level's bits in an open-addressed table: integer work only, so looking a level up
// raises no floating-point flag the host could see.
class alignas (64) GridGains // a cache line of its own: another thread's writes nearby would cost every block a miss
{
public:
    GridGains() noexcept;

    // False when the level is not one of the grid's names.
    bool find (float decibels, float& gain) const noexcept
    {
        std::uint32_t key;
        std::memcpy (&key, &decibels, sizeof key);
        for (auto slot = slotOf (key);; slot = (slot + 1) % slots.size())
        {
            if (! slots[slot].used)
                return false;
            if (slots[slot].key == key)
            {
                gain = slots[slot].gain;
                return true;
            }
        }
    }

private:
    void add (float decibels, float gain) noexcept;

    static size_t slotOf (std::uint32_t key) noexcept { return (key * 2654435761u) >> (32 - slotBits); }

    struct Slot
    {
        std::uint32_t key = 0;
        float gain = 0.0f;
        bool used = false;
    };
    static constexpr int slotBits = 12; // 4096 slots for at most 3 x 481 names
    std::array<Slot, size_t { 1 } << slotBits> slots {};
};
} // namespace plumpifier::engine
