/*
 * Repairs the end of short Ogg streams held in memory and tells whether a file's last page is
 * marked as the end of its stream. finishShortStream() cuts the stream into pages with pageAt(),
 * finds from their lacing where the headers end, then either adds a closing page (Opus without
 * audio) or splits the one audio page in two (Vorbis). appendPage() builds the new pages and their
 * checksums. The input is left as it is, and a stream that fits neither case gives nothing.
 */
#include "io/OggPages.h"

#include "platform/Platform.h"

#include <array>
#include <cstring>

namespace plumpifier::cli::ogg
{
namespace
{
constexpr unsigned char continued = 1, endOfStream = 4;

// A parsed page. It holds offsets into the buffer it was read from, not pointers or a copy of the
// body, which spans body up to but not including end.
struct Page
{
    size_t offset = 0, body = 0, end = 0;
    unsigned char flags = 0;
    std::int64_t granule = 0;
    std::uint32_t serial = 0, sequence = 0;
    // Segment sizes: a packet goes on through values of 255 and ends at the first smaller one. 600
    // bytes are 255, 255, 90, and 510 bytes are 255, 255, 0.
    std::vector<unsigned char> lacing;
};

std::uint32_t readLe32 (const unsigned char* p)
{
    // Each byte is widened before its shift, as a byte promoted to int could overflow when shifted
    // by 24.
    return static_cast<std::uint32_t> (p[0]) | static_cast<std::uint32_t> (p[1]) << 8 | static_cast<std::uint32_t> (p[2]) << 16
        | static_cast<std::uint32_t> (p[3]) << 24;
}

void writeLe (unsigned char* p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<unsigned char> (value >> (8 * i));
}

// The page at offset, if a whole one starts there.
std::optional<Page> pageAt (const unsigned char* data, size_t size, size_t offset)
{
    // The subtraction is unsigned, so offset must not exceed size. The byte after the capture
    // pattern is the format's version, which is 0.
    if (size - offset < 27 || std::memcmp (data + offset, "OggS", 4) != 0 || data[offset + 4] != 0)
        return std::nullopt;
    Page page;
    page.offset = offset;
    const auto* h = data + offset;
    page.flags = h[5];
    page.granule = static_cast<std::int64_t> (readLe32 (h + 6) | static_cast<std::uint64_t> (readLe32 (h + 10)) << 32);
    page.serial = readLe32 (h + 14);
    page.sequence = readLe32 (h + 18);
    const size_t count = h[26];
    if (size - offset < 27 + count)
        return std::nullopt;
    page.lacing.assign (h + 27, h + 27 + count);
    page.body = offset + 27 + count;
    size_t bodySize = 0;
    for (const auto l : page.lacing)
        bodySize += l;
    if (size - page.body < bodySize)
        return std::nullopt;
    page.end = page.body + bodySize;
    return page;
}

// Ogg's own CRC-32: highest bit first, starting from 0 and without a final inversion, so the usual
// zip-style CRC would not match.
std::uint32_t checksum (const unsigned char* data, size_t size)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (size_t i = 0; i < size; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xffu];
    return crc;
}

// Takes just the serial number from like. The lacing must have at most 255 entries, as its count
// is stored in one byte, and add up to bodySize; body must not point into out, which may be
// reallocated here.
void appendPage (std::vector<unsigned char>& out, const Page& like, std::uint32_t sequence, std::int64_t granule, unsigned char flags,
                 const std::vector<unsigned char>& lacing, const unsigned char* body, size_t bodySize)
{
    const auto start = out.size();
    out.resize (start + 27 + lacing.size());
    auto* h = out.data() + start;
    std::memcpy (h, "OggS", 4);
    h[4] = 0;
    h[5] = flags;
    writeLe (h + 6, static_cast<std::uint64_t> (granule), 8);
    writeLe (h + 14, like.serial, 4);
    writeLe (h + 18, sequence, 4);
    writeLe (h + 22, 0, 4);
    h[26] = static_cast<unsigned char> (lacing.size());
    std::copy (lacing.begin(), lacing.end(), h + 27);
    out.insert (out.end(), body, body + bodySize);
    // The checksum covers the whole page with its own field as zero, so it comes last. The address
    // is worked out anew because the insert may have moved the buffer and left h dangling.
    writeLe (out.data() + start + 22, checksum (out.data() + start, out.size() - start), 4);
}
} // namespace

