#pragma once

#include "cli/Arguments.h"
#include "render/Render.h"

#include <optional>
#include <vector>

// The render command's own part: its options, the outputs they name, and the checks
// made before anything is written.
namespace plumpifier::cli
{
// One of N parts of a list of inputs (--shard K/N): the K-th, the (K+N)-th, the
// (K+2N)-th ... input, so shards of a sorted catalogue get tracks of every length.
struct Shard
{
    int index = 1, count = 1; // 1 <= index <= count
};
Shard parseShard (const std::string& text);
std::vector<RenderJob> shardOf (const std::vector<RenderJob>& jobs, const Shard& shard);

struct RenderPlan
{
    RenderSettings settings;
    std::vector<RenderJob> jobs;
    std::optional<juce::File> folderToCreate; // made only once every check has passed
    bool json = false, jsonLines = false, quiet = false;
    int threads = 0; // 0: one per core
    bool readsStandardInput = false;
    std::optional<Shard> shard;
    std::vector<RenderJob> allJobs;       // every input's, before a shard is taken
    std::optional<juce::File> albumState; // --album-state: the album's level, chosen before
    // The extension of the files a folder output gets (--format); WAV unless asked.
    std::string folderFormat = "wav";
    bool folderFormatGiven = false;
    bool writesFolder = false;
    // -n / --skip-existing: an input whose output exists is skipped, not an error, so a
    // batch run again resumes where it stopped.
    bool skipExisting = false;
};

// Parse: options and names, nothing touched on disk. Plan: one output per input; a
// trailing "/" (or an existing folder, or several inputs and a name without extension)
// makes OUT a folder.
RenderPlan parseRenderArguments (Arguments& args);
std::vector<RenderJob> planOutputs (const std::vector<juce::File>& inputs, const std::string& out, std::optional<juce::File>& folderToCreate,
                                    const std::string& folderFormat = "wav");

// Check: every input readable and renderable, every output writable in its format,
// no output that is an input or another output, nothing overwritten without --force.
// Returns, for each job, whether it is skipped (--skip-existing and its output exists).
std::vector<bool> checkRenderPlan (const RenderPlan& plan);
} // namespace plumpifier::cli
