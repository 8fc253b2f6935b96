#pragma once

#include "render/Loudness.h"
#include "render/Render.h"

#include "io/Tags.h"

#include <optional>
#include <string>

namespace plumpifier::cli
{
// Loudness tags describe the audio they sit on: after the effect the input's are wrong.
// They are taken out and, where the input had some (or --replaygain asks), written anew
// from the output's own measurement: ReplayGain 2.0 (a gain to -18 LUFS, the true peak)
// or, in Opus, R128 gains (RFC 7845: Q7.8 dB to -23 LUFS). Returns the report's words.
std::string refreshLoudnessTags (TagSet& tags, const LoudnessReport& after, const std::optional<AlbumFigures>& album, bool opus, bool asked);
} // namespace plumpifier::cli
