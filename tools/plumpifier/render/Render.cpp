#include "render/Render.h"

#include "render/Measure.h"

#include "io/AudioInput.h"
#include "io/AudioOutput.h"
#include "io/SafeFiles.h"
#include "io/Tags.h"
#include "render/Oversampler.h"

#include "src/JuceCompat.h"

#include <cmath>
#include <algorithm>
#include <limits>
#include <map>
#include <optional>

namespace plumpifier::cli
{
const char* const standardInputName = "standard input";

namespace
{
// Rates outside this range are not audio files anyone renders, and some would
// overflow the writers' header fields.
constexpr double lowestRate = 1000.0, highestRate = 768000.0;

// Up to 7.1: what the formats written hold in a standard order.
constexpr int maxChannels = 8;

// The name that decides an output's format: standard output always carries WAV.
juce::File formatNameOf (const RenderJob& job)
{
    return job.toStandardOutput ? juce::File ("/standard-output.wav") : job.output;
}

std::string outputNameOf (const RenderJob& job)
{
    return job.toStandardOutput ? std::string ("standard output") : pathOf (job.output);
}

std::string rateText (double rate)
{
    return juce::String (rate, rate == std::floor (rate) ? 0 : 3).toStdString() + " Hz";
}

// What the processor and the meters need of an input, checked before anything is written.
void checkRenderable (const AudioInput& in)
{
    if (! (in.sampleRate >= lowestRate && in.sampleRate <= highestRate) || in.sampleRate != std::floor (in.sampleRate))
        throw Failure (in.name + ": sample rate " + rateText (in.sampleRate) + " is not rendered (whole rates from " + rateText (lowestRate) + " to "
                       + rateText (highestRate) + ")");
    if (in.channels < 1 || in.channels > maxChannels)
        throw Failure (in.name + " has " + std::to_string (in.channels) + " channels; Plumpifier renders 1 to " + std::to_string (maxChannels));
}

// 16 and 24 bits are integers; 32 is float, and a lossy encoder takes floats too.
bool integerBits (int bits)
{
    return bits == 16 || bits == 24;
}
} // namespace

void checkOutputFormat (const juce::File& output, const RenderSettings& settings)
{
    const auto& format = outputFormatFor (output);
    outputBits (format, settings.bits);
    if (settings.quality && ! format.lossy)
        throw Failure ("--quality sets a lossy encoder (.ogg, .opus, .mp3); " + format.name + " output is not one", usageError);
}

void checkJob (const RenderJob& job, const RenderSettings& settings)
{
    const AudioInput in (job.input, job.inputName);
    checkRenderable (in);
    LoudnessMeter probe (in.channels, in.sampleRate, in.layout); // the meter accepts this rate
    checkOutputFormat (formatNameOf (job), settings);
    checkOutputFits (outputFormatFor (formatNameOf (job)), in.sampleRate, in.channels, outputNameOf (job));
}

namespace
{
// A processor set up as a host sets it up: layout, settings, then rate and block size.
void prepareForRender (PlumpifierAudioProcessor& processor, int channels, double rate, int blockSize, const RenderSettings& settings,
                       const std::string& inputName)
{
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! processor.setBusesLayout ({ { layout }, { layout } }))
        throw Failure (inputName + ": the plug-in refused a " + layout.getDescription().toStdString() + " layout");
    applyParameterOptions (processor, settings.parameters);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

// The processor as the render drives it: at the file's rate, or at a multiple of it
// between an oversampler's two filters, with their delay taken out so the output lines
// up with the input sample for sample and has its length. Output goes to a sink, block
// by block: (buffer, frames). The plug-in is mono or stereo; a file of more channels goes
// through one mono chain per channel, each channel exactly as a mono file of it would.
class ProcessingChain
{
public:
    ProcessingChain (int channels, double rate, const RenderSettings& settings, const std::string& inputName)
        : blockSize (settings.blockSize), out (channels, settings.blockSize)
    {
        if (channels > 2)
        {
            applyParameterOptions (processor, settings.parameters); // what the report describes
            for (int ch = 0; ch < channels; ++ch)
                perChannel.push_back (std::make_unique<ProcessingChain> (1, rate, settings, inputName));
            return;
        }
        if (settings.oversample > 1)
        {
            oversampler.emplace (settings.oversample, channels, blockSize);
            high.setSize (channels, blockSize * settings.oversample);
            toSkip = oversampler->latency();
        }
        prepareForRender (processor, channels, rate * settings.oversample, blockSize * settings.oversample, settings, inputName);
    }

