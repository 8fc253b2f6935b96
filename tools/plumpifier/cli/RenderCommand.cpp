/*
 * Turns the render command line into a plan and vets that plan before any audio is rendered.
 * parseRenderArguments drains the options, rejects combinations that contradict each other, has
 * planOutputs pair each input with an output, and then narrows the list with shardOf when a shard
 * was asked for. checkRenderPlan takes the finished plan, compares its jobs with the disk and with
 * one another, and returns one skip flag per job. Problems are thrown as Failure, so a caller gets
 * either a whole plan or none.
 */
#include "cli/RenderCommand.h"

#include "io/AudioOutput.h"
#include "io/SafeFiles.h"

#include <algorithm>
#include <set>

namespace plumpifier::cli
{
// Options are removed from args one at a time, and what remains is read as input names. The checks
// on pairs of options wait until everything is taken, so the order of options on the command line
// does not matter to them.
RenderPlan parseRenderArguments (Arguments& args)
{
    RenderPlan plan;
    auto& settings = plan.settings;
    settings.parameters = takeParameterOptions (args);
    const auto out = takeOut (args);
    if (const auto block = args.takeValue ("--block"))
        settings.blockSize = parseInteger ("--block", *block, 1, 65536);
    if (const auto bits = args.takeValue ("--bits"))
    {
        if (*bits != "16" && *bits != "24" && *bits != "32")
            throw Failure ("--bits must be 16, 24 or 32, not '" + *bits + "'", usageError);
        // The text is already known to be 16, 24 or 32, so stoi can neither fail nor accept a tail
        // such as "24bit".
        settings.bits = std::stoi (*bits);
    }
    if (const auto dither = args.takeValue ("--dither"))
    {
        if (*dither != "tpdf" && *dither != "none")
            throw Failure ("--dither must be tpdf or none", usageError);
        settings.dither = *dither == "none" ? Dither::none : Dither::tpdf;
    }
    if (const auto target = args.takeValue ("--target-lufs"))
    {
        settings.targetLufs = parseNumber ("--target-lufs", *target);
        // Full scale in every sample of every channel measures about +3 LUFS; a target
        // above 0 is a typing slip, not a loudness anyone masters to.
        if (*settings.targetLufs > 0.0)
            throw Failure ("--target-lufs must be at most 0 LUFS", usageError);
    }
    if (const auto ceiling = args.takeValue ("--ceiling"))
        settings.ceilingDbtp = parseNumber ("--ceiling", *ceiling);
    settings.matchLoudness = args.takeFlag ("--match-loudness");
    settings.album = args.takeFlag ("--album");
    settings.replayGain = args.takeFlag ("--replaygain");
    if (const auto jobs = args.takeValue ("--jobs"))
        plan.threads = parseInteger ("--jobs", *jobs, 1, 256);
    plan.json = args.takeFlag ("--json");
    plan.jsonLines = args.takeFlag ("--json-lines");
    // Both spellings are taken in statements of their own. Inside one || expression, a given
    // --quiet would short-circuit the other call, and -q would stay in args for expectNothingElse
    // to find.
    const bool q = args.takeFlag ("-q");
    plan.quiet = args.takeFlag ("--quiet") || q;
    if (const auto rate = args.takeValue ("--rate"))
        settings.outputRate = parseInteger ("--rate", *rate, 1000, 768000);
    if (const auto oversample = args.takeValue ("--oversample"))
    {
        if (*oversample != "1" && *oversample != "2" && *oversample != "4" && *oversample != "8")
            throw Failure ("--oversample must be 1, 2, 4 or 8, not '" + *oversample + "'", usageError);
        settings.oversample = std::stoi (*oversample);
    }
    if (const auto quality = args.takeValue ("--quality"))
        settings.quality = parseInteger ("--quality", *quality, 0, 10);
    if (const auto codec = args.takeValue ("--codec"))
        settings.codec = *codec;
    if (const auto shard = args.takeValue ("--shard"))
        plan.shard = parseShard (*shard);
    if (const auto state = args.takeValue ("--album-state"))
        plan.albumState = fileFromArgument (*state);
    // The flag is negative and the setting positive: metadata is kept unless --no-metadata is
    // given.
    settings.keepMetadata = ! args.takeFlag ("--no-metadata");
    settings.force = args.takeFlag ("--force");
    const bool n = args.takeFlag ("-n");
    plan.skipExisting = args.takeFlag ("--skip-existing") || n;
    if (const auto format = args.takeValue ("--format"))
    {
        // Leading dots and capitals are dropped, so ".FLAC" becomes "flac". Later code puts its
        // own dot in front and compares in lower case, and relies on this form.
        plan.folderFormat = juce::String (*format).trimCharactersAtStart (".").toLowerCase().toStdString();
        plan.folderFormatGiven = true;
        const juce::StringArray written { "wav", "w64", "caf", "aiff", "aif", "flac", "ogg", "opus", "mp3", "m4a" };
        if (! written.contains (juce::String (plan.folderFormat)))
            throw Failure ("--format must be wav, w64, caf, aiff, flac, ogg, opus, mp3 or m4a, not '" + *format + "'", usageError);
    }
    // Must stay below every take call above: an option added after this point would still be in
    // args when the names are collected.
    const auto inputNames = args.takePositionals();
    args.expectNothingElse();

    if (inputNames.empty())
        throw Failure ("render needs at least one input file (see --help)", usageError);
    // The empty case matters beyond the message: planOutputs reads the last character of this
    // string, which an empty one does not have.
    if (! out || out->empty())
        throw Failure ("render needs an output: -o OUT", usageError);
    if (settings.targetLufs && settings.matchLoudness)
        throw Failure ("--target-lufs and --match-loudness both choose the output level; give one", usageError);
    if ((settings.targetLufs || settings.matchLoudness) && settings.parameters.values[engine::outputIndex])
        throw Failure (std::string (settings.matchLoudness ? "--match-loudness" : "--target-lufs") + " chooses --output itself; drop --output", usageError);
    if (settings.ceilingDbtp && ! settings.targetLufs && ! settings.matchLoudness)
        throw Failure ("--ceiling goes with --target-lufs or --match-loudness", usageError);
    if (settings.replayGain && ! settings.keepMetadata)
        throw Failure ("--replaygain writes tags; --no-metadata writes none: give one", usageError);
    if (settings.album && ! settings.targetLufs && ! settings.matchLoudness)
        throw Failure ("--album goes with --target-lufs or --match-loudness", usageError);
    if (settings.force && plan.skipExisting)
        throw Failure ("--force overwrites existing outputs and --skip-existing leaves them as they are: give one", usageError);
    if (plan.json && plan.jsonLines)
        throw Failure ("--json and --json-lines are two forms of one report; give one", usageError);
    if (std::count (inputNames.begin(), inputNames.end(), "-") > 1)
        throw Failure ("standard input (-) can be read only once", usageError);

    if (plan.shard && settings.album && ! plan.albumState)
        throw Failure ("--album chooses one level from every track, which one shard does not have: choose it once with "
                       "measure --album-state FILE (the same options and inputs), then give each shard --album-state FILE",
                       usageError);
    // Together with the check above: an album split into shards needs a state file, an album
    // rendered whole may have one, and a state file without --album is refused.
    if (plan.albumState && ! settings.album)
        throw Failure ("--album-state holds an album's level; it goes with --album", usageError);
    // This also keeps the loop at the end valid, which uses positions in inputNames as positions
    // in plan.jobs. A shard would shift those positions, but with a shard there is no "-" to look
    // up.
    if (plan.shard && std::find (inputNames.begin(), inputNames.end(), "-") != inputNames.end())
        throw Failure ("--shard splits a list of files; standard input (-) is not one", usageError);

    std::vector<juce::File> inputs;
    for (const auto& name : inputNames)
        inputs.push_back (fileFromArgument (name));
    plan.jobs = planOutputs (inputs, *out, plan.folderToCreate, plan.folderFormat);
    // A single job whose output is exactly OUT means OUT named a file. With "-o renders/" and
    // song.wav the output is renders/song.wav, which differs from OUT, so a folder is being
    // written.
    plan.writesFolder = *out != "-" && ! (plan.jobs.size() == 1 && plan.jobs.front().output == fileFromArgument (*out));
    if (plan.folderFormatGiven && ! plan.writesFolder)
    {
        // One output names its format itself; --format must not contradict it.
        const auto& job = plan.jobs.front();
        if (job.toStandardOutput ? plan.folderFormat != "wav" : job.output.getFileExtension().toLowerCase() != juce::String ("." + plan.folderFormat))
            throw Failure ("--format chooses the format of the files in a folder output; "
                               + (job.toStandardOutput ? std::string ("standard output is WAV") : pathOf (job.output) + " names its own"),
                           usageError);
    }
    // Copied before the shard is taken, because the next step replaces plan.jobs with that shard's
    // part.
    plan.allJobs = plan.jobs;
    if (plan.shard)
        plan.jobs = shardOf (plan.jobs, *plan.shard);
    for (size_t i = 0; i < inputNames.size(); ++i)
        if (inputNames[i] == "-")
        {
            plan.readsStandardInput = true;
            plan.jobs[i].inputName = standardInputName;
            // planOutputs builds folder names from the input's name, so "-" would give "-.wav"; it
            // becomes "stdin.wav" in the same folder. An output file the user named is left alone.
            if (plan.jobs[i].output.getFileName() == juce::String ("-." + plan.folderFormat)) // into a folder
                plan.jobs[i].output = plan.jobs[i].output.getSiblingFile ("stdin." + plan.folderFormat);
        }
    return plan;
}

// Splits at the first slash and accepts plain digits on both sides. "3/8" gives index 3 and count
// 8; "0/4", "5/4" and "1/2/3" are refused, the last because "2/3" is not a number.
Shard parseShard (const std::string& text)
{
    const auto slash = text.find ('/');
    const auto bad = [&] { return Failure ("--shard must be K/N, the K-th of N shards (1 <= K <= N), not '" + text + "'", usageError); };
    // Has to come before the split: npos + 1 wraps to 0, so a bare "5" would be read as both
    // halves and pass as 5/5.
    if (slash == std::string::npos)
        throw bad();
    const auto isNumber = [] (const std::string& s) {
        // Six digits at most keeps stoi well inside the range of int, and the digit test shuts out
        // the signs and leading spaces stoi would accept.
        return ! s.empty() && s.size() <= 6 && std::all_of (s.begin(), s.end(), [] (char c) { return c >= '0' && c <= '9'; });
    };
    const auto k = text.substr (0, slash), n = text.substr (slash + 1);
    if (! isNumber (k) || ! isNumber (n))
        throw bad();
    Shard shard { std::stoi (k), std::stoi (n) };
    if (shard.count < 1 || shard.index < 1 || shard.index > shard.count)
        throw bad();
    return shard;
}

// Walks the list in steps of count, starting at index - 1. For shard 2/3 of seven jobs it takes
// positions 1 and 4, the second and fifth job. A shard past the end of a short list, such as 4/4
// of three jobs, is empty and not an error. The count must be at least 1, or the loop would never
// advance.
std::vector<RenderJob> shardOf (const std::vector<RenderJob>& jobs, const Shard& shard)
{
    std::vector<RenderJob> mine;
    for (size_t i = static_cast<size_t> (shard.index - 1); i < jobs.size(); i += static_cast<size_t> (shard.count))
        mine.push_back (jobs[i]);
    return mine;
}

// Decides whether OUT is standard output, one file or a folder, in that order. It needs at least
// one input and a non-empty out. folderToCreate is set only when OUT is a folder that does not
// exist yet; nothing is created here.
std::vector<RenderJob> planOutputs (const std::vector<juce::File>& inputs, const std::string& out, std::optional<juce::File>& folderToCreate,
                                    const std::string& folderFormat)
{
    const auto outFile = fileFromArgument (out);
    // Read from the raw text, since a juce::File does not keep a trailing slash.
    const bool namedAsFolder = out.back() == '/';
    const bool severalInputs = inputs.size() > 1;
    std::vector<RenderJob> jobs;

    if (out == "-")
    {
        if (severalInputs)
            throw Failure ("standard output (-o -) takes one render; give one input", usageError);
        return { { inputs.front(), {}, pathOf (inputs.front()), true } };
    }
    if (! namedAsFolder && ! isFolder (outFile))
    {
        if (! severalInputs)
            return { { inputs.front(), outFile, pathOf (inputs.front()) } };
        // Two inputs with "-o mix.wav" stop here, while "-o renders" with no such file falls
        // through and is treated as a folder to create.
        if (exists (outFile) || outFile.getFileExtension().isNotEmpty())
            throw Failure ("with several inputs the output must be a folder (end it with /), not " + pathOf (outFile), usageError);
    }

    // Reached by an existing file only when OUT was written with a trailing slash, as in
    // "song.wav/"; the branch above has dealt with the other cases.
    if (exists (outFile) && ! isFolder (outFile))
        throw Failure (pathOf (outFile) + " is a file, not a folder", usageError);
    if (! isFolder (outFile))
        folderToCreate = outFile;

    // Only the base name is carried over, so a/kick.wav and b/kick.wav both map to kick.wav in the
    // folder. That clash is left for checkRenderPlan to refuse.
    for (const auto& in : inputs)
        jobs.push_back ({ in, outFile.getChildFile (in.getFileNameWithoutExtension() + "." + folderFormat), pathOf (in) });
    return jobs;
}

// Stops at the first problem by throwing. The preset and the jobs themselves are checked first,
// then each output in turn. The flags returned are in the order of plan.jobs.
std::vector<bool> checkRenderPlan (const RenderPlan& plan)
{
    const auto& settings = plan.settings;
    if (settings.parameters.preset)
        readPreset (*settings.parameters.preset);

    for (const auto& job : plan.jobs)
        checkJob (job, settings);

    std::set<juce::String> outputs;
    std::vector<bool> skipped;
    for (const auto& job : plan.jobs)
    {
        // Added before any continue can leave the loop body, so the flags stay in step with the
        // jobs; the skip case below changes this last entry.
        skipped.push_back (false);
        if (job.toStandardOutput)
        {
            // Standard output redirected onto an input file would overwrite it.
            if (const auto out = standardOutputIdentity())
                for (const auto& other : plan.jobs)
                    if (identityOf (other.input) == out)
                        throw Failure ("standard output is the input " + other.inputName + "; refusing to overwrite it", usageError);
            continue;
        }
        // Compares with every job's input, not just its own, since one render could otherwise
        // destroy a source that another job reads. It comes before the --force test, so --force
        // does not lift it.
        for (const auto& other : plan.jobs)
            if (couldOverwrite (job.output, other.input))
                throw Failure ("the output " + pathOf (job.output) + " is also an input (" + other.inputName + "); refusing to overwrite it", usageError);
        // insert reports false when the path is already in the set. This too precedes the skip
        // test, so a clash is refused even when the shared output already exists.
        if (! outputs.insert (resolvedPath (job.output)).second)
            throw Failure ("two inputs would both render to " + pathOf (job.output), usageError);

        // Tested before the exists check, otherwise --skip-existing would take a folder of that
        // name for a finished render.
        if (isFolder (job.output))
            throw Failure (pathOf (job.output) + ": is a folder");
        if (exists (job.output) && ! settings.force)
        {
            if (plan.skipExisting)
            {
                skipped.back() = true;
                continue;
            }
            throw Failure (pathOf (job.output) + " exists; use --force to overwrite it, or --skip-existing to leave it and render the rest");
        }
        const auto folder = job.output.getParentDirectory();
        // A missing parent is accepted only if it is the folder the plan will create. "-o new/"
        // passes, while "-o new/song.wav" without a folder "new" fails, because planOutputs sets
        // no folderToCreate for a single named file.
        if (! isFolder (folder) && ! (plan.folderToCreate && folder == *plan.folderToCreate))
            throw Failure ("cannot write " + pathOf (job.output) + ": the folder " + pathOf (folder) + " does not exist");
    }
    return skipped;
}
} // namespace plumpifier::cli
