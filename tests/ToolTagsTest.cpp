// Tags and pictures from files other tools made (ffmpeg), carried into every format the
// tool writes and read back by ffprobe; loudness tags written anew from the output's
// loudness as ffmpeg measures it.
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

// ffprobe's tags of the file and its streams, as "key=value" lines (keys lower-cased,
// as players match them), and whether it found a picture.
struct Probe
{
    std::map<std::string, std::string> tags;
    bool picture = false;
};
Probe probe (const juce::File& file)
{
    const auto run = runShell ("ffprobe -v error -show_entries format_tags:stream_tags:stream=codec_type -of flat " + quoted (file));
    Probe p;
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (run.output.c_str()));
    for (const auto& line : lines)
    {
        if (line.contains ("codec_type=\"video\""))
            p.picture = true;
        if (! line.contains (".tags."))
            continue;
        const auto key = line.fromFirstOccurrenceOf (".tags.", false, false).upToFirstOccurrenceOf ("=", false, false).toLowerCase();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).unquoted();
        p.tags[key.toStdString()] = value.toStdString();
    }
    return p;
}

double ffmpegLoudness (const juce::File& file)
{
    const auto run =
        runShell ("ffmpeg -nostdin -nostats -i " + quoted (file) + " -af 'ebur128=metadata=1,ametadata=print:key=lavfi.r128.I:file=-' -f null - 2>/dev/null");
    return juce::String::fromUTF8 (run.output.c_str()).fromLastOccurrenceOf ("lavfi.r128.I=", false, false).trim().getDoubleValue();
}

