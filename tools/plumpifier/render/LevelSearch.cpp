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
// gives the same bits and the figures are the file's. A lossy output is encoded as the
// file will be, into a temporary file, and measured decoded: the encoder's own peaks are
// part of what a ceiling holds, and its figures are the file's too (the encoders give the
// same bytes for the same samples). Memory stays the same whatever the input's length: a
// search for a level costs passes, not memory. The true peak is measured when the search
// needs it.
std::unique_ptr<BackgroundMeter> meterRender (const RenderJob& job, const RenderSettings& settings, int bits, bool truePeak)
{
    AudioInput in (job.input, job.inputName);
    const int channels = in.channels, blockSize = settings.blockSize;
    // Converted as the file will be, so the figures are the file's.
    const double outputRate = outputRateFor (job, settings, in.sampleRate);
    ProcessingChain chain (channels, in.sampleRate, settings, job.inputName, outputRate);
    juce::AudioBuffer<float> buffer (channels, blockSize);

    const auto& format = outputFormatFor (formatNameOf (job), settings.codec);
    if (format.lossy)
    {
        const auto scratch =
            juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumpifier-level" + formatNameOf (job).getFileExtension());
        AtomicOutputFile out (scratch, true);
        {
            AudioOutput::Settings encoding;
            encoding.channels = channels;
            encoding.layout = in.layout;
            encoding.sampleRate = outputRate;
            encoding.originalRate = in.sampleRate;
            encoding.quality = settings.quality.value_or (format.defaultQuality);
            encoding.expectedFrames = RateConverter::outputLength (std::max (in.expectedFrames(), in.promisedFrames().value_or (0)), in.sampleRate, outputRate);
            AudioOutput writer (out, format, encoding, job.inputName);
            const auto encode = [&] (const juce::AudioBuffer<float>& block, int n) { writer.write (block.getArrayOfReadPointers(), n); };
            for (int n; (n = in.read (buffer, blockSize)) > 0;)
                chain.process (buffer, n, encode);
            chain.finish (encode);
            writer.close();
        }
        out.finish();
        return meterDecoded (out.temporaryFile(), job.inputName, truePeak);
    }

    auto meter = std::make_unique<BackgroundMeter> (channels, outputRate, in.layout, truePeak);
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

// The grid of the output parameter itself (the engine's table, which the plug-in's
// parameter is made from): the plug-in set to the chosen value renders the same bits.
struct OutputGrid
{
    float levelAt (int k) const { return static_cast<float> (k * static_cast<double> (interval)); }
    static constexpr const engine::ParameterInfo& output = engine::parameters[engine::outputIndex];
    float interval = output.step;
    int lowest = static_cast<int> (std::lround (output.minimum / output.step));
    int highest = static_cast<int> (std::lround (output.maximum / output.step));
};

// The boundary of a rising figure on the grid: the highest step from `lowest` to
// `highest` whose figure is not past the goal (`past`), or lowest - 1 when even the lowest
// is. Every step it decides on is measured; a prediction, that the figure moves with the
// level decibel for decibel, only chooses where to look first. BS.1770's absolute gate
// (-70 LUFS) makes that prediction wrong wherever the signal decays, fades or pauses, and
// the clip and a lossy encoder make it wrong too, so the search goes on, measuring, until
// two neighbouring steps hold the goal between them. A step whose figure cannot be
// measured (no gating block at all) counts as not past it.
template <typename Figure, typename Past>
int boundaryStep (int start, int lowest, int highest, double goal, double interval, Figure&& figure, Past&& past)
{
    int below = lowest - 1, above = highest + 1; // steps known to be not past, and past, the goal
    struct Point
    {
        int step;
        double value;
    };
    std::optional<Point> last, previous; // the last two measured, with a figure
    std::vector<double> misses;          // how far each figure measured was from the goal
    int k = std::clamp (start, lowest, highest);
    while (true)
    {
        const double value = figure (k);
        (past (value) ? above : below) = k;
        if (above - below <= 1)
            return below;
        if (std::isfinite (value))
        {
            previous = last;
            last = Point { k, value };
        }
        misses.push_back (std::isfinite (value) ? std::abs (value - goal) : HUGE_VAL);
        // The next step: where the line through the last two figures meets the goal, or
        // from one, where a decibel for decibel would; with nothing to go on, or once the
        // predictions have twice failed to halve their miss, the middle, so the search is
        // never much slower than bisection.
        const size_t tries = misses.size();
        const bool slow = tries >= 3 && ! (misses[tries - 1] <= 0.5 * misses[tries - 3]) && below >= lowest && above <= highest;
        double guess = below + (above - below) / 2.0;
        if (! slow && last)
        {
            double slope = 1.0 / interval; // steps per decibel
            if (previous && last->value != previous->value && (last->step - previous->step) / (last->value - previous->value) > 0.0)
                slope = (last->step - previous->step) / (last->value - previous->value);
            guess = last->step + (goal - last->value) * slope;
        }
        k = std::clamp (static_cast<int> (std::lround (std::clamp (guess, -1.0e6, 1.0e6))), below + 1, above - 1);
    }
}

// The search for the level, on figures it asks for one at a time: measured on the spot
// on one machine, or in rounds across machines, where each round measures what the
// search asked for last. The same figures lead it along the same steps to the same level.
LevelChoice searchLevel (const std::vector<RenderJob>& jobs, const RenderSettings& settings, const Figures& figures)
{
    const auto name = jobs.size() == 1 ? jobs.front().inputName : "the album of " + std::to_string (jobs.size()) + " files";
    const OutputGrid grid;
    const auto levelAt = [&] (int k) { return grid.levelAt (k); };
    const int lowest = grid.lowest, highest = grid.highest;
    const double interval = grid.interval;

    const int reference = std::clamp (0, lowest, highest);
    const auto& at = figures.at;
    // The first render measured is the same whatever the target, so a round across
    // machines measures it beside the inputs.
    at (reference);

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

    const auto loudness = [&] (int k) { return at (k).integratedLufs; };
    if (! std::isfinite (loudness (reference)) && ! std::isfinite (loudness (highest)))
    {
        // Not one gating block, even at the highest level: silence, or too short for one.
        const auto& loudest = at (highest);
        if (std::isfinite (loudest.samplePeakDb) && ! std::isfinite (loudest.maxMomentaryLufs))
            throw Failure (name + ": shorter than the 400 ms the loudness is gated over; no output level reaches " + lufsText (target));
        throw Failure (name + ": the input is silent; no output level reaches " + lufsText (target));
    }

    // The grid step whose loudness is closest to the target: the last below it or the
    // first at or above it, both measured.
    const int below = boundaryStep (reference, lowest, highest, target, interval, loudness, [&] (double value) { return value >= target; });
    int k = 0;
    if (below < lowest)
        k = lowest;
    else if (below >= highest)
        k = highest;
    else
        k = std::abs (loudness (below + 1) - target) <= std::abs (loudness (below) - target) ? below + 1 : below;

    // Under a ceiling every step's figures include their true peak.
    bool ceilingLimited = false;
    if (settings.ceilingDbtp && at (k).truePeakDb > *settings.ceilingDbtp)
    {
        ceilingLimited = true;
        const double ceiling = *settings.ceilingDbtp;
        // The highest step still under the ceiling.
        const int start = k + static_cast<int> (std::floor ((ceiling - at (k).truePeakDb) / interval));
        const int under = boundaryStep (
            start, lowest, k - 1, ceiling, interval, [&] (int step) { return at (step).truePeakDb; }, [&] (double value) { return value > ceiling; });
        if (under < lowest)
            throw Failure (name + ": even at --output " + levelText (levelAt (lowest)) + " the true peak is above " + formatDb (ceiling).toStdString()
                           + " dBTP");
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
            levelSettings.parameters.values[engine::outputIndex] = grid.levelAt (k);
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
    levelSettings.parameters.values[engine::outputIndex] = output;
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
