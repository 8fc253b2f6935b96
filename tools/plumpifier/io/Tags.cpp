/*
 * Moves text fields, cover pictures, raw ID3v2 frames and RIFF INFO entries between audio files by
 * way of a TagSet. readTags fills a set in the branch its format name picks, through TagLib for
 * all but CAF, whose chunks are walked by hand. addCommonTags then can fill gaps from metadata
 * read elsewhere, nameTagsFor can fit the names to the output, and commonTags boils the set down
 * to the kinds shared with Metadata. writeTags opens an audio file that already exists, merges the
 * set into its tags and returns the names of items that found no place there.
 */
#include "io/Tags.h"

#include "platform/Platform.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace plumpifier::cli
{
// Names are compared exactly, case included, and the first match wins. The pointer leads into
// `fields`, so a later set that appends, or an erase, can leave it dangling.
const std::vector<std::string>* TagSet::find (const std::string& name) const
{
    for (const auto& [key, values] : fields)
        if (key == name)
            return &values;
    return nullptr;
}

// A name already present keeps its place in the order and gets the new values in full; nothing is
// merged. A new name goes at the end.
void TagSet::set (const std::string& name, std::vector<std::string> values)
{
    for (auto& [key, existing] : fields)
        if (key == name)
        {
            existing = std::move (values);
            return;
        }
    fields.emplace_back (name, std::move (values));
}

// Later fields move up to close the gap, so pointers got from find before this call must not be
// used after it.
void TagSet::erase (const std::string& name)
{
    fields.erase (std::remove_if (fields.begin(), fields.end(), [&] (const auto& field) { return field.first == name; }), fields.end());
}

// Names must match to the letter. CAF and W64 end up as `none`, which makes writeTags report their
// ID3v2 frames as left behind.
TagKind tagKindOf (const std::string& formatName)
{
    if (formatName == "FLAC" || formatName == "Ogg Vorbis" || formatName == "Opus")
        return TagKind::vorbisComment;
    if (formatName == "MP3" || formatName == "WAV" || formatName == "AIFF")
        return TagKind::id3v2;
    if (formatName == "AAC" || formatName == "ALAC")
        return TagKind::mp4;
    return TagKind::none;
}

namespace
{
// The names returned are string literals, so callers may keep the pointer. A kind outside the
// switch gives nullptr, which addCommonTags tests for; the loops over `commonKinds` need no test,
// as each kind listed there has a name.
const char* fieldOf (Metadata::TagKind kind)
{
    switch (kind)
    {
        case Metadata::TagKind::title: return "TITLE";
        case Metadata::TagKind::copyright: return "COPYRIGHT";
        case Metadata::TagKind::software: return "ENCODER";
        case Metadata::TagKind::artist: return "ARTIST";
        case Metadata::TagKind::comment: return "COMMENT";
        case Metadata::TagKind::date: return "DATE";
        case Metadata::TagKind::album: return "ALBUM";
        case Metadata::TagKind::license: return "LICENSE";
        case Metadata::TagKind::trackNumber: return "TRACKNUMBER";
        case Metadata::TagKind::genre: return "GENRE";
    }
    return nullptr;
}

// Software is left out, so commonTags gives no ENCODER and heldByLibsndfile says no to it. The
// order here is also the order of the tags commonTags returns.
constexpr Metadata::TagKind commonKinds[] = { Metadata::TagKind::title,   Metadata::TagKind::copyright,   Metadata::TagKind::artist,
                                              Metadata::TagKind::comment, Metadata::TagKind::date,        Metadata::TagKind::album,
                                              Metadata::TagKind::license, Metadata::TagKind::trackNumber, Metadata::TagKind::genre };

// A field libsndfile writes in CAF's info chunk: every common one.
bool heldByLibsndfile (const std::string& field)
{
    return std::any_of (std::begin (commonKinds), std::end (commonKinds), [&] (auto kind) { return field == fieldOf (kind); });
}
} // namespace

// Only gaps are filled: a field the set already has is kept, and of two tags of one kind the first
// with text wins, since find sees it once it is set.
void addCommonTags (TagSet& tags, const Metadata& metadata)
{
    for (const auto& tag : metadata.tags)
        if (const char* field = fieldOf (tag.kind); field != nullptr && ! tag.text.empty() && tags.find (field) == nullptr)
            tags.set (field, { tag.text });
}

// Outside Vorbis comments a DESCRIPTION becomes the COMMENT, but only when there is no COMMENT
// yet; with both present, both stay as they are.
void nameTagsFor (TagSet& tags, const std::string& formatName)
{
    if (tagKindOf (formatName) == TagKind::vorbisComment || tags.find ("COMMENT") != nullptr)
        return;
    if (const auto* description = tags.find ("DESCRIPTION"))
    {
        // Copied first, because `description` points into the very field that erase is about to
        // remove.
        auto values = *description;
        tags.erase ("DESCRIPTION");
        tags.set ("COMMENT", std::move (values));
    }
}

// Folds the several values of a field into the one text a Metadata::Tag holds, passing over empty
// ones: { "Ann", "", "Bob" } becomes "Ann; Bob".
std::vector<Metadata::Tag> commonTags (const TagSet& tags)
{
    std::vector<Metadata::Tag> common;
    for (const auto kind : commonKinds)
        if (const auto* values = tags.find (fieldOf (kind)))
        {
            std::string text;
            for (const auto& value : *values)
                if (! value.empty())
                    text += (text.empty() ? "" : "; ") + value;
            // A field whose values are all empty gives no tag, rather than one with empty text.
            if (! text.empty())
                common.push_back ({ kind, text });
        }
    return common;
}

namespace
{
std::string text (const TagLib::String& s)
{
    // `true` asks for UTF-8, the encoding tagText expects on the way back; `false` would give one
    // byte per character, as readTags wants for INFO entries.
    return s.to8Bit (true);
}
TagLib::String tagText (const std::string& s)
{
    return TagLib::String (s, TagLib::String::UTF8);
}
std::vector<unsigned char> bytes (const TagLib::ByteVector& v)
{
    return { reinterpret_cast<const unsigned char*> (v.data()), reinterpret_cast<const unsigned char*> (v.data()) + v.size() };
}
TagLib::ByteVector byteVector (const std::vector<unsigned char>& v)
{
    return TagLib::ByteVector (reinterpret_cast<const char*> (v.data()), static_cast<unsigned int> (v.size()));
}

// Appends without looking for a field of the same name, so it has to come first, while the set is
// still empty; each reader here calls it before adding fields of its own.
void addFields (TagSet& tags, const TagLib::PropertyMap& map)
{
    for (const auto& [key, values] : map)
    {
        std::vector<std::string> list;
        for (const auto& value : values)
            list.push_back (text (value));
        tags.fields.emplace_back (text (key), std::move (list));
    }
}

// The kind of picture travels as a plain number. FLAC and ID3v2 share the numbering (3 is the
// front cover in both), so no table is needed between them.
Picture pictureOf (const TagLib::FLAC::Picture& p)
{
    return { static_cast<int> (p.type()), text (p.mimeType()), text (p.description()), bytes (p.data()) };
}

// `comment` belongs to `file` and is valid only as long as it lives. It is held separately because
// the common base class does not give the tag as a XiphComment.
struct OggFile
{
    std::unique_ptr<TagLib::Ogg::File> file;
    TagLib::Ogg::XiphComment* comment = nullptr;
};
// The `false` given to the constructors skips the reading of audio properties, which the tags do
// not need.
OggFile openOgg (TagLib::FileName name, bool opus)
{
    if (opus)
    {
        auto f = std::make_unique<TagLib::Ogg::Opus::File> (name, false);
        // Fetched before the return, since the move there empties `f` ahead of the second member's
        // initialisation.
        auto* comment = f->tag();
        return { std::move (f), comment };
    }
    auto f = std::make_unique<TagLib::Ogg::Vorbis::File> (name, false);
    auto* comment = f->tag();
    return { std::move (f), comment };
}

// RIFF INFO has no stated text encoding: its bytes are carried as they are, one character
// per byte, whatever the file meant by them.
// (TagLib's handler has virtual functions and a destructor that is not; ours is never
// deleted through it.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct BytesAsTheyAre : TagLib::RIFF::Info::StringHandler
{
    // Latin-1 maps the 256 byte values one to one onto the first 256 characters, so parse and
    // render undo each other: byte 0xE9 becomes U+00E9 and then 0xE9 again.
    TagLib::String parse (const TagLib::ByteVector& data) const override { return TagLib::String (data, TagLib::String::Latin1); }
    TagLib::ByteVector render (const TagLib::String& s) const override { return s.data (TagLib::String::Latin1); }
};
#pragma GCC diagnostic pop
// The handler is one setting for the whole process, and TagLib keeps only the pointer, hence the
// static object and the single call. It must be set before a WAV is opened, because opening parses
// the INFO list.
void useInfoBytesAsTheyAre()
{
    static std::once_flag once;
    static BytesAsTheyAre handler;
    std::call_once (once, [] { TagLib::RIFF::Info::Tag::setStringHandler (&handler); });
}

// The INFO entries libsndfile reads and writes itself, as the common fields.
bool carriedByLibsndfile (const std::string& id)
{
    // readTags leaves these out of `riffInfo`, so that writeTags does not set entries over those
    // the library has already written.
    static const std::set<std::string> ids { "IART", "ICMT", "ICOP", "ICRD", "IGNR", "INAM", "IPRD", "ISFT", "ITRK" };
    return ids.count (id) != 0;
}

// What a file with no ID3v2 tag loses of another's: every frame but the pictures (which
// go across as pictures), by name.
void nameFramesLeft (std::vector<std::string>& left, const TagSet& tags)
{
    // A set, so that a name is reported once however many frames bear it, in alphabetical order.
    std::set<std::string> names;
    // Byte 0 of a stored frame is the version readId3 put in front, so the frame's name is bytes 1
    // to 4. Anything under 5 bytes has no whole name and is passed over.
    for (const auto& frame : tags.id3Frames)
        if (frame.size() >= 5 && std::string (frame.begin() + 1, frame.begin() + 5) != "APIC")
            names.insert ("ID3v2 " + std::string (frame.begin() + 1, frame.begin() + 5));
    left.insert (left.end(), names.begin(), names.end());
}

// Frames the fields stand for (text, links, comments, lyrics, identifiers): they are
// written again from the fields, under the output's names.
bool fieldFrame (const TagLib::ByteVector& id)
{
    // The one-letter tests take in whole families, TXXX and WXXX included. A frame accepted here
    // is not kept raw by readId3; if it were, writeId3 would bring it in both as a frame and as a
    // field.
    return id.startsWith ("T") || id.startsWith ("W") || id == "COMM" || id == "USLT" || id == "UFID";
}

// The other frames as the tag's version renders them, with that version first.
void readId3 (TagSet& tags, TagLib::ID3v2::Tag* tag)
{
    if (tag == nullptr || tag->isEmpty())
        return;
    addFields (tags, tag->properties());
    // Frame headers differ between ID3v2 versions, so rendered bytes can only be parsed again with
    // their version known. writeId3 takes this byte off and gives it to the frame factory.
    const auto version = static_cast<unsigned char> (tag->header()->majorVersion());
    for (auto* frame : tag->frameList())
    {
        if (! fieldFrame (frame->frameID()))
        {
            auto rendered = bytes (frame->render());
            rendered.insert (rendered.begin(), version);
            tags.id3Frames.push_back (std::move (rendered));
        }
        // A picture is kept twice: raw among the frames for an ID3v2 output, and as a Picture for
        // outputs that have no such frames. writeId3 uses just one of the two.
        if (const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame))
            tags.pictures.push_back (
                { static_cast<int> (picture->type()), text (picture->mimeType()), text (picture->description()), bytes (picture->picture()) });
    }
}

// Callers hand the result to addPicture with release(), as TagLib takes over the pointer and
// deletes it itself.
std::unique_ptr<TagLib::FLAC::Picture> flacPicture (const Picture& p)
{
    auto picture = std::make_unique<TagLib::FLAC::Picture>();
    picture->setType (static_cast<TagLib::FLAC::Picture::Type> (p.type));
    picture->setMimeType (tagText (p.mimeType));
    picture->setDescription (tagText (p.description));
    picture->setData (byteVector (p.data));
    return picture;
}

// Every field, any name, replacing what the file held under that name.
void writeComment (TagLib::Ogg::XiphComment& comment, const TagSet& tags)
{
    for (const auto& [key, values] : tags.fields)
    {
        // Old values are cleared once per name, before the loop, and addField is told not to
        // replace. With replacing on, { "Ann", "Bob" } would end as "Bob" alone.
        comment.removeFields (tagText (key));
        for (const auto& value : values)
            comment.addField (tagText (key), tagText (value), false);
    }
}

// Into an ID3v2 tag: an input's own frames whole when it had ID3v2 too, then the fields
// under their frames; a field ID3v2 has no frame for is named in what is returned.
std::vector<std::string> writeId3 (TagLib::ID3v2::Tag& tag, const TagSet& tags)
{
    std::vector<std::string> left;
    for (const auto& frameBytes : tags.id3Frames)
    {
        // This header is never written; it only tells the factory which version's layout to parse
        // by. front() relies on each stored frame having at least its version byte.
        TagLib::ID3v2::Header header;
        header.setMajorVersion (frameBytes.front());
        const std::vector<unsigned char> frameOnly (frameBytes.begin() + 1, frameBytes.end());
        // The factory gives null for bytes it makes no frame of, and those are skipped. A frame
        // that is added belongs to the tag from then on.
        if (auto* frame = TagLib::ID3v2::FrameFactory::instance()->createFrame (byteVector (frameOnly), &header))
            tag.addFrame (frame);
    }
    // setProperties drops whatever its map does not mention, so the map starts from what the tag
    // already holds and the set's fields are laid over it.
    TagLib::PropertyMap map = tag.properties();
    for (const auto& [key, values] : tags.fields)
    {
        TagLib::StringList list;
        for (const auto& value : values)
            list.append (tagText (value));
        map.replace (tagText (key), list);
    }
    // What comes back are the properties that could not be turned into frames; their names go to
    // the caller.
    const auto rejected = tag.setProperties (map);
    for (const auto& [key, values] : rejected)
        left.push_back (text (key));
    // Raw frames, when there are any, already include the input's APIC frames, so adding the
    // pictures as well would double them.
    if (tags.id3Frames.empty())
        for (const auto& p : tags.pictures)
        {
            // The tag owns the frame after addFrame and frees it, so there is no delete here.
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
            frame->setType (static_cast<TagLib::ID3v2::AttachedPictureFrame::Type> (p.type));
            frame->setMimeType (tagText (p.mimeType));
            frame->setDescription (tagText (p.description));
            frame->setPicture (byteVector (p.data));
            tag.addFrame (frame);
        }
    return left;
}
// MP4 keeps the names it has no atom of its own for as iTunes' free-form items, which
// players and ffmpeg read by name. ReplayGain's go in lower case, as players write them.
const std::string freeForm = "----:com.apple.iTunes:";

// An encoder's own notes on its stream (iTunes' gapless and normalisation data): they
// describe the input's encoding, not the output's.
bool encoderNote (const std::string& name)
{
    // Compared in upper case because readMp4 passes names already raised, while writeMp4 passes
    // the field's name as it stands.
    const auto upper = juce::String (name).toUpperCase();
    return upper == "ITUNSMPB" || upper == "ITUNNORM";
}

// MP4 keeps the software that encoded a file in its "\251too" atom, which the tag library
// names ENCODEDBY; the other formats name it ENCODER.
constexpr const char* mp4Software = "ENCODEDBY";

void readMp4 (TagSet& tags, TagLib::MP4::Tag* tag)
{
    if (tag == nullptr)
        return;
    addFields (tags, tag->properties());
    // Renamed before the free-form items are looked at, so that an item called ENCODER finds the
    // name taken and does not add a second field.
    for (auto& field : tags.fields)
        if (field.first == mp4Software)
            field.first = "ENCODER";
    for (const auto& [key, item] : tag->itemMap())
    {
        const auto name = text (key);
        // rfind from position 0 can match only at the very start, which makes this a prefix test.
        if (name.rfind (freeForm, 0) == 0)
        {
            // Raised to upper case to match the other formats' names: "replaygain_track_gain"
            // becomes REPLAYGAIN_TRACK_GAIN, and writeMp4 lowers it again.
            const auto field = juce::String (name.substr (freeForm.size())).toUpperCase().toStdString();
            // The name can be empty when the item's key is the bare prefix. A field that
            // properties() has already given is kept over the free-form one.
            if (! field.empty() && tags.find (field) == nullptr && ! encoderNote (field) && ! item.toStringList().isEmpty())
            {
                std::vector<std::string> values;
                for (const auto& value : item.toStringList())
                    values.push_back (text (value));
                tags.fields.emplace_back (field, std::move (values));
            }
        }
        else if (name == "covr")
            for (const auto& art : item.toCoverArtList())
            {
                const auto format = art.format();
                // Cover art carries no kind, so the first picture is taken as the front cover (3)
                // and later ones as other (0). A format not tested for here is labelled JPEG.
                tags.pictures.push_back ({ tags.pictures.empty() ? 3 : 0,
                                           format == TagLib::MP4::CoverArt::PNG       ? "image/png"
                                               : format == TagLib::MP4::CoverArt::BMP ? "image/bmp"
                                               : format == TagLib::MP4::CoverArt::GIF ? "image/gif"
                                                                                      : "image/jpeg",
                                           {},
                                           bytes (art.data()) });
            }
    }
}

// Every field: under its atom where MP4 has one, else as a free-form item. The pictures
// go in as its cover art, which holds neither their kinds nor their descriptions.
std::vector<std::string> writeMp4 (TagLib::MP4::Tag& tag, const TagSet& tags)
{
    std::vector<std::string> left;
    TagLib::PropertyMap map;
    for (const auto& [key, values] : tags.fields)
    {
        // Skipped without being added to `left`: these notes are dropped on purpose and are no
        // loss to report.
        if (encoderNote (key))
            continue;
        TagLib::StringList list;
        for (const auto& value : values)
            list.append (tagText (value));
        map.replace (tagText (key == "ENCODER" ? mp4Software : key), list);
    }
    // setProperties returns the fields it has no atom for, and each becomes a free-form item;
    // REPLAYGAIN_TRACK_GAIN ends up as "----:com.apple.iTunes:replaygain_track_gain".
    for (const auto& [key, values] : tag.setProperties (map))
    {
        auto name = text (key);
        if (name.rfind ("REPLAYGAIN_", 0) == 0)
            name = juce::String (name).toLowerCase().toStdString();
        tag.setItem (tagText (freeForm + name), TagLib::MP4::Item (values));
    }
    TagLib::MP4::CoverArtList art;
    for (const auto& p : tags.pictures)
    {
        // Cover art stores a format code in place of a MIME type, so only types with a code can go
        // in. Another one is reported by its type, as in "picture (image/webp)", or as "picture
        // (no type)" when it has none.
        const auto format = p.mimeType == "image/png"                 ? TagLib::MP4::CoverArt::PNG
            : p.mimeType == "image/bmp"                               ? TagLib::MP4::CoverArt::BMP
            : p.mimeType == "image/gif"                               ? TagLib::MP4::CoverArt::GIF
            : p.mimeType == "image/jpeg" || p.mimeType == "image/jpg" ? TagLib::MP4::CoverArt::JPEG
                                                                      : TagLib::MP4::CoverArt::Unknown;
        if (format == TagLib::MP4::CoverArt::Unknown)
            left.push_back ("picture (" + (p.mimeType.empty() ? std::string ("no type") : p.mimeType) + ")");
        else
            art.append (TagLib::MP4::CoverArt (format, byteVector (p.data)));
    }
    // Setting the item replaces the file's cover art, so with nothing to put in, what is there
    // stays untouched.
    if (! art.isEmpty())
        tag.setItem ("covr", TagLib::MP4::Item (art));
    return left;
}
} // namespace

