/*
 * Lets libsndfile read from a C stream and write to an output stream through virtual I/O
 * callbacks, and translates tags, raw chunks and channel layouts between the library's structures
 * and the tool's. Reads pass through ReadingCallbacks::read, which lays patches over the data,
 * screens it for list chunks when asked and counts short reads in the ReadSource. chunkData
 * compares that count before and after its own read, so it needs the same ReadSource the file was
 * opened on. Screening has to be switched on before the library reads the lists it is meant to
 * catch. On the writing side, offsets are shifted so that the library's byte 0 falls just after
 * the target's reserved bytes.
 */
#include "io/SoundFile.h"

#include "platform/Platform.h"

#include <algorithm>
#include <iterator>
#include <cstring>

namespace plumpifier::cli::soundfile
{
namespace os = plumpifier::platform;

// Takes over the stream: the destructor closes it, so the caller must not. A null stream is
// accepted and is neither measured nor closed.
ReadSource::ReadSource (std::FILE* f) : file (f)
{
    // The length as it is when the file is opened: a file that grows meanwhile is read as
    // it was, one that shrinks ends early and is reported so by the reader.
    if (file != nullptr && os::seekStream (file, 0, SEEK_END))
        length = std::max<juce::int64> (0, os::tellStream (file));
    // Measuring left the stream at its end; the library expects to start at byte 0.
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
// The cast is unchecked: the user pointer given with the reading table must be a ReadSource, and
// the one given with the writing table a WriteTarget.
ReadSource& source (void* user)
{
    return *static_cast<ReadSource*> (user);
}
WriteTarget& target (void* user)
{
    return *static_cast<WriteTarget*> (user);
}

} // namespace

void ReadSource::screenListChunks (bool bigEndian)
{
    screening = true;
    bigEndianSizes = bigEndian;
    // No valid offset equals -1, so the first screened read starts without bytes carried over from
    // earlier.
    carriedEnd = -1;
    listsChecked.clear();
}

struct ReadingCallbacks
{
    // Moves the stream and leaves it there; screen puts it back once its checks are done. A
    // partial read counts as failure.
    static bool readAt (std::FILE* file, juce::int64 at, unsigned char* into, size_t count)
    {
        return os::seekStream (file, at, SEEK_SET) && std::fread (into, 1, count, file) == count;
    }

    // The library's own walk through a list's entries, in its own 32-bit arithmetic: true
    // when an entry's length makes the count of bytes read wrap, which it never leaves.
    static bool listWouldLoop (const ReadSource& s, juce::int64 at)
    {
        // Builds the number from single bytes, so the host's own byte order does not matter: 10 00
        // 00 00 (hex) is 16 in a little-endian file and 0x10000000 in a big-endian one.
        auto number = [&s] (const unsigned char* p) {
            return s.bigEndianSizes ? (std::uint32_t { p[0] } << 24) | (std::uint32_t { p[1] } << 16) | (std::uint32_t { p[2] } << 8) | p[3]
                                    : (std::uint32_t { p[3] } << 24) | (std::uint32_t { p[2] } << 16) | (std::uint32_t { p[1] } << 8) | p[0];
        };
        unsigned char head[8];
        if (! readAt (s.file, at, head, sizeof (head)))
            return false;
        std::uint32_t listLength = number (head + 4);
        if (listLength <= 8)
            return false;
        const juce::int64 start = at + 8;
        // A list that claims more than the file holds is cut to what is left: 1000 bytes stated
        // from offset 100 of a 600-byte file become 500. The sum is 64-bit, so a huge length
        // cannot wrap here.
        if (start + listLength > s.length)
            listLength = static_cast<std::uint32_t> (std::max<juce::int64> (0, s.length - start));
        std::uint32_t bytesRead = 0;
        juce::int64 position = start;
        while (bytesRead < listLength)
        {
            unsigned char entry[8];
            if (! readAt (s.file, position, entry, 4))
                return false;
            position += 4;
            bytesRead += 4;
            // A list's type is a bare name with no length after it, so the walk moves on by four
            // bytes.
            if (std::memcmp (entry, "INFO", 4) == 0 || std::memcmp (entry, "adtl", 4) == 0)
                continue;
            if (std::memcmp (entry, "data", 4) == 0 || ! readAt (s.file, position, entry + 4, 4))
                return false;
            position += 4;
            bytesRead += 4;
            std::uint32_t length = number (entry + 4);
            // Entries are padded to an even length, so 5 counts as 6. In 32 bits 0xffffffff
            // becomes 0, which is kept because the walk must follow the library's arithmetic.
            length += length & 1;
            // The sum is cut to 32 bits on purpose. With 12 bytes read and a length of 0xfffffff8
            // it wraps to 4, passes this test as it would in the library, and is caught by the
            // 64-bit sum below.
            if (static_cast<std::uint32_t> (bytesRead + length) > listLength)
                return false; // the library stops at an entry too long for its list
            if (std::uint64_t { bytesRead } + length > 0xffffffffu)
                return true;
            position += length;
            bytesRead += length;
        }
        return false;
    }

