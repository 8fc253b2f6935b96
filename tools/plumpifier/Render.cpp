/*
 * Renders audio files through the plug-in, from arguments to a reported result.
 * parseRenderArguments builds a RenderPlan, with planOutputs pairing inputs and outputs;
 * checkRenderPlan tests that plan without writing the outputs; renderFile carries out one job. It
 * streams blocks from AudioInput through the processor into a temporary file, with one
 * LoudnessMeter before and one after, and commits the file only once it reads back complete. The
 * RenderResult it returns is what warningsFor, describe and toJson turn into messages, a table and
 * JSON.
 */
#include "Render.h"

#include "AudioInput.h"
#include "SafeFiles.h"

#include <cmath>
#include <set>

namespace cli
{
namespace
{
// Rates outside this range are not audio files anyone renders, and some would
// overflow the writers' header fields.
constexpr double lowestRate = 1000.0, highestRate = 768000.0;

// The extension alone decides, in any letter case; a name without one is refused, with its path in
// the message.
std::unique_ptr<juce::AudioFormat> formatForOutput (const juce::File& output)
{
    const auto ext = output.getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".wave")
        return std::make_unique<juce::WavAudioFormat>();
    if (ext == ".aif" || ext == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (ext == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    if (ext == ".aifc")
        throw Failure ("AIFF-C output is not written: use .aiff for " + pathOf (output), usageError);
    throw Failure ("unknown output format '" + (ext.isEmpty() ? pathOf (output) : ext.toStdString()) + "': use .wav, .aiff or .flac",
                   usageError);
}

// Without a request, WAV gets 32 bits and the other formats 24. A request for 32 bits is refused
// outside WAV, and renderFile relies on that when it takes 32 bits to mean floating point.
int bitsFor (const juce::AudioFormat& format, std::optional<int> requested)
{
    const bool isWav = dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr;
    const int bits = requested.value_or (isWav ? 32 : 24);
    if (bits == 32 && ! isWav)
        throw Failure (format.getFormatName().toStdString() + " output holds integers of at most 24 bits; use --bits 16 or 24, or a .wav output",
                       usageError);
    return bits;
}

std::string rateText (double rate)
{
    // Whole rates print without decimals: 44100 gives "44100 Hz", 44100.5 gives "44100.500 Hz".
    return juce::String (rate, rate == std::floor (rate) ? 0 : 3).toStdString() + " Hz";
}

// What the processor and the meters need of an input, checked before anything is written.
void checkRenderable (const AudioInput& in)
{
    // The range test is written as a negation so that a NaN rate fails it as well. Whole rates are
    // required because LoudnessMeter rounds: 22050.5 would be measured as 22051.
    if (! (in.sampleRate >= lowestRate && in.sampleRate <= highestRate) || in.sampleRate != std::floor (in.sampleRate))
        throw Failure (pathOf (in.file) + ": sample rate " + rateText (in.sampleRate) + " is not rendered (whole rates from "
                       + rateText (lowestRate) + " to " + rateText (highestRate) + ")");
    if (in.channels != 1 && in.channels != 2)
        throw Failure (pathOf (in.file) + " has " + std::to_string (in.channels) + " channels; Plumpifier processes mono or stereo only");
}


} // namespace

// Called for its exceptions only: both helpers throw when the extension or the bit depth cannot be
// written.
void checkOutputFormat (const juce::File& output, std::optional<int> bits)
{
    const auto format = formatForOutput (output);
    bitsFor (*format, bits);
}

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
        settings.bits = parseInteger ("--bits", *bits, 16, 32);
        // parseInteger has already refused values outside 16 to 32; this catches those in between,
        // such as 20.
        if (*settings.bits != 16 && *settings.bits != 24 && *settings.bits != 32)
            throw Failure ("--bits must be 16, 24 or 32", usageError);
    }
    plan.json = args.takeFlag ("--json");
    settings.force = args.takeFlag ("--force");
    // Positionals are taken after every option that has a value. Were --bits 24 still in the list,
    // the 24 would be taken for an input file.
    const auto inputNames = args.takePositionals();
    args.expectNothingElse();

    if (inputNames.empty())
        throw Failure ("render needs at least one input file (see --help)", usageError);
    // planOutputs reads the last character of the output name and, for a single input, the first
    // list entry, so neither may be empty.
    if (! out || out->empty())
        throw Failure ("render needs an output: -o OUT", usageError);

    std::vector<juce::File> inputs;
    for (const auto& name : inputNames)
        inputs.push_back (fileFromArgument (name));
    plan.jobs = planOutputs (inputs, *out, plan.folderToCreate);
    return plan;
}

