// Files of more than two channels: each channel rendered exactly as a mono file of it
// would be, the speakers kept in every format written, and loudness weighted by speaker
// as ffmpeg's R 128 meter weighs it. The inputs are made by ffmpeg.
//
// ffmpeg runs on the build machine, so these are not part of the Windows tests.

#include "ToolHelpers.h"

#include <cmath>
#include <cstring>

#if ! JUCE_WINDOWS

namespace
{
using namespace test;

juce::String quoted (const juce::File& file)
{
    return file.getFullPathName().quoted ('\'');
}

// Pink noise on every channel, each 6 dB below the one before (or after), so a channel
// out of place shows in its level.
void makeSurround (const juce::File& file, const char* layout, int channels, const char* codec, bool loudestFirst = true)
{
    juce::String graph ("[0]asplit=" + juce::String (channels));
    for (int ch = 0; ch < channels; ++ch)
        graph << "[s" << ch << "]";
    for (int ch = 0; ch < channels; ++ch)
        graph << ";[s" << ch << "]volume=" << juce::String (std::pow (0.5, loudestFirst ? ch : channels - 1 - ch), 6) << "[v" << ch << "]";
    graph << ";";
    for (int ch = 0; ch < channels; ++ch)
        graph << "[v" << ch << "]";
    graph << "join=inputs=" << channels << ":channel_layout=" << layout << "[o]";
    const auto run = runShell ("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=4:c=pink:r=48000:a=0.5:seed=3 -filter_complex '" + graph + "' -map '[o]' "
                               + codec + " " + quoted (file));
    ASSERT_EQ (run.exitCode, 0) << run.output;
}

std::string ffprobeLayout (const juce::File& file)
{
    return runShell ("ffprobe -v error -show_entries stream=channel_layout -of csv=p=0 " + quoted (file)).output;
}

// ffmpeg's integrated loudness of a file (its ebur128 filter's summary).
double ffmpegLoudness (const juce::File& file)
{
    const auto run = runShell ("ffmpeg -nostdin -nostats -i " + quoted (file) + " -af ebur128 -f null - 2>&1");
    const auto summary = juce::String (run.output).fromLastOccurrenceOf ("Integrated loudness:", false, false);
    return summary.fromFirstOccurrenceOf ("I:", false, false).trim().getDoubleValue();
}

// Each channel's RMS in dB, from ffmpeg's decode (in ffmpeg's own order of speakers).
std::vector<double> channelLevels (const juce::File& file, int channels)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    EXPECT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (file) + " -f f32le -c:a pcm_f32le " + quoted (raw)).exitCode, 0);
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    raw.deleteFile();
    const auto* samples = static_cast<const float*> (bytes.getData());
    const size_t frames = bytes.getSize() / sizeof (float) / static_cast<size_t> (channels);
    std::vector<double> levels;
    for (int ch = 0; ch < channels; ++ch)
    {
        double sum = 0.0;
        for (size_t i = 0; i < frames; ++i)
            sum += static_cast<double> (samples[i * static_cast<size_t> (channels) + static_cast<size_t> (ch)])
                * samples[i * static_cast<size_t> (channels) + static_cast<size_t> (ch)];
        levels.push_back (10.0 * std::log10 (sum / static_cast<double> (std::max<size_t> (frames, 1)) + 1e-30));
    }
    return levels;
}
} // namespace

TEST (ToolSurround, EachChannelRendersAsAMonoFileOfItAndLoudnessWeighsBySpeaker)
{
    ScratchFolder dir;
    struct Row
    {
        const char* layout;
        int channels;
        const char* input;
        const char* codec;
        juce::StringArray options;
    };
    const Row rows[] = {
        { "5.1", 6, "in51.wav", "-c:a pcm_f32le", { "--input", "9", "--effect", "70", "--curve", "25" } },
        { "7.1", 8, "in71.flac", "-c:a flac -sample_fmt s32", { "--input", "4", "--effect", "100", "--curve", "-30", "--clip", "--oversample", "2" } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.layout);
        const auto in = dir / row.input, out = dir / "out.wav";
        // The surround channels loudest, where their weight and the LFE's exclusion tell.
        makeSurround (in, row.layout, row.channels, row.codec, false);
        juce::StringArray args { "render", in.getFullPathName(), "-o", out.getFullPathName(), "--force", "--json" };
        args.addArray (row.options);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto report = jsonReport (run)[0];
        EXPECT_EQ (report["layout"].toString(), juce::String (row.layout));
        EXPECT_EQ (ffprobeLayout (out), std::string (row.layout) + "\n");

        // Loudness and true peak over the speakers as BS.1770 weighs them (LFE left out,
        // surrounds +1.5 dB), as ffmpeg measures them.
        EXPECT_NEAR (static_cast<double> (report["before"]["integratedLufs"]), ffmpegLoudness (in), 0.1);
        EXPECT_NEAR (static_cast<double> (report["after"]["integratedLufs"]), ffmpegLoudness (out), 0.1);

        const auto input = readAudio (in), output = readAudio (out);
        ASSERT_EQ (output.getNumChannels(), row.channels);
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
        for (int ch = 0; ch < row.channels; ++ch)
        {
            SCOPED_TRACE ("channel " + std::to_string (ch));
            const auto monoIn = dir / "mono.wav", monoOut = dir / "mono-out.wav";
            juce::AudioBuffer<float> one (1, input.getNumSamples());
            one.copyFrom (0, 0, input, ch, 0, input.getNumSamples());
            writeWav (monoIn, one, 48000.0);
            juce::StringArray monoArgs { "render", monoIn.getFullPathName(), "-o", monoOut.getFullPathName(), "--force", "-q" };
            monoArgs.addArray (row.options);
            ASSERT_EQ (runTool (monoArgs).exitCode, 0);
            const auto mono = readAudio (monoOut);
            ASSERT_EQ (mono.getNumSamples(), output.getNumSamples());
            EXPECT_EQ (std::memcmp (mono.getReadPointer (0), output.getReadPointer (ch), sizeof (float) * static_cast<size_t> (mono.getNumSamples())), 0)
                << "not bit for bit the mono render";
        }
    }
}

