#pragma once

#include "EnhancerCurve.h"

// The enhancer's inner loops over one channel of one block. Each kernel gives
// exactly, bit for bit, what the per-sample definition in EnhancerCurve.h gives:
// the same float operations in the same order, only several samples at a time,
// with branch-free selects for the pass-through above full scale, the sign flip
// and the clip. Callers run them under flush-to-zero, as the processor does.

namespace plumpifier::dsp
{

struct Kernel
{
    const char* name;
    // Gains and mix constant over the block: the ramps are at rest.
    void (*processConstant) (float* samples, int numSamples, float inputGain, float outputGain, float mix, CurveCoefficients k, bool clip) noexcept;
    // One gain and mix value per sample, already taken from the ramps.
    void (*processRamped) (float* samples, int numSamples, const float* inputGains, const float* outputGains, const float* mixes, CurveCoefficients k,
                           bool clip) noexcept;
};

// Portable code, for every platform.
const Kernel& scalarKernel() noexcept;

// SSE2 (baseline x86-64), AVX2 and AVX-512F; null where the build or the CPU lacks them.
const Kernel* sse2Kernel() noexcept;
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

} // namespace plumpifier::dsp