    // n frames, at most the block size, processed in place when not oversampling.
    template <typename Sink>
    void process (juce::AudioBuffer<float>& block, int n, Sink&& sink)
    {
        if (! perChannel.empty())
        {
            int ready = 0;
            for (size_t ch = 0; ch < perChannel.size(); ++ch)
            {
                juce::AudioBuffer<float> one (block.getArrayOfWritePointers() + ch, 1, n);
                ready = perChannel[ch]->processInto (one, n, out, static_cast<int> (ch));
            }
            if (ready > 0)
                sink (juce::AudioBuffer<float> (out.getArrayOfWritePointers(), out.getNumChannels(), ready), ready);
            return;
        }
        if (! oversampler)
        {
            // The host hands the processor a buffer of exactly the block's length.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
            processor.processBlock (view, midi);
            sink (view, n);
            return;
        }
        const int factor = oversampler->factor();
        oversampler->up (block, n, high);
        juce::AudioBuffer<float> view (high.getArrayOfWritePointers(), high.getNumChannels(), n * factor);
        processor.processBlock (view, midi);
        oversampler->down (high, n, out);
        const int skip = std::min (toSkip, n);
        toSkip -= skip;
        if (skip < n)
        {
            juce::AudioBuffer<float> ready (out.getArrayOfWritePointers(), out.getNumChannels(), skip, n - skip);
            sink (ready, n - skip);
        }
    }

    // The frames the filters still hold, pushed out with silence.
    template <typename Sink>
    void finish (Sink&& sink)
    {
        if (! perChannel.empty())
        {
            // Every channel's filters hold the same number of frames.
            juce::AudioBuffer<float> silence (out.getNumChannels(), blockSize);
            for (int left = perChannel.front()->oversampler ? perChannel.front()->oversampler->latency() : 0; left > 0;)
            {
                const int n = std::min (left, blockSize);
                silence.clear();
                process (silence, n, sink);
                left -= n;
            }
            return;
        }
        if (! oversampler)
            return;
        juce::AudioBuffer<float> silence (out.getNumChannels(), blockSize);
        silence.clear();
        for (int left = oversampler->latency(); left > 0;)
        {
            const int n = std::min (left, blockSize);
            process (silence, n, sink);
            silence.clear();
            left -= n;
        }
    }

    PlumpifierAudioProcessor processor;

    // One channel of a file of many: what it gives goes into `destination`'s channel; returns
    // how many frames.
    int processInto (juce::AudioBuffer<float>& block, int n, juce::AudioBuffer<float>& destination, int channel)
    {
        int ready = 0;
        process (block, n, [&] (const juce::AudioBuffer<float>& result, int m) {
            destination.copyFrom (channel, 0, result, 0, 0, m);
            ready = m;
        });
        return ready;
    }

    void releaseResources()
    {
        processor.releaseResources();
        for (auto& chain : perChannel)
            chain->processor.releaseResources();
    }

private:
    const int blockSize;
    std::vector<std::unique_ptr<ProcessingChain>> perChannel;
    std::optional<Oversampler> oversampler;
    juce::AudioBuffer<float> high, out;
    int toSkip = 0;
    juce::MidiBuffer midi;
};

// The samples an integer output holds, made block by block as they are written.
class IntegerOutput
{
public:
    IntegerOutput (int bits, Dither dither, int channels, int blockSize)
        : quantiser (bits, dither, channels), file (static_cast<size_t> (channels), std::vector<int32_t> (static_cast<size_t> (blockSize))),
          heard (channels, blockSize)
    {
        for (auto& channel : file)
            pointers.push_back (channel.data());
    }

    // Returns the samples as the file will hold them; counts those clipped.
    juce::AudioBuffer<float> quantise (const juce::AudioBuffer<float>& block, int n)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            clipped += quantiser.process (ch, block.getReadPointer (ch), file[static_cast<size_t> (ch)].data(), heard.getWritePointer (ch), n);
        return juce::AudioBuffer<float> (heard.getArrayOfWritePointers(), block.getNumChannels(), n);
    }

