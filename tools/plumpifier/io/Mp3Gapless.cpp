/*
 * Works out from the LAME tag in an MP3's first frame how many samples the audio holds without the
 * encoder's delay and padding, and can rewrite that tag so that a stream of one sample counts as
 * holding none. Both public functions skip an ID3v2 tag, then parse the frame through the same
 * helper, which gives nothing unless every field it relies on is present.
 */
#include "io/Mp3Gapless.h"

#include "platform/Platform.h"

#include <cstring>

namespace plumpifier::cli::mp3
{
namespace
{
std::uint32_t readBe32 (const unsigned char* p)
{
    return static_cast<std::uint32_t> (p[0]) << 24 | static_cast<std::uint32_t> (p[1]) << 16 | static_cast<std::uint32_t> (p[2]) << 8 | p[3];
}

// Where the first frame starts: after an ID3v2 tag, if there is one.
size_t firstFrame (const unsigned char* d, size_t n)
{
    if (n < 10 || std::memcmp (d, "ID3", 3) != 0)
        return 0;
    // Seven bits count in each size byte: 0, 0, 2, 1 gives 2 * 128 + 1 = 257, so the frame starts
    // at 267, or at 277 with a footer.
    const size_t size = static_cast<size_t> ((d[6] & 0x7f) << 21 | (d[7] & 0x7f) << 14 | (d[8] & 0x7f) << 7 | (d[9] & 0x7f));
    return 10 + size + ((d[5] & 0x10) != 0 ? 10 : 0);
}

struct LameTag
{
    size_t frame = 0, tag = 0;
    std::int64_t frames = 0;
    int samplesPerFrame = 0, delay = 0, padding = 0;

    std::int64_t length() const { return frames * samplesPerFrame - delay - padding; }
};

// The Info frame at `frame` and its LAME tag, which follows the header's four fields.
std::optional<LameTag> lameTagAt (const unsigned char* d, size_t n, size_t frame)
{
    if (n < frame + 4 || d[frame] != 0xff || (d[frame + 1] & 0xe0) != 0xe0)
        return std::nullopt;
    const int version = (d[frame + 1] >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (d[frame + 1] >> 1) & 3;   // 1: Layer III
    if (layer != 1 || version == 1)
        return std::nullopt;
    const bool mono = ((d[frame + 3] >> 6) & 3) == 3;
    const size_t info = frame + 4 + (version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    LameTag t;
    t.frame = frame;
    // Four bytes each for the identifier, flags, frame count, byte count and quality, and 100 for
    // the seek table, make 120; hence all four flags must be set below.
    t.tag = info + 120;
    if (n < t.tag + 36 || (std::memcmp (d + info, "Xing", 4) != 0 && std::memcmp (d + info, "Info", 4) != 0) || (readBe32 (d + info + 4) & 0x0f) != 0x0f)
        return std::nullopt;
    for (size_t i = 0; i < 4; ++i)
        if (d[t.tag + i] < 0x20 || d[t.tag + i] > 0x7e)
            return std::nullopt; // the encoder's name, as LAME and FFmpeg write it
    t.frames = readBe32 (d + info + 8);
    t.samplesPerFrame = version == 3 ? 1152 : 576;
    // Two 12-bit numbers share three bytes: 0x24, 0x04, 0x68 is a delay of 0x240 = 576 and a
    // padding of 0x468 = 1128.
    const int both = d[t.tag + 21] << 16 | d[t.tag + 22] << 8 | d[t.tag + 23];
    t.delay = both >> 12;
    t.padding = both & 0xfff;
    return t;
}

// The LAME tag's own checksum (CRC-16, polynomial 0x8005 reflected) of the frame up to it.
std::uint16_t checksum (const unsigned char* d, size_t n)
{
    std::uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i)
    {
        crc = static_cast<std::uint16_t> (crc ^ d[i]);
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t> ((crc & 1) != 0 ? (crc >> 1) ^ 0xa001 : crc >> 1);
    }
    return crc;
}
} // namespace

std::optional<std::int64_t> gaplessLength (std::FILE* file)
{
    const auto before = platform::tellStream (file);
    unsigned char head[10] {};
    std::optional<std::int64_t> length;
    if (before >= 0 && platform::seekStream (file, 0, SEEK_SET) && std::fread (head, 1, sizeof (head), file) == sizeof (head))
    {
        const auto frame = static_cast<juce::int64> (firstFrame (head, sizeof (head)));
        // The LAME tag ends at most 36 + 120 + 36 = 192 bytes into the frame, so 512 are enough.
        unsigned char bytes[512] {};
        if (platform::seekStream (file, frame, SEEK_SET))
            if (const auto tag = lameTagAt (bytes, std::fread (bytes, 1, sizeof (bytes), file), 0))
                length = tag->length();
    }
    platform::seekStream (file, before, SEEK_SET);
    return length;
}

std::optional<std::vector<unsigned char>> withoutItsOneSample (const std::vector<unsigned char>& stream)
{
    const auto tag = lameTagAt (stream.data(), stream.size(), firstFrame (stream.data(), stream.size()));
    // A padding of 0xfff has no room for one more; the carry would change the delay.
    if (! tag || tag->length() != 1 || tag->padding >= 0xfff)
        return std::nullopt;
    auto out = stream;
    // One frame of 1152 with delay 576 and padding 575 leaves 1 sample; padding 576 leaves 0.
    const int both = tag->delay << 12 | (tag->padding + 1);
    out[tag->tag + 21] = static_cast<unsigned char> (both >> 16);
    out[tag->tag + 22] = static_cast<unsigned char> (both >> 8);
    out[tag->tag + 23] = static_cast<unsigned char> (both);
    // Computed after the padding is changed, since it covers those bytes; it stops before the two
    // that store it.
    const auto crc = checksum (out.data() + tag->frame, tag->tag + 34 - tag->frame);
    out[tag->tag + 34] = static_cast<unsigned char> (crc >> 8);
    out[tag->tag + 35] = static_cast<unsigned char> (crc);
    return out;
}
} // namespace plumpifier::cli::mp3
