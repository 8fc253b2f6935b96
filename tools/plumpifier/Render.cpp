#include "Render.h"

#include <cmath>

namespace cli
{
namespace
{
std::string pathOf (const juce::File& f) { return f.getFullPathName().toStdString(); }

std::unique_ptr<juce::AudioFormat> formatForOutput (const juce::File& output)
{
    const auto ext = output.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return std::make_unique<juce::WavAudioFormat>();
    if (ext == ".aif" || ext == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (ext == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    throw Failure ("unknown output format '" + (ext.isEmpty() ? pathOf (output) : ext.toStdString())
                       + "': use .wav, .aiff or .flac",
                   usageError);
}

int bitsFor (const juce::AudioFormat& format, std::optional<int> requested)
{
    const bool isWav = dynamic_cast<const juce::WavAudioFormat*> (&format) != nullptr;
    const int bits = requested.value_or (isWav ? 32 : 24);
    if (bits == 32 && ! isWav)
        throw Failure (format.getFormatName().toStdString() + " output holds integers of at most 24 bits; use --bits 16 or 24, or a .wav output",
                       usageError);
    return bits;
}

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& input)
{
    juce::AudioFormatManager formats; // per call: renders run on several threads
    formats.registerBasicFormats();
    return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (input));
}
} // namespace

void checkOutputFormat (const juce::File& output, std::optional<int> bits)
{
    const auto format = formatForOutput (output);
    bitsFor (*format, bits);
}

RenderResult renderFile (const juce::File& input, const juce::File& output, const RenderSettings& settings,
                         const std::function<void (double)>& progress)
{
    RenderResult result;
    result.input = input;
    result.output = output;

    if (! input.existsAsFile())
        throw Failure (pathOf (input) + ": no such file");

    auto reader = openReader (input);
    if (reader == nullptr)
        throw Failure (pathOf (input) + ": not a readable WAV, AIFF or FLAC file");

    result.channels = static_cast<int> (reader->numChannels);
    result.sampleRate = reader->sampleRate;
    result.frames = reader->lengthInSamples;

    if (result.sampleRate <= 0.0)
        throw Failure (pathOf (input) + ": the file gives no sample rate");

    PlumpifierAudioProcessor processor;
    const auto layout = result.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if ((result.channels != 1 && result.channels != 2) || ! processor.setBusesLayout ({ { layout }, { layout } }))
        throw Failure (pathOf (input) + " has " + std::to_string (result.channels)
                       + " channels; Plumpifier processes mono or stereo only");

    const auto format = formatForOutput (output);
    result.bits = bitsFor (*format, settings.bits);
    result.floatingPoint = result.bits == 32;

    applyParameterOptions (processor, settings.parameters);

    if (output.exists() && ! settings.force)
        throw Failure (pathOf (output) + " exists; use --force to overwrite it");
    if (output.isDirectory())
        throw Failure (pathOf (output) + " is a folder");

    juce::TemporaryFile temporary (output);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (stream->failedToOpen())
            throw Failure ("cannot write " + pathOf (output) + ": " + stream->getStatus().getErrorMessage().toStdString());

        auto* rawStream = stream.get();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (rawStream, result.sampleRate,
                                                                                 static_cast<unsigned> (result.channels),
                                                                                 result.bits, {}, 0));
        if (writer == nullptr)
            throw Failure ("cannot write " + std::to_string (result.bits) + "-bit " + format->getFormatName().toStdString()
                           + " at " + std::to_string (result.sampleRate) + " Hz");
        stream.release(); // the writer owns it now

        const int blockSize = settings.blockSize;
        processor.setRateAndBufferSizeDetails (result.sampleRate, blockSize);
        processor.prepareToPlay (result.sampleRate, blockSize);

        LoudnessMeter before (result.channels, result.sampleRate), after (result.channels, result.sampleRate);
        juce::AudioBuffer<float> buffer (result.channels, blockSize);
        juce::MidiBuffer midi;