    const int* const* integers() const { return pointers.data(); }
    juce::int64 clipped = 0;

private:
    Quantiser quantiser;
    std::vector<std::vector<int32_t>> file;
    std::vector<const int*> pointers;
    juce::AudioBuffer<float> heard;
};

// The figures of a render, measured in one streaming pass over the input: block by
// block as the file render does it and quantised as the file will be, so the same level
// gives the same bits and the figures are the file's. Memory stays the same whatever
// the input's length: a search for a level costs passes, not memory. The true peak is
// measured when the search needs it.
std::unique_ptr<BackgroundMeter> meterRender (const RenderJob& job, const RenderSettings& settings, int bits, bool truePeak)
{
    AudioInput in (job.input, job.inputName);
    const int channels = in.channels, blockSize = settings.blockSize;
    ProcessingChain chain (channels, in.sampleRate, settings, job.inputName);

    auto meter = std::make_unique<BackgroundMeter> (channels, in.sampleRate, in.layout, truePeak);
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
        bits.push_back (outputBits (outputFormatFor (formatNameOf (job)), settings.bits));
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

namespace
{
// A broadcast WAV's line of coding history (EBU R 98): what was done, and by what.
std::string codingHistoryLine (const RenderResult& r, const OutputFormat& format)
{
    juce::String line;
    line << "A=" << (format.lossy ? juce::String (format.name) : juce::String ("PCM")) << ",F=" << juce::String (r.sampleRate, 0);
    if (! format.lossy)
        line << ",W=" << r.bits;
    line << ",M=" << (r.channels == 1 ? "mono" : r.channels == 2 ? "stereo" : "multichannel") << ",T=" << toolVersion() << "; " << r.settingsText;
    if (r.oversample > 1)
        line << "; " << r.oversample << "x oversampled";
    if (! r.floatingPoint && r.bits > 0)
        line << "; " << ditherName (r.dither) << " dither";
    return line.toStdString();
}

// Loudness tags describe the audio they sit on: after the effect the input's are wrong.
// They are taken out and, where the input had some (or --replaygain asks), written anew
// from the output's own measurement: ReplayGain 2.0 (a gain to -18 LUFS, the true peak)
// or, in Opus, R128 gains (RFC 7845: Q7.8 dB to -23 LUFS). Returns the report's words.
std::string refreshLoudnessTags (TagSet& tags, const LoudnessReport& after, const std::optional<AlbumFigures>& album, bool opus, bool asked)
{
    bool had = false, hadAlbum = false;
    for (auto it = tags.fields.begin(); it != tags.fields.end();)
    {
        const auto& name = it->first;
        if (name.rfind ("REPLAYGAIN_", 0) == 0 || name.rfind ("R128_", 0) == 0)
        {
            had = true;
            hadAlbum = hadAlbum || name.find ("ALBUM") != std::string::npos;
            it = tags.fields.erase (it);
        }
        else
        {
            ++it;
        }
    }
    if (! had && ! asked)
        return {};
    if (! std::isfinite (after.integratedLufs))
        return "loudness tags left out: the output is too short or too quiet to measure";

    const auto decibels = [] (double value) { return juce::String (value, 2).toStdString() + " dB"; };
    const auto linear = [] (double db) { return juce::String (std::pow (10.0, db / 20.0), 6).toStdString(); };
    const auto q78 = [] (double db) { return std::to_string (std::clamp<long> (std::lround (db * 256.0), -32768, 32767)); };
    std::string what;
    if (opus)
    {
        tags.set ("R128_TRACK_GAIN", { q78 (-23.0 - after.integratedLufs) });
        what = "R128 track gain";
        if (album && std::isfinite (album->loudnessAfterLufs))
        {
            tags.set ("R128_ALBUM_GAIN", { q78 (-23.0 - album->loudnessAfterLufs) });
            what += " and album gain";
        }
    }
    else
    {
        tags.set ("REPLAYGAIN_TRACK_GAIN", { decibels (-18.0 - after.integratedLufs) });
        tags.set ("REPLAYGAIN_TRACK_PEAK", { linear (after.truePeakDb) });
        what = "ReplayGain track gain and peak";
        if (album && std::isfinite (album->loudnessAfterLufs))
        {
            tags.set ("REPLAYGAIN_ALBUM_GAIN", { decibels (-18.0 - album->loudnessAfterLufs) });
            tags.set ("REPLAYGAIN_ALBUM_PEAK", { linear (album->truePeakAfterDbtp) });
            what += ", album gain and peak";
        }
    }
    what += had ? " rewritten from the output's measurement" : " written from the output's measurement";
    if (hadAlbum && ! album)
        what += "; the input's album gain no longer holds and is left out (--album measures an album)";
    return what;
}

RenderResult renderToFile (const RenderJob& job, const RenderSettings& settings, const std::function<void (double)>& progress)
{
    RenderResult result;
    result.input = job.input;
    result.output = job.output;
    result.inputName = job.inputName;

    AudioInput in (job.input, job.inputName);
    checkRenderable (in);
    result.inputFormat = in.formatName;
    result.channels = in.channels;
    result.layout = in.layout;
    result.sampleRate = in.sampleRate;

    ProcessingChain chain (result.channels, result.sampleRate, settings, job.inputName);
    result.settingsText = describeSettings (chain.processor);
    result.settings = settingsAsJson (chain.processor);
    result.oversample = settings.oversample;

    const auto target = job.toStandardOutput ? juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumpifier-output.wav") : job.output;
    const auto& format = outputFormatFor (target);
    const auto outputName = outputNameOf (job);
    checkOutputFits (format, result.sampleRate, result.channels, outputName);
    result.bits = outputBits (format, settings.bits);
    result.floatingPoint = ! integerBits (result.bits);
    result.lossy = format.lossy;
    result.quality = format.lossy ? std::optional<int> (settings.quality.value_or (format.defaultQuality)) : std::nullopt;
    result.dither = result.floatingPoint ? Dither::none : settings.dither;
    // Every tag and picture, through the tag library, beside what libsndfile carries.
    TagSet tags = settings.keepMetadata ? readTags (job.input, in.formatName) : TagSet {};
    // The software that encoded the file is now this tool (libsndfile names it).
    tags.erase ("ENCODER");
    tags.erase ("ENCODING");
    result.metadataKept = settings.keepMetadata && (! in.metadata().empty() || ! tags.empty());

    AtomicOutputFile out (target, settings.force || job.toStandardOutput);
    {
        AudioOutput::Settings encoding;
        encoding.channels = result.channels;
        encoding.layout = result.layout;
        encoding.sampleRate = result.sampleRate;
        encoding.bits = result.bits;
        encoding.quality = result.quality;
        encoding.expectedFrames = std::max (in.expectedFrames(), in.promisedFrames().value_or (0));
        // What the input says of itself goes on, but the software that wrote the file is now this tool.
        auto carried = in.metadata();
        carried.tags.erase (
            std::remove_if (carried.tags.begin(), carried.tags.end(), [] (const Metadata::Tag& tag) { return tag.kind == Metadata::TagKind::software; }),
            carried.tags.end());
        carried.tags.push_back ({ Metadata::TagKind::software, toolVersion() });
        encoding.metadata = settings.keepMetadata ? &carried : nullptr;
        encoding.codingHistory = codingHistoryLine (result, format);
        AudioOutput writer (out, format, encoding, outputName);
        result.outputFormat = writer.writtenFormat();
        result.layoutWarning = writer.layoutWarning();
        result.tagsLeft = writer.chunksLeft();

        const int blockSize = settings.blockSize;
        BackgroundMeter before (result.channels, result.sampleRate, result.layout), after (result.channels, result.sampleRate, result.layout);
        juce::AudioBuffer<float> buffer (result.channels, blockSize);
        std::optional<IntegerOutput> integer;
        if (! result.floatingPoint)
            integer.emplace (result.bits, settings.dither, result.channels, blockSize);

        // The figures after are the file's: an integer output is measured as written.
        const auto write = [&] (const juce::AudioBuffer<float>& block, int n) {
            for (int ch = 0; ch < result.channels; ++ch)
            {
                const float* samples = block.getReadPointer (ch);
                for (int i = 0; i < n; ++i)
                    result.samplesAboveFullScale += (samples[i] > 1.0f || samples[i] < -1.0f) ? 1 : 0;
            }
            if (integer)
            {
                after.add (integer->quantise (block, n), n);
                writer.write (integer->integers(), n);
            }
            else
            {
                after.add (block, n);
                writer.write (block.getArrayOfReadPointers(), n);
            }
        };
        for (int n; (n = in.read (buffer, blockSize)) > 0;)
        {
            before.add (juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), result.channels, n), n);
            chain.process (buffer, n, write);
            if (progress && in.expectedFrames() > 0)
                progress (std::min (1.0, static_cast<double> (in.framesRead()) / static_cast<double> (in.expectedFrames())));
        }
        chain.finish (write);
        chain.releaseResources();

        result.frames = in.framesRead();
        result.promisedFrames = in.promisedFrames();
        result.clippedSamples = integer ? integer->clipped : 0;
        result.before = before.report();
        result.after = after.report();
        writer.recordLoudness ({ result.after.integratedLufs, result.after.loudnessRangeLu, result.after.truePeakDb, result.after.maxMomentaryLufs,
                                 result.after.maxShortTermLufs });
        writer.close();
    }
    out.finish();

    if (settings.keepMetadata)
    {
        // A lossy file's loudness is its decoded audio's: the encoder takes away some of
        // what was measured on the way in.
        const bool loudnessTagged = settings.replayGain || std::any_of (tags.fields.begin(), tags.fields.end(), [] (const auto& field) {
                                        return field.first.rfind ("REPLAYGAIN_", 0) == 0 || field.first.rfind ("R128_", 0) == 0;
                                    });
        auto heard = result.after;
        if (loudnessTagged && format.lossy)
        {
            AudioInput decoded (out.temporaryFile(), outputName);
            LoudnessMeter meter (decoded.channels, decoded.sampleRate, result.layout);
            juce::AudioBuffer<float> block (decoded.channels, 65536);
            for (int n; (n = decoded.read (block, 65536)) > 0;)
                meter.add (block, n);
            heard = meter.report();
        }
        result.loudnessTags = refreshLoudnessTags (tags, heard, settings.albumFigures, result.outputFormat == "Opus", settings.replayGain);
    }
    if (! tags.empty())
    {
        try
        {
            for (auto& name : writeTags (out.temporaryFile(), result.outputFormat, tags))
                result.tagsLeft.push_back (std::move (name));
        }
        catch (const std::exception& e)
        {
            throw Failure ("writing " + outputName + " failed: " + e.what());
        }
        syncFinishedFile (out.temporaryFile());
    }

    // The finished file is read back as any reader would read it: every frame written
    // must be there. A lossy stream may differ by its codec's padding.
    {
        AudioInput written (out.temporaryFile(), pathOf (target));
        juce::int64 readable = written.expectedFrames();
        if (format.lossy || format.name == "FLAC") // their counts come from a header written before the audio
        {
            juce::AudioBuffer<float> scratch (written.channels, 8192);
            while (written.read (scratch, 8192) > 0)
            {
            }
            readable = written.framesRead();
        }
        const juce::int64 slack = format.lossy ? 2048 : 0;
        if (std::abs (readable - result.frames) > slack || written.promisedFrames() || written.channels != result.channels)
            throw Failure ("writing " + outputName + " failed: the finished file reads back as " + std::to_string (readable) + " of "
                           + std::to_string (result.frames) + " frames");
    }

    if (job.toStandardOutput)
        copyToStandardOutput (out.temporaryFile());
    else
        out.commit();
    return result;
}
} // namespace

