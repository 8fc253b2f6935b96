// The tool's audio files against an independent reader and writer: every format ffmpeg
// makes is read as ffmpeg decodes it, every format the tool writes is one ffmpeg reads
// back as the same audio, and what a file says about itself goes with it.
//
// ffmpeg runs on the build machine, so these are not part of the Windows tests.

#include "ToolHelpers.h"

#include <algorithm>
#include <cmath>
#include <map>

#if ! JUCE_WINDOWS

namespace
{
using namespace test;

juce::String quoted (const juce::File& file)
{
    return file.getFullPathName().quoted ('\'');
}

// ffmpeg's own decode, as interleaved floats.
std::vector<float> ffmpegDecode (const juce::File& file)
{
    const auto raw = file.getSiblingFile (file.getFileName() + ".f32");
    const auto run = runShell ("ffmpeg -nostdin -v error -y -i " + quoted (file) + " -f f32le -c:a pcm_f32le " + quoted (raw));
    EXPECT_EQ (run.exitCode, 0) << run.output;
    juce::MemoryBlock bytes;
    raw.loadFileAsData (bytes);
    raw.deleteFile();
    std::vector<float> samples (bytes.getSize() / sizeof (float));
    std::memcpy (samples.data(), bytes.getData(), samples.size() * sizeof (float));
    return samples;
}

std::string ffprobe (const juce::File& file, const char* entries)
{
    return runShell (juce::String ("ffprobe -v error -show_entries ") + entries + " -of compact=nokey=0 " + quoted (file)).output;
}

float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float largest = 0.0f;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));
    return largest;
}

struct Match
{
    int lag = 0;
    double db = -HUGE_VAL;
};

// Signal over the difference in dB, at the lag (within +-maxLag frames) that fits best:
// two decoders of one lossy stream may place its start a frame apart.
Match bestMatch (const std::vector<float>& reference, const std::vector<float>& other, int channels, int maxLag)
{
    Match best;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double signal = 0.0, error = 0.0;
        for (size_t i = 0; i < reference.size(); ++i)
        {
            const auto j = static_cast<long long> (i) + static_cast<long long> (lag) * channels;
            if (j < 0 || j >= static_cast<long long> (other.size()))
                continue;
            signal += reference[i] * static_cast<double> (reference[i]);
            const double d = reference[i] - static_cast<double> (other[static_cast<size_t> (j)]);
            error += d * d;
        }
        if (const double db = 10.0 * std::log10 (signal / std::max (error, 1.0e-30)); db > best.db)
            best = { lag, db };
    }
    return best;
}

double matchDb (const std::vector<float>& reference, const std::vector<float>& other, int channels, int maxLag)
{
    return bestMatch (reference, other, channels, maxLag).db;
}

// Material with a spectrum and dynamics, stereo, well under full scale.
juce::AudioBuffer<float> material (double rate, double seconds)
{
    const int n = static_cast<int> (rate * seconds);
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random (7);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double envelope = 0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 1.5 * t);
        const double tone =
            0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t) + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1760.0 * t);
        audio.setSample (0, i, static_cast<float> (envelope * tone + 0.02 * (random.nextFloat() - 0.5f)));
        audio.setSample (1, i, static_cast<float> (envelope * tone * 0.8 - 0.02 * (random.nextFloat() - 0.5f)));
    }
    return audio;
}

struct Chunk
{
    std::string id;
    juce::MemoryBlock body;
};

// The chunks of a RIFF (little-endian) or AIFF (big-endian) file, in order.
std::vector<Chunk> chunksOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    const bool big = bytes.getSize() >= 4 && std::memcmp (p, "FORM", 4) == 0;
    std::vector<Chunk> chunks;
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const juce::uint32 size = big ? juce::ByteOrder::bigEndianInt (p + at + 4) : juce::ByteOrder::littleEndianInt (p + at + 4);
        const auto length = std::min<size_t> (size, bytes.getSize() - at - 8);
        chunks.push_back ({ std::string (reinterpret_cast<const char*> (p + at), 4), juce::MemoryBlock (p + at + 8, length) });
        at += 8 + size + (size & 1);
    }
    return chunks;
}

