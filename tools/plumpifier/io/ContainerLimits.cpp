#include "io/ContainerLimits.h"

#include "io/SafeFiles.h"
#include "platform/Platform.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace plumpifier::cli::limits
{
namespace
{
// The bounds. Each is far beyond what real files hold, so none of them is refused; what
// lies beyond is either made to harm or damaged past reading.
//
// MP4: the deepest atoms TagLib descends to in a real file are the sample descriptions,
// seven levels down (moov, trak, mdia, minf, stbl, stsd and the entry).
constexpr int maxAtomNesting = 16;
// A long fragmented recording has some tens of thousands of atoms; each costs TagLib a
// few hundred bytes and FFmpeg's reader a few microseconds.
constexpr juce::int64 maxAtoms = 500000;
// Items in one MP4 item list (FFmpeg's reader takes time quadratic in their number), and
// frames in one ID3v2 tag: a heavily tagged file has hundreds.
constexpr juce::int64 maxTagItems = 10000;
constexpr juce::int64 maxId3Frames = 50000;
// Chapter frames hold the frames of their chapter's title: two levels; nothing nests more.
constexpr int maxFrameNesting = 4;
// One tag (an MP4 item list, an ID3v2 tag, a FLAC file's pictures together): a booklet's
// scans at several megabytes a page fit. The tag library holds several copies.
constexpr juce::int64 maxTagBytes = juce::int64 (64) << 20;
// Opus packets without coded audio: the decoder invents whatever length they ask for.
// A file that is nearly all of them for more than this is refused.
constexpr double maxConcealedSeconds = 60.0;
constexpr double maxConcealedShare = 0.9;

std::string megabytes (juce::int64 bytes)
{
    return std::to_string ((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// Reads ranges of a stream through a window of its own: walks that go from header to
// header cost one system read per window, not one per header.
class WindowReader
{
public:
    explicit WindowReader (std::FILE* f) : file (f)
    {
        if (platform::seekStream (file, 0, SEEK_END))
            size = platform::tellStream (file);
    }
    ~WindowReader() { platform::seekStream (file, 0, SEEK_SET); }

    juce::int64 size = 0;

    // False unless all n bytes are there.
    bool read (juce::int64 at, unsigned char* into, size_t n)
    {
        if (at < 0 || n > window.size() || at + static_cast<juce::int64> (n) > size)
            return false;
        if (at < start || at + static_cast<juce::int64> (n) > start + static_cast<juce::int64> (filled))
        {
            if (! platform::seekStream (file, at, SEEK_SET))
                return false;
            start = at;
            filled = std::fread (window.data(), 1, window.size(), file);
            if (static_cast<juce::int64> (n) > static_cast<juce::int64> (filled))
                return false;
        }
        std::memcpy (into, window.data() + (at - start), n);
        return true;
    }

    // The bytes of a range (false when they are not all there).
    bool readAll (juce::int64 at, juce::int64 count, std::vector<unsigned char>& into)
    {
        if (count < 0 || at < 0 || at + count > size)
            return false;
        into.resize (static_cast<size_t> (count));
        if (! platform::seekStream (file, at, SEEK_SET))
            return false;
        start = 0;
        filled = 0;
        return std::fread (into.data(), 1, into.size(), file) == into.size();
    }

private:
    std::FILE* file;
    std::vector<unsigned char> window = std::vector<unsigned char> (1 << 16);
    juce::int64 start = 0;
    size_t filled = 0;
};

std::uint32_t bigEndian32 (const unsigned char* b)
{
    return (std::uint32_t { b[0] } << 24) | (std::uint32_t { b[1] } << 16) | (std::uint32_t { b[2] } << 8) | b[3];
}
std::uint32_t littleEndian32 (const unsigned char* b)
{
    return (std::uint32_t { b[3] } << 24) | (std::uint32_t { b[2] } << 16) | (std::uint32_t { b[1] } << 8) | b[0];
}
std::uint32_t syncSafe (const unsigned char* b)
{
    return (std::uint32_t { b[0] & 0x7fu } << 21) | (std::uint32_t { b[1] & 0x7fu } << 14) | (std::uint32_t { b[2] & 0x7fu } << 7) | (b[3] & 0x7fu);
}

//==============================================================================
// MP4: the atoms as TagLib reads them (every atom of these types holds atoms; "meta"
// may have a version field first, "stsd" has eight bytes first).
struct Mp4Walk
{
    juce::int64 atoms = 0;
    bool tooDeep = false;
    std::vector<juce::int64> largeItemLists; // offsets of their type fields
    juce::int64 largestItems = 0, largestListBytes = 0;
};

bool holdsAtoms (const unsigned char* type)
{
    static constexpr std::array<const char*, 11> containers { "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd" };
    return std::any_of (containers.begin(), containers.end(), [&] (const char* c) { return std::memcmp (type, c, 4) == 0; });
}

Mp4Walk walkMp4 (WindowReader& in)
{
    struct Level
    {
        juce::int64 end;
        juce::int64 listType = -1; // an item list: where its type is
        juce::int64 items = 0, bytes = 0;
    };
    Mp4Walk walk;
    std::vector<Level> levels { { in.size } };
    juce::int64 at = 0;
    while (! levels.empty())
    {
        auto& level = levels.back();
        unsigned char header[16];
        if (at >= level.end || ! in.read (at, header, 8))
        {
            // The end of a container, or the file: on at its end.
            if (level.listType >= 0 && (level.items > maxTagItems || level.bytes > maxTagBytes))
                walk.largeItemLists.push_back (level.listType);
            if (level.listType >= 0)
                walk.largestItems = std::max (walk.largestItems, level.items);
            at = std::max (at, level.end);
            levels.pop_back();
            continue;
        }
        if (++walk.atoms > maxAtoms)
            return walk;
        ++level.items;
        juce::int64 size = bigEndian32 (header);
        juce::int64 headerSize = 8;
        if (size == 1)
        {
            if (! in.read (at + 8, header + 8, 8))
                break;
            size = static_cast<juce::int64> ((std::uint64_t { bigEndian32 (header + 8) } << 32 | bigEndian32 (header + 12)) & 0x7fffffffffffffffull);
            headerSize = 16;
        }
        else if (size == 0)
            size = in.size - at; // to the end of the file
        if (size < headerSize)
            break; // the tag library stops at a broken atom, and so does its walk
        const auto end = at + std::min (size, in.size - at);
        const auto* type = header + 4;
        if (! holdsAtoms (type))
        {
            at = end;
            continue;
        }
        if (static_cast<int> (levels.size()) > maxAtomNesting)
        {
            walk.tooDeep = true;
            at = end;
            continue;
        }
        auto children = at + headerSize;
        if (std::memcmp (type, "meta", 4) == 0)
        {
            // QuickTime's "meta" has no version field: its first child follows at once.
            unsigned char next[8];
            static constexpr std::array<const char*, 5> firstChildren { "hdlr", "ilst", "mhdr", "ctry", "lang" };
            const bool noVersion = in.read (children, next, 8)
                && std::any_of (firstChildren.begin(), firstChildren.end(), [&] (const char* c) { return std::memcmp (next + 4, c, 4) == 0; });
            children += noVersion ? 0 : 4;
        }
        else if (std::memcmp (type, "stsd", 4) == 0)
            children += 8;
        Level child { end };
        if (std::memcmp (type, "ilst", 4) == 0)
        {
            child.listType = at + 4;
            child.bytes = end - at;
            walk.largestListBytes = std::max (walk.largestListBytes, child.bytes);
        }
        levels.push_back (child);
        at = children;
    }
    return walk;
}

std::optional<std::string> mp4TagsProblem (WindowReader& in)
{
    const auto walk = walkMp4 (in);
    if (walk.atoms > maxAtoms)
        return "it holds more than " + std::to_string (maxAtoms) + " atoms";
    if (walk.tooDeep)
        return "its atoms are nested more than " + std::to_string (maxAtomNesting) + " deep";
    if (walk.largestItems > maxTagItems)
        return "it holds " + std::to_string (walk.largestItems) + " tags, more than " + std::to_string (maxTagItems);
    if (walk.largestListBytes > maxTagBytes)
        return "its tags take " + megabytes (walk.largestListBytes) + ", more than " + megabytes (maxTagBytes);
    return std::nullopt;
}

//==============================================================================
// ID3v2: the frames as TagLib reads them, chapter and table-of-contents frames holding
// frames of their own.
std::vector<unsigned char> resynchronised (const std::vector<unsigned char>& data)
{
    std::vector<unsigned char> out;
    out.reserve (data.size());
    for (size_t i = 0; i < data.size(); ++i)
    {
        out.push_back (data[i]);
        if (data[i] == 0xff && i + 1 < data.size() && data[i + 1] == 0)
            ++i;
    }
    return out;
}

// Where a chapter or table-of-contents frame's own frames begin, or its end.
size_t embeddedFramesStart (const std::vector<unsigned char>& d, size_t at, size_t end, bool tableOfContents)
{
    auto skipText = [&] (size_t p) {
        while (p < end && d[p] != 0)
            ++p;
        return std::min (end, p + 1);
    };
    at = skipText (at); // the element's identifier
    if (! tableOfContents)
        return std::min (end, at + 16); // start and end times and offsets
    if (at + 2 > end)
        return end;
    const int entries = d[at + 1];
    at += 2; // flags, entry count
    for (int i = 0; i < entries && at < end; ++i)
        at = skipText (at);
    return at;
}

// The tag at `at`, as long as its header says (the tag library reads that much, whatever
// a chunk around it says).
std::optional<std::string> id3Problem (WindowReader& in, juce::int64 at)
{
    unsigned char header[10];
    if (! in.read (at, header, 10) || std::memcmp (header, "ID3", 3) != 0)
        return std::nullopt;
    const int version = header[3];
    if (version < 2 || version > 4)
        return std::nullopt; // the tag library reads no other version
    const juce::int64 size = syncSafe (header + 6);
    if (size > maxTagBytes)
        return "its ID3v2 tag takes " + megabytes (size) + ", more than " + megabytes (maxTagBytes);
    std::vector<unsigned char> data;
    if (! in.readAll (at + 10, std::min (size, in.size - at - 10), data))
        return std::nullopt;
    const int flags = header[5];
    if (version <= 3 && (flags & 0x80) != 0)
        data = resynchronised (data);
    size_t position = 0;
    if ((flags & 0x40) != 0 && version >= 3 && data.size() >= 4)
        position = version == 3 ? bigEndian32 (data.data()) + 4 : syncSafe (data.data());

    const size_t headerSize = version == 2 ? 6 : 10;
    std::vector<size_t> ends { data.size() };
    juce::int64 frames = 0;
    while (! ends.empty())
    {
        const auto end = ends.back();
        if (position + headerSize > end || data[position] == 0)
        {
            position = end;
            ends.pop_back();
            continue;
        }
        const auto* frame = data.data() + position;
        size_t frameSize = 0;
        if (version == 2)
            frameSize = (size_t { frame[3] } << 16) | (size_t { frame[4] } << 8) | frame[5];
        else if (version == 3 || (frame[4] | frame[5] | frame[6] | frame[7]) & 0x80)
            frameSize = bigEndian32 (frame + 4); // (iTunes wrote 2.4 sizes unsynchronised)
        else
            frameSize = syncSafe (frame + 4);
        if (++frames > maxId3Frames)
            return "its ID3v2 tag holds more than " + std::to_string (maxId3Frames) + " frames";
        const auto contentEnd = position + headerSize + frameSize;
        if (frameSize == 0 || contentEnd > end)
        {
            position = end; // the tag library stops at a frame that does not fit
            continue;
        }
        const bool chapter = version > 2 && std::memcmp (frame, "CHAP", 4) == 0;
        const bool contents = version > 2 && std::memcmp (frame, "CTOC", 4) == 0;
        if (chapter || contents)
        {
            const int formatFlags = frame[9];
            const bool compressed = version == 3 ? (formatFlags & 0x80) != 0 : (formatFlags & 0x08) != 0;
            const bool unsynchronised = version == 4 && (formatFlags & 0x02) != 0;
            if (compressed || unsynchronised)
                return "its ID3v2 tag has chapter frames stored compressed or unsynchronised, which cannot be checked before they are read";
            auto content = position + headerSize;
            if (version == 4 && (formatFlags & 0x01) != 0)
                content += 4; // the data length indicator
            const auto embedded = embeddedFramesStart (data, std::min (content, contentEnd), contentEnd, contents);
            if (embedded < contentEnd)
            {
                if (static_cast<int> (ends.size()) >= maxFrameNesting)
                    return "its ID3v2 chapter frames are nested more than " + std::to_string (maxFrameNesting) + " deep";
                ends.push_back (contentEnd);
                position = embedded;
                continue;
            }
        }
        position = contentEnd;
    }
    return std::nullopt;
}

// An MP3's ID3v2 tag: the tag library takes the first one before the audio, wherever
// it is, so the first header anywhere that could be one is checked.
std::optional<std::string> mp3Problem (WindowReader& in)
{
    unsigned char block[4096 + 9];
    for (juce::int64 at = 0; at < in.size; at += 4096)
    {
        const auto n = static_cast<size_t> (std::min<juce::int64> (sizeof (block), in.size - at));
        if (n < 10 || ! in.read (at, block, n))
            break;
        for (size_t i = 0; i + 10 <= n && i < 4096; ++i)
            if (block[i] == 'I' && block[i + 1] == 'D' && block[i + 2] == '3' && block[i + 3] >= 2 && block[i + 3] <= 4 && block[i + 4] != 0xff
                && ((block[i + 6] | block[i + 7] | block[i + 8] | block[i + 9]) & 0x80) == 0)
                return id3Problem (in, at + static_cast<juce::int64> (i));
    }
    return std::nullopt;
}

// WAV's and AIFF's ID3v2 chunks ("id3 " or "ID3 "), among their top-level chunks.
std::optional<std::string> chunkedProblem (WindowReader& in, bool littleEndian)
{
    juce::int64 at = 12;
    unsigned char header[8];
    while (in.read (at, header, 8))
    {
        const juce::int64 size = littleEndian ? littleEndian32 (header + 4) : bigEndian32 (header + 4);
        if (std::memcmp (header, "id3 ", 4) == 0 || std::memcmp (header, "ID3 ", 4) == 0)
            if (auto problem = id3Problem (in, at + 8))
                return problem;
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// FLAC's pictures, each a metadata block of its own.
std::optional<std::string> flacProblem (WindowReader& in)
{
    juce::int64 at = 4, pictures = 0;
    unsigned char header[4];
    while (in.read (at, header, 4))
    {
        const juce::int64 size = (juce::int64 { header[1] } << 16) | (juce::int64 { header[2] } << 8) | header[3];
        if ((header[0] & 0x7f) == 6 && (pictures += size) > maxTagBytes)
            return "its pictures take more than " + megabytes (maxTagBytes);
        if ((header[0] & 0x80) != 0)
            break;
        at += 4 + size;
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> tagsUnsafeToRead (const juce::File& file, const std::string& formatName)
{
    std::unique_ptr<std::FILE, int (*) (std::FILE*)> stream (openStreamForReading (file), &std::fclose);
    if (stream == nullptr)
        return std::nullopt; // the tag library finds nothing either
    WindowReader in (stream.get());
    unsigned char magic[4] {};
    in.read (0, magic, 4);
    if (formatName == "AAC" || formatName == "ALAC")
        return mp4TagsProblem (in);
    if (formatName == "MP3")
        return mp3Problem (in);
    if (formatName == "WAV")
        return chunkedProblem (in, std::memcmp (magic, "RIFF", 4) == 0);
    if (formatName == "AIFF")
        return chunkedProblem (in, false);
    if (formatName == "FLAC")
        return flacProblem (in);
    return std::nullopt;
}

Mp4Plan planMp4 (std::FILE* stream)
{
    WindowReader in (stream);
    const auto walk = walkMp4 (in);
    Mp4Plan plan;
    if (walk.atoms > maxAtoms)
        plan.refusal = "it holds more than " + std::to_string (maxAtoms) + " atoms, more than any audio file";
    plan.hiddenAtomTypes = walk.largeItemLists;
    return plan;
}

//==============================================================================
std::optional<std::string> opusWithoutAudio (const juce::File& file)
{
    std::unique_ptr<std::FILE, int (*) (std::FILE*)> stream (openStreamForReading (file), &std::fclose);
    if (stream == nullptr)
        return std::nullopt;
    WindowReader in (stream.get());
    // A frame's length in 48 kHz samples, by the configuration in its packet's first byte.
    auto frameSamples = [] (int config) {
        static constexpr int silk[4] = { 480, 960, 1920, 2880 }; // 10, 20, 40, 60 ms
        if (config < 12)
            return silk[config & 3];
        if (config < 16)
            return 480 << (config & 1); // 10, 20 ms
        return 120 << (config & 3);     // 2.5, 5, 10, 20 ms
    };
    double total = 0.0, concealed = 0.0;
    juce::int64 at = 0, packets = 0;
    std::uint32_t serial = 0;
    unsigned char header[27], lacing[255];
    juce::int64 packetStart = -1, packetSize = 0;
    while (in.read (at, header, 27) && std::memcmp (header, "OggS", 4) == 0)
    {
        const int segments = header[26];
        if (! in.read (at + 27, lacing, static_cast<size_t> (segments)))
            break;
        const auto pageSerial = littleEndian32 (header + 14);
        if (at == 0)
            serial = pageSerial;
        auto data = at + 27 + segments;
        const bool ours = pageSerial == serial;
        for (int s = 0; s < segments; ++s)
        {
            data += lacing[s];
            if (! ours)
                continue;
            if (packetStart < 0)
                packetStart = data - lacing[s];
            packetSize += lacing[s];
            if (lacing[s] < 255)
            {
                // The identification and comment headers come first.
                if (++packets > 2)
                {
                    unsigned char toc[2] {};
                    const bool read = packetSize > 0 && in.read (packetStart, toc, static_cast<size_t> (std::min<juce::int64> (2, packetSize)));
                    const int code = toc[0] & 3;
                    const int count = code == 0 ? 1 : code < 3 ? 2 : (packetSize >= 2 ? (toc[1] & 0x3f) : 0);
                    const double seconds = (read ? frameSamples (toc[0] >> 3) * count : 960) / 48000.0;
                    total += seconds;
                    if (packetSize <= 2)
                        concealed += seconds; // frames of a byte or none are lost frames to the decoder
                }
                packetStart = -1;
                packetSize = 0;
            }
        }
        at = data;
    }
    if (concealed > maxConcealedSeconds && concealed > maxConcealedShare * total)
        return "the Opus stream is " + std::to_string (static_cast<juce::int64> (concealed)) + " s of packets that hold no coded audio (of "
            + std::to_string (static_cast<juce::int64> (total)) + " s): only the decoder's concealment would be rendered";
    return std::nullopt;
}
} // namespace plumpifier::cli::limits