// A RIFF file's chunks at its top level, by id.
std::map<std::string, juce::MemoryBlock> riffChunks (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    std::map<std::string, juce::MemoryBlock> chunks;
    const auto* d = static_cast<const unsigned char*> (bytes.getData());
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const size_t size = d[at + 4] | (d[at + 5] << 8) | (d[at + 6] << 16) | (static_cast<size_t> (d[at + 7]) << 24);
        chunks[std::string (reinterpret_cast<const char*> (d + at), 4)] = juce::MemoryBlock (d + at + 8, std::min (size, bytes.getSize() - at - 8));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// An IFF file's chunks at its top level, by id (AIFF's sizes are big-endian).
std::map<std::string, juce::MemoryBlock> aiffChunks (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    std::map<std::string, juce::MemoryBlock> chunks;
    const auto* d = static_cast<const unsigned char*> (bytes.getData());
    for (size_t at = 12; at + 8 <= bytes.getSize();)
    {
        const size_t size = (static_cast<size_t> (d[at + 4]) << 24) | (d[at + 5] << 16) | (d[at + 6] << 8) | d[at + 7];
        chunks[std::string (reinterpret_cast<const char*> (d + at), 4)] = juce::MemoryBlock (d + at + 8, std::min (size, bytes.getSize() - at - 8));
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// A WAV's RIFF INFO entries, read from its LIST chunk as a RIFF reader reads them.
std::map<std::string, std::string> riffInfo (const juce::File& file)
{
    std::map<std::string, std::string> entries;
    const auto chunks = riffChunks (file);
    const auto list = chunks.find ("LIST");
    if (list == chunks.end() || list->second.getSize() < 4 || std::memcmp (list->second.getData(), "INFO", 4) != 0)
        return entries;
    const auto* d = static_cast<const unsigned char*> (list->second.getData());
    const auto size = list->second.getSize();
    for (size_t at = 4; at + 8 <= size;)
    {
        const size_t length = d[at + 4] | (d[at + 5] << 8) | (d[at + 6] << 16) | (static_cast<size_t> (d[at + 7]) << 24);
        const auto text = std::string (reinterpret_cast<const char*> (d + at + 8), std::min (length, size - at - 8));
        entries[std::string (reinterpret_cast<const char*> (d + at), 4)] = text.substr (0, text.find ('\0'));
        at += 8 + length + (length & 1);
    }
    return entries;
}

std::string chapters (const juce::File& file)
{
    return runShell ("ffprobe -v error -show_chapters -of compact " + quoted (file)).output;
}
} // namespace

TEST (ToolTags, EveryTagAndPictureTravelsAndLoudnessTagsAreWrittenAnew)
{
    ScratchFolder dir;
    const auto audio = dir / "audio.wav", cover = dir / "cover.png";
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=4:c=pink:r=48000:a=0.3:seed=5 -ac 2 -c:a pcm_s16le " + quoted (audio)
                         + " && ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=32x32:d=1 -frames:v 1 " + quoted (cover))
                   .exitCode,
               0);
    const auto common = juce::String::fromUTF8 (" -metadata title='Tëst ✓' -metadata artist=Artist -metadata album=Album -metadata album_artist='Album Artist'"
                                                " -metadata track=3 -metadata genre=Noise -metadata MYFIELD=custom -metadata REPLAYGAIN_TRACK_GAIN='-3.00 dB'"
                                                " -metadata REPLAYGAIN_ALBUM_GAIN='-2.00 dB'");
    const auto inFlac = dir / "in.flac", inMp3 = dir / "in.mp3", inM4a = dir / "in.m4a";
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (audio) + " -i " + quoted (cover)
                         + " -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic -metadata ISRC=GBAYE0000001" + common + " " + quoted (inFlac))
                   .exitCode,
               0);
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (audio) + " -i " + quoted (cover)
                         + " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 -disposition:v attached_pic -metadata TSRC=GBAYE0000001" + common + " "
                         + quoted (inMp3))
                   .exitCode,
               0);
    // ffmpeg writes MP4's own atoms only (title, artist, album, album artist, track, genre).
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (audio) + " -i " + quoted (cover)
                         + " -map 0 -map 1 -c:a aac -b:a 192k -c:v copy -disposition:v attached_pic" + common + " " + quoted (inM4a))
                   .exitCode,
               0);

    struct Row
    {
        const juce::File* input;
        const char* output;
        const char* isrcKey; // as ffprobe names the ISRC in this format
        bool allText;        // ffprobe shows every field (a WAV shows its INFO list instead of its ID3v2 tag)
    };
    const Row rows[] = {
        { &inFlac, "f.flac", "isrc", true }, { &inFlac, "f.mp3", "tsrc", true }, { &inFlac, "f.ogg", "isrc", true }, { &inFlac, "f.opus", "isrc", true },
        { &inFlac, "f.wav", "", false },     { &inMp3, "m.flac", "isrc", true }, { &inMp3, "m.mp3", "tsrc", true },  { &inMp3, "m.ogg", "isrc", true },
        { &inMp3, "m.aiff", "", false },     { &inFlac, "f.m4a", "isrc", true }, { &inMp3, "m.m4a", "isrc", true },  { &inM4a, "a.m4a", "", false },
        { &inM4a, "a.flac", "", false },     { &inM4a, "a.mp3", "", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.input->getFileName() + " -> " + row.output);
        const auto out = dir / row.output;
        // Loud enough that a lossy codec's noise does not move its loudness.
        const auto run = runTool ({ "render", row.input->getFullPathName(), "-o", out.getFullPathName(), "--effect", "70", "--output", "18" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.find ("has no place"), std::string::npos) << run.output;
        const auto p = probe (out);
        EXPECT_TRUE (p.picture) << "the cover is gone";
        EXPECT_EQ (p.tags.count ("title") ? p.tags.at ("title") : "", "Tëst ✓");
        if (row.input == &inM4a) // what ffmpeg wrote into it
        {
            for (const auto& [key, value] :
                 std::map<std::string, std::string> { { "artist", "Artist" }, { "album", "Album" }, { "album_artist", "Album Artist" }, { "genre", "Noise" } })
                EXPECT_EQ (p.tags.count (key) ? p.tags.at (key) : "(missing)", value) << key;
        }
        if (! row.allText)
            continue;
        for (const auto& [key, value] : std::map<std::string, std::string> {
                 { "artist", "Artist" }, { "album", "Album" }, { "album_artist", "Album Artist" }, { "genre", "Noise" }, { "myfield", "custom" } })
            EXPECT_EQ (p.tags.count (key) ? p.tags.at (key) : "(missing)", value) << key;
        EXPECT_EQ (p.tags.count (row.isrcKey) ? p.tags.at (row.isrcKey) : "(missing)", "GBAYE0000001");
        EXPECT_EQ (juce::String (p.tags.count ("encoder") ? p.tags.at ("encoder") : "").contains ("Lavf"), false)
            << "the input's encoder named as the output's";

        // The input's loudness tags are stale after the effect: the track's are written
        // anew from the output (ReplayGain 2.0, or R128 gains in Opus), the album's left out.
        const double loudness = ffmpegLoudness (out);
        EXPECT_EQ (p.tags.count ("replaygain_album_gain"), 0u);
        EXPECT_NE (run.output.find ("the input's album gain no longer holds"), std::string::npos) << run.output;
        if (juce::String (row.output).endsWith (".opus"))
        {
            ASSERT_EQ (p.tags.count ("r128_track_gain"), 1u);
            EXPECT_EQ (p.tags.count ("replaygain_track_gain"), 0u);
            EXPECT_NEAR (std::stod (p.tags.at ("r128_track_gain")) / 256.0, -23.0 - loudness, 0.1);
        }
        else
        {
            ASSERT_EQ (p.tags.count ("replaygain_track_gain"), 1u);
            EXPECT_NEAR (std::stod (p.tags.at ("replaygain_track_gain")), -18.0 - loudness, 0.1);
            EXPECT_EQ (juce::String (p.tags.at ("replaygain_track_gain")).endsWith (" dB"), true);
            EXPECT_GT (std::stod (p.tags.at ("replaygain_track_peak")), 0.0);
        }
    }

    // --no-metadata: nothing of the input's; --replaygain: the gain even where the input had none.
    const auto bare = dir / "bare.flac";
    ASSERT_EQ (runTool ({ "render", inFlac.getFullPathName(), "-o", bare.getFullPathName(), "--no-metadata", "-q" }).exitCode, 0);
    const auto none = probe (bare);
    EXPECT_FALSE (none.picture);
    EXPECT_EQ (none.tags.count ("title") + none.tags.count ("isrc") + none.tags.count ("replaygain_track_gain"), 0u);
    const auto tagged = dir / "tagged.flac";
    ASSERT_EQ (runTool ({ "render", audio.getFullPathName(), "-o", tagged.getFullPathName(), "--replaygain", "-q" }).exitCode, 0);
    const auto written = probe (tagged);
    ASSERT_EQ (written.tags.count ("replaygain_track_gain"), 1u);
    EXPECT_NEAR (std::stod (written.tags.at ("replaygain_track_gain")), -18.0 - ffmpegLoudness (tagged), 0.1);
}

