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
    auto meter = std::make_unique<LoudnessMeter> (in.channels, in.sampleRate, in.layout);
    juce::AudioBuffer<float> block (in.channels, 65536);
    for (int n; (n = in.read (block, 65536)) > 0;)
        meter->add (block, n);
    return meter;
}

// The loudness of the inputs, taken together when there are several.
double inputLoudness (const std::vector<RenderJob>& jobs)
{
    std::vector<std::unique_ptr<LoudnessMeter>> meters;
    std::vector<const LoudnessMeter*> all;
    for (const auto& job : jobs)
        all.push_back ((meters.emplace_back (meterInput (job))).get());
    return jobs.size() == 1 ? meters.front()->report().integratedLufs : LoudnessMeter::combinedLoudness (all);
}

// The figures of a render of every job at these settings: with several jobs, their
// loudness taken together and the highest of their peaks. The true peak only under a
// ceiling or for an album's figures; NaN otherwise.
LoudnessReport measureRenders (const std::vector<RenderJob>& jobs, const RenderSettings& settings, const std::vector<int>& bits)
{
    const bool truePeak = settings.ceilingDbtp.has_value() || settings.album;
    std::vector<std::unique_ptr<BackgroundMeter>> meters;
    for (size_t i = 0; i < jobs.size(); ++i)
        meters.push_back (meterRender (jobs[i], settings, bits[i], truePeak));
    if (jobs.size() == 1)
        return meters.front()->report();
    LoudnessReport together;
    std::vector<const LoudnessMeter*> all;
    for (auto& meter : meters)
    {
        const auto report = meter->report();
        together.samplePeakDb = std::max (together.samplePeakDb, report.samplePeakDb);
        together.truePeakDb = std::max (together.truePeakDb, report.truePeakDb);
        all.push_back (&meter->meter());
    }
    together.integratedLufs = LoudnessMeter::combinedLoudness (all);
    return together;
}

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
LevelChoice chooseLevel (const std::vector<RenderJob>& jobs, const RenderSettings& settings)
{
    std::vector<int> bits;
    for (const auto& job : jobs)
    {
        const AudioInput in (job.input, job.inputName);
        checkRenderable (in);
        bits.push_back (outputBits (outputFormatFor (formatNameOf (job), settings.codec), settings.bits));
    }
    const auto name = jobs.size() == 1 ? jobs.front().inputName : "the album of " + std::to_string (jobs.size()) + " files";

    LevelChoice choice;
    choice.ceilingDbtp = settings.ceilingDbtp;
    if (settings.matchLoudness)
    {
        choice.targetLufs = inputLoudness (jobs);
        if (! std::isfinite (choice.targetLufs))
            throw Failure (name + ": the input is too quiet to have a loudness to match");
    }
    else
    {
        choice.targetLufs = *settings.targetLufs;
    }

    // The grid of the output parameter itself: the plug-in set to the chosen value
    // renders the same bits.
    const PlumpifierAudioProcessor plugin;
    const auto& range = plugin.apvts.getParameter ("output")->getNormalisableRange();
    const auto levelAt = [&] (int k) { return static_cast<float> (k * static_cast<double> (range.interval)); };
    const int lowest = static_cast<int> (std::lround (range.start / range.interval));
    const int highest = static_cast<int> (std::lround (range.end / range.interval));

    bool clipOn = false;
    {
        PlumpifierAudioProcessor probe;
        applyParameterOptions (probe, settings.parameters);
        clipOn = probe.apvts.getRawParameterValue ("clip")->load() >= 0.5f;
    }

    std::map<int, LoudnessReport> measured;
    auto at = [&] (int k) -> const LoudnessReport& {
        auto found = measured.find (k);
        if (found == measured.end())
        {
            auto levelSettings = settings;
            levelSettings.parameters.output = levelAt (k);
            found = measured.emplace (k, measureRenders (jobs, levelSettings, bits)).first;
        }
        return found->second;
    };
    const double target = choice.targetLufs;

    // The grid step whose loudness is closest to the target.
    int k = 0;
    if (! clipOn && std::none_of (bits.begin(), bits.end(), integerBits))
    {
        // Without the clip and written as floats, the level only scales the result: one
        // pass tells every level. An integer file clips at full scale and adds its own
        // noise floor, so there the levels are measured.
        const int reference = std::clamp (0, lowest, highest);
        const double loudness = at (reference).integratedLufs;
        if (! std::isfinite (loudness))
            throw Failure (name + ": the input is silent; no output level reaches " + lufsText (target));
        k = std::clamp (reference + static_cast<int> (std::lround ((target - loudness) / range.interval)), lowest, highest);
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

    // Within half a grid step, or the target is out of reach.
    const double reached = at (k).integratedLufs;
    if (! (std::abs (reached - target) <= range.interval * 0.5 + 0.005))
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
        album.loudnessBeforeLufs = settings.matchLoudness ? choice.targetLufs : inputLoudness (jobs);
        album.loudnessAfterLufs = at (k).integratedLufs;
        album.truePeakAfterDbtp = at (k).truePeakDb;
        choice.album = album;
    }
    return choice;
}
} // namespace

LevelChoice chooseOutputLevel (const RenderJob& job, const RenderSettings& settings)
{
    return chooseLevel ({ job }, settings);
}

LevelChoice chooseAlbumLevel (const std::vector<RenderJob>& jobs, const RenderSettings& settings)
{
    auto album = settings;
    album.album = true;
    return chooseLevel (jobs, album);
}
} // namespace plumpifier::cli
