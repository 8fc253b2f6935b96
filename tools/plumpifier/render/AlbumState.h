#pragma once

// An album's level, chosen once and kept in a file, so that renders elsewhere (shards of
// a catalogue on other machines, or workers of a cluster) write every track at the very
// level, and with the very album figures, that one run with --album would.
//
// The level can also be chosen in rounds with the tracks measured where they are: each
// shard writes its tracks' figures for the round the state asks for into a measurement
// file beside the state, and one combine step takes them together into the state, which
// then asks for the next round or holds the level.

#include "render/Render.h"

#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace plumpifier::cli
{
// What the level depends on besides the tracks' contents: every track's file name (in
// order) and output format, the settings that shape the render and the loudness target,
// and the tool's version. Paths are left out, so the same files under another mount give
// the same fingerprint. Kept as readable text in the state, so a mismatch can be read.
std::string albumFingerprint (const std::vector<RenderJob>& jobs, const RenderSettings& settings);

struct AlbumState
{
    std::string fingerprint;
    // Each track's content hash, in order: a track rewritten in place (at the same size,
    // as a gain change of a fixed-point file is) is another track. Whoever reads a track
    // checks it against its hash here; empty until the first round has measured them.
    std::vector<std::string> inputs;
    std::optional<LevelChoice> level; // once chosen
    AlbumSearch search;               // until then: what the rounds so far measured
    AlbumRound next;                  // and what the next one measures
    // Written by a release that knew tracks by name and size only: it matches nothing.
    bool earlierFormat = false;
};

// Why the state does not hold for these tracks and settings (empty when it does): other
// settings or tracks, a track whose content is not the one measured (checked for the
// tracks given, by their position among all of them), or an earlier tool's state.
std::string albumStateMismatch (const AlbumState& state, const std::string& fingerprint, const std::vector<std::pair<size_t, std::string>>& tracks,
                                const std::vector<RenderJob>& allJobs);

// Written complete or not at all; an existing file only with overwrite.
void writeAlbumState (const juce::File& file, const AlbumState& state, bool overwrite);
// Fails, naming the file, on anything but a state this tool wrote.
AlbumState readAlbumState (const juce::File& file);

// One shard's figures for one round.
struct ShardMeasurement
{
    std::string fingerprint;
    int shard = 0, shards = 0;
    AlbumRound round;
    std::vector<std::string> trackNames;  // the shard's, in order
    std::vector<std::string> trackHashes; // and their contents as measured
    std::vector<TrackRound> tracks;
};

// Beside the state: "<state>.<K>-of-<N>".
juce::File shardMeasurementFile (const juce::File& state, int shard, int shards);
void writeShardMeasurement (const juce::File& file, const ShardMeasurement& measurement);
ShardMeasurement readShardMeasurement (const juce::File& file);
} // namespace plumpifier::cli
