#pragma once

#include "EnhancerCurve.h"

// The enhancer's inner loops over one channel of one block. Each kernel gives
// exactly, bit for bit, what the per-sample definition in EnhancerCurve.h gives:
// the same float operations in the same order, only several samples at a time,
// with branch-free selects for the pass-through above full scale, the sign flip
// and the clip. Callers run them under flush-to-zero, as the processor does.

namespace plumpifier::dsp
{

// A run of a ramp's values in closed form: the k-th value (k from 1) is
// from + k * increment, the product and the sum each rounded to float. A ramp at rest
// is a run with increment 0.
struct RampRun
{
    float from = 0.0f, increment = 0.0f;
    int length = 0;
};

// Each loop reads its samples from `in` and writes them to `out`: the same buffer for
// processing in place, or two that do not overlap.
struct Kernel
{
    const char* name;
    // Gains and mix constant over the block: the ramps are at rest.
    void (*processConstant) (const float* in, float* out, int numSamples, float inputGain, float outputGain, float mix, CurveCoefficients k,
                             bool clip) noexcept;
    // One gain and mix value per sample, already taken from the ramps.
    void (*processRamped) (const float* in, float* out, int numSamples, const float* inputGains, const float* outputGains, const float* mixes,
                           CurveCoefficients k, bool clip) noexcept;
    // Gains and mix each a run of ramp values in closed form, counted from sample
    // `offset` of every channel; the values are those processRamped's arrays would
    // hold. All channels are done here, so each value is computed once per sample.
    void (*processRuns) (const float* const* inputs, float* const* outputs, int numChannels, int offset, int numSamples, RampRun inputGain, RampRun outputGain,
                         RampRun mix, CurveCoefficients k, bool clip) noexcept;
    // out[k] = from + (k + 1) * increment for k < n (n > 0), the product and the sum each
    // rounded to float: a run of a ramp's values, exact where rampValues calls it.
    void (*fillRun) (float* out, int n, float from, float increment) noexcept;
};

// Portable code, for every platform.
const Kernel& scalarKernel() noexcept;

// SSE2 (baseline x86-64), AVX2 and AVX-512F, and NEON (every arm64 CPU); null where
// the build or the CPU lacks them. A build for several architectures at once (a
// universal macOS binary) compiles this code once per architecture, each slice with
// its own kernels.
const Kernel* sse2Kernel() noexcept;
const Kernel* neonKernel() noexcept;
const Kernel* avx2Kernel() noexcept;
const Kernel* avx512Kernel() noexcept;

// The fastest kernel this CPU runs, chosen once.
const Kernel& bestKernel() noexcept;

// The per-sample definition, shared by every kernel for its tail samples.
inline float enhanceSample (float sample, float inputGain, float outputGain, float mix, CurveCoefficients k, bool clip) noexcept
{
    const float x = sample * inputGain;
    const float o = mixAndGain (x, shape (x, k), mix, outputGain);
    return clip ? clipToFullScale (o) : o;
}

// The k-th value of a run, k from 1.
inline float runValue (const RampRun& run, int k) noexcept
{
    return run.from + static_cast<float> (k) * run.increment;
}

} // namespace plumpifier::dsp