RenderResult renderFile (const RenderJob& job, const RenderSettings& settings, const std::function<void (double)>& progress)
{
    if (! settings.targetLufs && ! settings.matchLoudness)
        return renderToFile (job, settings, progress);

    const auto level = chooseOutputLevel (job, settings);
    auto levelled = settings;
    levelled.parameters.output = level.output;
    auto result = renderToFile (job, levelled, progress);
    result.level = level;
    return result;
}

juce::var failureToJson (const RenderJob& job, const std::string& error)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", job.inputName == standardInputName ? juce::String ("-") : job.input.getFullPathName());
    o->setProperty ("error", juce::String (error));
    return juce::var (o);
}

std::vector<std::string> warningsFor (const RenderResult& r)
{
    std::vector<std::string> warnings;
    if (r.promisedFrames)
        warnings.push_back (r.inputName + ": the header promises " + std::to_string (*r.promisedFrames) + " frames but the file holds "
                            + std::to_string (r.frames) + "; rendered the " + std::to_string (r.frames) + " that are there");
    auto nonFinite = [&] (juce::int64 count, const char* where) {
        if (count > 0)
            warnings.push_back (r.inputName + ": " + std::to_string (count) + " non-finite samples (NaN or infinity) in the " + where
                                + "; its peak and loudness are measured over the finite samples");
    };
    nonFinite (r.before.nonFiniteSamples, "input");
    nonFinite (r.after.nonFiniteSamples, "output");
    const auto outputName = r.output == juce::File() ? std::string ("standard output") : pathOf (r.output);
    if (! r.layoutWarning.empty())
        warnings.push_back (r.layoutWarning);
    if (! r.tagsLeft.empty())
    {
        std::string names;
        for (const auto& name : r.tagsLeft)
            names += (names.empty() ? "" : ", ") + name;
        warnings.push_back (outputName + ": " + r.outputFormat + " has no place for these tags of the input, left out: " + names);
    }
    if (r.clippedSamples > 0)
        warnings.push_back (outputName + ": " + std::to_string (r.clippedSamples) + " samples beyond full scale were clipped in the " + std::to_string (r.bits)
                            + "-bit output (use 32-bit float WAV to keep them)");
    else if (r.samplesAboveFullScale > 0)
        warnings.push_back (outputName + ": " + std::to_string (r.samplesAboveFullScale)
                            + (r.lossy ? " samples above full scale went to the encoder; players clip them when they decode"
                                       : " samples above full scale; the float file keeps them, but they clip wherever it is turned into fixed point"));
    return warnings;
}