namespace
{
// A CAF's info chunk, whose keys libsndfile reads only some of (not Apple's "track
// number" and "year", nor ffmpeg's "track"): under the shared names where one stands for
// the key, else under the key itself; what describes the stream rather than the work
// (its layout, rate, length, encoder) is not carried.
void readCafInfo (TagSet& tags, const juce::File& file)
{
    juce::FileInputStream in (file);
    char magic[8] {};
    // The 8 bytes are the whole file header, magic, version and flags, so the position is now at
    // the first chunk. Only the magic is compared.
    if (! in.openedOk() || in.read (magic, 8) != 8 || std::memcmp (magic, "caff", 4) != 0)
        return;
    // The limit bounds the work on a file made of a great many tiny chunks, where each step moves
    // on by little more than a chunk header.
    for (int chunks = 0; chunks < 1000 && ! in.isExhausted(); ++chunks)
    {
        char type[4] {};
        if (in.read (type, 4) != 4)
            return;
        const auto size = in.readInt64BigEndian();
        // Compared with what remains instead of adding size to the position, which could overflow
        // for a huge 64-bit size. A size of -1, CAF's mark for an unknown length, is caught by the
        // first test.
        if (size < 0 || size > in.getTotalLength() - in.getPosition())
            return; // a data chunk of unknown length runs to the end; nothing follows
        if (std::memcmp (type, "info", 4) != 0)
        {
            in.setPosition (in.getPosition() + size);
            continue;
        }
        // The chunk opens with a 4-byte count of entries, so less than 4 cannot be one. The upper
        // limit of 1 MiB keeps a false size from causing a large allocation, and lets it fit the
        // int that read takes.
        if (size < 4 || size > (1 << 20))
            return;
        std::vector<char> data (static_cast<size_t> (size));
        if (in.read (data.data(), static_cast<int> (size)) != static_cast<int> (size))
            return;
        // Keys are in lower case because the lookup below lowers the file's. Several of them lead
        // to one field, and then the first usable one in the file wins.
        static const std::map<std::string, std::string> shared {
            { "title", "TITLE" },
            { "artist", "ARTIST" },
            { "album", "ALBUM" },
            { "album artist", "ALBUMARTIST" },
            { "genre", "GENRE" },
            { "copyright", "COPYRIGHT" },
            { "comments", "COMMENT" },
            { "comment", "COMMENT" },
            { "year", "DATE" },
            { "date", "DATE" },
            { "recorded date", "DATE" },
            { "track number", "TRACKNUMBER" },
            { "tracknumber", "TRACKNUMBER" },
            { "track", "TRACKNUMBER" },
            { "composer", "COMPOSER" },
            { "lyricist", "LYRICIST" },
            { "isrc", "ISRC" },
            { "subtitle", "SUBTITLE" },
            { "tempo", "BPM" },
            { "license", "LICENSE" },
        };
        static const std::set<std::string> stream { "channel layout",   "approximate duration in seconds",
                                                    "nominal bit rate", "source bit depth",
                                                    "source encoder",   "encoding application",
                                                    "software",         "encoder" };
        std::vector<std::string> strings;
        // Starts behind the count, which is not used, and cuts at each NUL. With "artist\0Ann\0"
        // after the count, the strings are bytes 4 to 9 and 11 to 13, and `at` becomes 15, the
        // chunk's size, which ends the loop. A last string without a NUL ends with the data.
        for (size_t at = 4; at < data.size();)
        {
            const auto end = std::find (data.begin() + static_cast<std::ptrdiff_t> (at), data.end(), '\0');
            strings.emplace_back (data.begin() + static_cast<std::ptrdiff_t> (at), end);
            at = static_cast<size_t> (end - data.begin()) + 1;
        }
        // The format's strings are UTF-8; an entry that is not is no tag (and the
        // framework's conversion of such bytes writes past what it sized for them).
        const auto isUtf8 = [] (const std::string& text) { return juce::CharPointer_UTF8::isValidString (text.c_str(), static_cast<int> (text.size())); };
        // Strings come as key, value, key, value; a key left over at the end without a value is
        // ignored.
        for (size_t i = 0; i + 1 < strings.size(); i += 2)
        {
            if (! isUtf8 (strings[i]) || ! isUtf8 (strings[i + 1]))
                continue;
            const auto key = juce::String::fromUTF8 (strings[i].c_str()).trim().toLowerCase().toStdString();
            if (key.empty() || strings[i + 1].empty() || stream.count (key) != 0)
                continue;
            const auto found = shared.find (key);
            // '=' parts name from value in a Vorbis comment, so it cannot stay inside a field's
            // name: "my=key" becomes MY_KEY.
            const auto field = found != shared.end() ? found->second : juce::String (key).toUpperCase().replaceCharacter ('=', '_').toStdString();
            if (tags.find (field) == nullptr)
                tags.set (field, { strings[i + 1] });
        }
        // Only the first info chunk is read; what follows it in the file is not looked at.
        return;
    }
}
} // namespace