// Each field of every format read goes where the readers of every format written look
// for it, whichever kind of tag held it in the input: a WAV's RIFF INFO and an AIFF's own
// text chunks besides their ID3v2 tag, a Vorbis comment's DESCRIPTION as the comment of
// the others; what the output cannot hold is named. (A W64 holds no tags to read.)
TEST (ToolTags, EveryFieldGoesWhereTheOutputsReadersLook)
{
    ScratchFolder dir;
    const auto audio = dir / "audio.wav";
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=0.5:c=pink:r=48000:a=0.3:seed=5 -ac 2 -c:a pcm_s16le " + quoted (audio)).exitCode,
               0);
    const juce::String fields ("-metadata title=Title -metadata artist=Artist -metadata album=Album -metadata date=2024 -metadata genre=Noise"
                               " -metadata track=3 ");
    struct Input
    {
        const char* file;
        const char* options;
        bool custom; // holds a field of any name, which ffmpeg writes there
    };
    const Input inputs[] = {
        { "in.wav", "-c:a pcm_s16le -metadata comment=Comment", false },
        { "in.aiff", "-c:a pcm_s16be -write_id3v2 1 -metadata comment=Comment -metadata MYFIELD=custom", true },
        { "in.caf", "-c:a pcm_s16le -metadata comment=Comment -metadata MYFIELD=custom", true },
        { "in.flac", "-c:a flac -metadata DESCRIPTION=Comment -metadata MYFIELD=custom", true },
        { "in.ogg", "-c:a libvorbis -metadata DESCRIPTION=Comment -metadata MYFIELD=custom", true },
        { "in.opus", "-c:a libopus -metadata DESCRIPTION=Comment -metadata MYFIELD=custom", true },
        { "in.mp3", "-c:a libmp3lame -metadata comment=Comment -metadata MYFIELD=custom", true },
        { "in.m4a", "-c:a aac -metadata comment=Comment", false },
        { "alac.m4a", "-c:a alac -metadata comment=Comment", false },
    };
    struct Output
    {
        const char* file;
        const char* codec;
        const char* trackKey; // as ffprobe names the track's number there ("": no tags)
    };
    const Output outputs[] = { { "wav", nullptr, "track" },  { "w64", nullptr, "" },      { "caf", nullptr, "tracknumber" }, { "aiff", nullptr, "track" },
                               { "flac", nullptr, "track" }, { "ogg", nullptr, "track" }, { "opus", nullptr, "track" },      { "mp3", nullptr, "track" },
                               { "m4a", nullptr, "track" },  { "m4a", "alac", "track" } };
    for (const auto& input : inputs)
    {
        const auto in = dir / input.file;
        ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (audio) + " " + fields + input.options + " " + quoted (in)).exitCode, 0);
        for (const auto& output : outputs)
        {
            const auto name = juce::String (input.file).replaceCharacter ('.', '-') + (output.codec != nullptr ? "-alac." : ".") + output.file;
            SCOPED_TRACE ((input.file + juce::String (" -> ") + name).toStdString());
            const auto out = dir / name.toRawUTF8();
            juce::StringArray args { "render", in.getFullPathName(), "-o", out.getFullPathName(), "--effect", "40" };
            if (output.codec != nullptr)
                args.addArray ({ "--codec", output.codec });
            const auto run = runTool (args);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto leftOut = juce::String (run.output).fromFirstOccurrenceOf ("left out: ", false, false).upToFirstOccurrenceOf ("\n", false, false);
            const auto p = probe (out);
            const auto seen = [&] (const std::string& key) { return p.tags.count (key) != 0 ? p.tags.at (key) : std::string ("(missing)"); };
            const std::string format = output.file;
            if (*output.trackKey == 0)
            {
                EXPECT_TRUE (p.tags.empty());
                for (const char* field : { "TITLE", "ARTIST", "ALBUM", "DATE", "GENRE", "COMMENT" })
                    EXPECT_TRUE (leftOut.contains (field)) << field << " not named in: " << run.output;
                // The JSON report says so too.
                const auto report =
                    runShell (juce::String (PLUMPIFIER_TOOL) + " render " + quoted (in) + " -o " + quoted (out) + " --force --json 2>/dev/null");
                const auto json = juce::JSON::parse (juce::String::fromUTF8 (report.output.c_str()));
                ASSERT_TRUE (json.isArray()) << report.output;
                EXPECT_TRUE (juce::JSON::toString (json[0]["warnings"]).contains ("left out: ")) << report.output;
                continue;
            }
            std::map<std::string, std::string> expected { { "title", "Title" }, { "artist", "Artist" }, { "album", "Album" },
                                                          { "date", "2024" },   { "genre", "Noise" },   { "comment", "Comment" } };
            expected[output.trackKey] = "3";
            for (const auto& [key, value] : expected)
                EXPECT_EQ (juce::String (seen (key)).upToFirstOccurrenceOf ("/", false, false).toStdString(), value) << key;
            if (format != "caf")
            {
                EXPECT_EQ (p.tags.count ("description"), 0u) << "the comment went in under another name";
            }

            if (format == "wav")
            {
                const auto info = riffInfo (out);
                for (const auto& [id, value] : std::map<std::string, std::string> {
                         { "INAM", "Title" }, { "IART", "Artist" }, { "IPRD", "Album" }, { "ICRD", "2024" }, { "IGNR", "Noise" }, { "ICMT", "Comment" } })
                    EXPECT_EQ (info.count (id) != 0 ? info.at (id) : "(missing)", value) << id;
                EXPECT_EQ (info.count ("ITRK") != 0 ? juce::String (info.at ("ITRK")).upToFirstOccurrenceOf ("/", false, false) : "(missing)", "3");
            }
            if (format == "aiff")
            {
                const auto chunks = aiffChunks (out);
                for (const auto& [id, value] : std::map<std::string, std::string> { { "NAME", "Title" }, { "AUTH", "Artist" }, { "ANNO", "Comment" } })
                    EXPECT_EQ (chunks.count (id) != 0 ? std::string (static_cast<const char*> (chunks.at (id).getData()), value.size()) : "(missing)", value)
                        << id;
                EXPECT_EQ (chunks.count ("ID3 "), 1u);
            }
            // A field of any name: in the output's tag, where ffprobe reads it (a WAV's
            // ID3v2 chunk it does not read), or named as left out.
            if (input.custom && format == "caf")
            {
                EXPECT_TRUE (leftOut.contains ("MYFIELD")) << run.output;
            }
            else
            {
                EXPECT_EQ (run.output.find ("has no place"), std::string::npos) << run.output;
                if (input.custom && format == "wav")
                {
                    const auto chunks = riffChunks (out);
                    ASSERT_EQ (chunks.count ("ID3 "), 1u);
                    const auto& id3 = chunks.at ("ID3 ");
                    const std::string bytes (static_cast<const char*> (id3.getData()), id3.getSize());
                    EXPECT_NE (bytes.find ("MYFIELD"), std::string::npos);
                }
                else if (input.custom)
                {
                    EXPECT_EQ (seen ("myfield"), "custom");
                }
            }
        }
    }
}