    // Checks each list that starts in the bytes just read (or in the last three bytes of the
    // read before, for a name split between two reads). False when one would loop.
    static bool screen (ReadSource& s, juce::int64 at, const unsigned char* data, size_t count)
    {
        std::vector<unsigned char> window;
        juce::int64 windowStart = at;
        // Carried bytes belong in front of this read when it starts exactly where the last one
        // ended; after a seek they are not its neighbours. For a read at 4096 the window then
        // starts at 4093, and a name at 4094 is found at index 1.
        if (s.carriedEnd == at)
        {
            window.assign (s.carried, s.carried + 3);
            windowStart = at - 3;
        }
        window.insert (window.end(), data, data + count);
        bool loops = false;
        // The test adds to i instead of subtracting from the size, which is unsigned and would
        // wrap for a window shorter than four bytes.
        for (size_t i = 0; ! loops && i + 4 <= window.size(); ++i)
        {
            // The scan tries each byte offset without following chunk boundaries, so the same
            // letters inside audio data are walked as a list too.
            const bool list = std::memcmp (window.data() + i, "LIST", 4) == 0;
            if (! list && std::memcmp (window.data() + i, "INFO", 4) != 0)
                continue;
            const auto where = windowStart + static_cast<juce::int64> (i);
            unsigned char before[4];
            if (! list && where >= 8 && readAt (s.file, where - 8, before, 4) && std::memcmp (before, "LIST", 4) == 0)
                continue; // a list's own type, not a chunk of its own
            // The library may seek back and read the same header again; a list already walked is
            // not walked twice.
            if (std::find (s.listsChecked.begin(), s.listsChecked.end(), where) != s.listsChecked.end())
                continue;
            s.listsChecked.push_back (where);
            loops = listWouldLoop (s, where);
        }
        if (window.size() >= 3)
        {
            // The window includes the earlier carry, so even a one-byte read that follows on from
            // it still leaves three bytes for the next.
            std::copy (window.end() - 3, window.end(), s.carried);
            s.carriedEnd = at + static_cast<juce::int64> (count);
        }
        // The checks above moved the stream; without this the library's next read would start in
        // the wrong place.
        os::seekStream (s.file, at + static_cast<juce::int64> (count), SEEK_SET);
        return ! loops;
    }

