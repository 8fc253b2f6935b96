#pragma once

// The few places where JUCE 7 and JUCE 8 differ for this product, in one file.

#include <juce_graphics/juce_graphics.h>

namespace juce_compat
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
} // namespace juce_compat