// What only a format of the same kind can hold goes on whole into it, and is named in a
// warning for any other: a WAV's iXML chunk and the RIFF INFO entries libsndfile has no
// names for, an MP3's chapters.
TEST (ToolTags, WholeChunksInfoEntriesAndChaptersStayWithTheirFormat)
{
    ScratchFolder dir;
    const auto wav = dir / "take.wav", mp3 = dir / "show.mp3", chapterList = dir / "chapters.txt";
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=3:c=pink:r=48000:a=0.3:seed=5 -ac 2 -c:a pcm_s24le -metadata title=Take"
                         " -metadata IENG='Sound Person' -metadata ISBJ=Scene -metadata IKEY='room; tone' "
                         + quoted (wav))
                   .exitCode,
               0);
    // An iXML chunk of odd length, after the audio, as recorders add it.
    const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><SCENE>12A</SCENE><TAKE>3</TAKE><NOTE>ok</NOTE></BWFXML>";
    ASSERT_EQ (ixml.size() % 2, 1u);
    // The same file whose iXML chunk says it is longer than what is left of the file.
    const auto cutIxml = dir / "cut-ixml.wav";
    juce::MemoryBlock plain;
    ASSERT_TRUE (wav.loadFileAsData (plain));
    const auto appendIxml = [&] (const juce::File& to, uint32_t statedSize) {
        juce::MemoryBlock bytes (plain);
        bytes.append ("iXML", 4);
        const unsigned char sizeBytes[] { static_cast<unsigned char> (statedSize), static_cast<unsigned char> (statedSize >> 8),
                                          static_cast<unsigned char> (statedSize >> 16), 0 };
        bytes.append (sizeBytes, 4);
        bytes.append (ixml.data(), ixml.size());
        bytes.append ("", 1);
        const auto riffSize = static_cast<uint32_t> (bytes.getSize() - 8);
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<char> (riffSize >> (8 * i));
        return to.replaceWithData (bytes.getData(), bytes.getSize());
    };
    ASSERT_TRUE (appendIxml (wav, static_cast<uint32_t> (ixml.size())));
    ASSERT_TRUE (appendIxml (cutIxml, 4000));
    ASSERT_TRUE (chapterList.replaceWithText (";FFMETADATA1\ntitle=Show\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1500\ntitle=Intro\n"
                                              "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\ntitle=Talk\n"));
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -f lavfi -i anoisesrc=d=3:c=pink:r=44100:a=0.3:seed=5 -i " + quoted (chapterList)
                         + " -map_metadata 1 -map_chapters 1 -c:a libmp3lame " + quoted (mp3))
                   .exitCode,
               0);
    const auto inputChapters = chapters (mp3);
    ASSERT_NE (inputChapters.find ("title=Talk"), std::string::npos) << inputChapters;

    const auto render = [&] (const juce::File& in, const char* name) {
        const auto out = dir / name;
        const auto run = runTool ({ "render", in.getFullPathName(), "-o", out.getFullPathName(), "--effect", "60" });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return std::make_pair (out, run.output);
    };

    const auto [wavOut, wavRun] = render (wav, "take-out.wav");
    EXPECT_EQ (wavRun.find ("has no place"), std::string::npos) << wavRun;
    const auto chunks = riffChunks (wavOut);
    ASSERT_EQ (chunks.count ("iXML"), 1u);
    const auto& carried = chunks.at ("iXML");
    EXPECT_EQ (std::string (static_cast<const char*> (carried.getData()), ixml.size()), ixml);
    for (size_t i = ixml.size(); i < carried.getSize(); ++i)
        EXPECT_EQ (carried[i], 0) << "padding";
    const auto p = probe (wavOut);
    for (const auto& [key, value] :
         std::map<std::string, std::string> { { "title", "Take" }, { "ieng", "Sound Person" }, { "isbj", "Scene" }, { "ikey", "room; tone" } })
        EXPECT_EQ (p.tags.count (key) ? p.tags.at (key) : "(missing)", value) << key;

    // What is not in the file is not carried (nor made up as zeros); the audio still is.
    const auto [cutOut, cutRun] = render (cutIxml, "cut-ixml-out.wav");
    EXPECT_EQ (riffChunks (cutOut).count ("iXML"), 0u);
    EXPECT_EQ (probe (cutOut).tags.count ("ieng"), 1u);

    const auto [flacOut, flacRun] = render (wav, "take-out.flac");
    EXPECT_NE (flacRun.find ("left out: iXML chunk, INFO IENG, INFO IKEY, INFO ISBJ"), std::string::npos) << flacRun;
    EXPECT_EQ (probe (flacOut).tags.count ("title"), 1u);

    for (const char* name : { "show-out.mp3", "show-out.wav" })
    {
        SCOPED_TRACE (name);
        const auto [out, run] = render (mp3, name);
        EXPECT_EQ (run.find ("has no place"), std::string::npos) << run;
        EXPECT_EQ (chapters (out), inputChapters);
    }
    const auto [oggOut, oggRun] = render (mp3, "show-out.ogg");
    EXPECT_NE (oggRun.find ("left out: ID3v2 CHAP, ID3v2 CTOC"), std::string::npos) << oggRun;
}

#endif
