#pragma once

#include "src/dsp/RampTarget.h"
#include "src/dsp/RampValues.h"

#include <algorithm>
#include <cmath>

namespace plumpifier
{

// A linear ramp to a target over a fixed number of steps, with the very arithmetic of
// the framework's linear SmoothedValue<float> (a test holds the two to the same bits),
// that can also hand out a block of its next values at once (takeValues), each the
// float getNextValue would give.
class LinearRamp
{
public:
    LinearRamp() noexcept = default;
    explicit LinearRamp (float initial) noexcept : currentValue (initial), target (initial) {}

    // Steps of a ramp: the whole samples in rampLengthInSeconds. The ramp comes to rest
    // on its target.
    void reset (double sampleRate, double rampLengthInSeconds) noexcept { reset (static_cast<int> (std::floor (rampLengthInSeconds * sampleRate))); }

    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = currentValue = newValue;
        countdown = 0;
    }

    // A target that counts as the one already set is ignored, as the framework ignores
    // it (in either major version); any other starts a new ramp from the current value,
    // or jumps there when the ramp length is 0.
    void setTargetValue (float newValue) noexcept
    {
        if (dsp::isSameRampTarget (newValue, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - currentValue) / static_cast<float> (countdown);
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;

        --countdown;
        currentValue = countdown > 0 ? currentValue + step : target;
        return currentValue;
    }

    bool isSmoothing() const noexcept { return countdown > 0; }
    float getCurrentValue() const noexcept { return currentValue; }
    float getTargetValue() const noexcept { return target; }

    // Steps still to go; 0 at rest.
    int getStepsToGo() const noexcept { return countdown; }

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
        if (countdown == 0)
        {
            const bool addingZeroKeepsIt = dsp::detail::floatBits (target + 0.0f) == dsp::detail::floatBits (target);
            return { target, 0.0f, addingZeroKeepsIt ? atMost : 0 };
        }
        if (countdown == 1)
            return {};
        return dsp::closedFormRun (currentValue, step, std::min (atMost, countdown - 1));
    }

    // Moves on by the first n values of a run from nextRun.
    void skip (const dsp::RampRun& run, int n) noexcept
    {
        if (countdown > 0)
        {
            currentValue = dsp::runValue (run, n);
            countdown -= n;
        }
    }

private:
    float currentValue = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};

// getNextValue adds the step while steps remain, lands exactly on the target at the
// last step, and gives the target from then on.
inline void LinearRamp::takeValues (float* values, int n, const dsp::Kernel& kernel) noexcept
{
    const int additions = std::clamp (countdown - 1, 0, n);
    if (additions > 0)
        dsp::rampValues (currentValue, step, values, additions, kernel);
    std::fill (values + additions, values + n, target);
    if (countdown > 0)
    {
        currentValue = values[n - 1];
        countdown = std::max (countdown - n, 0);
    }
}

} // namespace plumpifier
