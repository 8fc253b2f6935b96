#pragma once

#include "dsp/RampTarget.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

namespace plumpifier
{

// A linear juce::SmoothedValue that can also hand out a block of its next values at
// once (takeValues), each the float its own getNextValue would give.
// The base keeps its step to itself, so this class keeps a copy, computed when a
// ramp starts with the base's own arithmetic.
class LinearRamp : public juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>
{
    using Base = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

public:
    using Base::Base;

    // A target that counts as the one already set is ignored, as the framework
    // ignores it (in either major version); any other starts a new ramp from the
    // current value, or jumps there when the ramp length is 0.
    void setTargetValue (float newValue) noexcept
    {
        if (dsp::isSameRampTarget (newValue, this->target))
            return;

        Base::setTargetValue (newValue);
        step = this->countdown > 0 ? (this->target - this->currentValue) / static_cast<float> (this->countdown) : 0.0f;
    }

    // Steps still to go; 0 at rest.
    int getStepsToGo() const noexcept { return this->countdown; }

    // The next n (> 0) values of three ramps, as n calls of each one's getNextValue
    // would give them, and the ramps left where those calls would leave them.
    static void takeValues (LinearRamp& a, LinearRamp& b, LinearRamp& c, float* va, float* vb, float* vc, int n) noexcept;

private:
    float step = 0.0f;
};

// getNextValue adds the step while steps remain, lands exactly on the target at the
// last step, and gives the target from then on. Here each ramp's run of additions is
// one serial chain; the three chains run side by side in one loop without branches
// (a ramp whose chain is shorter runs on, and those values are then overwritten with
// its target), so the loop is as long as the longest chain and no longer.
inline void LinearRamp::takeValues (LinearRamp& a, LinearRamp& b, LinearRamp& c, float* va, float* vb, float* vc, int n) noexcept
{
    const auto chainLength = [n] (const LinearRamp& r) { return std::clamp (r.countdown - 1, 0, n); };
    const int lengthA = chainLength (a), lengthB = chainLength (b), lengthC = chainLength (c);
    const int longest = std::max ({ lengthA, lengthB, lengthC });

    float xa = a.currentValue, xb = b.currentValue, xc = c.currentValue;
    const float sa = a.step, sb = b.step, sc = c.step;
    for (int i = 0; i < longest; ++i)
    {
        xa += sa;
        xb += sb;
        xc += sc;
        va[i] = xa;
        vb[i] = xb;
        vc[i] = xc;
    }

    const auto finish = [n] (LinearRamp& r, float* values, int length) {
        std::fill (values + length, values + n, r.target);
        if (r.countdown > 0)
        {
            r.currentValue = values[n - 1];
            r.countdown = std::max (r.countdown - n, 0);
        }
    };
    finish (a, va, lengthA);
    finish (b, vb, lengthB);
    finish (c, vc, lengthC);
}

} // namespace plumpifier
