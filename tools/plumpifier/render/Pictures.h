#pragma once

#include "render/Settings.h"

namespace plumpifier::cli
{
// A plot of the transfer curve (effect at 100 %) and of the mixed output at the
// given settings, both measured through the processor itself.
juce::Image plotCurve (const ParameterOptions& options);

// The editor at the given settings, rendered off-screen.
juce::Image snapshotEditor (const ParameterOptions& options);

// Writes a PNG, complete or not at all (see AtomicOutputFile).
void writePng (const juce::Image& image, const juce::File& file, bool force);
} // namespace plumpifier::cli
