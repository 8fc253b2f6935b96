#pragma once

// Tags and pictures as players read them, through TagLib: every field of an input (any
// name, repeated names, UTF-8) and every picture, carried into the output's own kind of
// tag. libsndfile's string API knows ten names only; this knows them all.

#include "io/Metadata.h"

#include <juce_core/juce_core.h>

#include <string>
#include <utility>
#include <vector>

namespace plumpifier::cli
{
struct Picture
{
    int type = 3; // what it shows, as ID3v2 and FLAC number it (3: the front cover)
    std::string mimeType, description;
    std::vector<unsigned char> data;
};

struct TagSet
{
    // Under the names the formats share (TITLE, ARTIST, ALBUMARTIST, TRACKNUMBER,
    // DISCNUMBER, DATE, GENRE, ISRC, COMMENT, REPLAYGAIN_TRACK_GAIN ...), and any other
    // name as the file gives it; each with its values in order.
    std::vector<std::pair<std::string, std::vector<std::string>>> fields;
    std::vector<Picture> pictures;
    // An ID3v2 tag's frames that no field stands for (pictures, chapters, private and
    // other frames), whole, for an output whose tag is ID3v2 too: each is its tag's
    // version number, then the frame as that version renders it.
    std::vector<std::vector<unsigned char>> id3Frames;
    // A WAV's RIFF INFO entries beyond the nine libsndfile carries (engineer, subject,
    // keywords, source ...): their four-letter ids and their bytes as the file has them,
    // for a WAV output.
    std::vector<std::pair<std::string, std::string>> riffInfo;

    bool empty() const { return fields.empty() && pictures.empty() && id3Frames.empty() && riffInfo.empty(); }
    const std::vector<std::string>* find (const std::string& name) const;
    void set (const std::string& name, std::vector<std::string> values);
    void erase (const std::string& name);
};

// The kind of tag a format carries: Vorbis comments (FLAC, Ogg Vorbis, Opus), ID3v2
// (MP3, and a chunk of its own in WAV and AIFF), MP4's items (AAC, ALAC), or none the
// tool writes.
enum class TagKind
{
    none,
    vorbisComment,
    id3v2,
    mp4
};
TagKind tagKindOf (const std::string& formatName);

// The text tags libsndfile reads (RIFF INFO, AIFF text chunks, CAF's info), under the
// shared names, where the set has none of that name.
void addCommonTags (TagSet& tags, const Metadata& metadata);

// The set under the names a format's readers look for: a Vorbis comment's DESCRIPTION is
// the comment of an ID3v2 tag or MP4's items (where ffmpeg puts it too).
void nameTagsFor (TagSet& tags, const std::string& formatName);

// The fields libsndfile writes in a format's own text chunks (a WAV's RIFF INFO, AIFF's
// name, author, annotation and copyright, CAF's info), but the software, which is this
// tool's; repeated values joined by "; ".
std::vector<Metadata::Tag> commonTags (const TagSet& tags);

// Reads what the file carries; an unreadable tag reads as no tag (the audio decides
// whether the file is readable).
TagSet readTags (const juce::File& file, const std::string& formatName);

// Writes the tags into a finished file of that format, replacing what it had. Returns
// what has no place in it, by name, for a warning.
std::vector<std::string> writeTags (const juce::File& file, const std::string& formatName, const TagSet& tags);
} // namespace plumpifier::cli
