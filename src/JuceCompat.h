#pragma once

// The few places where JUCE 7 and JUCE 8 differ for this product, in one file.

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace plumpifier::compat
{
// JUCE 8 builds fonts from FontOptions and deprecates the older constructors.
inline juce::Font makeFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// JSON numbers with as many digits as they need and no more (9.2, not 9.199999999999999).
// JUCE 7 always writes them so; JUCE 8 does when asked for 0 decimal places, and
// otherwise pads every number to the count given.
inline juce::String jsonText (const juce::var& value, bool allOnOneLine)
{
    return juce::JSON::toString (value, allOnOneLine, 0);
}
} // namespace plumpifier::compat