// Decides whether the output names a file or a folder. One input with a name that is no existing
// folder renders to exactly that file. Otherwise the name is a folder: a.flac and b.aiff with mix/
// become mix/a.wav and mix/b.wav. Several inputs may omit the slash if the name has no extension
// and is not an existing file.
std::vector<RenderJob> planOutputs (const std::vector<juce::File>& inputs, const std::string& out, std::optional<juce::File>& folderToCreate)
{
    const auto outFile = fileFromArgument (out);
    // The slash is looked for in the text because juce::File drops a trailing separator.
    const bool namedAsFolder = out.back() == '/';
    const bool severalInputs = inputs.size() > 1;
    std::vector<RenderJob> jobs;

    if (! namedAsFolder && ! outFile.isDirectory())
    {
        if (! severalInputs)
            return { { inputs.front(), outFile } };
        if (outFile.exists() || outFile.getFileExtension().isNotEmpty())
            throw Failure ("with several inputs the output must be a folder (end it with /), not " + pathOf (outFile), usageError);
    }

    // Reached when an existing file is named with a trailing slash, as in song.wav/.
    if (outFile.existsAsFile())
        throw Failure (pathOf (outFile) + " is a file, not a folder", usageError);
    // The folder is only noted here, not created, and checkRenderPlan accepts it as a parent
    // although it is missing.
    if (! outFile.isDirectory())
        folderToCreate = outFile;

    // Inputs that differ only in folder or extension get the same output name; checkRenderPlan
    // refuses such a pair.
    for (const auto& in : inputs)
        jobs.push_back ({ in, outFile.getChildFile (in.getFileNameWithoutExtension() + ".wav") });
    return jobs;
}

// Throws at the first problem found. It goes through all jobs, so a fault in the last one shows up
// before the first is rendered, provided this runs ahead of renderFile.
void checkRenderPlan (const RenderPlan& plan)
{
    const auto& settings = plan.settings;
    if (settings.parameters.preset)
        readPreset (*settings.parameters.preset);

    for (const auto& job : plan.jobs)
    {
        const AudioInput in (job.input);
        checkRenderable (in);
        LoudnessMeter probe (in.channels, in.sampleRate); // the meter accepts this rate
    }

    std::set<juce::String> outputs;
    for (const auto& job : plan.jobs)
    {
        checkOutputFormat (job.output, settings.bits);
        // Each output is held against the inputs of all jobs, not just its own: rendering a/x.flac
        // and b/x.wav into b/ would put the first result over the second input. --force does not
        // lift this check.
        for (const auto& other : plan.jobs)
            if (couldOverwrite (job.output, other.input))
                throw Failure ("the output " + pathOf (job.output) + " is also an input (" + pathOf (other.input) + "); refusing to overwrite it",
                               usageError);
        // insert reports false when the resolved path is already in the set, which means an
        // earlier job has claimed it.
        if (! outputs.insert (resolvedPath (job.output)).second)
            throw Failure ("two inputs would both render to " + pathOf (job.output), usageError);

        if (job.output.isDirectory())
            throw Failure (pathOf (job.output) + ": is a folder");
        if (job.output.exists() && ! settings.force)
            throw Failure (pathOf (job.output) + " exists; use --force to overwrite it");
        const auto folder = job.output.getParentDirectory();
        if (! folder.isDirectory() && ! (plan.folderToCreate && folder == *plan.folderToCreate))
            throw Failure ("cannot write " + pathOf (job.output) + ": the folder " + pathOf (folder) + " does not exist");
    }
}