        for (juce::int64 position = 0; position < result.frames; position += blockSize)
        {
            const int n = static_cast<int> (std::min<juce::int64> (blockSize, result.frames - position));
            if (! reader->read (&buffer, 0, n, position, true, true))
                throw Failure (pathOf (input) + ": read error at sample " + std::to_string (position));

            // The host hands the processor a buffer of exactly the block's length.
            juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), result.channels, n);
            before.add (block, n);
            processor.processBlock (block, midi);
            after.add (block, n);

            if (! result.floatingPoint)
                for (int ch = 0; ch < result.channels; ++ch)
                {
                    const float* samples = block.getReadPointer (ch);
                    for (int i = 0; i < n; ++i)
                        result.clippedSamples += (samples[i] > 1.0f || samples[i] < -1.0f) ? 1 : 0;
                }

            if (! writer->writeFromAudioSampleBuffer (block, 0, n) || rawStream->getStatus().failed())
                throw Failure ("writing " + pathOf (output) + " failed: "
                               + rawStream->getStatus().getErrorMessage().toStdString());

            if (progress)
                progress (static_cast<double> (position + n) / static_cast<double> (result.frames));
        }
        processor.releaseResources();

        rawStream->flush();
        if (rawStream->getStatus().failed())
            throw Failure ("writing " + pathOf (output) + " failed: " + rawStream->getStatus().getErrorMessage().toStdString());
        writer.reset(); // finishes the header and closes the file

        result.before = before.report();
        result.after = after.report();
    }

    // Errors while the header is finished on closing are not reported by the writer, so
    // the finished file is read back before it replaces anything.
    {
        const auto written = openReader (temporary.getFile());
        if (written == nullptr || written->lengthInSamples != result.frames || static_cast<int> (written->numChannels) != result.channels)
            throw Failure ("writing " + pathOf (output) + " failed: the finished file does not read back complete");
    }

    if (! temporary.overwriteTargetFileWithTemporary())
        throw Failure ("cannot move the finished render into place at " + pathOf (output));
    return result;
}

juce::String describe (const RenderResult& r)
{
    const auto channelText = r.channels == 1 ? juce::String ("mono") : juce::String ("stereo");
    const auto formatText = juce::String (r.bits) + (r.floatingPoint ? "-bit float" : "-bit");
    juce::String text;
    text << r.input.getFileName() << " -> " << r.output.getFullPathName() << "  (" << channelText << ", "
         << juce::String (r.sampleRate, 0) << " Hz, " << juce::String (static_cast<double> (r.frames) / r.sampleRate, 2)
         << " s, " << formatText << ")\n";

    auto row = [&text] (const char* name, double a, double b, const char* unit)
    {
        text << juce::String (name).paddedRight (' ', 16) << formatDb (a).paddedLeft (' ', 8) << " " << juce::String (unit).paddedRight (' ', 5)
             << formatDb (b).paddedLeft (' ', 8) << " " << unit << "\n";
    };
    text << juce::String().paddedRight (' ', 16) << juce::String ("before").paddedLeft (' ', 8) << "      "
         << juce::String ("after").paddedLeft (' ', 8) << "\n";
    row ("sample peak", r.before.samplePeakDb, r.after.samplePeakDb, "dBFS");
    row ("loudness", r.before.integratedLufs, r.after.integratedLufs, "LUFS");
    row ("loudness range", r.before.loudnessRangeLu, r.after.loudnessRangeLu, "LU");
    row ("crest factor", r.before.crestFactorDb, r.after.crestFactorDb, "dB");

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
        auto number = [] (double v) { return std::isfinite (v) ? juce::var (v) : juce::var(); };
        o->setProperty ("samplePeakDbfs", number (report.samplePeakDb));
        o->setProperty ("integratedLufs", number (report.integratedLufs));
        o->setProperty ("loudnessRangeLu", number (report.loudnessRangeLu));
        o->setProperty ("crestFactorDb", number (report.crestFactorDb));
        return juce::var (o);
    };
    auto* o = new juce::DynamicObject();
    o->setProperty ("input", r.input.getFullPathName());
    o->setProperty ("output", r.output.getFullPathName());
    o->setProperty ("channels", r.channels);
    o->setProperty ("sampleRate", r.sampleRate);
    o->setProperty ("frames", r.frames);
    o->setProperty ("bits", r.bits);
    o->setProperty ("float", r.floatingPoint);
    o->setProperty ("clippedSamples", r.clippedSamples);
    o->setProperty ("before", figures (r.before));
    o->setProperty ("after", figures (r.after));
    return juce::var (o);
}
} // namespace cli
