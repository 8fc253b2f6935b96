/*
 * Opens a WAV, AIFF or FLAC file and hands out its audio as float samples, one block at a time.
 * The constructor recognises the format from the first twelve bytes, then either parses a chunked
 * header into a Container and opens a separate stream for the samples, or starts libFLAC and
 * decodes the metadata. After that, read() is called until it returns 0; whether pcm is set
 * decides which of the two paths it takes, and both advance the shared position. When a file holds
 * fewer frames than its header says, frames becomes the count really there and promised keeps the
 * header's count. Refusals made here are thrown as a Failure that starts with the display name.
 */
#include "AudioInput.h"

#include "CommandLine.h"
#include "SafeFiles.h"

#include <FLAC/stream_decoder.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace plumpifier::cli
{
// Keep this text in step with recogniseFormat, readWavHeader and readAiffHeader, which decide what
// is really accepted.
const char* const readableFormatsHelp = "Reads WAV (8-, 16-, 24-, 32-bit integer and 32-bit float, also RF64), AIFF and\n"
                                        "AIFF-C (8- to 32-bit integer, 32-bit float) and FLAC, recognised by their content,\n"
                                        "not their name. WAVs written through a pipe (no length in the header) are read\n"
                                        "to their end; a file shorter than its header says is rendered as far as it goes,\n"
                                        "with a warning.\n";

namespace
{
// Data sizes that streaming writers put in a header they cannot go back to fix: the
// largest 32-bit sizes. A file that is shorter than such a size is read to its end
// without a warning.
bool isStreamingPlaceholder (juce::uint32 size)
{
    // A threshold rather than a list of exact values: 0x7fffffff and 0xffffffff both pass, and so
    // do slightly smaller sizes that a writer rounded down.
    return size >= 0x7ffff000u;
}

// Used only to word a refusal, so a tag absent from the list does no harm: 0x0161 comes out as
// "format tag 0x0161".
std::string formatTagName (int tag)
{
    switch (tag)
    {
        case 0x0002: return "Microsoft ADPCM";
        case 0x0006: return "A-law";
        case 0x0007: return "mu-law";
        case 0x0011: return "IMA ADPCM";
        case 0x0031: return "GSM 6.10";
        case 0x0050: return "MPEG audio";
        case 0x0055: return "MP3";
        case 0x674f:
        case 0x6750:
        case 0x6751:
        case 0x676f:
        case 0x6770:
        case 0x6771: return "Ogg Vorbis";
        default: break;
    }
    return "format tag 0x" + juce::String::toHexString (tag).paddedLeft ('0', 4).toStdString();
}

// Where the samples are and what they are, read from a WAV or AIFF header.
struct Container
{
    // frameBytes is one sample of every channel together, 6 for 24-bit stereo. Both header readers
    // return it as at least 1, because they refuse zero channels and accept no depth below 8 bits;
    // later divisions rely on that.
    int channels = 0, bits = 0, frameBytes = 0;
    double sampleRate = 0.0;
    bool floatingPoint = false, littleEndian = true, unsignedBytes = false;
    // Stays -1 until a sound chunk is found, which is how the header readers notice that there was
    // none.
    juce::int64 dataStart = -1;
    // The header's claim, not yet compared with the file's length; openWavOrAiff does that.
    juce::int64 declaredFrames = 0;
    bool placeholderLength = false;
};

// Reads header fields in either byte order and throws instead of returning a value when the file
// ends inside one. It keeps a reference to the display name, so that string must outlive the
// reader.
class HeaderReader
{
public:
    HeaderReader (const juce::File& f, const std::string& displayName) : name (displayName), in (f)
    {
        if (in.failedToOpen())
            throw Failure (name + ": " + in.getStatus().getErrorMessage().toStdString());
        size = in.getTotalLength();
    }

    std::string fourCC()
    {
        char c[4] = {};
        if (in.read (c, 4) != 4)
            truncatedHeader();
        // The length is given explicitly because an identifier may contain zero bytes, at which a
        // plain C string would stop.
        return std::string (c, 4);
    }
    juce::uint32 le32()
    {
        need (4);
        return static_cast<juce::uint32> (in.readInt());
    }
    juce::uint16 le16()
    {
        need (2);
        return static_cast<juce::uint16> (in.readShort());
    }
    juce::uint64 le64()
    {
        need (8);
        return static_cast<juce::uint64> (in.readInt64());
    }
    juce::uint32 be32()
    {
        need (4);
        return static_cast<juce::uint32> (in.readIntBigEndian());
    }
    juce::uint16 be16()
    {
        need (2);
        return static_cast<juce::uint16> (in.readShortBigEndian());
    }

    // Throws, so the header readers need no error result and a half-filled Container never reaches
    // their caller.
    [[noreturn]] void refuse (const std::string& why) const { throw Failure (name + ": " + why); }
    [[noreturn]] void truncatedHeader() const { refuse ("the header is cut short; not a complete audio file"); }

    const std::string& name;
    juce::FileInputStream in;
    juce::int64 size = 0;

private:
    // The stream's integer reads return 0 at the end of the file, which would pass for a real
    // field value. Checking the remaining length first turns that into an error.
    void need (int bytes)
    {
        if (in.getPosition() + bytes > size)
            truncatedHeader();
    }
};

// Walks the chunks up to "data" and skips those it does not know. The format chunk must come
// before the data; a ds64 chunk matters only for the 64-bit variants.
Container readWavHeader (HeaderReader& h)
{
    Container c;
    const auto riff = h.fourCC();
    // The overall RIFF size is read past and not used; the walk is bounded by the file's real
    // length instead.
    h.le32();
    h.fourCC(); // WAVE, checked when the format was recognised
    // True for both RF64 and BW64, the other two identifiers that recogniseFormat lets through as
    // WAV.
    const bool rf64 = riff != "RIFF";
    juce::uint64 dataSize64 = 0;
    bool haveFormat = false;
    juce::uint32 dataSize = 0;

    // A chunk header takes 8 bytes, so a shorter remnant at the end of the file ends the walk
    // quietly instead of counting as a truncated header.
    while (h.in.getPosition() + 8 <= h.size)
    {
        const auto id = h.fourCC();
        const auto chunkSize = h.le32();
        const auto chunkStart = h.in.getPosition();

        if (id == "ds64")
        {
            h.le64(); // RIFF size
            // Only remembered here; it is used after the walk, if the data chunk's own 32-bit size
            // defers to it. Whatever else the chunk holds is skipped by the jump to the next
            // chunk.
            dataSize64 = h.le64();
        }
        else if (id == "fmt ")
        {
            if (chunkSize < 16)
                h.refuse ("the WAV format chunk is too short");
            int tag = h.le16();
            c.channels = h.le16();
            c.sampleRate = h.le32();
            h.le32(); // bytes per second
            const int blockAlign = h.le16();
            c.bits = h.le16();
            if (tag == 0xfffe)
            {
                // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID's first two bytes are the tag;
                // the rest must be the standard suffix.
                static constexpr std::array<unsigned char, 14> standardSuffix { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                                                0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
                // 16 basic bytes, 2 for the extension size, 2 for the valid bits, 4 for the
                // channel mask and 16 for the GUID make 40.
                if (chunkSize < 40)
                    h.refuse ("the extensible WAV format chunk is too short");
                h.le16(); // extension size
                h.le16(); // valid bits
                h.le32(); // channel mask
                // Replaces the extensible marker, so the checks below treat plain and extensible
                // headers alike.
                tag = h.le16();
                std::array<unsigned char, 14> suffix {};
                if (h.in.read (suffix.data(), 14) != 14)
                    h.truncatedHeader();
                if (suffix != standardSuffix)
                    h.refuse ("WAV with an unknown extensible sub-format is not supported");
            }
            // Tag 1 is integer PCM and tag 3 is IEEE float. A known tag with an unsupported depth
            // gets a message about the depth, any other tag one about the encoding.
            if (tag == 1 && (c.bits == 8 || c.bits == 16 || c.bits == 24 || c.bits == 32))
                c.floatingPoint = false;
            else if (tag == 3 && c.bits == 32)
                c.floatingPoint = true;
            else if (tag == 1 || tag == 3)
                h.refuse (std::to_string (c.bits) + "-bit " + (tag == 1 ? "integer" : "float")
                          + " WAV is not supported (8-, 16-, 24- and 32-bit integer and 32-bit float are)");
            else
                h.refuse (formatTagName (tag) + " WAV is not supported (only uncompressed integer and float samples are)");
            c.unsignedBytes = c.bits == 8; // 8-bit WAV is offset binary
            c.frameBytes = c.channels * c.bits / 8;
            // The sample offsets in read() assume tightly packed frames. 24-bit samples stored in
            // 4-byte slots would give a stereo block align of 8 against a computed 6, and are
            // refused here. Zero channels must be refused too, since frameBytes would be 0 and is
            // divided by below.
            if (c.channels < 1 || blockAlign != c.frameBytes)
                h.refuse ("the WAV header's channel count and frame size do not agree");
            haveFormat = true;
        }
        else if (id == "data")
        {
            if (! haveFormat)
                h.refuse ("no WAV format chunk before the audio data");
            c.dataStart = chunkStart;
            dataSize = chunkSize;
            // Nothing behind the data chunk is looked at, and the chunk may run past the end of
            // the file; openWavOrAiff settles how much of it is there.
            break;
        }
        // Chunks are padded to an even length that their size field leaves out: a chunk of 5 bytes
        // is followed by one pad byte, so the next starts 6 bytes on. The sum is 64-bit, so a huge
        // chunkSize cannot wrap it.
        const auto next = chunkStart + chunkSize + (chunkSize & 1);
        // A chunk that reaches past the end of the file stops the walk. The checks after the loop
        // then report what was not found.
        if (next > h.size || ! h.in.setPosition (next))
            break;
    }
    if (! haveFormat)
        h.refuse ("no WAV format chunk");
    if (c.dataStart < 0)
        h.refuse ("no audio data in the WAV file");

    // In RF64 a 32-bit size of 0xffffffff means that the real one is in ds64. The quotient is
    // capped because an unsigned 64-bit size may not fit the signed frame count.
    if (rf64 && dataSize == 0xffffffffu && dataSize64 != 0)
        c.declaredFrames = static_cast<juce::int64> (std::min<juce::uint64> (dataSize64 / static_cast<juce::uint64> (c.frameBytes),
                                                                             static_cast<juce::uint64> (std::numeric_limits<juce::int64>::max())));
    else
    {
        // Also reached by an RF64 file whose ds64 gives no data size; its 0xffffffff then counts
        // as a placeholder and the file is read to its end.
        c.placeholderLength = isStreamingPlaceholder (dataSize);
        // Whole frames only: 1000 bytes of 6-byte frames give 166, and the last 4 bytes are
        // dropped.
        c.declaredFrames = dataSize / c.frameBytes;
    }
    return c;
}

// The 80-bit IEEE extended number of an AIFF sample rate.
double readExtended (HeaderReader& h)
{
    const int signAndExponent = h.be16();
    const juce::uint64 mantissa = (static_cast<juce::uint64> (h.be32()) << 32) | h.be32();
    // The bias is 16383, and a further 63 comes off because the mantissa is taken as a whole
    // number although only its top bit stands before the binary point. For 44100 the exponent
    // field is 16398 and the mantissa is 0xAC44 followed by 48 zero bits: 16398 - 16383 - 63 =
    // -48, which leaves 0xAC44 = 44100.
    const int exponent = (signAndExponent & 0x7fff) - 16383 - 63;
    // An exponent too large for a double gives infinity, which the rate check in openWavOrAiff
    // refuses.
    const double value = std::ldexp (static_cast<double> (mantissa), exponent);
    return (signAndExponent & 0x8000) != 0 ? -value : value;
}

// Unlike the WAV walk, this one accepts the common chunk and the sound chunk in either order, so
// it stops only when it has both or runs out of file.
Container readAiffHeader (HeaderReader& h)
{
    Container c;
    h.fourCC();
    h.be32();
    const bool aifc = h.fourCC() == "AIFC";
    bool haveCommon = false;
    juce::int64 commonFrames = 0, soundBytes = 0;

    while (h.in.getPosition() + 8 <= h.size)
    {
        const auto id = h.fourCC();
        const auto chunkSize = h.be32();
        const auto chunkStart = h.in.getPosition();

        if (id == "COMM")
        {
            // 2 bytes of channels, 4 of frames, 2 of bits and 10 of sample rate make 18; AIFF-C
            // adds a 4-byte compression type, hence the 22 below.
            if (chunkSize < 18)
                h.refuse ("the AIFF common chunk is too short");
            c.channels = h.be16();
            commonFrames = h.be32();
            c.bits = h.be16();
            c.sampleRate = readExtended (h);
            std::string compression = "NONE";
            if (aifc && chunkSize >= 22)
                compression = h.fourCC();

            // AIFF samples are big-endian unless the compression type is "sowt". unsignedBytes
            // keeps its default of false, because 8-bit AIFF samples are signed, unlike those of
            // WAV.
            c.littleEndian = compression == "sowt";
            if ((compression == "NONE" || compression == "twos" || compression == "sowt") && (c.bits == 8 || c.bits == 16 || c.bits == 24 || c.bits == 32))
                c.floatingPoint = false;
            else if ((compression == "fl32" || compression == "FL32") && c.bits == 32)
                c.floatingPoint = true;
            else if (compression == "NONE" || compression == "twos" || compression == "sowt")
                h.refuse (std::to_string (c.bits) + "-bit AIFF is not supported (8-, 16-, 24- and 32-bit are)");
            else
                h.refuse ("AIFF-C compression '" + compression + "' is not supported (only uncompressed integer and 32-bit float are)");
            c.frameBytes = c.channels * c.bits / 8;
            if (c.channels < 1)
                h.refuse ("the AIFF header gives no channels");
            haveCommon = true;
        }
        else if (id == "SSND")
        {
            const auto offset = h.be32();
            h.be32(); // block size
            // The chunk opens with two 4-byte fields, and offset counts the bytes between them and
            // the first sample.
            c.dataStart = chunkStart + 8 + offset;
            c.placeholderLength = isStreamingPlaceholder (chunkSize);
            // Computed in 64 bits so that an offset larger than the chunk gives a negative number,
            // which is raised to 0 below, and does not wrap round.
            soundBytes = static_cast<juce::int64> (chunkSize) - 8 - offset;
            if (haveCommon)
                break;
        }
        const auto next = chunkStart + chunkSize + (chunkSize & 1);
        if (next > h.size || ! h.in.setPosition (next))
            break;
    }
    if (! haveCommon)
        h.refuse ("no AIFF common chunk");
    if (c.dataStart < 0)
        h.refuse ("no audio data in the AIFF file");

    // The smaller of two claims, the common chunk's frame count and what the sound chunk has room
    // for: a chunk size of 4008 with offset 0 leaves 4000 bytes, or 1000 frames of 4 bytes. A
    // placeholder size says nothing, so it is left out of the comparison.
    c.declaredFrames = c.placeholderLength ? commonFrames : std::min (commonFrames, std::max<juce::int64> (0, soundBytes) / c.frameBytes);
    return c;
}

// Returns "WAV", "AIFF" or "FLAC" and throws for the rest. The constructor branches on these exact
// strings.
std::string recogniseFormat (const juce::File& file, const std::string& name)
{
    char magic[12] = {};
    juce::FileInputStream in (file);
    if (in.failedToOpen())
        throw Failure (name + ": " + in.getStatus().getErrorMessage().toStdString());
    const auto got = in.read (magic, sizeof (magic));
    // Built from the bytes actually read, so a short or empty file matches nothing and falls
    // through to the last error; a negative result from a failed read counts as none.
    const std::string head (magic, static_cast<size_t> (std::max (0, got)));
    auto startsWith = [&] (const char* text, size_t at = 0) { return head.compare (at, std::strlen (text), text) == 0; };

    // The length test has to come first: comparing at offset 8 throws std::out_of_range when the
    // string is shorter than that.
    if (got == 12 && (startsWith ("RIFF") || startsWith ("RF64") || startsWith ("BW64")) && startsWith ("WAVE", 8))
        return "WAV";
    if (got == 12 && startsWith ("FORM") && (startsWith ("AIFF", 8) || startsWith ("AIFC", 8)))
        return "AIFF";
    if (startsWith ("fLaC"))
        return "FLAC";
    if (startsWith ("OggS"))
        throw Failure (name + ": Ogg files are not read; use WAV, AIFF or FLAC");
    // Either an ID3 tag or a bare MPEG frame, which starts with eleven set bits: in 0xff 0xfb the
    // second byte masked with 0xe0 gives 0xe0. The casts matter where char is signed, as 0xff
    // would otherwise compare as -1.
    if (startsWith ("ID3") || (got >= 2 && static_cast<unsigned char> (magic[0]) == 0xff && (static_cast<unsigned char> (magic[1]) & 0xe0) == 0xe0))
        throw Failure (name + ": MP3 files are not read; use WAV, AIFF or FLAC");
    throw Failure (name + ": not a WAV, AIFF or FLAC file");
}
} // namespace

//==============================================================================
// FLAC through the reference decoder, whose errors are reported rather than read as
// silence. Samples become floats exactly as the framework's own FLAC reader makes them.
struct AudioInput::FlacDecoder
{
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    // One queue per channel, all of equal length. Samples before pendingStart have been handed out
    // already and wait to be erased.
    std::vector<std::vector<float>> pending;
    size_t pendingStart = 0;
    unsigned channels = 0, bits = 0, sampleRate = 0;
    FLAC__uint64 totalFrames = 0;
    bool ended = false;
    std::optional<FLAC__StreamDecoderErrorStatus> error;
    // Tells damage in the middle, where audio follows the error, from a stream that merely stops;
    // read() treats the two differently.
    bool framesAfterError = false;

    ~FlacDecoder()
    {
        // Deleting the decoder also finishes it, which closes the FILE it was given.
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    size_t available() const { return pending.empty() ? 0 : pending[0].size() - pendingStart; }

    // libFLAC calls this once for each decoded frame, from inside the process_single call in
    // read().
    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* self)
    {
        auto& d = *static_cast<FlacDecoder*> (self);
        d.framesAfterError = d.error.has_value();
        // Later code assumes one layout for the whole stream: the queues are sized by channel
        // count and the caller has been told the format. A frame that differs aborts decoding, and
        // read() reports the error set here.
        if (frame->header.channels != d.channels || frame->header.bits_per_sample != d.bits)
        {
            d.error = FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // Moves the sample's top bit to bit 31, so every depth shares one scale: a 24-bit 0x400000
        // shifted by 8 is 0x40000000, which becomes 0.5.
        const unsigned shift = 32 - d.bits;
        const float scale = 1.0f / static_cast<float> (0x7fffffff);
        // Dropping what was handed out before appending keeps the queues from growing with the
        // length of the stream. pendingStart must go back to 0 along with it, or available() would
        // count wrongly.
        for (auto& p : d.pending)
            p.erase (p.begin(), p.begin() + static_cast<std::ptrdiff_t> (d.pendingStart));
        d.pendingStart = 0;
        for (unsigned ch = 0; ch < d.channels; ++ch)
            for (unsigned i = 0; i < frame->header.blocksize; ++i)
                d.pending[ch].push_back (static_cast<float> (static_cast<FLAC__int32> (static_cast<FLAC__uint32> (buffer[ch][i]) << shift)) * scale);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // Runs during openFlac, before any audio is decoded, and so sizes the queues that write()
    // appends to.
    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self)
    {
        auto& d = *static_cast<FlacDecoder*> (self);
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        d.channels = block->data.stream_info.channels;
        d.bits = block->data.stream_info.bits_per_sample;
        d.sampleRate = block->data.stream_info.sample_rate;
        d.totalFrames = block->data.stream_info.total_samples;
        d.pending.assign (d.channels, {});
    }

    static void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* self)
    {
        auto& d = *static_cast<FlacDecoder*> (self);
        // The first error is kept, since later ones are often only its consequences.
        if (! d.error)
            d.error = status;
    }
};

// A WAV or AIFF is opened three times from its start, for recognition, header and samples, and a
// FLAC twice, so the input must be a file that can be reopened; that is checked before the first
// open.
AudioInput::AudioInput (const juce::File& f, const std::string& displayName) : file (f), name (displayName.empty() ? pathOf (f) : displayName)
{
    requireRegularFile (file);
    formatName = recogniseFormat (file, name);
    if (formatName == "FLAC")
        openFlac();
    else
        openWavOrAiff (formatName == "WAV");
}

// Defined here because destroying the FLAC state needs the complete FlacDecoder type, which only
// this source file has.
AudioInput::~AudioInput() = default;

void AudioInput::openWavOrAiff (bool isWav)
{
    HeaderReader header (file, name);
    const auto c = isWav ? readWavHeader (header) : readAiffHeader (header);
    channels = c.channels;
    sampleRate = c.sampleRate;
    bits = c.bits;
    floatingPoint = c.floatingPoint;

    // Frames from dataStart to the end of the file. It is 0 when the header places the data beyond
    // the end.
    const auto held = std::max<juce::int64> (0, header.size - c.dataStart) / c.frameBytes;
    // A header that claims 1000 frames over data for 600 gives frames = 600 and promised = 1000.
    // With a placeholder length the claim is ignored, everything held is read and nothing is
    // promised.
    frames = std::min (c.declaredFrames, held);
    if (c.placeholderLength)
        frames = held;
    else if (c.declaredFrames > held)
        promised = c.declaredFrames;

    // A rate no audio file has (an AIFF's 80-bit field can hold anything) is refused
    // before any writer turns it into an integer.
    if (! (sampleRate >= 1.0 && sampleRate <= 10.0e6))
        throw Failure (name + ": the header's sample rate (" + juce::String (sampleRate).toStdString() + ") is not one any audio has");

    // From here on pcm is set, which sends read() down its uncompressed path. It has a stream of
    // its own because the header reader's closes when this function returns.
    pcm = std::make_unique<Pcm>();
    pcm->stream = std::make_unique<juce::FileInputStream> (file);
    if (pcm->stream->failedToOpen())
        throw Failure (name + ": " + pcm->stream->getStatus().getErrorMessage().toStdString());
    pcm->dataStart = c.dataStart;
    pcm->frameBytes = c.frameBytes;
    pcm->littleEndian = c.littleEndian;
    pcm->unsignedBytes = c.unsignedBytes;
}

namespace
{
// One sample as the framework's readers make it: an integer is widened to 32 bits and
// scaled by 1 / 2^31, a float is taken as it is, so renders stay bit-identical.
float sampleAt (const unsigned char* p, int bits, bool floatingPoint, bool littleEndian, bool unsignedBytes)
{
    const int bytes = bits / 8;
    juce::uint32 raw = 0;
    // Builds the value from its lowest byte up, whatever the file's byte order: big-endian input
    // is indexed from the last byte backwards.
    for (int i = 0; i < bytes; ++i)
        raw |= static_cast<juce::uint32> (p[littleEndian ? i : bytes - 1 - i]) << (8 * i);
    if (floatingPoint)
    {
        float value;
        std::memcpy (&value, &raw, sizeof (value));
        return value;
    }
    // Offset binary has silence at 0x80; flipping the top bit makes that 0 and turns 0x00 into the
    // most negative value.
    if (unsignedBytes)
        raw ^= 0x80u;
    // Shifting while still unsigned puts the sign bit in place without explicit sign extension:
    // 16-bit 0xffff becomes 0xffff0000, which is -65536, or -1/32768 after scaling.
    const auto widened = static_cast<juce::int32> (raw << (32 - bits));
    // 0x7fffffff has no exact float and rounds to 2^31, so the factor is exactly 1 / 2^31. Keep
    // write() on the same scale, so that equal samples give equal floats in every format.
    return static_cast<float> (widened) * (1.0f / static_cast<float> (0x7fffffff));
}
} // namespace

void AudioInput::openFlac()
{
    flac = std::make_unique<FlacDecoder>();
    auto* d = flac->decoder;
    if (d == nullptr)
        throw Failure (name + ": cannot start the FLAC decoder");
    // Has to come before the init call, because libFLAC accepts settings only on a decoder that is
    // not yet initialised.
    FLAC__stream_decoder_set_md5_checking (d, true);
    // The decoder owns the stream from here and closes it.
    auto* stream = openStreamForReading (file);
    if (stream == nullptr)
        throw Failure (name + ": " + systemReason (errno));
    // The callbacks get flac.get() as their context, so the FlacDecoder must stay at this address
    // for as long as the decoder lives.
    if (FLAC__stream_decoder_init_FILE (d, stream, FlacDecoder::write, FlacDecoder::metadata, FlacDecoder::onError, flac.get())
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw Failure (name + ": cannot open the FLAC stream");
    // This call runs metadata(), which fills in the fields copied below. Zero channels afterwards
    // means that no STREAMINFO block arrived.
    if (! FLAC__stream_decoder_process_until_end_of_metadata (d) || flac->error || flac->channels == 0)
        throw Failure (name + ": not a readable FLAC stream"
                       + (flac->error ? std::string (" (") + FLAC__StreamDecoderErrorStatusString[*flac->error] + ")" : std::string()));

    channels = static_cast<int> (flac->channels);
    bits = static_cast<int> (flac->bits);
    sampleRate = flac->sampleRate;
    floatingPoint = false;
    frames = static_cast<juce::int64> (flac->totalFrames); // 0: not known until the end
}

// Writes up to n frames to the start of buffer and returns how many; 0 means the end. The buffer
// needs room for n samples in each of the file's channels, and n must not be negative.
int AudioInput::read (juce::AudioBuffer<float>& buffer, int n)
{
    if (pcm != nullptr)
    {
        // The minimum is taken in 64 bits and only then narrowed, so a file with more frames left
        // than an int can count still works.
        const int count = static_cast<int> (std::min<juce::int64> (n, frames - position));
        if (count <= 0)
            return 0;
        const auto wanted = static_cast<size_t> (count) * static_cast<size_t> (pcm->frameBytes);
        // The byte buffer only grows and is reused by later calls. It is not cleared, because the
        // read below overwrites all that is used.
        if (pcm->capacity < wanted)
        {
            pcm->bytes.allocate (wanted, false);
            pcm->capacity = wanted;
        }
        // The extent was checked against the file's size; a file cut while it is read is an error.
        if (! pcm->stream->setPosition (pcm->dataStart + position * pcm->frameBytes)
            || pcm->stream->read (pcm->bytes.get(), static_cast<int> (wanted)) != static_cast<int> (wanted))
            throw Failure (name + ": the file ended early at frame " + std::to_string (position) + " (changed while it was read?)");

        const auto* frame = reinterpret_cast<const unsigned char*> (pcm->bytes.get());
        const int bytesPerSample = bits / 8;
        for (int i = 0; i < count; ++i, frame += pcm->frameBytes)
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, sampleAt (frame + ch * bytesPerSample, bits, floatingPoint, pcm->littleEndian, pcm->unsignedBytes));
        // Advanced only after the whole block is converted, so a failed read leaves it at the
        // first frame not delivered.
        position += count;
        return count;
    }

    auto& d = *flac;
    // Each pass decodes at most one FLAC frame, and what exceeds the request stays queued: with n
    // = 256 and frames of 4096 samples, one pass serves this call and the next fifteen.
    while (d.available() < static_cast<size_t> (n) && ! d.ended)
    {
        const bool ok = FLAC__stream_decoder_process_single (d.decoder);
        const auto state = FLAC__stream_decoder_get_state (d.decoder);
        // An error followed by nothing but the end is a file cut short, read as far as it
        // goes; an error with audio after it is damage in the middle, never rendered.
        if (d.error
            && (d.framesAfterError
                || (state != FLAC__STREAM_DECODER_END_OF_STREAM && state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC
                    && state != FLAC__STREAM_DECODER_READ_FRAME)))
            throw Failure (name + ": FLAC decoding error after " + std::to_string (position + static_cast<juce::int64> (d.available())) + " frames ("
                           + FLAC__StreamDecoderErrorStatusString[*d.error] + ")");
        if (! ok && state != FLAC__STREAM_DECODER_END_OF_STREAM)
            throw Failure (name + ": FLAC decoding failed (" + FLAC__StreamDecoderStateString[state] + ")");
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM)
        {
            // Must be set, because finishing the decoder below returns it to its uninitialised
            // state and it cannot be asked for more frames.
            d.ended = true;
            // Frames handed out plus frames still queued are all that was decoded. If the header
            // says 10000 and sync is lost at the end after 8192, frames becomes 8192 and promised
            // 10000. With no length in the header nothing shows that the file was cut, so an error
            // there is refused.
            const auto decoded = position + static_cast<juce::int64> (d.available());
            // A frame whose checksum fails was all there and is damaged; only a frame the
            // stream ends inside of (lost sync at the end) is a file cut short.
            if (d.error && (frames == 0 || decoded >= frames || *d.error == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH))
                throw Failure (name + ": FLAC decoding error at the end of the stream (" + FLAC__StreamDecoderErrorStatusString[*d.error] + ")");
            // A stream written without its length, or whose header counts fewer samples
            // than its frames hold (the frames decoded and passed their checks: they are real).
            if (frames == 0 || decoded > frames)
                frames = decoded;
            else if (decoded < frames)
            {
                promised = frames;
                frames = decoded;
            }
            // The checksum covers the whole stream, so it says something only when all of it is there.
            const bool checksumMatches = FLAC__stream_decoder_finish (d.decoder) != 0;
            // Known only once the end is decoded, so earlier calls may already have delivered
            // audio when this throws.
            if (! promised && ! checksumMatches)
                throw Failure (name + ": the decoded audio does not match the stream's MD5 checksum");
        }
    }

    const int count = static_cast<int> (std::min<size_t> (static_cast<size_t> (n), d.available()));
    // At the end nothing is pending, and an empty channel has no storage to copy from.
    if (count == 0)
        return 0;
    for (int ch = 0; ch < channels; ++ch)
        std::memcpy (buffer.getWritePointer (ch), d.pending[static_cast<size_t> (ch)].data() + d.pendingStart, static_cast<size_t> (count) * sizeof (float));
    // Only marks the samples as used; write() erases them when the next frame arrives.
    d.pendingStart += static_cast<size_t> (count);
    position += count;
    return count;
}
} // namespace plumpifier::cli
