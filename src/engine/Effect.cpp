#include "Effect.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
 #include <xmmintrin.h>
 #define PLUMPIFIER_FLOAT_MODES_SSE 1
#elif defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
 #define PLUMPIFIER_FLOAT_MODES_FPCR 1
#elif defined(_M_ARM64)
 #include <float.h>
 #define PLUMPIFIER_FLOAT_MODES_CONTROL87 1
#endif

namespace plumpifier::engine
{
namespace
{
// Flush-to-zero and denormals-are-zero for the block (on arm64 the one flush-to-zero
// bit, which covers both), and the caller's setting back afterwards: the modes the
// plug-ins' framework sets for a block. Many hosts have them on already, and reading
// the control register is far cheaper than writing it, so it is written only when
// something changes.
class FlushDenormals
{
public:
    FlushDenormals() noexcept : saved (read())
    {
        if ((saved & flushBits) != flushBits)
            write (saved | flushBits);
    }

    ~FlushDenormals()
    {
        if ((saved & flushBits) != flushBits)
            write (saved);
    }

    FlushDenormals (const FlushDenormals&) = delete;
    FlushDenormals& operator= (const FlushDenormals&) = delete;

private:
#if PLUMPIFIER_FLOAT_MODES_SSE
    using Register = unsigned int;
    static constexpr Register flushBits = 0x8040; // FTZ | DAZ
    static Register read() noexcept
    {
        return _mm_getcsr();
    }
    static void write (Register r) noexcept
    {
        _mm_setcsr (r);
    }
#elif PLUMPIFIER_FLOAT_MODES_FPCR
    using Register = std::uint64_t;
    static constexpr Register flushBits = Register { 1 } << 24; // FZ
    static Register read() noexcept
    {
        Register r;
        asm volatile("mrs %0, fpcr" : "=r"(r));
        return r;
    }
    static void write (Register r) noexcept
    {
        asm volatile("msr fpcr, %0" : : "r"(r));
    }
#elif PLUMPIFIER_FLOAT_MODES_CONTROL87
    using Register = unsigned int;
    static constexpr Register flushBits = _DN_FLUSH;
    static Register read() noexcept
    {
        return _control87 (0, 0) & _MCW_DN;
    }
    static void write (Register r) noexcept
    {
        _control87 (r, _MCW_DN);
    }
#else
    // No modes to set: denormals are computed as they come.
    using Register = unsigned int;
    static constexpr Register flushBits = 0;
    static Register read() noexcept
    {
        return 0;
    }
    static void write (Register) noexcept {}
#endif

