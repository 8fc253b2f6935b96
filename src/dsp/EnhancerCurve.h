#pragma once

// The per-sample maths of the enhancer: the level-dependent transfer curve, the
// dry/wet mix, the output gain and the full-scale clip. Plain inline functions so
// the processor, the fast kernels and the tests all share one definition of the
// sound. The order of every float operation here is part of the sound: the build
// forbids contraction into fused multiply-adds, and nothing may be reassociated.

#include <cmath>

namespace plumpifier::dsp
{

struct CurveCoefficients
{
    float k1 = 1.5f;
    float k2 = 0.0f;
    float k3 = -0.5f;
};

// k1 + k2 + k3 == 1 for every curve, so the shaped value meets the pass-through at |x| = 1.
inline CurveCoefficients curveCoefficients (float curve) noexcept
{
    return { ((50.0f + curve) / 100.0f) + 1.0f, curve / -50.0f, (curve + -50.0f) / 100.0f };
}

// y(s) = k1*s + k2*(1-(1-s)^2) + k3*(1-(1-s)^4) for |x| <= 1, odd-symmetric;
// values beyond full scale pass through unshaped (a NaN is "not > 1" and is shaped,
// which keeps it NaN).
inline float shape (float x, CurveCoefficients k) noexcept
{
    const float s = std::fabs (x);

    if (s > 1.0f)
        return x;

    const float u = (2.0f - s) * s;
    const float v = (2.0f - u) * u;
    const float y = (s * k.k1 + u * k.k2) + v * k.k3;
    return x < 0.0f ? -y : y;
}

inline float mixAndGain (float dry, float wet, float mix, float outputGain) noexcept
{
    return ((wet - dry) * mix + dry) * outputGain;
}

// NaN is neither below -1 nor above 1, so it passes unchanged.
inline float clipToFullScale (float o) noexcept
{
    if (o < -1.0f)
        return -1.0f;
    if (o > 1.0f)
        return 1.0f;
    return o;
}

} // namespace plumpifier::dsp
