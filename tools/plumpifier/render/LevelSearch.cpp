// The level search: the output level whose render meets a loudness target under a
// true-peak ceiling, for one file or an album, measured by rendering in memory.

#include "render/Render.h"

#include "render/RenderInternals.h"

#include "io/AudioOutput.h"
#include "io/SafeFiles.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace plumpifier::cli
{
using namespace detail;

namespace
{
// The figures of a render, measured in one streaming pass over the input: block by
// block as the file render does it and quantised as the file will be, so the same level
// gives the same bits and the figures are the file's. Memory stays the same whatever
// the input's length: a search for a level costs passes, not memory. The true peak is
// measured when the search needs it.
std::unique_ptr<BackgroundMeter> meterRender (const RenderJob& job, const RenderSettings& settings, int bits, bool truePeak)
{
    AudioInput in (job.input, job.inputName);
    const int channels = in.channels, blockSize = settings.blockSize;
    // Converted as the file will be, so the figures are the file's.
    const double outputRate = outputRateFor (job, settings, in.sampleRate);
    ProcessingChain chain (channels, in.sampleRate, settings, job.inputName, outputRate);

    auto meter = std::make_unique<BackgroundMeter> (channels, outputRate, in.layout, truePeak);
    juce::AudioBuffer<float> buffer (channels, blockSize);
    std::optional<IntegerOutput> integer;
    if (integerBits (bits))
        integer.emplace (bits, settings.dither, channels, blockSize);
    const auto measure = [&] (const juce::AudioBuffer<float>& block, int n) { meter->add (integer ? integer->quantise (block, n) : block, n); };
    for (int n; (n = in.read (buffer, blockSize)) > 0;)
        chain.process (buffer, n, measure);
    chain.finish (measure);
    meter->report();
    return meter;
}

// The input's own figures, in one streaming pass.
std::unique_ptr<LoudnessMeter> meterInput (const RenderJob& job)
{
    AudioInput in (job.input, job.inputName);
    auto meter = std::make_unique<LoudnessMeter> (in.channels, in.sampleRate, in.layout, false);
    juce::AudioBuffer<float> block (in.channels, 65536);
    for (int n; (n = in.read (block, 65536)) > 0;)
        meter->add (block, n);
    return meter;
}

// An album's tracks taken together: their loudness over all their gating blocks, the
// highest of their peaks. The same figures, however the tracks were spread.
LoudnessReport together (const std::vector<TrackFigures>& tracks)
{
    LoudnessReport album;
    std::vector<const std::vector<double>*> blocks;
    for (const auto& track : tracks)
    {
        album.samplePeakDb = std::max (album.samplePeakDb, track.samplePeakDb);
        album.truePeakDb = std::max (album.truePeakDb, track.truePeakDb);
        blocks.push_back (&track.gatingBlocks);
    }
    album.integratedLufs = gatedLoudness (blocks);
    return album;
}

// What a search lacks: the render's figures at a step of the output's grid, or (no
// step) the inputs' own loudness.
struct Unmeasured
{
    std::optional<int> step;
};

// The figures the search is given, by whoever measured them. A true peak is needed only
// under a ceiling, and for an album's figures at the level chosen: `at` may leave it out
// otherwise, and `truePeakAt` gives it where the search needs it.
struct Figures
{
    std::function<const LoudnessReport&(int)> at;
    std::function<double()> inputLoudness;
    std::function<double (int)> truePeakAt;
};
std::string lufsText (double value)
{
    return formatDb (value).toStdString() + " LUFS";
}
std::string levelText (float value)
{
    return formatDb (value).toStdString();
}
} // namespace

namespace
{
// The bits a job's output is written with (0 for a lossy one), as its render writes them.
int bitsOf (const RenderJob& job, const RenderSettings& settings)
{
    return outputBits (outputFormatFor (formatNameOf (job), settings.codec), settings.bits);
}

std::vector<int> bitsOf (const std::vector<RenderJob>& jobs, const RenderSettings& settings)
{
    std::vector<int> bits;
    for (const auto& job : jobs)
        bits.push_back (bitsOf (job, settings));
    return bits;
}

// The grid of the output parameter itself: the plug-in set to the chosen value renders
// the same bits.
struct OutputGrid
{
    OutputGrid()
    {
        const PlumpifierAudioProcessor plugin;
        const auto& range = plugin.apvts.getParameter ("output")->getNormalisableRange();
        interval = range.interval;
        lowest = static_cast<int> (std::lround (range.start / range.interval));
        highest = static_cast<int> (std::lround (range.end / range.interval));
    }
    float levelAt (int k) const { return static_cast<float> (k * static_cast<double> (interval)); }
    float interval = 0.1f;
    int lowest = 0, highest = 0;
};

// The search for the level, on figures it asks for one at a time: measured on the spot
// on one machine, or in rounds across machines, where each round measures what the
// search asked for last. The same figures lead it along the same steps to the same level.
LevelChoice searchLevel (const std::vector<RenderJob>& jobs, const RenderSettings& settings, const Figures& figures)
{
    const auto bits = bitsOf (jobs, settings);
    const auto name = jobs.size() == 1 ? jobs.front().inputName : "the album of " + std::to_string (jobs.size()) + " files";
    const OutputGrid grid;
    const auto levelAt = [&] (int k) { return grid.levelAt (k); };
    const int lowest = grid.lowest, highest = grid.highest;
    const double interval = grid.interval;

    bool clipOn = false;
    {
        PlumpifierAudioProcessor probe;
        applyParameterOptions (probe, settings.parameters);
        clipOn = probe.apvts.getRawParameterValue ("clip")->load() >= 0.5f;
    }
    // Without the clip and written as floats, the level only scales the result: one pass
    // tells every level. An integer file clips at full scale and adds its own noise
    // floor, so there the levels are measured.
    const bool scalesOnly = ! clipOn && std::none_of (bits.begin(), bits.end(), integerBits);
    const int reference = std::clamp (0, lowest, highest);
    const auto& at = figures.at;
    // The first render measured is the same whatever the target, so a round across
    // machines measures it beside the inputs.
    at (scalesOnly ? reference : highest);

    LevelChoice choice;
    choice.ceilingDbtp = settings.ceilingDbtp;
    if (settings.matchLoudness)
    {
        choice.targetLufs = figures.inputLoudness();
        if (! std::isfinite (choice.targetLufs))
            throw Failure (name + ": the input is too quiet to have a loudness to match");
    }
    else
    {
        choice.targetLufs = *settings.targetLufs;
    }
    const double target = choice.targetLufs;

    // The grid step whose loudness is closest to the target.
    int k = 0;
    if (scalesOnly)
    {
        const double loudness = at (reference).integratedLufs;
        if (! std::isfinite (loudness))
            throw Failure (name + ": the input is silent; no output level reaches " + lufsText (target));
        k = std::clamp (reference + static_cast<int> (std::lround ((target - loudness) / interval)), lowest, highest);
    }
    else if (! std::isfinite (at (highest).integratedLufs))
        throw Failure (name + ": the input is silent; no output level reaches " + lufsText (target));
    else if (at (highest).integratedLufs < target)
        k = highest;
    else if (at (lowest).integratedLufs >= target)
        k = lowest;
    else
    {
        // The loudness rises with the level: bisect for the first step at or above the target.
        int below = lowest, above = highest;
        while (above - below > 1)
        {
            const int middle = below + (above - below) / 2;
            (at (middle).integratedLufs >= target ? above : below) = middle;
        }
        k = std::abs (at (above).integratedLufs - target) <= std::abs (at (below).integratedLufs - target) ? above : below;
    }

    // Under a ceiling every step's figures include their true peak.
    bool ceilingLimited = false;
    if (settings.ceilingDbtp && at (k).truePeakDb > *settings.ceilingDbtp)
    {
        ceilingLimited = true;
        const double ceiling = *settings.ceilingDbtp;
        if (at (lowest).truePeakDb > ceiling)
            throw Failure (name + ": even at --output " + levelText (levelAt (lowest)) + " the true peak is above " + formatDb (ceiling).toStdString()
                           + " dBTP");
        // The true peak rises with the level: the highest step still under the ceiling.
        int under = lowest, over = k;
        while (over - under > 1)
        {
            const int middle = under + (over - under) / 2;
            (at (middle).truePeakDb <= ceiling ? under : over) = middle;
        }
        k = under;
    }

    // An album's figures hold its true peak at the level chosen: asked for first, so a
    // step not measured yet is measured once, with it.
    const double truePeakAtLevel = settings.album ? figures.truePeakAt (k) : 0.0;
    // Within half a grid step, or the target is out of reach.
    const double reached = at (k).integratedLufs;
    if (! (std::abs (reached - target) <= interval * 0.5 + 0.005))
    {
        if (ceilingLimited)
            throw Failure (name + ": cannot reach " + lufsText (target) + " without a true peak above " + formatDb (*settings.ceilingDbtp).toStdString()
                           + " dBTP; the most under it is " + lufsText (reached) + " (--output " + levelText (levelAt (k)) + ")");
        throw Failure (name + ": cannot reach " + lufsText (target) + " with --output from " + levelText (levelAt (lowest)) + " to "
                       + levelText (levelAt (highest)) + " dB; the nearest is " + lufsText (reached) + " (--output " + levelText (levelAt (k)) + ")");
    }
    choice.output = levelAt (k);
    if (settings.album)
    {
        AlbumFigures album;
        album.tracks = jobs.size();
        album.loudnessBeforeLufs = settings.matchLoudness ? choice.targetLufs : figures.inputLoudness();
        album.loudnessAfterLufs = at (k).integratedLufs;
        album.truePeakAfterDbtp = truePeakAtLevel;
        choice.album = album;
    }
    return choice;
}

// Figures measured on the spot, each once.
struct MeasuredHere
{
    MeasuredHere (const std::vector<RenderJob>& jobsToMeasure, const RenderSettings& settingsToMeasure)
        : jobs (jobsToMeasure), settings (settingsToMeasure), bits (bitsOf (jobs, settings))
    {
        for (const auto& job : jobs)
            checkRenderable (AudioInput (job.input, job.inputName));
    }

    Figures figures()
    {
        return { [this] (int k) -> const LoudnessReport& { return at (k); }, [this] { return inputLoudness(); },
                 [this] (int k) { return at (k, true).truePeakDb; } };
    }

    // The true peak, a third of a render's measuring, only where the search needs it:
    // under a ceiling, and once at an album's chosen level (a step already measured
    // without it is measured again). An album's search under the clip then runs about a
    // third faster on two cores, as the meter's thread no longer holds up each step.
    const LoudnessReport& at (int k, bool truePeak = false)
    {
        truePeak = truePeak || settings.ceilingDbtp.has_value();
        auto found = measured.find (k);
        if (found != measured.end() && (found->second.truePeak || ! truePeak))
            return found->second.report;
        Measured figures { {}, truePeak };
        if (settings.album)
        {
            std::vector<TrackFigures> tracks;
            for (const auto& job : jobs)
                tracks.push_back (measureTrack (job, settings, grid.levelAt (k), truePeak));
            figures.report = together (tracks);
        }
        else
        {
            // One file: its own figures, as its report gives them.
            auto levelSettings = settings;
            levelSettings.parameters.output = grid.levelAt (k);
            figures.report = meterRender (jobs.front(), levelSettings, bits.front(), truePeak)->report();
        }
        return measured.insert_or_assign (k, figures).first->second.report;
    }

    double inputLoudness()
    {
        if (! input)
        {
            if (settings.album)
            {
                std::vector<TrackFigures> tracks;
                for (const auto& job : jobs)
                    tracks.push_back (measureTrackInput (job));
                input = together (tracks).integratedLufs;
            }
            else
            {
                input = meterInput (jobs.front())->report().integratedLufs;
            }
        }
        return *input;
    }

    const std::vector<RenderJob> jobs; // held: a single job comes as a list made for the call
    const RenderSettings settings;
    const std::vector<int> bits;
    const OutputGrid grid;
    struct Measured
    {
        LoudnessReport report;
        bool truePeak = false; // whether report.truePeakDb was measured
    };
    std::map<int, Measured> measured;
    std::optional<double> input;
};
} // namespace

LevelChoice chooseOutputLevel (const RenderJob& job, const RenderSettings& settings)
{
    auto single = settings;
    single.album = false;
    MeasuredHere here ({ job }, single);
    return searchLevel ({ job }, single, here.figures());
}

LevelChoice chooseAlbumLevel (const std::vector<RenderJob>& jobs, const RenderSettings& settings)
{
    auto album = settings;
    album.album = true;
    MeasuredHere here (jobs, album);
    return searchLevel (jobs, album, here.figures());
}

TrackFigures measureTrack (const RenderJob& job, const RenderSettings& settings, float output, bool truePeak)
{
    auto levelSettings = settings;
    levelSettings.parameters.output = output;
    const auto meter = meterRender (job, levelSettings, bitsOf (job, settings), truePeak);
    const auto report = meter->report();
    return { meter->meter().gatingBlocks(), report.samplePeakDb, report.truePeakDb };
}

TrackFigures measureTrackInput (const RenderJob& job)
{
    const auto meter = meterInput (job);
    const auto report = meter->report();
    return { meter->gatingBlocks(), report.samplePeakDb, -HUGE_VAL };
}

float albumLevelAt (int step)
{
    return OutputGrid().levelAt (step);
}

std::variant<AlbumRound, LevelChoice> advanceAlbumSearch (const std::vector<RenderJob>& jobs, const RenderSettings& settings, const AlbumSearch& known)
{
    // The inputs are not opened: their figures come from whoever measured them.
    auto album = settings;
    album.album = true;
    const auto at = [&] (int k) -> const LoudnessReport& {
        const auto found = known.measured.find (k);
        if (found == known.measured.end())
            throw Unmeasured { k };
        return found->second;
    };
    const auto inputLoudness = [&] {
        if (! known.inputLoudness)
            throw Unmeasured {};
        return *known.inputLoudness;
    };
    // A round measures every step's true peak: a round of its own for the chosen level's
    // would cost a cluster more than measuring it each time.
    const Figures figures { at, inputLoudness, [&] (int k) { return at (k).truePeakDb; } };
    try
    {
        return searchLevel (jobs, album, figures);
    }
    catch (const Unmeasured& wanted)
    {
        // The inputs are measured in the first round, beside the first render: every
        // album's figures name the inputs' loudness.
        AlbumRound round;
        round.input = ! known.inputLoudness.has_value();
        if (wanted.step)
            round.steps.push_back (*wanted.step);
        return round;
    }
}

void addAlbumRound (AlbumSearch& search, const AlbumRound& round, const std::vector<TrackRound>& tracks)
{
    if (round.input)
    {
        std::vector<TrackFigures> inputs;
        for (const auto& track : tracks)
            inputs.push_back (track.input.value());
        search.inputLoudness = together (inputs).integratedLufs;
    }
    for (const int k : round.steps)
    {
        std::vector<TrackFigures> renders;
        for (const auto& track : tracks)
            renders.push_back (track.steps.at (k));
        search.measured[k] = together (renders);
    }
}
} // namespace plumpifier::cli
