#pragma once

#include "dsp/RampTarget.h"
#include "dsp/RampValues.h"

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
    // would give them, and the ramps left where those calls would leave them. The
    // kernel writes the runs of values that have a closed form (see dsp/RampValues.h).
    static void takeValues (LinearRamp& a, LinearRamp& b, LinearRamp& c, float* va, float* vb, float* vc, int n,
                            const dsp::Kernel& kernel = dsp::bestKernel()) noexcept
    {
        a.takeValues (va, n, kernel);
        b.takeValues (vb, n, kernel);
        c.takeValues (vc, n, kernel);
    }

    void takeValues (float* values, int n, const dsp::Kernel& kernel) noexcept;

    // The longest run of this ramp's next values, up to atMost, in the closed form of
    // dsp/RampValues.h (a ramp at rest is one with increment 0). Its length is 0 where
    // the next value must be taken on its own: at a ramp's last step, which lands on
    // the target, at the edges of the closed form, and at rest on a target that adding
    // 0 would change (-0 or a signalling NaN).
    dsp::RampRun nextRun (int atMost) const noexcept
    {
        if (this->countdown == 0)
        {
            const bool addingZeroKeepsIt = dsp::detail::floatBits (this->target + 0.0f) == dsp::detail::floatBits (this->target);
            return { this->target, 0.0f, addingZeroKeepsIt ? atMost : 0 };
        }
        if (this->countdown == 1)
            return {};
        return dsp::closedFormRun (this->currentValue, step, std::min (atMost, this->countdown - 1));
    }

    // Moves on by the first n values of a run from nextRun.
    void skip (const dsp::RampRun& run, int n) noexcept
    {
        if (this->countdown > 0)
        {
            this->currentValue = dsp::runValue (run, n);
            this->countdown -= n;
        }
    }

private:
    float step = 0.0f;
};

// getNextValue adds the step while steps remain, lands exactly on the target at the
// last step, and gives the target from then on.
inline void LinearRamp::takeValues (float* values, int n, const dsp::Kernel& kernel) noexcept
{
    const int additions = std::clamp (this->countdown - 1, 0, n);
    if (additions > 0)
        dsp::rampValues (this->currentValue, step, values, additions, kernel);
    std::fill (values + additions, values + n, this->target);
    if (this->countdown > 0)
    {
        this->currentValue = values[n - 1];
        this->countdown = std::max (this->countdown - n, 0);
    }
}

} // namespace plumpifier
