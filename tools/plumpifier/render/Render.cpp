/*
 * Takes one job from input file to finished output. A job is first checked and given a format and
 * a rate; its blocks then run through the processing chain into a temporary file while meters
 * measure both ends. A single RenderResult collects the facts along the way and later steps read
 * them back, so the order of assignments matters. The closed file is measured again if lossy,
 * tagged, synced and read back, and only then moved into place or copied to standard output. A
 * loudness target adds a search for the output level in front of this same path.
 */
#include "render/Render.h"

#include "render/LoudnessTags.h"
#include "render/RateConverter.h"
#include "render/RenderInternals.h"

#include "io/AudioInput.h"
#include "io/AudioOutput.h"
#include "io/ContainerLimits.h"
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

// A fractional rate keeps three decimals, 44100.5 as "44100.500 Hz", so a message refusing it
// shows the fraction that caused the refusal.
std::string rateText (double rate)
{
    return juce::String (rate, rate == std::floor (rate) ? 0 : 3).toStdString() + " Hz";
}
} // namespace

namespace detail
{
// Serves only to look up a format, so job.output may be empty for standard output. renderToFile
// picks a different path for that case, but with the same .wav extension.
juce::File formatNameOf (const RenderJob& job)
{
    return job.toStandardOutput ? juce::File ("/standard-output.wav") : job.output;
}

std::string outputNameOf (const RenderJob& job)
{
    return job.toStandardOutput ? std::string ("standard output") : pathOf (job.output);
}

void checkRenderable (const AudioInput& in)
{
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused too. The limits themselves pass.
    if (! (in.sampleRate >= lowestRate && in.sampleRate <= highestRate) || in.sampleRate != std::floor (in.sampleRate))
        throw Failure (in.name + ": sample rate " + rateText (in.sampleRate) + " is not rendered (whole rates from " + rateText (lowestRate) + " to "
                       + rateText (highestRate) + ")");
    if (in.channels < 1 || in.channels > maxChannels)
        throw Failure (in.name + " has " + std::to_string (in.channels) + " channels; Plumpifier renders 1 to " + std::to_string (maxChannels));
}

// Any other depth counts as floating point, including the 0 of a lossy output, which therefore
// gets neither quantiser nor dither.
bool integerBits (int bits)
{
    return bits == 16 || bits == 24;
}

double outputRateFor (const RenderJob& job, const RenderSettings& settings, double inputRate, std::string* reason)
{
    // With no rate in the settings the input's own rate is what the format is asked to hold.
    const double asked = settings.outputRate.value_or (inputRate);
    const auto& format = outputFormatFor (formatNameOf (job), settings.codec);
    const double held = rateHeld (format, asked);
    if (reason != nullptr)
    {
        // The format's limits are named first, even when a rate was asked for. A 44100 Hz input to
        // a format that holds 48000 but not 44100 gets the format's reason; the same input with
        // 48000 asked for and held gets the second; asking for 44100 where it is held clears the
        // text.
        if (held != asked)
            *reason = format.name + " holds no " + rateText (asked) + " audio; written at " + rateText (held);
        else if (held != inputRate)
            *reason = "asked for with --rate";
        else
            reason->clear();
    }
    return held;
}
std::unique_ptr<BackgroundMeter> meterDecoded (const juce::File& file, const std::string& name, bool truePeak, juce::int64* aboveFullScale)
{
    // In the order the decoder gives the channels, which need not be the input's.
    AudioInput decoded (file, name);
    auto meter = std::make_unique<BackgroundMeter> (decoded.channels, decoded.sampleRate, decoded.layout, truePeak);
    juce::AudioBuffer<float> block (decoded.channels, 65536);
    for (int n; (n = decoded.read (block, 65536)) > 0;)
    {
        // A sample at exactly 1.0 is within full scale and not counted. Each channel's sample
        // counts separately, and the total is added to what the caller's variable already holds.
        if (aboveFullScale != nullptr)
            for (int ch = 0; ch < decoded.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    *aboveFullScale += std::fabs (block.getSample (ch, i)) > 1.0f ? 1 : 0;
        meter->add (block, n);
    }
    meter->report();
    return meter;
}
} // namespace detail

using namespace detail;

void checkOutputFormat (const juce::File& output, const RenderSettings& settings)
{
    const auto& format = outputFormatFor (output, settings.codec);
    outputBits (format, settings.bits);
    // Tests whether a quality was given, not its value, so an explicit 0 is refused for a lossless
    // format as well.
    if (settings.quality && ! format.lossy)
        throw Failure ("--quality sets a lossy encoder (.ogg, .opus, .mp3, AAC in .m4a); " + format.name + " output is not one", usageError);
}

void checkJob (const RenderJob& job, const RenderSettings& settings)
{
    const AudioInput in (job.input, job.inputName);
    checkRenderable (in);
    // Built only for what its constructor may refuse, then dropped; renderToFile creates its own
    // meters once the output is already open.
    LoudnessMeter probe (in.channels, in.sampleRate, in.layout); // the meter accepts this rate
    checkOutputFormat (formatNameOf (job), settings);
    checkOutputFits (outputFormatFor (formatNameOf (job), settings.codec), outputRateFor (job, settings, in.sampleRate), in.channels, outputNameOf (job));
}

namespace
{
// A broadcast WAV's line of coding history (EBU R 98): what was done, and by what.
std::string codingHistoryLine (const RenderResult& r, const OutputFormat& format)
{
    // Reads the rates, bits, dither and settings text, so the caller must have filled them in. A
    // 24-bit stereo output at 48000 Hz begins "A=PCM,F=48000,W=24,M=stereo,T=".
    juce::String line;
    line << "A=" << (format.lossy ? juce::String (format.name) : juce::String ("PCM")) << ",F=" << juce::String (r.outputRate, 0);
    if (! format.lossy)
        line << ",W=" << r.bits;
    line << ",M=" << (r.channels == 1 ? "mono" : r.channels == 2 ? "stereo" : "multichannel") << ",T=" << toolVersion() << "; " << r.settingsText;
    if (r.oversample > 1)
        line << "; " << r.oversample << "x oversampled";
    if (r.outputRate != r.sampleRate)
        line << "; converted from " << juce::String (r.sampleRate, 0) << " Hz (libsoxr, very high quality)";
    if (! r.floatingPoint && r.bits > 0)
        line << "; " << ditherName (r.dither) << " dither";
    return line.toStdString();
}

// One complete pass at the output level already in the settings; the loudness target is not looked
// at here. An exception at any step before the end leaves the job's output uncommitted.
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