const Chunk* find (const std::vector<Chunk>& chunks, const char* id)
{
    for (const auto& c : chunks)
        if (c.id == id)
            return &c;
    return nullptr;
}

juce::MemoryBlock riffChunk (const char* id, const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeInt (static_cast<int> (body.getSize()));
    out << body;
    if (body.getSize() % 2 != 0)
        out.writeByte (0);
    return out.getMemoryBlock();
}

void writeFixed (juce::MemoryOutputStream& out, const std::string& text, size_t size)
{
    std::string field (size, '\0');
    std::copy_n (text.begin(), std::min (size, text.size()), field.begin());
    out.write (field.data(), size);
}
} // namespace

// Every readable format, made by ffmpeg and rendered through the identity (--effect 0),
// gives what ffmpeg decodes: the same samples where the format is lossless, the same
// signal and length where it is not.
TEST (ToolFormats, EveryReadableFormatReadsAsFfmpegDecodesIt)
{
    ASSERT_EQ (runShell ("command -v ffmpeg").exitCode, 0) << "ffmpeg is a test dependency (scripts/test.sh installs it)";
    ScratchFolder dir;
    writeWav (dir / "source.wav", material (48000.0, 1.5), 48000.0);

    struct Row
    {
        const char* name;
        const char* file;
        const char* encode; // ffmpeg's options
        const char* format; // as the tool reports it
        bool lossy;
    };
    const Row rows[] = {
        { "WAV 8-bit", "u8.wav", "-c:a pcm_u8", "WAV", false },
        { "WAV 16-bit", "s16.wav", "-c:a pcm_s16le", "WAV", false },
        { "WAV 24-bit (extensible)", "s24.wav", "-c:a pcm_s24le", "WAV", false },
        { "WAV 32-bit", "s32.wav", "-c:a pcm_s32le", "WAV", false },
        { "WAV float", "f32.wav", "-c:a pcm_f32le", "WAV", false },
        { "WAV 64-bit float", "f64.wav", "-c:a pcm_f64le", "WAV", false },
        { "WAV A-law", "alaw.wav", "-c:a pcm_alaw", "WAV", false },
        { "WAV mu-law", "mulaw.wav", "-c:a pcm_mulaw", "WAV", false },
        { "RF64", "rf64.wav", "-c:a pcm_s16le -rf64 always", "RF64", false },
        { "W64", "in.w64", "-c:a pcm_s24le", "W64", false },
        { "AIFF", "in.aiff", "-c:a pcm_s16be", "AIFF", false },
        { "AIFF-C little-endian", "sowt.aifc", "-f aiff -c:a pcm_s16le", "AIFF", false },
        { "CAF", "in.caf", "-c:a pcm_s24le", "CAF", false },
        { "FLAC", "in.flac", "-c:a flac -sample_fmt s16", "FLAC", false },
        { "Ogg Vorbis", "in.ogg", "-c:a libvorbis -q:a 6", "Ogg Vorbis", true },
        { "Opus", "in.opus", "-c:a libopus -b:a 192k", "Opus", true },
        { "MP3", "in.mp3", "-c:a libmp3lame -q:a 2", "MP3", true },
        { "M4A ALAC 16-bit", "s16.m4a", "-c:a alac -sample_fmt s16p", "ALAC", false },
        { "M4A ALAC 24-bit", "s24.m4a", "-c:a alac -sample_fmt s32p", "ALAC", false },
        { "M4A AAC", "in.m4a", "-c:a aac -b:a 192k", "AAC", true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto in = dir / row.file, out = dir / "out.wav";
        const auto made = runShell ("ffmpeg -nostdin -v error -y -i " + quoted (dir / "source.wav") + " " + row.encode + " " + quoted (in));
        ASSERT_EQ (made.exitCode, 0) << made.output;

        const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--effect", "0", "--force", "--json" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (jsonReport (run)[0]["inputFormat"].toString(), row.format);

        const auto reference = ffmpegDecode (in), ours = ffmpegDecode (out);
        if (! row.lossy)
        {
            ASSERT_EQ (ours.size(), reference.size());
            EXPECT_LE (largestDifference (ours, reference), 1.0e-6f) << "lossless: the same samples, within float rounding";
        }
        else
        {
            // Within one codec frame of ffmpeg's length, and the same signal.
            EXPECT_LE (std::abs (static_cast<long long> (ours.size()) - static_cast<long long> (reference.size())), 2 * 1152);
            EXPECT_GT (matchDb (reference, ours, 2, 1152), 40.0);
        }
    }
}

// A file cut short is rendered as far as it goes, with a warning giving both counts
// where its header gave a count, or refused with a reason; never padded, never silent.
TEST (ToolFormats, CutFilesRenderWhatIsThereOrAreRefused)
{
    ScratchFolder dir;
    writeWav (dir / "source.wav", material (48000.0, 2.0), 48000.0);
    struct Row
    {
        const char* file;
        const char* encode;
        // "warned": rendered short with both counts; "lossy": rendered short, or refused
        // when the cut leaves no length to find (where it lands decides); else part of the refusal.
        const char* outcome;
    };
    const Row rows[] = {
        { "cut.wav", "-c:a pcm_s16le", "warned" },
        { "cut-rf64.wav", "-c:a pcm_s16le -rf64 always", "warned" },
        { "cut.w64", "-c:a pcm_s16le", "warned" },
        { "cut.aiff", "-c:a pcm_s16be", "warned" },
        { "cut.flac", "-c:a flac", "warned" },
        { "cut.mp3", "-c:a libmp3lame", "lossy" },
        { "cut.opus", "-c:a libopus", "lossy" },
        { "cut.ogg", "-c:a libvorbis", "lossy" },
        { "cut.caf", "-c:a pcm_s16le", "not a readable CAF file" },
        { "cut.m4a", "-c:a aac", "not a readable MP4 file" }, // its index is at the end
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        const auto cut = dir / row.file, whole = cut.getSiblingFile ("whole" + cut.getFileExtension());
        const auto made = runShell ("ffmpeg -nostdin -v error -y -i " + quoted (dir / "source.wav") + " " + row.encode + " " + quoted (whole));
        ASSERT_EQ (made.exitCode, 0) << made.output;
        juce::MemoryBlock bytes;
        whole.loadFileAsData (bytes);
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() * 6 / 10));

        const auto out = dir / "out.wav";
        const auto run = runTool ({ "render", cut.getFullPathName(), "-o", out.getFullPathName(), "--force", "--json" });
        const juce::String outcome (row.outcome);
        if (outcome == "lossy" && run.exitCode != 0)
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_NE (run.output.find ("stream's length cannot be found (is the file cut short?)"), std::string::npos) << run.output;
        }
        else if (outcome == "warned" || outcome == "lossy")
        {
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto report = jsonReport (run)[0];
            const auto frames = static_cast<juce::int64> (report["frames"]);
            EXPECT_GT (frames, 48000) << "what is there is read";
            EXPECT_LT (frames, 96000 * 7 / 10) << "nothing is invented";
            EXPECT_EQ (readAudio (out).getNumSamples(), frames);
            if (outcome == "warned")
            {
                EXPECT_EQ (static_cast<juce::int64> (report["promisedFrames"]), 96000);
                EXPECT_NE (run.output.find ("the header promises 96000 frames but the file holds " + std::to_string (frames)), std::string::npos) << run.output;
            }
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1) << run.output;
            EXPECT_NE (run.output.find (row.outcome), std::string::npos) << run.output;
        }
    }
}

