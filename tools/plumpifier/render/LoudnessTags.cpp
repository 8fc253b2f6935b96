/*
 * Replaces a file's loudness tags with ones computed from the output's own measurement. Old tags
 * are stripped first in every case; new ones follow only if the input had some or they were asked
 * for, and only if the measured loudness is finite. Opus gets R128 gains, other formats ReplayGain
 * gains and peaks, and album tags need a finite album loudness as well. The returned text is empty
 * when nothing was found or asked for.
 */
#include "render/LoudnessTags.h"

#include "io/Tags.h"

#include <cmath>

namespace plumpifier::cli
{
std::string refreshLoudnessTags (TagSet& tags, const LoudnessReport& after, const std::optional<AlbumFigures>& album, bool opus, bool asked)
{
    bool had = false, hadAlbum = false;
    for (auto it = tags.fields.begin(); it != tags.fields.end();)
    {
        const auto& name = it->first;
        if (name.rfind ("REPLAYGAIN_", 0) == 0 || name.rfind ("R128_", 0) == 0)
        {
            had = true;
            // `name` refers into the entry itself, so it has to be read before the erase below
            // destroys it.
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
    // Q7.8 stores dB times 256: at -16 LUFS the gain is -23 + 16 = -7 dB, written as -1792. The
    // clamp keeps extreme gains within a signed 16-bit value.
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
} // namespace plumpifier::cli