    // The render runs at the input's rate, as the plug-in would; the chain converts the result.
    result.outputRate = outputRateFor (job, settings, result.sampleRate, &result.rateReason);
    // Built before the output file is opened, so a refused layout or a converter that cannot be
    // set up ends the job early.
    ProcessingChain chain (result.channels, result.sampleRate, settings, job.inputName, result.outputRate);
    // Described from the processor, not from the settings, so the report tells what the parameters
    // became once applied. With more than two channels this processor handles no audio and is set
    // up for this purpose alone.
    result.settingsText = describeSettings (chain.processor);
    result.settings = settingsAsJson (chain.processor);
    result.oversample = settings.oversample;

    // Standard output also goes through a real file, because tagging and reading back need one to
    // reopen.
    const auto target = job.toStandardOutput ? juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("plumpifier-output.wav") : job.output;
    const auto& format = outputFormatFor (target, settings.codec);
    const auto outputName = outputNameOf (job);
    checkOutputFits (format, result.outputRate, result.channels, outputName);
    result.bits = outputBits (format, settings.bits);
    result.floatingPoint = ! integerBits (result.bits);
    result.lossy = format.lossy;
    result.quality = format.lossy ? std::optional<int> (settings.quality.value_or (format.defaultQuality)) : std::nullopt;
    result.dither = result.floatingPoint ? Dither::none : settings.dither;
    // Every tag and picture, through the tag library, beside what libsndfile carries.
    if (settings.keepMetadata)
        result.tagsSkipped = in.chunksSkipped.empty() ? limits::tagsUnsafeToRead (job.input, in.formatName).value_or ("") : in.chunksSkipped;
    // A reason to skip leaves the set empty and the render goes on; the reason stays in the result
    // for the report.
    TagSet tags = settings.keepMetadata && result.tagsSkipped.empty() ? readTags (job.input, in.formatName) : TagSet {};
    // The software that encoded the file is now this tool (libsndfile names it).
    tags.erase ("ENCODER");
    tags.erase ("ENCODING");
    // Decided after the encoder's names are erased and before this tool's own is added, so neither
    // makes an input count as having tags.
    result.metadataKept = settings.keepMetadata && (! in.metadata().empty() || ! tags.empty());