// Every format the tool writes is read back by ffmpeg as what was rendered.
TEST (ToolFormats, EveryWrittenFormatIsReadBackByFfmpeg)
{
    ScratchFolder dir;
    const auto source = dir / "source.wav";
    writeWav (source, material (48000.0, 1.5), 48000.0, 16);
    const auto original = ffmpegDecode (source);

    struct Row
    {
        const char* file;
        juce::StringArray options;
        const char* codec; // as ffprobe names it
        bool lossy;
    };
    const Row rows[] = {
        { "o16.wav", { "--bits", "16", "--dither", "none" }, "pcm_s16le", false },
        { "o24.wav", { "--bits", "24" }, "pcm_s24le", false },
        { "of.wav", {}, "pcm_f32le", false },
        { "o.w64", {}, "pcm_f32le", false },
        { "o.caf", { "--bits", "24" }, "pcm_s24be", false },
        { "o.aiff", {}, "pcm_s24be", false },
        { "o.flac", { "--bits", "16", "--dither", "none" }, "flac", false },
        { "o.ogg", {}, "vorbis", true },
        { "o.opus", { "--quality", "5" }, "opus", true },
        { "o.mp3", {}, "mp3", true },
        { "o.m4a", {}, "aac", true },
        { "a.m4a", { "--codec", "alac", "--bits", "16", "--dither", "none" }, "alac", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.file);
        const auto out = dir / row.file;
        juce::StringArray args { "render", source.getFullPathName(), "-o", out.getFullPathName(), "--effect", "0", "-q" };
        args.addArray (row.options);
        const auto run = runTool (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto probe = ffprobe (out, "stream=codec_name,sample_rate,channels");
        EXPECT_NE (probe.find ("codec_name=" + std::string (row.codec) + "|"), std::string::npos) << probe;
        EXPECT_NE (probe.find ("sample_rate=48000|channels=2"), std::string::npos) << probe;

        const auto decoded = ffmpegDecode (out);
        if (! row.lossy)
        {
            ASSERT_EQ (decoded.size(), original.size());
            EXPECT_LE (largestDifference (decoded, original), 1.0e-6f) << "16-bit audio through the identity is written exactly";
        }
        else
        {
            EXPECT_LE (std::abs (static_cast<long long> (decoded.size()) - static_cast<long long> (original.size())), 2 * 1152);
            EXPECT_GT (matchDb (original, decoded, 2, 1152), 15.0);
        }
    }

    EXPECT_EQ (runTool ({ "render", source.getFullPathName(), "-o", (dir / "x.opus").getFullPathName(), "--bits", "16" }).exitCode, 2)
        << "a lossy format has no sample size";
    EXPECT_EQ (runTool ({ "render", source.getFullPathName(), "-o", (dir / "x.flac").getFullPathName(), "--quality", "5" }).exitCode, 2)
        << "a lossless format has no quality";
    for (const auto& [output, codec] : { std::pair ("x.m4a", "mp3"), std::pair ("x.flac", "alac"), std::pair ("x.wav", "aac") })
        EXPECT_EQ (runTool ({ "render", source.getFullPathName(), "-o", (dir / output).getFullPathName(), "--codec", codec }).exitCode, 2)
            << "an M4A holds AAC or ALAC; another format has its own codec";
}

// Tags, the broadcast extension, cue points and loops go with the audio into every
// output that holds them, and nowhere with --no-metadata.
TEST (ToolFormats, MetadataTravelsWithTheAudio)
{
    ScratchFolder dir;
    const auto in = dir / "take.wav";
    const std::string history = "A=PCM,F=48000,W=16,M=mono,T=field recorder\r\n";
    {
        const int frames = 48000;
        juce::MemoryOutputStream fmt, data, info, bext, cue, smpl;
        fmt.writeShort (1);
        fmt.writeShort (1);
        fmt.writeInt (48000);
        fmt.writeInt (96000);
        fmt.writeShort (2);
        fmt.writeShort (16);
        const auto audio = material (48000.0, 1.0);
        for (int i = 0; i < frames; ++i)
            data.writeShort (static_cast<short> (std::lround (audio.getSample (0, i) * 32767.0f)));

        info.write ("INFO", 4);
        info << riffChunk ("INAM", juce::MemoryBlock ("Night Take\0", 11)) << riffChunk ("IART", juce::MemoryBlock ("The Ensemble\0", 13));

        writeFixed (bext, "Take 3, room B", 256);
        writeFixed (bext, "Console 2", 32);
        writeFixed (bext, "REF-0042", 32);
        writeFixed (bext, "2026-12-01", 10);
        writeFixed (bext, "10:00:00", 8);
        bext.writeInt64 (172800000); // 10:00:00 at 48 kHz
        bext.writeShort (1);
        writeFixed (bext, "", 64 + 190);
        bext.write (history.data(), history.size());

        cue.writeInt (2);
        for (const auto& [id, position] : { std::pair<int, int> { 1, 12000 }, { 2, 36000 } })
        {
            cue.writeInt (id);
            cue.writeInt (position);
            cue.write ("data", 4);
            cue.writeInt (0);
            cue.writeInt (0);
            cue.writeInt (position);
        }

        for (int field : { 0, 0, 20833, 60, 0, 0, 0, 1, 0 }) // manufacturer ... loop count, sampler data
            smpl.writeInt (field);
        for (int field : { 0, 0, 4800, 9599, 0, 0 }) // id, forward, start, end, fraction, play count
            smpl.writeInt (field);

        juce::MemoryOutputStream file;
        juce::MemoryOutputStream body;
        body.write ("WAVE", 4);
        body << riffChunk ("fmt ", fmt.getMemoryBlock()) << riffChunk ("bext", bext.getMemoryBlock()) << riffChunk ("LIST", info.getMemoryBlock())
             << riffChunk ("cue ", cue.getMemoryBlock()) << riffChunk ("smpl", smpl.getMemoryBlock()) << riffChunk ("data", data.getMemoryBlock());
        file.write ("RIFF", 4);
        file.writeInt (static_cast<int> (body.getDataSize()));
        file << body.getMemoryBlock();
        ASSERT_TRUE (in.replaceWithData (file.getData(), file.getDataSize()));
    }

    // To a WAV: every chunk, the time reference unchanged, the history one line longer,
    // and the loudness of the render recorded.
    const auto wav = dir / "out.wav";
    const auto run = runTool ({ "render", in.getFullPathName(), "-o", wav.getFullPathName(), "--bits", "24", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto report = jsonReport (run)[0];
    EXPECT_TRUE (static_cast<bool> (report["metadata"]));
    const auto chunks = chunksOf (wav);
    const auto* outBext = find (chunks, "bext");
    ASSERT_NE (outBext, nullptr);
    const auto* b = static_cast<const char*> (outBext->body.getData());
    EXPECT_EQ (std::string (b), "Take 3, room B");
    EXPECT_EQ (std::string (b + 256), "Console 2");
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (b + 338), 172800000) << "the time reference places the render where the take was";
    const juce::String outHistory (b + 602, outBext->body.getSize() - 602);
    EXPECT_TRUE (outHistory.startsWith (history)) << outHistory;
    EXPECT_TRUE (outHistory.contains ("T=plumpifier 1.0.0; input 0.0 dB, effect 50.0 %")) << outHistory;
    EXPECT_GE (juce::ByteOrder::littleEndianShort (b + 346), 2) << "version 2 carries loudness";
    const double integrated = report["after"]["integratedLufs"];
    EXPECT_EQ (static_cast<short> (juce::ByteOrder::littleEndianShort (b + 412)), static_cast<short> (std::lround (integrated * 100.0)));

    const auto ffTags = ffprobe (wav, "format_tags=title,artist");
    EXPECT_NE (ffTags.find ("title=Night Take"), std::string::npos) << ffTags;
    EXPECT_NE (ffTags.find ("artist=The Ensemble"), std::string::npos) << ffTags;

    const auto* outCue = find (chunks, "cue ");
    ASSERT_NE (outCue, nullptr);
    const auto* c = static_cast<const char*> (outCue->body.getData());
    ASSERT_EQ (juce::ByteOrder::littleEndianInt (c), 2u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (c + 4 + 4), 12000u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (c + 4 + 24 + 4), 36000u);
    const auto* outSmpl = find (chunks, "smpl");
    ASSERT_NE (outSmpl, nullptr);
    const auto* s = static_cast<const char*> (outSmpl->body.getData());
    ASSERT_EQ (juce::ByteOrder::littleEndianInt (s + 28), 1u) << "one loop";
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (s + 36 + 8), 4800u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (s + 36 + 12), 9599u);

    // To FLAC, MP3 and M4A, the tags; the software is now the tool.
    for (const char* name : { "out.flac", "out.mp3", "out.m4a" })
    {
        SCOPED_TRACE (name);
        const auto out = dir / name;
        ASSERT_EQ (runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "-q" }).exitCode, 0);
        // Vorbis comments' names are matched without regard to case; ffprobe shows them as written.
        const auto tags = juce::String (ffprobe (out, "format_tags")).toLowerCase().toStdString();
        EXPECT_NE (tags.find ("title=night take"), std::string::npos) << tags;
        EXPECT_NE (tags.find ("artist=the ensemble"), std::string::npos) << tags;
    }

    // To an AIFF, cue points become markers (libsndfile writes no AIFF loops).
    const auto aiff = dir / "out.aiff";
    ASSERT_EQ (runTool ({ "render", in.getFullPathName(), "-o", aiff.getFullPathName(), "-q" }).exitCode, 0);
    const auto aiffChunks = chunksOf (aiff);
    const auto* mark = find (aiffChunks, "MARK");
    ASSERT_NE (mark, nullptr);
    const auto* m = static_cast<const char*> (mark->body.getData());
    EXPECT_EQ (juce::ByteOrder::bigEndianShort (m), 2) << "two markers";
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (m + 4), 12000u);

    // --no-metadata: none of it.
    const auto bare = dir / "bare.wav";
    ASSERT_EQ (runTool ({ "render", in.getFullPathName(), "-o", bare.getFullPathName(), "--no-metadata", "-q" }).exitCode, 0);
    for (const auto& chunk : chunksOf (bare))
        EXPECT_TRUE (chunk.id == "fmt " || chunk.id == "fact" || chunk.id == "data" || chunk.id == "PAD " || chunk.id == "JUNK") << chunk.id;
}