// A format with no branch here, or a file TagLib finds invalid, gives an empty set and no error.
TagSet readTags (const juce::File& file, const std::string& formatName)
{
    TagSet tags;
    // The name as the system holds it (bytes on POSIX, UTF-16 on Windows), kept for the call.
    const auto path = platform::nativePath (file);
    const TagLib::FileName name = path.c_str();
    if (formatName == "FLAC")
    {
        TagLib::FLAC::File f (name, false);
        if (f.isValid())
        {
            if (auto* comment = f.xiphComment())
                addFields (tags, comment->properties());
            for (const auto* picture : f.pictureList())
                tags.pictures.push_back (pictureOf (*picture));
        }
    }
    else if (formatName == "Ogg Vorbis" || formatName == "Opus")
    {
        const auto ogg = openOgg (name, formatName == "Opus");
        if (ogg.file->isValid() && ogg.comment != nullptr)
        {
            addFields (tags, ogg.comment->properties());
            for (const auto* picture : ogg.comment->pictureList())
                tags.pictures.push_back (pictureOf (*picture));
        }
    }
    else if (formatName == "MP3")
    {
        TagLib::MPEG::File f (name, false);
        if (f.isValid() && f.hasID3v2Tag())
            readId3 (tags, f.ID3v2Tag());
    }
    else if (formatName == "WAV")
    {
        // Has to come before the file object is made, as its constructor already reads the INFO
        // list through the handler.
        useInfoBytesAsTheyAre();
        TagLib::RIFF::WAV::File f (name, false);
        if (f.isValid() && f.hasID3v2Tag())
            readId3 (tags, f.ID3v2Tag());
        if (f.isValid() && f.hasInfoTag())
            for (const auto& [id, value] : f.InfoTag()->fieldListMap())
            {
                // IPRT stands in for the track number only when ITRK is missing; beside an ITRK it
                // is carried as an ordinary extra entry. to8Bit (false) turns each character back
                // into the byte it came from.
                const std::string key (id.data(), id.size());
                // ffmpeg writes a track's number as IPRT, which libsndfile does not read.
                if (key == "IPRT" && ! value.isEmpty() && f.InfoTag()->fieldText ("ITRK").isEmpty())
                    tags.set ("TRACKNUMBER", { value.to8Bit (false) });
                else if (! carriedByLibsndfile (key) && ! value.isEmpty())
                    tags.riffInfo.emplace_back (key, value.to8Bit (false));
            }
    }
    else if (formatName == "CAF")
        readCafInfo (tags, file);
    else if (formatName == "AIFF")
    {
        TagLib::RIFF::AIFF::File f (name, false);
        if (f.isValid() && f.hasID3v2Tag())
            readId3 (tags, f.tag());
    }
    else if (tagKindOf (formatName) == TagKind::mp4)
    {
        TagLib::MP4::File f (name, false);
        if (f.isValid())
            readMp4 (tags, f.tag());
    }
    return tags;
}