    AtomicOutputFile out (target, settings.force || job.toStandardOutput);
    {
        // The writer lives in this inner block, so it is closed and destroyed before out.finish()
        // runs.
        AudioOutput::Settings encoding;
        encoding.channels = result.channels;
        encoding.layout = result.layout;
        encoding.sampleRate = result.outputRate;
        encoding.originalRate = result.sampleRate;
        encoding.bits = result.bits;
        encoding.quality = result.quality;
        // Counted in output frames from the larger of the input's two figures: 441000 at 44100 Hz
        // becomes 480000 at 48000 Hz. It is an estimate; the check at the end uses the frames
        // really read.
        encoding.expectedFrames =
            RateConverter::outputLength (std::max (in.expectedFrames(), in.promisedFrames().value_or (0)), result.sampleRate, result.outputRate);
        // What the input says of itself goes on, but the software that wrote the file is now this tool.
        auto carried = in.metadata();
        carried.tags.erase (
            std::remove_if (carried.tags.begin(), carried.tags.end(), [] (const Metadata::Tag& tag) { return tag.kind == Metadata::TagKind::software; }),
            carried.tags.end());
        carried.tags.push_back ({ Metadata::TagKind::software, toolVersion() });
        if (settings.keepMetadata)
        {
            // Every field goes where the output's readers look, whichever of the input's
            // tags held it: the format's own text chunks where libsndfile writes them, its
            // tag (ID3v2, Vorbis comments, MP4's items) through the tag library.
            addCommonTags (tags, carried);
            if (tagKindOf (format.name) != TagKind::mp4) // libsndfile names the software in the others
                tags.erase ("ENCODER");
            nameTagsFor (tags, format.name);
            carried.tags = commonTags (tags);
            // The assignment above replaced the whole list, including the software entry added
            // earlier.
            carried.tags.push_back ({ Metadata::TagKind::software, toolVersion() });
        }
        // Points at a local, which is declared before the writer and so outlives it.
        encoding.metadata = settings.keepMetadata ? &carried : nullptr;
        encoding.codingHistory = codingHistoryLine (result, format);
        AudioOutput writer (out, format, encoding, outputName);
        result.outputFormat = writer.writtenFormat();
        result.layoutWarning = writer.layoutWarning();
        result.tagsLeft = writer.chunksLeft();

        const int blockSize = settings.blockSize;
        // When the rate is converted the two meters run at different rates: one sees the decoded
        // input, the other what leaves the converter.
        BackgroundMeter before (result.channels, result.sampleRate, result.layout), after (result.channels, result.outputRate, result.layout);
        juce::AudioBuffer<float> buffer (result.channels, blockSize);
        std::optional<IntegerOutput> integer;
        // One block of room is enough: both the chain and its converter hand over at most
        // blockSize frames at a time.
        if (! result.floatingPoint)
            integer.emplace (result.bits, settings.dither, result.channels, blockSize);

        // The figures after are the file's: an integer output is measured as written.
        const auto write = [&] (const juce::AudioBuffer<float>& block, int n) {
            // Counted before rounding and dither, apart from the samples the quantiser reports as
            // clipped.
            for (int ch = 0; ch < result.channels; ++ch)
            {
                const float* samples = block.getReadPointer (ch);
                for (int i = 0; i < n; ++i)
                    result.samplesAboveFullScale += (samples[i] > 1.0f || samples[i] < -1.0f) ? 1 : 0;
            }
            if (integer)
            {
                // quantise must come first: it fills the arrays that integers() points to.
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
            // Measured before processing, which overwrites the buffer in place when not
            // oversampling.
            before.add (juce::AudioBuffer<float> (buffer.getArrayOfWritePointers(), result.channels, n), n);
            // The sink may get fewer frames than went in, or none. With an oversampler latency of
            // 100 and blocks of 512 and no rate conversion, the first call gives 412 frames, and
            // finish pushes out the last 100.
            chain.process (buffer, n, write);
            // An unknown length gives no progress rather than a division by zero, and the cap
            // covers an input longer than expected.
            if (progress && in.expectedFrames() > 0)
                progress (std::min (1.0, static_cast<double> (in.framesRead()) / static_cast<double> (in.expectedFrames())));
        }
        // Sends the last frames through write, so the reports and the writer's closing must wait
        // for it.
        chain.finish (write);
        chain.releaseResources();

        result.frames = in.framesRead();
        result.promisedFrames = in.promisedFrames();
        result.clippedSamples = integer ? integer->clipped : 0;
        result.before = before.report();
        result.after = after.report();
        // For a lossy output these figures describe what went into the encoder; the decoded ones
        // replace them in the result later.
        writer.recordLoudness ({ result.after.integratedLufs, result.after.loudnessRangeLu, result.after.truePeakDb, result.after.maxMomentaryLufs,
                                 result.after.maxShortTermLufs });
        writer.close();
        result.outputFormat = writer.writtenFormat(); // as closed: an RF64 that fits is a WAV
    }
    out.finish();

    // A lossy file's figures are its decoded audio's: what a player hears, and what its
    // loudness tags and a ceiling are about.
    if (format.lossy)
    {
        // Cleared because meterDecoded adds to it, and write has already counted the samples
        // before encoding.
        result.samplesAboveFullScale = 0;
        result.after = meterDecoded (out.temporaryFile(), outputName, true, &result.samplesAboveFullScale)->report();
    }
    if (settings.keepMetadata)
    {
        const auto& heard = result.after;
        // Has to follow the decoding above, since the tags state the loudness of the finished
        // audio.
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
        // Tagging changed the file after out.finish(), so it needs a sync of its own before it is
        // moved or copied.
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
        // With 480000 frames expected, a lossy file passes from 477952 to 482048; any other must
        // match exactly.
        const juce::int64 slack = format.lossy ? 2048 : 0;
        const auto expected = RateConverter::outputLength (result.frames, result.sampleRate, result.outputRate);
        // A promised count means the header claims more frames than the file holds, which fails
        // even if the number read is right.
        if (std::abs (readable - expected) > slack || written.promisedFrames() || written.channels != result.channels)
            throw Failure ("writing " + outputName + " failed: the finished file reads back as " + std::to_string (readable) + " of "
                           + std::to_string (expected) + " frames");
    }

    // Reached only once the file has passed the check, so no partial audio goes to standard
    // output.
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
    // A copy, so the caller's settings keep their level. It still carries the target, but goes
    // straight to renderToFile, so no second search starts.
    auto levelled = settings;
    levelled.parameters.values[engine::outputIndex] = level.output;
    auto result = renderToFile (job, levelled, progress);
    result.level = level;
    return result;
}
} // namespace plumpifier::cli
