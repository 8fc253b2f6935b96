#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace plumpifier::dsp
{

// Whether a new ramp target counts as the target already set, so that a running
// ramp keeps going instead of restarting. JUCE 7 compares exactly and JUCE 8
// within a tolerance; this one rule keeps the sound the same on both.
inline bool isSameRampTarget (float newValue, float target) noexcept
{
    if (! std::isfinite (newValue) || ! std::isfinite (target))
        return newValue == target;

    const float difference = std::fabs (newValue - target);
    return difference <= std::numeric_limits<float>::min()
        || difference <= std::numeric_limits<float>::epsilon() * std::max (std::fabs (newValue), std::fabs (target));
}

template <typename Ramp>
inline void setRampTarget (Ramp& ramp, float newValue) noexcept
{
    // The target every block at rest brings again is the same one, without the tolerance's
    // arithmetic (equal values pass it too).
    const float target = ramp.getTargetValue();
    if (newValue != target && ! isSameRampTarget (newValue, target))
        ramp.setTargetValue (newValue);
}

} // namespace plumpifier::dsp
