#pragma once

#include <juce_graphics/juce_graphics.h>

// The product's colours (ARGB). The editor, its faders and the tool's pictures all draw
// with these, so a colour changes in one place.
namespace plumpifier::palette
{
// The window.
inline const juce::Colour bgColour { 0xff1f1f22 };
inline const juce::Colour panelColour { 0xff2a2a2e };
inline const juce::Colour borderColour { 0xff3a3a40 };
inline const juce::Colour textColour { 0xffe0e0e0 };
inline const juce::Colour mutedColour { 0xff9090a0 };
inline const juce::Colour accentColour { 0xffd4a04a };

// The faders: groove, value fill; the hover outline is the accent.
inline const juce::Colour grooveColour { 0xff141416 };
inline const juce::Colour fillColour { 0xff8a5a2a };

// The tool's plots: the full-scale lines and the unchanged input, and the grid.
inline const juce::Colour plotLineColour { 0xff5a5a66 };
inline const juce::Colour plotGridColour { 0xff34343a };
} // namespace plumpifier::palette
