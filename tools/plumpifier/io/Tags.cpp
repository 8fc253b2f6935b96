#include "io/Tags.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <memory>
#include <set>

namespace plumpifier::cli
{
const std::vector<std::string>* TagSet::find (const std::string& name) const
{
    for (const auto& [key, values] : fields)
        if (key == name)
            return &values;
    return nullptr;
}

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

void TagSet::erase (const std::string& name)
{
    fields.erase (std::remove_if (fields.begin(), fields.end(), [&] (const auto& field) { return field.first == name; }), fields.end());
}

TagKind tagKindOf (const std::string& formatName)
{
    if (formatName == "FLAC" || formatName == "Ogg Vorbis" || formatName == "Opus")
        return TagKind::vorbisComment;
    if (formatName == "MP3" || formatName == "WAV" || formatName == "AIFF")
        return TagKind::id3v2;
    return TagKind::none;
}

namespace
{
TagLib::FileName nameOf (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.getFullPathName().toWideCharPointer();
#else
    return file.getFullPathName().toRawUTF8();
#endif
}

std::string text (const TagLib::String& s)
{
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

Picture pictureOf (const TagLib::FLAC::Picture& p)
{
    return { static_cast<int> (p.type()), text (p.mimeType()), text (p.description()), bytes (p.data()) };
}

// Frames the fields stand for (text, links, comments, lyrics, identifiers): they are
// written again from the fields, under the output's names.
bool fieldFrame (const TagLib::ByteVector& id)
{
    return id.startsWith ("T") || id.startsWith ("W") || id == "COMM" || id == "USLT" || id == "UFID";
}

// The other frames as the tag's version renders them, with that version first.
void readId3 (TagSet& tags, TagLib::ID3v2::Tag* tag)
{
    if (tag == nullptr || tag->isEmpty())
        return;
    addFields (tags, tag->properties());
    const auto version = static_cast<unsigned char> (tag->header()->majorVersion());
    for (auto* frame : tag->frameList())
    {
        if (! fieldFrame (frame->frameID()))
        {
            auto rendered = bytes (frame->render());
            rendered.insert (rendered.begin(), version);
            tags.id3Frames.push_back (std::move (rendered));
        }
        if (const auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame))
            tags.pictures.push_back (
                { static_cast<int> (picture->type()), text (picture->mimeType()), text (picture->description()), bytes (picture->picture()) });
    }
}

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
        TagLib::ID3v2::Header header;
        header.setMajorVersion (frameBytes.front());
        const std::vector<unsigned char> frameOnly (frameBytes.begin() + 1, frameBytes.end());
        if (auto* frame = TagLib::ID3v2::FrameFactory::instance()->createFrame (byteVector (frameOnly), &header))
            tag.addFrame (frame);
    }
    TagLib::PropertyMap map = tag.properties();
    for (const auto& [key, values] : tags.fields)
    {
        TagLib::StringList list;
        for (const auto& value : values)
            list.append (tagText (value));
        map.replace (tagText (key), list);
    }
    const auto rejected = tag.setProperties (map);
    for (const auto& [key, values] : rejected)
        left.push_back (text (key));
    if (tags.id3Frames.empty())
        for (const auto& p : tags.pictures)
        {
            auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
            frame->setType (static_cast<TagLib::ID3v2::AttachedPictureFrame::Type> (p.type));
            frame->setMimeType (tagText (p.mimeType));
            frame->setDescription (tagText (p.description));
            frame->setPicture (byteVector (p.data));
            tag.addFrame (frame);
        }
    return left;
}
} // namespace

TagSet readTags (const juce::File& file, const std::string& formatName)
{
    TagSet tags;
    const auto name = nameOf (file);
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
        std::unique_ptr<TagLib::File> f;
        TagLib::Ogg::XiphComment* comment = nullptr;
        if (formatName == "Opus")
        {
            auto opus = std::make_unique<TagLib::Ogg::Opus::File> (name, false);
            comment = opus->tag();
            f = std::move (opus);
        }
        else
        {
            auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File> (name, false);
            comment = vorbis->tag();
            f = std::move (vorbis);
        }
        if (f->isValid() && comment != nullptr)
        {
            addFields (tags, comment->properties());
            for (const auto* picture : comment->pictureList())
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
        TagLib::RIFF::WAV::File f (name, false);
        if (f.isValid() && f.hasID3v2Tag())
            readId3 (tags, f.ID3v2Tag());
    }
    else if (formatName == "AIFF")
    {
        TagLib::RIFF::AIFF::File f (name, false);
        if (f.isValid() && f.hasID3v2Tag())
            readId3 (tags, f.tag());
    }
    return tags;
}

std::vector<std::string> writeTags (const juce::File& file, const std::string& formatName, const TagSet& tags)
{
    std::vector<std::string> left;
    const auto name = nameOf (file);
    bool saved = true;
    if (formatName == "FLAC")
    {
        TagLib::FLAC::File f (name, false);
        writeComment (*f.xiphComment (true), tags);
        for (const auto& p : tags.pictures)
            f.addPicture (flacPicture (p).release());
        saved = f.save();
    }
    else if (formatName == "Ogg Vorbis" || formatName == "Opus")
    {
        std::unique_ptr<TagLib::Ogg::File> f;
        TagLib::Ogg::XiphComment* comment = nullptr;
        if (formatName == "Opus")
        {
            auto opus = std::make_unique<TagLib::Ogg::Opus::File> (name, false);
            comment = opus->tag();
            f = std::move (opus);
        }
        else
        {
            auto vorbis = std::make_unique<TagLib::Ogg::Vorbis::File> (name, false);
            comment = vorbis->tag();
            f = std::move (vorbis);
        }
        writeComment (*comment, tags);
        for (const auto& p : tags.pictures)
            comment->addPicture (flacPicture (p).release());
        saved = f->save();
    }
    else if (formatName == "MP3")
    {
        TagLib::MPEG::File f (name, false);
        left = writeId3 (*f.ID3v2Tag (true), tags);
        saved = f.save (TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate);
    }
    else if (formatName == "WAV")
    {
        TagLib::RIFF::WAV::File f (name, false);
        left = writeId3 (*f.ID3v2Tag(), tags);
        saved = f.save (TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4);
    }
    else if (formatName == "AIFF")
    {
        TagLib::RIFF::AIFF::File f (name, false);
        left = writeId3 (*f.tag(), tags);
        saved = f.save (TagLib::ID3v2::v4);
    }
    else
    {
        for (const auto& [key, values] : tags.fields)
            left.push_back (key);
        if (! tags.pictures.empty())
            left.push_back ("pictures");
        return left;
    }
    if (! saved)
        throw std::runtime_error ("the tags could not be written");
    return left;
}
} // namespace plumpifier::cli