// Runs one job from start to end; a failure at any step throws before commit() is reached. The
// input checks are repeated here, so they hold even if the file has changed since checkRenderPlan.
RenderResult renderFile (const RenderJob& job, const RenderSettings& settings, const std::function<void (double)>& progress)
{
    RenderResult result;
    result.input = job.input;
    result.output = job.output;

    AudioInput in (job.input);
    checkRenderable (in);
    result.inputFormat = in.formatName;
    result.channels = in.channels;
    result.sampleRate = in.sampleRate;

    PlumpifierAudioProcessor processor;
    const auto layout = result.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // Input and output get the same layout, and it is set before prepareToPlay so that the
    // processor is prepared for the right number of channels.
    if (! processor.setBusesLayout ({ { layout }, { layout } }))
        throw Failure (pathOf (job.input) + ": the plug-in refused a " + layout.getDescription().toStdString() + " layout");

    const auto format = formatForOutput (job.output);
    result.bits = bitsFor (*format, settings.bits);
    result.floatingPoint = result.bits == 32;
    // The settings are in place before the first block, so the whole file is rendered with them.
    applyParameterOptions (processor, settings.parameters);

    AtomicOutputFile out (job.output, settings.force);
    {
        // The inner scope ends the life of the writer and its stream before out.finish() is
        // called.
        auto stream = out.streamForWriter();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), result.sampleRate,
                                                                                 static_cast<unsigned> (result.channels), result.bits, {}, 0));
        // On failure the writer has not taken the stream, so the unique_ptr still owns and frees
        // it.
        if (writer == nullptr)
            throw Failure ("cannot write " + pathOf (job.output) + " as " + std::to_string (result.bits) + "-bit "
                           + format->getFormatName().toStdString() + " at " + rateText (result.sampleRate));
        stream.release(); // the writer owns it now

        const int blockSize = settings.blockSize;
        // prepareToPlay does not store these details itself; setting them first lets the
        // processor's getSampleRate() and getBlockSize() answer correctly inside it.
        processor.setRateAndBufferSizeDetails (result.sampleRate, blockSize);
        processor.prepareToPlay (result.sampleRate, blockSize);

        LoudnessMeter before (result.channels, result.sampleRate), after (result.channels, result.sampleRate);
        juce::AudioBuffer<float> buffer (result.channels, blockSize);
        juce::MidiBuffer midi;

        // The last read may return fewer frames than blockSize, and 0 ends the loop. With 1000
        // frames left and blocks of 512, full reads give 512, then 488.
        for (int n; (n = in.read (buffer, blockSize)) > 0;)
        {
            // The host hands the processor a buffer of exactly the block's length.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), result.channels, n);
            // processBlock works in place, so the input has to be measured before the call;
            // afterwards the same memory holds the output.
            before.add (block, n);
            processor.processBlock (block, midi);
            after.add (block, n);

            // Integer formats cannot hold samples beyond full scale, so these are counted per
            // channel. Exactly 1.0 or -1.0 does not count, and float output skips the count
            // because it keeps such samples.
            if (! result.floatingPoint)
                for (int ch = 0; ch < result.channels; ++ch)
                {
                    const float* samples = block.getReadPointer (ch);
                    for (int i = 0; i < n; ++i)
                        result.clippedSamples += (samples[i] > 1.0f || samples[i] < -1.0f) ? 1 : 0;
                }

            // A failed write is also kept by the output file and fails finish() below.
            if (! writer->writeFromAudioSampleBuffer (block, 0, n))
                throw Failure ("writing " + pathOf (job.output) + " failed: " + out.failureReason());

            // A stream of unknown length expects 0 frames, so it reports no progress and avoids
            // dividing by zero. The cap at 1.0 covers an input that yields more frames than
            // expected.
            if (progress && in.expectedFrames() > 0)
                progress (std::min (1.0, static_cast<double> (in.framesRead()) / static_cast<double> (in.expectedFrames())));
        }
        processor.releaseResources();
        writer.reset(); // finishes the header

        // The count comes from what was read, not from the header, and is what the finished file
        // is compared with.
        result.frames = in.framesRead();
        result.promisedFrames = in.promisedFrames();
        result.before = before.report();
        result.after = after.report();
    }
    out.finish();

    // The finished file is read back as any reader would read it: the header and the
    // data must agree on every frame written.
    {
        AudioInput written (out.temporaryFile());
        juce::int64 readable = written.expectedFrames();
        // A FLAC file is decoded to its end, so the count comes from the audio data and not just
        // the header. For WAV and AIFF, the parser's own count of frames held is enough.
        if (written.formatName == "FLAC")
        {
            juce::AudioBuffer<float> scratch (written.channels, 8192);
            while (written.read (scratch, 8192) > 0) {}
            readable = written.framesRead();
        }
        // A promised count means that the header claims more frames than the data holds, so its
        // mere presence is a failure here.
        if (readable != result.frames || written.promisedFrames() || written.channels != result.channels)
            throw Failure ("writing " + pathOf (job.output) + " failed: the finished file reads back as " + std::to_string (readable)
                           + " of " + std::to_string (result.frames) + " frames");
    }
    // Nothing before this line commits the result, so it stays in the temporary file until the
    // read-back has passed.
    out.commit();
    return result;
}

