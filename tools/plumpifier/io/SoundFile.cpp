#include "io/SoundFile.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cstring>

namespace plumpifier::cli::soundfile
{
namespace os = plumpifier::platform;

ReadSource::ReadSource (std::FILE* f) : file (f)
{
    // The length as it is when the file is opened: a file that grows meanwhile is read as
    // it was, one that shrinks ends early and is reported so by the reader.
    if (file != nullptr && os::seekStream (file, 0, SEEK_END))
        length = std::max<juce::int64> (0, os::tellStream (file));
    if (file != nullptr)
        os::seekStream (file, 0, SEEK_SET);
}

ReadSource::~ReadSource()
{
    if (file != nullptr)
        std::fclose (file);
}

namespace
{
ReadSource& source (void* user)
{
    return *static_cast<ReadSource*> (user);
}
WriteTarget& target (void* user)
{
    return *static_cast<WriteTarget*> (user);
}

SF_VIRTUAL_IO reading {
    [] (void* user) -> sf_count_t { return source (user).length; },
    [] (sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& s = source (user);
        return os::seekStream (s.file, offset, whence) ? os::tellStream (s.file) : -1;
    },
    [] (void* data, sf_count_t count, void* user) -> sf_count_t {
        return count <= 0 ? 0 : static_cast<sf_count_t> (std::fread (data, 1, static_cast<size_t> (count), source (user).file));
    },
    [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [] (void* user) -> sf_count_t { return os::tellStream (source (user).file); },
};

SF_VIRTUAL_IO writing {
    [] (void* user) -> sf_count_t { return target (user).length; },
    [] (sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& t = target (user);
        const juce::int64 base = whence == SEEK_CUR ? t.stream.getPosition() : whence == SEEK_END ? t.length : 0;
        return t.stream.setPosition (base + offset) ? t.stream.getPosition() : -1;
    },
    // The libraries never read back what they write; a read returns nothing.
    [] (void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [] (const void* data, sf_count_t count, void* user) -> sf_count_t {
        auto& t = target (user);
        if (count <= 0 || ! t.stream.write (data, static_cast<size_t> (count)))
            return 0;
        t.length = std::max (t.length, t.stream.getPosition());
        return count;
    },
    [] (void* user) -> sf_count_t { return target (user).stream.getPosition(); },
};
} // namespace

SF_VIRTUAL_IO* readingIo()
{
    return &reading;
}
SF_VIRTUAL_IO* writingIo()
{
    return &writing;
}

std::string errorText (SNDFILE* file)
{
    return sf_strerror (file);
}

namespace
{
std::string fixedText (const char* text, size_t size)
{
    return std::string (text, strnlen (text, size));
}
} // namespace

static_assert (static_cast<int> (Metadata::TagKind::title) == SF_STR_TITLE && static_cast<int> (Metadata::TagKind::software) == SF_STR_SOFTWARE
               && static_cast<int> (Metadata::TagKind::trackNumber) == SF_STR_TRACKNUMBER && static_cast<int> (Metadata::TagKind::genre) == SF_STR_GENRE);

Metadata readMetadata (SNDFILE* file)
{
    Metadata m;
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char* text = sf_get_string (file, kind); text != nullptr && *text != 0)
            m.tags.push_back ({ static_cast<Metadata::TagKind> (kind), text });

    auto broadcast = std::make_unique<Broadcast>();
    if (sf_command (file, SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof (*broadcast)) == SF_TRUE)
    {
        Metadata::Broadcast b;
        b.description = fixedText (broadcast->description, sizeof (broadcast->description));
        b.originator = fixedText (broadcast->originator, sizeof (broadcast->originator));
        b.originatorReference = fixedText (broadcast->originator_reference, sizeof (broadcast->originator_reference));
        b.originationDate = fixedText (broadcast->origination_date, sizeof (broadcast->origination_date));
        b.originationTime = fixedText (broadcast->origination_time, sizeof (broadcast->origination_time));
        b.timeReference = (static_cast<std::uint64_t> (broadcast->time_reference_high) << 32) | broadcast->time_reference_low;
        b.version = broadcast->version;
        std::copy (std::begin (broadcast->umid), std::end (broadcast->umid), b.umid.begin());
        b.codingHistory = fixedText (broadcast->coding_history, std::min<size_t> (broadcast->coding_history_size, sizeof (broadcast->coding_history)));
        m.broadcast = b;
    }

    uint32_t cueCount = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0)
    {
        auto cues = std::make_unique<SF_CUES>();
        if (sf_command (file, SFC_GET_CUE, cues.get(), sizeof (*cues)) == SF_TRUE)
            for (uint32_t i = 0; i < std::min<uint32_t> (cues->cue_count, 100); ++i)
            {
                const auto& c = cues->cue_points[i];
                m.cues.push_back ({ c.indx, c.position, c.fcc_chunk, c.chunk_start, c.block_start, c.sample_offset, fixedText (c.name, sizeof (c.name)) });
            }
    }

    SF_INSTRUMENT instrument {};
    if (sf_command (file, SFC_GET_INSTRUMENT, &instrument, sizeof (instrument)) == SF_TRUE)
    {
        Metadata::Instrument i;
        i.gain = instrument.gain;
        i.baseNote = instrument.basenote;
        i.detune = instrument.detune;
        i.velocityLow = instrument.velocity_lo;
        i.velocityHigh = instrument.velocity_hi;
        i.keyLow = instrument.key_lo;
        i.keyHigh = instrument.key_hi;
        for (int l = 0; l < std::clamp (instrument.loop_count, 0, 16); ++l)
            i.loops.push_back ({ instrument.loops[l].mode, instrument.loops[l].start, instrument.loops[l].end, instrument.loops[l].count });
        m.instrument = i;
    }
    return m;
}
} // namespace plumpifier::cli::soundfile