juce::String describe (const RenderResult& r)
{
    const auto channelText =
        r.channels <= 2 ? juce::String (r.channels == 1 ? "mono" : "stereo") : juce::String (r.channels) + " channels, " + juce::String (layoutName (r.layout));
    const auto formatText = juce::String (r.outputFormat) + ", "
        + (r.lossy                        ? "quality " + juce::String (r.quality.value_or (0))
               : r.floatingPoint          ? juce::String (r.bits) + "-bit float"
               : r.dither == Dither::tpdf ? juce::String (r.bits) + "-bit, TPDF dither"
                                          : juce::String (r.bits) + "-bit, rounded without dither");
    const auto inputText = r.inputName == standardInputName ? juce::String (r.inputName) : r.input.getFileName();
    const auto outputText = r.output == juce::File() ? juce::String ("standard output") : r.output.getFullPathName();
    juce::String text;
    text << inputText << " -> " << outputText << "  (" << channelText << ", " << juce::String (r.sampleRate, 0) << " Hz, "
         << juce::String (static_cast<double> (r.frames) / r.sampleRate, 2) << " s, " << formatText
         << (r.oversample > 1 ? ", processed " + juce::String (r.oversample) + "x oversampled" : juce::String()) << ")\n";
    text << "settings: " << r.settingsText << "  (" << toolVersion() << ")\n";
    if (! r.loudnessTags.empty())
        text << "tags: " << r.loudnessTags << "\n";
    if (r.level)
    {
        text << "output level " << formatDb (r.level->output) << " dB, chosen for " << formatDb (r.level->targetLufs) << " LUFS";
        if (r.level->ceilingDbtp)
            text << " under a " << formatDb (*r.level->ceilingDbtp) << " dBTP ceiling";
        text << ": the same as --output " << formatDb (r.level->output) << "\n";
        if (const auto& album = r.level->album)
            text << "album of " << static_cast<int> (album->tracks) << (album->tracks == 1 ? " file" : " files")
                 << ", one output level for all: " << formatDb (album->loudnessBeforeLufs) << " LUFS before, " << formatDb (album->loudnessAfterLufs)
                 << " LUFS after, true peak " << formatDb (album->truePeakAfterDbtp) << " dBTP\n";
    }

    auto row = [&text] (const char* name, const juce::String& a, const juce::String& b, const char* unit) {
        text << juce::String (name).paddedRight (' ', 16) << a.paddedLeft (' ', 8) << " " << juce::String (unit).paddedRight (' ', 5) << b.paddedLeft (' ', 8)
             << " " << unit << "\n";
    };
    auto dbRow = [&row] (const char* name, double a, double b, const char* unit) { row (name, formatDb (a), formatDb (b), unit); };
    text << juce::String().paddedRight (' ', 16) << juce::String ("before").paddedLeft (' ', 8) << "      " << juce::String ("after").paddedLeft (' ', 8)
         << "\n";
    dbRow ("sample peak", r.before.samplePeakDb, r.after.samplePeakDb, "dBFS");
    dbRow ("true peak", r.before.truePeakDb, r.after.truePeakDb, "dBTP");
    dbRow ("loudness", r.before.integratedLufs, r.after.integratedLufs, "LUFS");
    dbRow ("max momentary", r.before.maxMomentaryLufs, r.after.maxMomentaryLufs, "LUFS");
    dbRow ("max short-term", r.before.maxShortTermLufs, r.after.maxShortTermLufs, "LUFS");
    dbRow ("loudness range", r.before.loudnessRangeLu, r.after.loudnessRangeLu, "LU");
    dbRow ("crest factor", r.before.crestFactorDb, r.after.crestFactorDb, "dB");
    if (r.before.nonFiniteSamples > 0 || r.after.nonFiniteSamples > 0)
        row ("non-finite", juce::String (r.before.nonFiniteSamples), juce::String (r.after.nonFiniteSamples), "");

    return text;
}