    const Register saved;
};

constexpr const ParameterInfo& levels = parameters[inputIndex];
constexpr int gridSteps = static_cast<int> ((levels.maximum - levels.minimum) / levels.step + 0.5f);

// The framework's NormalisableRange with an interval and no skew: onto the grid from the
// start, then within the range.
float snapToLegalValue (const ParameterInfo& p, float v) noexcept
{
    v = p.minimum + p.step * std::floor ((v - p.minimum) / p.step + 0.5f);
    return (v <= p.minimum || p.maximum <= p.minimum) ? p.minimum : (v >= p.maximum ? p.maximum : v);
}

float clampTo0To1 (float v) noexcept
{
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// The parameter's convertTo0to1 and convertFrom0to1: each snaps.
float toProportion (const ParameterInfo& p, float plain) noexcept
{
    return clampTo0To1 ((snapToLegalValue (p, plain) - p.minimum) / (p.maximum - p.minimum));
}

float fromProportion (const ParameterInfo& p, float proportion) noexcept
{
    return snapToLegalValue (p, p.minimum + (p.maximum - p.minimum) * clampTo0To1 (proportion));
}
} // namespace

float snapToStep (const ParameterInfo& parameter, float value) noexcept
{
    // The host's value to 0-to-1 (setValueNotifyingHost (convertTo0to1 (value))), which
    // the parameter keeps as a plain value (setValue: convertFrom0to1); the parameter
    // state then reads that back through getValue and convertFrom0to1 again. A toggle
    // keeps its 0-to-1 value itself, which on its 0-to-1 range of step 1 is the same.
    const float kept = fromProportion (parameter, toProportion (parameter, value));
    return fromProportion (parameter, toProportion (parameter, kept));
}

GridGains::GridGains() noexcept
{
    for (int i = 0; i <= gridSteps; ++i)
    {
        const int k = i - gridSteps / 2;
        for (const float name : { levels.minimum + levels.step * static_cast<float> (i), static_cast<float> (k / 10.0),
                                  static_cast<float> (k * static_cast<double> (levels.step)) })
            add (name, decibelsToGain (name));
    }
}

void GridGains::add (float decibels, float gain) noexcept
{
    std::uint32_t key;
    std::memcpy (&key, &decibels, sizeof key);
    auto slot = slotOf (key);
    while (slots[slot].used && slots[slot].key != key)
        slot = (slot + 1) % slots.size();
    slots[slot] = { key, gain, true };
}

const GridGains& gridGains() noexcept
{
    static const GridGains gains;
    return gains;
}

inline const dsp::CurveCoefficients& Effect::CachedCurve::get (float newCurve) noexcept
{
    if (std::memcmp (&newCurve, &curve, sizeof (float)) != 0)
    {
        curve = newCurve;
        k = dsp::curveCoefficients (newCurve);
    }
    return k;
}

inline float Effect::CachedGain::get (float newDecibels, const GridGains& gains) noexcept
{
    // On the grid: no power of ten, whatever level the last block had.
    if (float fromGrid; gains.find (newDecibels, fromGrid))
        return fromGrid;
    // Compared bit for bit: -0 dB and 0 dB give the same gain, and NaN never equals itself
    // but gives the same result through the same call.
    if (std::memcmp (&newDecibels, &decibels, sizeof (float)) != 0)
    {
        decibels = newDecibels;
        gain = decibelsToGain (newDecibels);
    }
    return gain;
}

Effect::Effect() noexcept : kernel (&dsp::bestKernel()), grid (gridGains())
{
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = parameters[i].defaultValue;
}

void Effect::prepare (double rate, int numChannels, int largest) noexcept
{
    sampleRate = rate;
    channelCount = numChannels;
    largestBlock = largest;
    inputGainRamp.reset (sampleRate, rampSeconds);
    outputGainRamp.reset (sampleRate, rampSeconds);
    mixRamp.reset (sampleRate, rampSeconds);
    reset();
}

void Effect::reset() noexcept
{
    inputGainRamp.setCurrentAndTargetValue (inputGain.get (values[inputIndex], grid));
    outputGainRamp.setCurrentAndTargetValue (outputGain.get (values[outputIndex], grid));
    mixRamp.setCurrentAndTargetValue (0.01f * values[effectIndex]);
}

float Effect::setParameter (int index, float value) noexcept
{
    auto& kept = values[static_cast<size_t> (index)];
    kept = snapToStep (parameters[static_cast<size_t> (index)], value);
    return kept;
}

void Effect::process (const float* const* inputs, float* const* outputs, int numChannels, int numSamples) noexcept
{
    const FlushDenormals flushDenormals;

    const auto& k = curveCoefficients.get (values[curveIndex]);
    const bool clipOn = values[clipIndex] > 0.5f;

    dsp::setRampTarget (inputGainRamp, inputGain.get (values[inputIndex], grid));
    dsp::setRampTarget (outputGainRamp, outputGain.get (values[outputIndex], grid));
    dsp::setRampTarget (mixRamp, 0.01f * values[effectIndex]);

    // The loop runs channel by channel, but each ramp still advances exactly once per
    // sample index. While ramps move, a chunk is as long as all three ramps' next values
    // have a closed form, which the kernel computes as it goes; a value that has to be
    // taken on its own (a ramp's last step, the edge of a closed-form run) comes with a
    // few more through small arrays. Once every ramp has landed, the rest of the block
    // runs with constant values.
    for (int start = 0; start < numSamples;)
    {
        const int left = numSamples - start;
        if (! inputGainRamp.isSmoothing() && ! outputGainRamp.isSmoothing() && ! mixRamp.isSmoothing())
        {
            const float gIn = inputGainRamp.getTargetValue();
            const float gOut = outputGainRamp.getTargetValue();
            const float m = mixRamp.getTargetValue();

            for (int ch = 0; ch < numChannels; ++ch)
                kernel->processConstant (inputs[ch] + start, outputs[ch] + start, left, gIn, gOut, m, k, clipOn);
            break;
        }

        const auto inRun = inputGainRamp.nextRun (left), outRun = outputGainRamp.nextRun (left), mixRun = mixRamp.nextRun (left);
        if (const int n = std::min ({ inRun.length, outRun.length, mixRun.length }); n > 0)
        {
            kernel->processRuns (inputs, outputs, numChannels, start, n, inRun, outRun, mixRun, k, clipOn);
            inputGainRamp.skip (inRun, n);
            outputGainRamp.skip (outRun, n);
            mixRamp.skip (mixRun, n);
            start += n;
            continue;
        }

        const int n = std::min (left, steppedChunk);
        alignas (64) float gIn[steppedChunk], gOut[steppedChunk], m[steppedChunk];
        LinearRamp::takeValues (inputGainRamp, outputGainRamp, mixRamp, gIn, gOut, m, n, *kernel);
        for (int ch = 0; ch < numChannels; ++ch)
            kernel->processRamped (inputs[ch] + start, outputs[ch] + start, n, gIn, gOut, m, k, clipOn);
        start += n;
    }
}
} // namespace plumpifier::engine
