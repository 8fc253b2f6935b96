#pragma once

#include "cli/Arguments.h"
#include "render/Render.h"

#include <optional>
#include <vector>

// The render command's own part: its options, the outputs they name, and the checks
// made before anything is written.
namespace plumpifier::cli
{
struct RenderPlan
{
    RenderSettings settings;
    std::vector<RenderJob> jobs;
    std::optional<juce::File> folderToCreate; // made only once every check has passed
    bool json = false, jsonLines = false, quiet = false;
    int threads = 0; // 0: one per core
    bool readsStandardInput = false;
};

// Parse: options and names, nothing touched on disk. Plan: one output per input; a
// trailing "/" (or an existing folder, or several inputs and a name without extension)
// makes OUT a folder.
RenderPlan parseRenderArguments (Arguments& args);
std::vector<RenderJob> planOutputs (const std::vector<juce::File>& inputs, const std::string& out, std::optional<juce::File>& folderToCreate);

// Check: every input readable and renderable, every output writable in its format,
// no output that is an input or another output, nothing overwritten without --force.
void checkRenderPlan (const RenderPlan& plan);
} // namespace plumpifier::cli
