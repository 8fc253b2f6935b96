// Tags and pictures from files other tools made (ffmpeg), carried into every format the
// tool writes and read back by ffprobe; loudness tags written anew from the output's
// loudness as ffmpeg measures it.
//
// ffmpeg runs on the build machine, so these are not part of the Windows tests.

#include "ToolHelpers.h"

#include <cmath>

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
    const auto inFlac = dir / "in.flac", inMp3 = dir / "in.mp3";
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (audio) + " -i " + quoted (cover)
                         + " -map 0 -map 1 -c:a flac -c:v copy -disposition:v attached_pic -metadata ISRC=GBAYE0000001" + common + " " + quoted (inFlac))
                   .exitCode,
               0);
    ASSERT_EQ (runShell ("ffmpeg -nostdin -v error -y -i " + quoted (audio) + " -i " + quoted (cover)
                         + " -map 0 -map 1 -c:a libmp3lame -c:v copy -id3v2_version 3 -disposition:v attached_pic -metadata TSRC=GBAYE0000001" + common + " "
                         + quoted (inMp3))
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
        { &inFlac, "f.flac", "isrc", true }, { &inFlac, "f.mp3", "tsrc", true }, { &inFlac, "f.ogg", "isrc", true },
        { &inFlac, "f.opus", "isrc", true }, { &inFlac, "f.wav", "", false },    { &inMp3, "m.flac", "isrc", true },
        { &inMp3, "m.mp3", "tsrc", true },   { &inMp3, "m.ogg", "isrc", true },  { &inMp3, "m.aiff", "", false },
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

#endif