// An AAC input is decoded as ffmpeg decodes it, so its render is the signal path on
// ffmpeg's samples, bit for bit, for the length the file's edit gives (where the tool and
// ffmpeg share a processor's build of the decoder).
TEST (ToolFormats, AacInputRendersAsTheSignalPathOnFfmpegsDecode)
{
    ScratchFolder dir;
    const auto source = dir / "source.wav", in = dir / "in.m4a", out = dir / "out.wav";
    writeWav (source, material (44100.0, 1.3), 44100.0);
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (source) + " -c:a aac -b:a 160k " + quoted (in)).exitCode, 0);

    const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--input", "3", "--effect", "80", "--curve", "30", "--output",
                                "-2", "--clip", "--json" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto frames = static_cast<int> (static_cast<juce::int64> (jsonReport (run)[0]["frames"]));
    EXPECT_NE (ffprobe (in, "stream=duration_ts").find ("duration_ts=" + std::to_string (frames)), std::string::npos) << "the track's own length";

    const auto decoded = ffmpegDecode (in);
    ASSERT_GE (decoded.size(), static_cast<size_t> (frames) * 2);
    juce::AudioBuffer<float> ffmpegSamples (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            ffmpegSamples.setSample (ch, i, decoded[static_cast<size_t> (i * 2 + ch)]);
    const auto expected = processDirectly (ffmpegSamples, 44100.0, 512, { 3.0f, 80.0f, 30.0f, -2.0f, true });
    const auto rendered = readAudio (out);
    ASSERT_EQ (rendered.getNumSamples(), frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
        {
 #if defined(__x86_64__) || defined(_M_X64)
            ASSERT_TRUE (sameBits (rendered.getSample (ch, i), expected.getSample (ch, i))) << ch << ":" << i;
 #else
            // Under emulation the ffmpeg beside the tests is the build machine's, whose
            // decoder rounds its floats in another instruction set's order.
            ASSERT_NEAR (rendered.getSample (ch, i), expected.getSample (ch, i), 1.0e-5f) << ch << ":" << i;
 #endif
        }
}

// ALAC holds the integer render exactly: an M4A decodes to the very samples of the same
// render written as a WAV of that size, dither and all.
TEST (ToolFormats, AlacOutputDecodesToTheIntegerRenderExactly)
{
    ScratchFolder dir;
    const auto source = dir / "source.wav";
    writeWav (source, material (96000.0, 0.7), 96000.0);
    for (const char* bits : { "16", "24" })
    {
        SCOPED_TRACE (bits);
        const auto alac = dir.folder.getChildFile (juce::String ("a") + bits + ".m4a"), wav = dir.folder.getChildFile (juce::String ("w") + bits + ".wav");
        for (const auto& [out, extra] : { std::pair (alac, juce::StringArray { "--codec", "alac" }), std::pair (wav, juce::StringArray {}) })
        {
            juce::StringArray args { "render", source.getFullPathName(), "-o", out.getFullPathName(), "--effect", "70", "--bits", juce::String (bits), "-q" };
            args.addArray (extra);
            const auto run = runTool (args);
            ASSERT_EQ (run.exitCode, 0) << run.output;
        }
        EXPECT_NE (ffprobe (alac, "stream=codec_name,sample_rate,bits_per_raw_sample")
                       .find ("codec_name=alac|sample_rate=96000|bits_per_raw_sample=" + std::string (bits)),
                   std::string::npos);
        const auto fromAlac = runShell ("ffmpeg -nostdin -v error -i " + quoted (alac) + " -f s32le - | sha256sum");
        const auto fromWav = runShell ("ffmpeg -nostdin -v error -i " + quoted (wav) + " -f s32le - | sha256sum");
        ASSERT_EQ (fromAlac.exitCode, 0);
        EXPECT_EQ (fromAlac.output, fromWav.output);
    }
}

// A lossy file the tool writes plays gaplessly: ffmpeg decodes it to the input's length,
// lined up with it to the sample, the encoder's delay and padding taken off where each
// format records them (LAME's header, Vorbis's granule positions, Opus's pre-skip and end
// trimming, the MP4 edit list). ffmpeg 5 takes an MP4 edit's start but not its end, so
// there the edit's length is checked as recorded, and as the tool itself reads it.
TEST (ToolFormats, LossyOutputsKeepTheInputsLengthAndTiming)
{
    ScratchFolder dir;
    const auto source = dir / "source.wav";
    const int frames = 72037; // a length no codec's frame divides
    auto audio = material (48000.0, 1.6);
    audio.setSize (2, frames, true);
    writeWav (source, audio, 48000.0);
    const auto original = ffmpegDecode (source);

    for (const char* name : { "g.mp3", "g.ogg", "g.opus", "g.m4a" })
    {
        SCOPED_TRACE (name);
        const auto out = dir / name;
        const auto run = runTool ({ "render", source.getFullPathName(), "-o", out.getFullPathName(), "--effect", "0", "-q" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto decoded = ffmpegDecode (out);
        const auto match = bestMatch (original, decoded, 2, 1200);
        EXPECT_EQ (match.lag, 0) << "lined up with the input";
        EXPECT_GT (match.db, 15.0);
        if (juce::String (name).endsWith (".m4a"))
        {
            EXPECT_NE (ffprobe (out, "stream=duration_ts").find ("duration_ts=" + std::to_string (frames)), std::string::npos);
            const auto measured = runTool ({ "measure", out.getFullPathName(), "--json" });
            EXPECT_EQ (static_cast<juce::int64> (jsonReport (measured)[0]["frames"]), frames) << measured.output;
            EXPECT_LT (decoded.size(), static_cast<size_t> (frames + 1024) * 2);
        }
        else
            EXPECT_EQ (decoded.size(), static_cast<size_t> (frames) * 2);
    }
}

#endif
