#pragma once

// An album's level, chosen once and kept in a file, so that renders elsewhere (shards of
// a catalogue on other machines, or workers of a cluster) write every track at the very
// level, and with the very album figures, that one run with --album would.

#include "render/Render.h"

#include <string>
#include <vector>

namespace plumpifier::cli
{
// What the level depends on: every track (its file name and size, in order), the
// settings that shape the render and the loudness target, and the tool's version. Paths
// are left out, so the same files under another mount give the same fingerprint. Kept as
// readable text in the state, so a mismatch can be read.
std::string albumFingerprint (const std::vector<RenderJob>& jobs, const RenderSettings& settings);

struct AlbumState
{
    std::string fingerprint;
    LevelChoice level;
};

// Written complete or not at all; an existing file only with overwrite.
void writeAlbumState (const juce::File& file, const AlbumState& state, bool overwrite);
// Fails, naming the file, on anything but a state this tool wrote.
AlbumState readAlbumState (const juce::File& file);
} // namespace plumpifier::cli