// Expects the audio to be finished, since the tags are merged into the file in place. The list
// returned is for telling the user what was lost; a failed save throws instead.
std::vector<std::string> writeTags (const juce::File& file, const std::string& formatName, const TagSet& tags)
{
    std::vector<std::string> left;
    // ID3v2 outputs get these frames whole from writeId3, so only for the others do they count as
    // lost.
    if (tagKindOf (formatName) != TagKind::id3v2)
        nameFramesLeft (left, tags);
    // Only a WAV has an INFO list to put these in.
    if (formatName != "WAV")
        for (const auto& entry : tags.riffInfo)
            left.push_back ("INFO " + entry.first);
    // The name as the system holds it (bytes on POSIX, UTF-16 on Windows), kept for the call.
    const auto path = platform::nativePath (file);
    const TagLib::FileName name = path.c_str();
    bool saved = true;
    if (formatName == "FLAC")
    {
        TagLib::FLAC::File f (name, false);
        // `true` makes TagLib create the comment block when the file has none, so there is one to
        // write into.
        writeComment (*f.xiphComment (true), tags);
        for (const auto& p : tags.pictures)
            f.addPicture (flacPicture (p).release());
        saved = f.save();
    }
    else if (formatName == "Ogg Vorbis" || formatName == "Opus")
    {
        const auto ogg = openOgg (name, formatName == "Opus");
        writeComment (*ogg.comment, tags);
        for (const auto& p : tags.pictures)
            ogg.comment->addPicture (flacPicture (p).release());
        saved = ogg.file->save();
    }
    else if (formatName == "MP3")
    {
        TagLib::MPEG::File f (name, false);
        for (auto& key : writeId3 (*f.ID3v2Tag (true), tags))
            left.push_back (std::move (key));
        // Only the ID3v2 tag is written, as version 2.4. StripNone leaves tags of other kinds in
        // place, and DoNotDuplicate keeps TagLib from copying fields between ID3v1 and ID3v2.
        saved = f.save (TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
    }
    else if (formatName == "WAV")
    {
        // Needed here too, for both directions: the list is parsed when the file is opened and
        // rendered when it is saved, and text that is not ASCII must come through both unchanged.
        useInfoBytesAsTheyAre();
        TagLib::RIFF::WAV::File f (name, false);
        for (auto& key : writeId3 (*f.ID3v2Tag(), tags))
            left.push_back (std::move (key));
        // The INFO list libsndfile wrote, with the entries it has no names for added.
        for (const auto& [id, value] : tags.riffInfo)
            f.InfoTag()->setFieldText (TagLib::ByteVector (id.data(), static_cast<unsigned int> (id.size())), TagLib::String (value, TagLib::String::Latin1));
        // Without extra entries the INFO list is not written again and stays just as libsndfile
        // left it. StripNone matters here, as otherwise saving ID3v2 alone would remove that list.
        const auto kinds = tags.riffInfo.empty() ? TagLib::RIFF::WAV::File::ID3v2 : TagLib::RIFF::WAV::File::AllTags;
        saved = f.save (kinds, TagLib::File::StripNone, TagLib::ID3v2::v4);
    }
    else if (formatName == "AIFF")
    {
        TagLib::RIFF::AIFF::File f (name, false);
        for (auto& key : writeId3 (*f.tag(), tags))
            left.push_back (std::move (key));
        saved = f.save (TagLib::ID3v2::v4);
    }
    else if (tagKindOf (formatName) == TagKind::mp4)
    {
        TagLib::MP4::File f (name, false);
        // Checked before the tag is dereferenced; the exception stops a file TagLib cannot parse
        // from being saved over.
        if (! f.isValid() || f.tag() == nullptr)
            throw std::runtime_error ("the finished M4A file cannot be read back for its tags");
        for (auto& key : writeMp4 (*f.tag(), tags))
            left.push_back (std::move (key));
        saved = f.save();
    }
    else
    {
        // CAF's info chunk holds what libsndfile wrote there; W64 holds no tags.
        for (const auto& [key, values] : tags.fields)
            if (formatName != "CAF" || ! heldByLibsndfile (key))
                left.push_back (key);
        if (! tags.pictures.empty())
            left.push_back ("pictures");
        // Returns early because nothing was opened or saved in this branch; it only lists what is
        // lost. For a CAF, a TITLE is not listed but a COMPOSER is; for W64 both are.
        return left;
    }
    // TagLib reports a failed save only through its result, so it is turned into an exception here
    // for every format that saves.
    if (! saved)
        throw std::runtime_error ("the tags could not be written");
    return left;
}
} // namespace plumpifier::cli