std::optional<std::vector<unsigned char>> finishShortStream (const std::vector<unsigned char>& stream, bool opus)
{
    const auto* data = stream.data();
    std::vector<Page> pages;
    // Pages must follow one another without a gap up to the last byte, under one serial number.
    for (size_t offset = 0; offset < stream.size();)
    {
        const auto page = pageAt (data, stream.size(), offset);
        if (! page || (! pages.empty() && page->serial != pages.front().serial))
            return std::nullopt; // not one whole stream of the library's
        pages.push_back (*page);
        offset = page->end;
    }
    if (pages.empty())
        return std::nullopt;

    // The headers (Opus: 2 packets, Vorbis: 3) end a page; the audio starts on the next.
    const int headerPackets = opus ? 2 : 3;
    int packets = 0;
    size_t firstAudio = 0;
    for (size_t p = 0; p < pages.size() && firstAudio == 0; ++p)
        for (size_t l = 0; l < pages[p].lacing.size(); ++l)
            if (pages[p].lacing[l] < 255 && ++packets == headerPackets)
            {
                // Audio that shares a page with the last header cannot be told apart by whole
                // pages, so such a stream is left alone.
                if (l + 1 != pages[p].lacing.size())
                    return std::nullopt;
                // At least 1, so 0 can stand for "not found", and a found value also ends the
                // outer loop.
                firstAudio = p + 1;
                break;
            }
    if (firstAudio == 0)
        return std::nullopt;
    const auto& last = pages.back();

    if (opus && firstAudio == pages.size())
    {
        if ((last.flags & endOfStream) != 0 || pages.front().end - pages.front().body < 12)
            return std::nullopt;
        // No audio: one packet of a single empty frame (a TOC byte alone, 20 ms), wholly
        // trimmed, as the end-of-stream page says with the pre-skip as its position.
        const auto* head = data + pages.front().body;
        // Little-endian: bytes 0x38 and 0x01 give 312. The size check above makes sure that both
        // are there.
        const auto preSkip = static_cast<std::int64_t> (head[10] | head[11] << 8);
        auto out = stream;
        const unsigned char emptyFrame = 0xf8;
        appendPage (out, last, last.sequence + 1, preSkip, endOfStream, { 1 }, &emptyFrame, 1);
        return out;
    }

    if (! opus && firstAudio + 1 == pages.size() && (last.flags & endOfStream) != 0 && (last.flags & continued) == 0)
    {
        size_t firstPacket = 0, firstBytes = 0;
        // With lacing 255, 20, 30 this stops at index 1 with 255 bytes, and the 20 is added below:
        // the first packet is 275 bytes, and the rest starts at the 30.
        while (firstPacket < last.lacing.size() && last.lacing[firstPacket] == 255)
            firstBytes += last.lacing[firstPacket++];
        if (firstPacket + 1 >= last.lacing.size())
            return std::nullopt; // one packet alone: nothing to split
        firstBytes += last.lacing[firstPacket];
        const std::vector<unsigned char> first (last.lacing.begin(), last.lacing.begin() + static_cast<std::ptrdiff_t> (firstPacket + 1)),
            rest (last.lacing.begin() + static_cast<std::ptrdiff_t> (firstPacket + 1), last.lacing.end());
        std::vector<unsigned char> out (stream.begin(), stream.begin() + static_cast<std::ptrdiff_t> (last.offset));
        // A Vorbis stream's first audio packet decodes to nothing, so its page ends at 0.
        appendPage (out, last, last.sequence, 0, 0, first, data + last.body, firstBytes);
        // Keeps the old page's position and end mark. Its number is one higher, because the first
        // packet's page has taken over the old one.
        appendPage (out, last, last.sequence + 1, last.granule, endOfStream, rest, data + last.body + firstBytes, last.end - last.body - firstBytes);
        return out;
    }
    return std::nullopt;
}

// Puts the file position back after reading the tail. Failing to seek or read gives false, the
// same as an unmarked last page.
bool lastPageEndsStream (std::FILE* file)
{
    const auto before = platform::tellStream (file);
    if (before < 0 || ! platform::seekStream (file, 0, SEEK_END))
        return false;
    const auto size = platform::tellStream (file);
    // A page is at most 27 + 255 + 255 * 255 bytes.
    const auto tail = std::min<std::int64_t> (size, 65536);
    // The largest page is 65307 bytes, so a tail of 65536 holds the whole last page wherever it
    // starts.
    std::vector<unsigned char> bytes (static_cast<size_t> (tail));
    const bool read = platform::seekStream (file, size - tail, SEEK_SET) && std::fread (bytes.data(), 1, bytes.size(), file) == bytes.size();
    platform::seekStream (file, before, SEEK_SET);
    if (! read)
        return false;
    // Searches backwards from the last place a header fits: with 100 bytes the first offset tried
    // is 73. The page must end exactly at the end of the data, which rules out an "OggS" that
    // merely occurs inside a packet. Under 27 bytes the loop does not run.
    for (size_t offset = bytes.size() >= 27 ? bytes.size() - 27 + 1 : 0; offset-- > 0;)
        if (const auto page = pageAt (bytes.data(), bytes.size(), offset); page && page->end == bytes.size())
            return (page->flags & endOfStream) != 0;
    return false;
}
} // namespace plumpifier::cli::ogg