TEST (ToolSurround, TheSpeakersStayWhereTheyAreInEveryFormat)
{
    ScratchFolder dir;
    const auto in = dir / "side.wav";
    makeSurround (in, "5.1(side)", 6, "-c:a pcm_s24le");
    const auto reference = dir / "reference.wav";
    ASSERT_EQ (runTool ({ "render", in.getFullPathName(), "-o", reference.getFullPathName(), "-q" }).exitCode, 0);
    const auto expected = channelLevels (reference, 6);

    struct Row
    {
        const char* file;
        const char* layout; // as ffprobe names the file's
        double tolerance;   // dB per channel; the lossy codecs shape their noise
    };
    const Row rows[] = {
        { "o.wav", "5.1(side)", 0.01 }, { "o.flac", "5.1(side)", 0.01 }, { "o.aiff", "5.1(side)", 0.01 }, { "o.caf", "5.1(side)", 0.01 },
        { "o.w64", "5.1(side)", 0.01 }, { "o.ogg", "5.1", 1.0 },         { "o.opus", "5.1", 1.0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        const auto out = dir / row.file;
        const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.find ("warning"), std::string::npos) << run.output;
        EXPECT_EQ (ffprobeLayout (out), std::string (row.layout) + "\n");
        const auto levels = channelLevels (out, 6);
        for (size_t ch = 0; ch < levels.size(); ++ch)
        {
            // The lossy encoders keep only the low end of an LFE channel.
            if (row.tolerance > 0.5 && ch == 3)
                continue;
            EXPECT_NEAR (levels[ch], expected[ch], row.tolerance) << "channel " << ch;
        }
    }

    // The layouts besides: a W64 names its speakers by a WAV's channel mask; AIFF and CAF
    // by a layout tag where the library has one (CAF's surrounds are what ffmpeg calls side
    // speakers), else by the speakers' bits, which the tool reads back too.
    struct Layout
    {
        const char* input;
        int channels;
        const char* aiffAndCaf; // as ffprobe names them there; a W64's are the input's
    };
    const Layout layouts[] = { { "3.0", 3, "3.0" }, { "quad", 4, "quad" }, { "5.0", 5, "5.0(side)" },       { "5.1", 6, "5.1(side)" },
                               { "6.1", 7, "6.1" }, { "7.1", 8, "7.1" },   { "hexagonal", 6, "hexagonal" }, { "7.1(wide)", 8, "7.1(wide)" } };
    for (const auto& layout : layouts)
    {
        const auto source = dir / (std::string ("layout-") + layout.input + ".wav").c_str();
        makeSurround (source, layout.input, layout.channels, "-c:a pcm_s24le");
        const auto sourceLevels = channelLevels (source, layout.channels);
        for (const char* extension : { ".w64", ".caf", ".aiff" })
        {
            SCOPED_TRACE (juce::String (layout.input) + " -> " + extension);
            const auto out = dir / (std::string ("layout-") + layout.input + extension).c_str();
            const auto run = runTool ({ "render", source.getFullPathName(), "-o", out.getFullPathName(), "--effect", "0" });
            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (run.output.find ("warning"), std::string::npos) << run.output;
            EXPECT_EQ (ffprobeLayout (out), std::string (std::strcmp (extension, ".w64") == 0 ? layout.input : layout.aiffAndCaf) + "\n");
            const auto levels = channelLevels (out, layout.channels);
            for (size_t ch = 0; ch < levels.size(); ++ch)
                EXPECT_NEAR (levels[ch], sourceLevels[ch], 0.01) << "channel " << ch;
            const auto back = dir / (std::string ("back-") + layout.input + extension + ".wav").c_str();
            ASSERT_EQ (runTool ({ "render", out.getFullPathName(), "-o", back.getFullPathName(), "-q" }).exitCode, 0);
            EXPECT_EQ (ffprobeLayout (back), std::string (layout.input) + "\n") << "read back";
        }
    }

    // What cannot be written or rendered is refused, naming the reason.
    const auto many = dir / "ten.wav";
    writeWav (many, noise (10, 4800, 1), 48000.0);
    const auto tooMany = runTool ({ "render", many.getFullPathName(), "-o", (dir / "ten-out.wav").getFullPathName() });
    EXPECT_EQ (tooMany.exitCode, 1);
    EXPECT_NE (tooMany.output.find ("ten.wav has 10 channels; Plumpifier renders 1 to 8"), std::string::npos) << tooMany.output;
    const auto mp3 = runTool ({ "render", in.getFullPathName(), "-o", (dir / "o.mp3").getFullPathName() });
    EXPECT_EQ (mp3.exitCode, 1);
    EXPECT_NE (mp3.output.find ("MP3 holds mono or stereo, not 6 channels"), std::string::npos) << mp3.output;
    EXPECT_FALSE ((dir / "o.mp3").exists());
}

#endif