juce::var toJson (const RenderResult& r)
{
    auto number = [] (double v) { return std::isfinite (v) ? juce::var (v) : juce::var(); };
    const auto figures = figuresToJson;
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", r.inputName == standardInputName ? juce::String ("-") : r.input.getFullPathName());
    o->setProperty ("inputFormat", juce::String (r.inputFormat));
    o->setProperty ("output", r.output == juce::File() ? juce::String ("-") : r.output.getFullPathName());
    o->setProperty ("tool", juce::String (toolVersion()));
    o->setProperty ("settings", r.settings);
    o->setProperty ("channels", r.channels);
    o->setProperty ("layout", juce::String (layoutName (r.layout)));
    o->setProperty ("sampleRate", r.sampleRate);
    o->setProperty ("frames", r.frames);
    if (r.promisedFrames)
        o->setProperty ("promisedFrames", *r.promisedFrames);
    o->setProperty ("outputFormat", juce::String (r.outputFormat));
    o->setProperty ("bits", r.bits);
    if (r.quality)
        o->setProperty ("quality", *r.quality);
    o->setProperty ("metadata", r.metadataKept);
    if (! r.loudnessTags.empty())
        o->setProperty ("loudnessTags", juce::String (r.loudnessTags));
    o->setProperty ("float", r.floatingPoint);
    o->setProperty ("dither", juce::String (ditherName (r.dither)));
    o->setProperty ("oversample", r.oversample);
    o->setProperty ("clippedSamples", r.clippedSamples);
    o->setProperty ("samplesAboveFullScale", r.samplesAboveFullScale);
    if (r.level)
    {
        auto* level = new juce::DynamicObject();
        level->setProperty ("output", std::round (r.level->output * 10.0) / 10.0);
        level->setProperty ("targetLufs", r.level->targetLufs);
        if (r.level->ceilingDbtp)
            level->setProperty ("ceilingDbtp", *r.level->ceilingDbtp);
        if (const auto& album = r.level->album)
        {
            auto* a = new juce::DynamicObject();
            a->setProperty ("tracks", static_cast<int> (album->tracks));
            a->setProperty ("integratedLufsBefore", number (album->loudnessBeforeLufs));
            a->setProperty ("integratedLufsAfter", number (album->loudnessAfterLufs));
            a->setProperty ("truePeakDbtpAfter", number (album->truePeakAfterDbtp));
            level->setProperty ("album", juce::var (a));
        }
        o->setProperty ("level", juce::var (level));
    }
    o->setProperty ("before", figures (r.before));
    o->setProperty ("after", figures (r.after));
    return juce::var (o);
}
} // namespace plumpifier::cli