    // The library's read callback: returns the bytes delivered and counts a read that falls short,
    // which is how chunkData notices a chunk cut off by the end of the file.
    static sf_count_t read (void* data, sf_count_t count, void* user)
    {
        auto& s = source (user);
        if (count <= 0)
            return 0;
        // A refusal lasts: later reads also return nothing, so the library sees the end of the
        // file and cannot enter the list.
        if (s.refusedList)
        {
            ++s.shortReads;
            return 0;
        }
        const auto at = s.screening || ! s.patches.empty() ? os::tellStream (s.file) : 0;
        const auto got = std::fread (data, 1, static_cast<size_t> (count), s.file);
        // A patch replaces eight bytes at a file offset, and a read may cover part of it. For 20
        // bytes read at 100 and a patch at 96, i runs from 100 to 103 and patch bytes 4 to 7 land
        // in data[0] to data[3].
        for (const auto& patch : s.patches)
            for (juce::int64 i = std::max (at, patch.at); i < std::min (at + static_cast<juce::int64> (got), patch.at + 8); ++i)
                static_cast<unsigned char*> (data)[i - at] = patch.bytes[i - patch.at];
        // Screening comes after patching, so names are looked for in the bytes the library would
        // get. They are already in its buffer, but a count of 0 tells it that none arrived.
        if (s.screening && got > 0 && ! screen (s, at, static_cast<const unsigned char*> (data), got))
        {
            s.refusedList = true;
            ++s.shortReads;
            return 0;
        }
        if (got < static_cast<size_t> (count))
            ++s.shortReads;
        return static_cast<sf_count_t> (got);
    }
};

namespace
{
// The entries stand in the library's order: length, seek, read, write, tell. The length is the one
// measured at opening, and the write entry accepts nothing.
SF_VIRTUAL_IO reading {
    [] (void* user) -> sf_count_t { return source (user).length; },
    [] (sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& s = source (user);
        return os::seekStream (s.file, offset, whence) ? os::tellStream (s.file) : -1;
    },
    ReadingCallbacks::read,
    [] (const void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [] (void* user) -> sf_count_t { return os::tellStream (source (user).file); },
};

SF_VIRTUAL_IO writing {
    [] (void* user) -> sf_count_t { return std::max<juce::int64> (0, target (user).length - target (user).reserved); },
    [] (sf_count_t offset, int whence, void* user) -> sf_count_t {
        auto& t = target (user);
        // Works in the stream's own offsets. With 64 bytes reserved and a length of 200, SEEK_SET
        // 10 goes to 74 and reports 10; SEEK_END -4 goes to 196 and reports 132. A seek into the
        // reserved bytes fails with -1.
        const juce::int64 base = whence == SEEK_CUR ? t.stream.getPosition() : whence == SEEK_END ? t.length : t.reserved;
        return base + offset >= t.reserved && t.stream.setPosition (base + offset) ? t.stream.getPosition() - t.reserved : -1;
    },
    // The libraries never read back what they write; a read returns nothing.
    [] (void*, sf_count_t, void*) -> sf_count_t { return 0; },
    [] (const void* data, sf_count_t count, void* user) -> sf_count_t {
        auto& t = target (user);
        if (count <= 0 || ! t.stream.write (data, static_cast<size_t> (count)))
            return 0;
        // The library goes back to rewrite its header, so the length is the furthest position
        // reached, not the current one.
        t.length = std::max (t.length, t.stream.getPosition());
        return count;
    },
    [] (void* user) -> sf_count_t { return target (user).stream.getPosition() - target (user).reserved; },
};
} // namespace

// The table holds no state of a file; that comes in through the user pointer, so files open at
// once can share it.
SF_VIRTUAL_IO* readingIo()
{
    return &reading;
}
SF_VIRTUAL_IO* writingIo()
{
    return &writing;
}

// With a null file the library gives the reason the last open failed.
std::string errorText (SNDFILE* file)
{
    return sf_strerror (file);
}

namespace
{
// Text that fills its field has no terminating zero, as a ten-character origination date does, so
// the field's size has to bound the search.
std::string fixedText (const char* text, size_t size)
{
    return std::string (text, strnlen (text, size));
}
} // namespace

// readMetadata casts the library's string numbers straight to TagKind, which holds as long as the
// two numberings agree.
static_assert (static_cast<int> (Metadata::TagKind::title) == SF_STR_TITLE && static_cast<int> (Metadata::TagKind::software) == SF_STR_SOFTWARE
               && static_cast<int> (Metadata::TagKind::trackNumber) == SF_STR_TRACKNUMBER && static_cast<int> (Metadata::TagKind::genre) == SF_STR_GENRE);

// Gives nothing for a chunk that is absent, empty, over the limit or cut short. The limit is
// tested before the buffer is allocated, because the length comes from the file.
std::optional<std::vector<unsigned char>> chunkData (SNDFILE* file, ReadSource& source, const char* id, size_t limit)
{
    SF_CHUNK_INFO info {};
    std::strncpy (info.id, id, sizeof (info.id) - 1);
    info.id_size = static_cast<unsigned> (std::strlen (id));
    auto* it = sf_get_chunk_iterator (file, &info);
    if (it == nullptr || sf_get_chunk_size (it, &info) != SF_ERR_NO_ERROR || info.datalen == 0 || info.datalen > limit)
        return std::nullopt;
    std::vector<unsigned char> data (info.datalen);
    info.data = data.data();
    // A chunk whose stated length runs past the end of the file would come back padded
    // with zeros: it is not there to carry.
    const auto shortReadsBefore = source.shortReads;
    // The count is compared with its value just before, so short reads from earlier work on the
    // file do not condemn this chunk.
    if (sf_get_chunk_data (it, &info) != SF_ERR_NO_ERROR || source.shortReads != shortReadsBefore)
        return std::nullopt;
    return data;
}

Metadata readMetadata (SNDFILE* file, ReadSource& source)
{
    Metadata m;
    for (int kind = SF_STR_FIRST; kind <= SF_STR_LAST; ++kind)
        if (const char* text = sf_get_string (file, kind); text != nullptr && *text != 0)
            m.tags.push_back ({ static_cast<Metadata::TagKind> (kind), text });

    // The unqualified Broadcast is what the library fills in; Metadata::Broadcast below is the
    // tool's own copy, with strings in place of fixed fields.
    auto broadcast = std::make_unique<Broadcast>();
    if (sf_command (file, SFC_GET_BROADCAST_INFO, broadcast.get(), sizeof (*broadcast)) == SF_TRUE)
    {
        Metadata::Broadcast b;
        b.description = fixedText (broadcast->description, sizeof (broadcast->description));
        b.originator = fixedText (broadcast->originator, sizeof (broadcast->originator));
        b.originatorReference = fixedText (broadcast->originator_reference, sizeof (broadcast->originator_reference));
        b.originationDate = fixedText (broadcast->origination_date, sizeof (broadcast->origination_date));
        b.originationTime = fixedText (broadcast->origination_time, sizeof (broadcast->origination_time));
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined. High 1 and
        // low 0 give 4294967296 samples.
        b.timeReference = (static_cast<std::uint64_t> (broadcast->time_reference_high) << 32) | broadcast->time_reference_low;
        b.version = broadcast->version;
        std::copy (std::begin (broadcast->umid), std::end (broadcast->umid), b.umid.begin());
        // The stated history size is capped at the array, so a larger one cannot lead the copy
        // past its end.
        b.codingHistory = fixedText (broadcast->coding_history, std::min<size_t> (broadcast->coding_history_size, sizeof (broadcast->coding_history)));
        m.broadcast = b;
    }

    uint32_t cueCount = 0;
    if (sf_command (file, SFC_GET_CUE_COUNT, &cueCount, sizeof (cueCount)) == SF_TRUE && cueCount > 0)
    {
        auto cues = std::make_unique<SF_CUES>();
        // SF_CUES has room for 100 points, while the count may be higher; cues beyond the
        // hundredth are left out.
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
        // The library's array holds 16 loops. Clamping keeps a larger count inside it and turns a
        // negative one into no loops.
        for (int l = 0; l < std::clamp (instrument.loop_count, 0, 16); ++l)
            i.loops.push_back ({ instrument.loops[l].mode, instrument.loops[l].start, instrument.loops[l].end, instrument.loops[l].count });
        m.instrument = i;
    }

    for (const char* id : { "iXML", "axml" })
        if (auto data = chunkData (file, source, id))
            m.chunks.push_back ({ id, std::move (*data) });
    return m;
}
namespace
{
// The library's names of speakers against ours, in our order.
constexpr int speakerNames[] = {
    SF_CHANNEL_MAP_LEFT,
    SF_CHANNEL_MAP_RIGHT,
    SF_CHANNEL_MAP_CENTER,
    SF_CHANNEL_MAP_LFE,
    SF_CHANNEL_MAP_REAR_LEFT,
    SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
    SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,
    SF_CHANNEL_MAP_SIDE_LEFT,
    SF_CHANNEL_MAP_SIDE_RIGHT,
    SF_CHANNEL_MAP_TOP_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_LEFT,
    SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
    SF_CHANNEL_MAP_TOP_REAR_LEFT,
    SF_CHANNEL_MAP_TOP_REAR_CENTER,
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};
// A Speaker's value is its index in the table. This catches a missing or extra row but not two
// rows swapped, so both orders must be changed together.
static_assert (std::size (speakerNames) == static_cast<size_t> (Speaker::unknown));

// The library has more than one name for some positions and the table has room for one, so the
// others are matched first. A mono channel therefore reads as front centre.
Speaker speakerOf (int name)
{
    switch (name)
    {
        case SF_CHANNEL_MAP_FRONT_LEFT: return Speaker::frontLeft;
        case SF_CHANNEL_MAP_FRONT_RIGHT: return Speaker::frontRight;
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_FRONT_CENTER: return Speaker::frontCentre;
        default: break;
    }
    const auto* found = std::find (std::begin (speakerNames), std::end (speakerNames), name);
    // The distance from the table's start is the Speaker's value: a match on the fourth row, the
    // LFE, gives value 3.
    return found == std::end (speakerNames) ? Speaker::unknown : static_cast<Speaker> (found - std::begin (speakerNames));
}
} // namespace

ChannelLayout readChannelLayout (SNDFILE* file, int channels)
{
    std::vector<int> names (static_cast<size_t> (channels));
    // The library wants the size in bytes to match the file's channel count exactly, so channels
    // must be that count. An empty layout means the file states none.
    if (channels < 1 || sf_command (file, SFC_GET_CHANNEL_MAP_INFO, names.data(), static_cast<int> (sizeof (int) * names.size())) != SF_TRUE)
        return {};
    ChannelLayout layout;
    for (const int name : names)
        layout.push_back (speakerOf (name));
    return layout;
}

// Sets the whole layout or nothing. False means that it was empty, held an unknown speaker or was
// refused by the library.
bool writeChannelLayout (SNDFILE* file, const ChannelLayout& layout)
{
    std::vector<int> names;
    for (const auto speaker : layout)
    {
        // The unknown value is one past the table's last row, so it must be turned away before the
        // lookup below.
        if (speaker == Speaker::unknown)
            return false;
        names.push_back (speakerNames[static_cast<size_t> (speaker)]);
    }
    return ! names.empty() && sf_command (file, SFC_SET_CHANNEL_MAP_INFO, names.data(), static_cast<int> (sizeof (int) * names.size())) == SF_TRUE;
}
} // namespace plumpifier::cli::soundfile