// Covers short inputs and non-finite samples. Clipping is not among these warnings: describe
// prints it and toJson gives its count.
std::vector<std::string> warningsFor (const RenderResult& r)
{
    std::vector<std::string> warnings;
    if (r.promisedFrames)
        warnings.push_back (pathOf (r.input) + ": the header promises " + std::to_string (*r.promisedFrames) + " frames but the file holds "
                            + std::to_string (r.frames) + "; rendered the " + std::to_string (r.frames) + " that are there");
    auto nonFinite = [&] (juce::int64 count, const char* where)
    {
        if (count > 0)
            warnings.push_back (pathOf (r.input) + ": " + std::to_string (count) + " non-finite samples (NaN or infinity) in the " + where
                                + "; its peak and loudness are measured over the finite samples");
    };
    nonFinite (r.before.nonFiniteSamples, "input");
    nonFinite (r.after.nonFiniteSamples, "output");
    return warnings;
}

juce::String describe (const RenderResult& r)
{
    const auto channelText = r.channels == 1 ? juce::String ("mono") : juce::String ("stereo");
    const auto formatText = juce::String (r.bits) + (r.floatingPoint ? "-bit float" : "-bit");
    juce::String text;
    // The length in seconds is frames over rate: 441000 frames at 44100 Hz read 10.00 s.
    text << r.input.getFileName() << " -> " << r.output.getFullPathName() << "  (" << channelText << ", "
         << juce::String (r.sampleRate, 0) << " Hz, " << juce::String (static_cast<double> (r.frames) / r.sampleRate, 2)
         << " s, " << formatText << ")\n";

    auto row = [&text] (const char* name, const juce::String& a, const juce::String& b, const char* unit)
    {
        text << juce::String (name).paddedRight (' ', 16) << a.paddedLeft (' ', 8) << " " << juce::String (unit).paddedRight (' ', 5)
             << b.paddedLeft (' ', 8) << " " << unit << "\n";
    };
    auto dbRow = [&row] (const char* name, double a, double b, const char* unit) { row (name, formatDb (a), formatDb (b), unit); };
    // The six spaces match the space and five-wide unit that row puts between its two figures, so
    // "after" stands over the second column. A change to row's widths needs the same change here.
    text << juce::String().paddedRight (' ', 16) << juce::String ("before").paddedLeft (' ', 8) << "      "
         << juce::String ("after").paddedLeft (' ', 8) << "\n";
    dbRow ("sample peak", r.before.samplePeakDb, r.after.samplePeakDb, "dBFS");
    dbRow ("loudness", r.before.integratedLufs, r.after.integratedLufs, "LUFS");
    dbRow ("loudness range", r.before.loudnessRangeLu, r.after.loudnessRangeLu, "LU");
    dbRow ("crest factor", r.before.crestFactorDb, r.after.crestFactorDb, "dB");
    if (r.before.nonFiniteSamples > 0 || r.after.nonFiniteSamples > 0)
        row ("non-finite", juce::String (r.before.nonFiniteSamples), juce::String (r.after.nonFiniteSamples), "");

    if (r.clippedSamples > 0)
        text << "warning: " << juce::String (r.clippedSamples) << " samples beyond full scale were clipped in the "
             << r.bits << "-bit output (use 32-bit float WAV to keep them)\n";
    return text;
}

juce::var toJson (const RenderResult& r)
{
    auto figures = [] (const LoudnessReport& report)
    {
        auto* o = new juce::DynamicObject();
        // JSON has no infinity or NaN, so such a figure becomes an empty var, which JUCE writes as
        // null. The peak of a silent file, -inf, is one such case.
        auto number = [] (double v) { return std::isfinite (v) ? juce::var (v) : juce::var(); };
        o->setProperty ("samplePeakDbfs", number (report.samplePeakDb));
        o->setProperty ("integratedLufs", number (report.integratedLufs));
        o->setProperty ("loudnessRangeLu", number (report.loudnessRangeLu));
        o->setProperty ("crestFactorDb", number (report.crestFactorDb));
        o->setProperty ("nonFiniteSamples", report.nonFiniteSamples);
        return juce::var (o);
    };
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", r.input.getFullPathName());
    o->setProperty ("inputFormat", juce::String (r.inputFormat));
    o->setProperty ("output", r.output.getFullPathName());
    o->setProperty ("channels", r.channels);
    o->setProperty ("sampleRate", r.sampleRate);
    o->setProperty ("frames", r.frames);
    // The key is present only when the header promised too much, so readers must allow for its
    // absence.
    if (r.promisedFrames)
        o->setProperty ("promisedFrames", *r.promisedFrames);
    o->setProperty ("bits", r.bits);
    o->setProperty ("float", r.floatingPoint);
    o->setProperty ("clippedSamples", r.clippedSamples);
    o->setProperty ("before", figures (r.before));
    o->setProperty ("after", figures (r.after));
    return juce::var (o);
}
} // namespace cli
