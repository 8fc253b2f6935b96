#include "io/AudioInput.h"

#include "io/ContainerLimits.h"
#include "io/FlacReader.h"
#include "io/Mp4.h"
#include "io/SafeFiles.h"
#include "io/Mp3Gapless.h"
#include "io/OggPages.h"
#include "io/SoundFile.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace plumpifier::cli
{
const char* const readableFormatsHelp = "Reads WAV (8- to 32-bit integer, 32- and 64-bit float, A-law, mu-law; also RF64\n"
                                        "and W64), AIFF and AIFF-C, CAF, FLAC, Ogg Vorbis, Opus, MP3, and AAC and ALAC in\n"
                                        "MP4 (.m4a), recognised by their content, not their name. WAVs written through a pipe (no length in the\n"
                                        "header) are read to their end; a file shorter than its header says is rendered\n"
                                        "as far as it goes, with a warning.\n";

namespace
{
// The containers read, recognised by their first bytes before the library sees the
// file, so no other parser it carries is ever run on an input.
std::string recogniseContainer (std::FILE* file, const std::string& name)
{
    unsigned char magic[16] = {};
    const auto got = std::fread (magic, 1, sizeof (magic), file);
    std::rewind (file);
    auto is = [&] (const char* text, size_t at = 0) { return got >= at + std::strlen (text) && std::memcmp (magic + at, text, std::strlen (text)) == 0; };
    static constexpr unsigned char w64Riff[16] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };

    if ((is ("RIFF") || is ("RIFX")) && is ("WAVE", 8))
        return "WAV";
    if (is ("RF64") && is ("WAVE", 8))
        return "RF64";
    if (got == 16 && std::memcmp (magic, w64Riff, 16) == 0)
        return "W64";
    if (is ("FORM") && (is ("AIFF", 8) || is ("AIFC", 8)))
        return "AIFF";
    if (is ("caff"))
        return "CAF";
    if (is ("fLaC"))
        return "FLAC";
    if (is ("OggS"))
        return "Ogg";
    if (is ("ID3") || (got >= 2 && magic[0] == 0xff && (magic[1] & 0xe0) == 0xe0))
        return "MP3";
    if (mp4::recognise (magic, got))
        return "MP4";
    throw Failure (name + ": not an audio file this tool reads (WAV, RF64, W64, AIFF, CAF, FLAC, Ogg Vorbis, Opus, MP3 or M4A)");
}

int majorFormatOf (const std::string& container)
{
    if (container == "WAV")
        return SF_FORMAT_WAV;
    if (container == "RF64")
        return SF_FORMAT_RF64;
    if (container == "W64")
        return SF_FORMAT_W64;
    if (container == "AIFF")
        return SF_FORMAT_AIFF;
    if (container == "CAF")
        return SF_FORMAT_CAF;
    if (container == "FLAC")
        return SF_FORMAT_FLAC;
    if (container == "Ogg")
        return SF_FORMAT_OGG;
    return SF_FORMAT_MPEG;
}

struct Encoding
{
    int bits = 0; // 0: lossy
    bool floatingPoint = false, integers = false;
};

// The encodings read: samples as they are, and the codecs of the formats above. The
// rest a container can hold (ADPCM, GSM and others) is refused by name.
std::optional<Encoding> encodingOf (int subformat)
{
    switch (subformat)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return Encoding { 8, false, true };
        case SF_FORMAT_PCM_16: return Encoding { 16, false, true };
        case SF_FORMAT_PCM_24: return Encoding { 24, false, true };
        case SF_FORMAT_PCM_32: return Encoding { 32, false, true };
        case SF_FORMAT_ALAW:
        case SF_FORMAT_ULAW: return Encoding { 8, false, true };
        case SF_FORMAT_ALAC_16: return Encoding { 16, false, true };
        case SF_FORMAT_ALAC_20: return Encoding { 20, false, true };
        case SF_FORMAT_ALAC_24: return Encoding { 24, false, true };
        case SF_FORMAT_ALAC_32: return Encoding { 32, false, true };
        case SF_FORMAT_FLOAT: return Encoding { 32, true, false };
        case SF_FORMAT_DOUBLE: return Encoding { 64, true, false };
        case SF_FORMAT_VORBIS:
        case SF_FORMAT_OPUS:
        case SF_FORMAT_MPEG_LAYER_I:
        case SF_FORMAT_MPEG_LAYER_II:
        case SF_FORMAT_MPEG_LAYER_III: return Encoding {};
        default: return std::nullopt;
    }
}

std::string encodingName (int subformat)
{
    SF_FORMAT_INFO info {};
    info.format = subformat;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &info, sizeof (info)) == 0 && info.name != nullptr)
        return info.name;
    return "encoding 0x" + juce::String::toHexString (subformat).toStdString();
}

// Sizes from the header that streaming writers fill with the largest values, as they
// cannot go back to fix them: such a file is read to its end without a warning.
bool isStreamingPlaceholder (std::uint64_t size)
{
    return size == 0 || (size >= 0x7ffff000u && size <= 0xffffffffu);
}

std::optional<std::uint64_t> chunkSize (SNDFILE* file, const char* id)
{
    SF_CHUNK_INFO info {};
    std::strncpy (info.id, id, sizeof (info.id) - 1);
    info.id_size = static_cast<unsigned> (std::strlen (id));
    auto* it = sf_get_chunk_iterator (file, &info);
    if (it == nullptr || sf_get_chunk_size (it, &info) != SF_ERR_NO_ERROR)
        return std::nullopt;
    return info.datalen;
}

std::uint64_t littleEndian (const std::vector<unsigned char>& bytes, size_t at, int count)
{
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | bytes[at + static_cast<size_t> (i)];
    return value;
}
std::uint64_t bigEndian (const std::vector<unsigned char>& bytes, size_t at, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[at + static_cast<size_t> (i)];
    return value;
}

// The frames a WAV, RF64, AIFF or CAF header promises, where it gives a real count: the
// library reads as far as the file goes, and says nothing about a file cut short.
std::optional<juce::int64> framesPromised (SNDFILE* file, soundfile::ReadSource& source, int major, int frameBytes)
{
    std::optional<std::uint64_t> bytes;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_RF64)
    {
        const auto size = chunkSize (file, "data");
        if (major == SF_FORMAT_RF64 && size == 0xffffffffu)
        {
            if (const auto ds64 = soundfile::chunkData (file, source, "ds64"); ds64 && ds64->size() >= 16)
                bytes = littleEndian (*ds64, 8, 8);
        }
        else if (size && ! isStreamingPlaceholder (*size))
            bytes = size;
    }
    else if (major == SF_FORMAT_AIFF)
    {
        const auto sound = chunkSize (file, "SSND");
        const auto common = soundfile::chunkData (file, source, "COMM");
        if (sound && common && common->size() >= 6 && ! isStreamingPlaceholder (*sound) && *sound >= 8)
            return static_cast<juce::int64> (std::min<std::uint64_t> (bigEndian (*common, 2, 4), (*sound - 8) / static_cast<std::uint64_t> (frameBytes)));
    }
    else if (major == SF_FORMAT_CAF)
    {
        // The edit count comes first; a size of -1 marks a stream of unknown length.
        if (const auto size = chunkSize (file, "data"); size && *size >= 4 && *size != 0xffffffffffffffffull)
            bytes = *size - 4;
    }
    if (! bytes || frameBytes <= 0)
        return std::nullopt;
    return static_cast<juce::int64> (std::min<std::uint64_t> (*bytes / static_cast<std::uint64_t> (frameBytes), std::numeric_limits<juce::int64>::max()));
}

// A W64's data size, from its chunk list (the library keeps no list for W64): chunks are
// a 16-byte GUID and a 64-bit size that counts the 24 bytes of both, 8-byte aligned.
std::optional<std::uint64_t> w64DataBytes (std::FILE* file)
{
    static constexpr unsigned char dataGuid[16] = { 'd', 'a', 't', 'a', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    // The library reads on from where it left the stream, so the stream is put back.
    const auto where = platform::tellStream (file);
    std::optional<std::uint64_t> found;
    juce::int64 at = 40; // after the riff and wave GUIDs and the file's size
    for (int chunks = 0; chunks < 64 && platform::seekStream (file, at, SEEK_SET); ++chunks)
    {
        unsigned char header[24];
        if (std::fread (header, 1, sizeof (header), file) != sizeof (header))
            break;
        const std::uint64_t size = littleEndian (std::vector<unsigned char> (header + 16, header + 24), 0, 8);
        if (std::memcmp (header, dataGuid, 16) == 0)
        {
            if (size >= 24)
                found = size - 24;
            break;
        }
        if (size < 24 || size > static_cast<std::uint64_t> (std::numeric_limits<juce::int64>::max() - at))
            break;
        at += static_cast<juce::int64> ((size + 7) & ~std::uint64_t { 7 });
    }
    platform::seekStream (file, where, SEEK_SET);
    return found;
}

// Opening reports its error through the library's one shared slot.
std::mutex openingLock;
} // namespace

struct AudioInput::Decoder
{
    std::unique_ptr<soundfile::ReadSource> source;
    soundfile::Handle file;
    std::unique_ptr<FlacReader> flac;
    std::unique_ptr<mp4::Reader> mp4;
    int major = 0;
    bool readsIntegers = false;
    std::vector<int> integers;
    std::vector<float> floats;
};

namespace
{
std::FILE* openInput (const juce::File& file, const std::string& name)
{
    auto* stream = openStreamForReading (file);
    if (stream == nullptr)
        throw Failure (name + ": " + systemReason (errno));
    return stream;
}

// What is wrong with a file the library refused, where its own reason says something
// else: a WAV's float samples of a size floats do not have ("Unspecified internal
// error"), an MPEG stream with no frame it could read ("File does not exist or is not a
// regular file").
std::optional<std::string> whyUnreadable (std::FILE* file, const std::string& container, const std::string& reason)
{
    if (container == "MP3" && reason.find ("does not exist") != std::string::npos)
        return std::string ("no complete MPEG audio frame could be read: the stream is cut short or damaged");
    if (container != "WAV" && container != "RF64")
        return std::nullopt;
    // The format chunk, among the first chunks.
    unsigned char head[12] {};
    if (! platform::seekStream (file, 0, SEEK_SET) || std::fread (head, 1, 12, file) != 12)
        return std::nullopt;
    const bool big = std::memcmp (head, "RIFX", 4) == 0;
    // The library keeps what it walks through before the audio in a header buffer of a
    // bounded size: past a few thousand chunks it stops, and says it found no data chunk.
    const bool missingData = reason.find ("No 'data' chunk") != std::string::npos;
    constexpr int mostChunksWalked = 1 << 20;
    for (int chunk = 0; chunk < (missingData ? mostChunksWalked : 64); ++chunk)
    {
        unsigned char header[8] {}, format[16] {};
        if (std::fread (header, 1, 8, file) != 8)
            return std::nullopt;
        const auto size = big ? (std::uint32_t { header[4] } << 24) | (std::uint32_t { header[5] } << 16) | (std::uint32_t { header[6] } << 8) | header[7]
                              : (std::uint32_t { header[7] } << 24) | (std::uint32_t { header[6] } << 16) | (std::uint32_t { header[5] } << 8) | header[4];
        if (std::memcmp (header, "data", 4) == 0)
            return missingData ? std::optional<std::string> ("its audio comes after " + std::to_string (chunk)
                                                             + " other chunks, more than the WAV reader walks through (a few thousand)")
                               : std::nullopt;
        if (std::memcmp (header, "fmt ", 4) != 0 || missingData)
        {
            if (! platform::seekStream (file, (size + (size & 1)), SEEK_CUR))
                return std::nullopt;
            continue;
        }
        if (size < 16 || std::fread (format, 1, 16, file) != 16)
            return std::nullopt;
        auto number = [big, &format] (int at) { return big ? (format[at] << 8) | format[at + 1] : (format[at + 1] << 8) | format[at]; };
        const int tag = number (0), bits = number (14);
        if (tag == 3 && bits != 32 && bits != 64)
            return "its format chunk gives floating-point samples of " + std::to_string (bits) + " bits; they have 32 or 64";
        return std::nullopt;
    }
    return std::nullopt;
}

// A WAV's or RF64's chunks before its audio, when there are more than the library is
// left to walk: past the first `chunksWalked`, each run of them between the format's
// own chunks is given to it as one "JUNK" chunk that spans the run.
constexpr int chunksWalked = 1000;
struct ChunkRuns
{
    std::vector<soundfile::ReadSource::Patch> patches;
    int chunks = 0;
};
std::optional<ChunkRuns> longRunsOfChunks (std::FILE* file, bool big)
{
    if (! platform::seekStream (file, 12, SEEK_SET))
        return std::nullopt;
    ChunkRuns runs;
    juce::int64 at = 12, runStart = -1;
    auto closeRun = [&] {
        if (runStart >= 0 && at - runStart - 8 <= 0xfffffff0LL)
        {
            soundfile::ReadSource::Patch patch;
            patch.at = runStart;
            std::memcpy (patch.bytes, "JUNK", 4);
            const auto span = static_cast<std::uint32_t> (at - runStart - 8);
            for (int i = 0; i < 4; ++i)
                patch.bytes[4 + i] = static_cast<unsigned char> (span >> (big ? 24 - 8 * i : 8 * i));
            runs.patches.push_back (patch);
        }
        runStart = -1;
    };
    constexpr int mostChunks = 1 << 20;
    for (int chunk = 0; chunk < mostChunks; ++chunk)
    {
        unsigned char header[8] {};
        if (std::fread (header, 1, 8, file) != 8)
            return std::nullopt;
        const bool data = std::memcmp (header, "data", 4) == 0;
        if (data && chunk <= chunksWalked)
            return std::nullopt;
        if (chunk >= chunksWalked)
        {
            if (data || std::memcmp (header, "fmt ", 4) == 0 || std::memcmp (header, "ds64", 4) == 0 || std::memcmp (header, "fact", 4) == 0)
                closeRun();
            else if (runStart < 0)
                runStart = at;
        }
        if (data)
        {
            runs.chunks = chunk;
            return runs;
        }
        const auto size = big ? (std::uint32_t { header[4] } << 24) | (std::uint32_t { header[5] } << 16) | (std::uint32_t { header[6] } << 8) | header[7]
                              : (std::uint32_t { header[7] } << 24) | (std::uint32_t { header[6] } << 16) | (std::uint32_t { header[5] } << 8) | header[4];
        at += 8 + size + (size & 1);
        if (! platform::seekStream (file, at, SEEK_SET))
            return std::nullopt;
    }
    return std::nullopt;
}

// Null with the library's reason when it cannot read the file.
soundfile::Handle openSoundFile (soundfile::ReadSource& source, SF_INFO& info, std::string& reason)
{
    const std::lock_guard<std::mutex> lock (openingLock);
    soundfile::Handle file (sf_open_virtual (soundfile::readingIo(), SFM_READ, &info, &source));
    if (file == nullptr)
        reason = soundfile::errorText (nullptr);
    return file;
}
} // namespace

AudioInput::AudioInput (const juce::File& f, const std::string& displayName) : file (f), name (displayName.empty() ? pathOf (f) : displayName)
{
    requireRegularFile (file);
    decoder = std::make_unique<Decoder>();
    auto& d = *decoder;
    d.source = std::make_unique<soundfile::ReadSource> (openInput (file, name));
    const auto container = recogniseContainer (d.source->file, name);
    SF_INFO info {};
    std::string reason;

    if (container == "FLAC")
    {
        // The library reads the tags; the reference decoder reads the audio.
        if (auto tagged = openSoundFile (*d.source, info, reason))
            tags = soundfile::readMetadata (tagged.get(), *d.source);
        d.source.reset();
        d.major = SF_FORMAT_FLAC;
        d.flac = std::make_unique<FlacReader> (openInput (file, name), name);
        formatName = "FLAC";
        channels = d.flac->channels();
        sampleRate = d.flac->sampleRate();
        bits = d.flac->bits();
        frames = d.flac->headerFrames(); // 0: not known until the end
        layout = standardLayout (channels, ChannelOrder::wav);
        return;
    }

    if (container == "MP4")
    {
        // Tags are read through the tag library; the audio through the MP4 reader alone.
        d.source.reset();
        d.mp4 = std::make_unique<mp4::Reader> (openInput (file, name), name);
        formatName = d.mp4->codec;
        channels = d.mp4->channels;
        sampleRate = d.mp4->sampleRate;
        bits = d.mp4->bits;
        lossy = bits == 0;
        frames = d.mp4->frames;
        layout = standardLayout (channels, ChannelOrder::wav);
        return;
    }

    if (container == "WAV" || container == "RF64")
    {
        unsigned char riff[4] {};
        const bool bigEndian = std::fread (riff, 1, 4, d.source->file) == 4 && std::memcmp (riff, "RIFX", 4) == 0;
        platform::seekStream (d.source->file, 0, SEEK_SET);
        d.source->screenListChunks (bigEndian);
        // The library walks the chunks before the audio one by one, and stops after a
        // few thousand; past the first of them, chunk headers of padding that span the
        // rest take it to the audio, as other readers get there.
        if (auto runs = longRunsOfChunks (d.source->file, bigEndian))
        {
            d.source->patches = std::move (runs->patches);
            chunksSkipped = "its audio comes after " + std::to_string (runs->chunks) + " chunks, of which the reader skipped those past the first "
                + std::to_string (chunksWalked);
        }
        platform::seekStream (d.source->file, 0, SEEK_SET);
    }
    d.file = openSoundFile (*d.source, info, reason);
    d.source->stopScreening();
    if (d.source->refusedList)
        throw Failure (name + ": not a readable " + container + " file (an entry of its LIST chunk runs past the chunk's end)");
    if (d.file == nullptr)
    {
        if (const auto wrong = whyUnreadable (d.source->file, container, reason))
            throw Failure (name + ": not a readable " + container + " file (" + *wrong + ")");
        throw Failure (name + ": not a readable " + (container == "Ogg" ? std::string ("Ogg Vorbis or Opus") : container) + " file (" + reason + ")");
    }
    auto* sf = d.file.get();
    d.major = info.format & SF_FORMAT_TYPEMASK;
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    if (d.major != majorFormatOf (container) && ! (container == "WAV" && d.major == SF_FORMAT_WAVEX))
        throw Failure (name + ": not a readable " + container + " file");

    if (container == "Ogg" && subformat != SF_FORMAT_OPUS && subformat != SF_FORMAT_VORBIS)
        throw Failure (name + ": " + encodingName (subformat) + " in Ogg is not supported (Vorbis and Opus are)");
    const auto encoding = encodingOf (subformat);
    if (! encoding)
        throw Failure (name + ": " + encodingName (subformat) + " " + container + " is not supported (only audio samples, FLAC, Vorbis, Opus and MP3 are)");
    formatName = container == "Ogg" ? (subformat == SF_FORMAT_OPUS ? "Opus" : "Ogg Vorbis") : container;
    if (subformat == SF_FORMAT_OPUS)
        if (const auto refusal = limits::opusWithoutAudio (file))
            throw Failure (name + ": " + *refusal);
    if (subformat == SF_FORMAT_OPUS)
    {
        // Opus is coded at 48 kHz; its header's "original rate" is a hint, which the library
        // would decode at (rounded up to a rate Opus has). Decoded at 48 kHz, as ffmpeg
        // and players do, a file reads the same whatever its encoder recorded there.
        int codedRate = 48000;
        if (sf_command (sf, SFC_SET_ORIGINAL_SAMPLERATE, &codedRate, sizeof (codedRate)) == SF_TRUE)
            sf_command (sf, SFC_GET_CURRENT_SF_INFO, &info, sizeof (info));
    }
    channels = info.channels;
    sampleRate = info.samplerate;
    bits = encoding->bits;
    floatingPoint = encoding->floatingPoint;
    lossy = encoding->bits == 0;
    d.readsIntegers = encoding->integers;
    if (channels < 1)
        throw Failure (name + ": the header gives no channels");
    layout = soundfile::readChannelLayout (sf, channels);
    // An AIFF's or CAF's speakers named by their bits rather than by a layout tag, which
    // the library leaves unread: the layout tag 0x10000, then the bits.
    if (layout.size() != static_cast<size_t> (channels) && (d.major == SF_FORMAT_AIFF || d.major == SF_FORMAT_CAF))
        if (const auto chan = soundfile::chunkData (sf, *d.source, d.major == SF_FORMAT_AIFF ? "CHAN" : "chan", 4096);
            chan && chan->size() >= 12 && bigEndian (*chan, 0, 4) == 0x10000)
            if (auto named = layoutOfMask (static_cast<unsigned> (bigEndian (*chan, 4, 4))); named.size() == static_cast<size_t> (channels))
                layout = std::move (named);
    if (layout.size() != static_cast<size_t> (channels))
        layout = standardLayout (channels, container == "Ogg" ? ChannelOrder::vorbis : ChannelOrder::wav);
    if (! (sampleRate >= 1.0 && sampleRate <= 10.0e6))
        throw Failure (name + ": the header's sample rate (" + juce::String (sampleRate).toStdString() + ") is not one any audio has");

    frames = std::max<sf_count_t> (0, info.frames == SF_COUNT_MAX ? 0 : info.frames);
    if (! lossy)
    {
        const int frameBytes = channels * (subformat == SF_FORMAT_ALAW || subformat == SF_FORMAT_ULAW ? 1 : bits / 8);
        auto declared = framesPromised (sf, *d.source, d.major, frameBytes);
        if (d.major == SF_FORMAT_W64)
            if (const auto bytes = w64DataBytes (d.source->file))
                declared = static_cast<juce::int64> (
                    std::min<std::uint64_t> (*bytes / static_cast<std::uint64_t> (frameBytes), std::numeric_limits<juce::int64>::max()));
        if (declared && *declared > frames)
            promised = declared;
    }
    else if (frames == 0 && ! (container == "Ogg" && ogg::lastPageEndsStream (d.source->file))
             && ! (container == "MP3" && mp3::gaplessLength (d.source->file) == std::int64_t { 0 }))
    {
        // The library reads a lossy stream only as far as the length it finds at the end;
        // a stream with none (cut short in its last page or frame) would read as nothing.
        throw Failure (name + ": the " + formatName + " stream's length cannot be found (is the file cut short?)");
    }
    tags = soundfile::readMetadata (sf, *d.source);
}

AudioInput::~AudioInput() = default;

int AudioInput::read (juce::AudioBuffer<float>& buffer, int n)
{
    auto& d = *decoder;
    if (d.flac != nullptr)
    {
        const int count = d.flac->read (buffer.getArrayOfWritePointers(), n, position, frames, promised);
        position += count;
        return count;
    }
    if (d.mp4 != nullptr)
    {
        const int count = d.mp4->read (buffer.getArrayOfWritePointers(), n);
        position += count;
        if (count == 0 && position < frames)
        {
            if (! lossy)
                throw Failure (name + ": the ALAC track ended at frame " + std::to_string (position) + " of the " + std::to_string (frames)
                               + " its header gives");
            frames = position;
        }
        return count;
    }

    auto* sf = d.file.get();
    const auto samples = static_cast<size_t> (n) * static_cast<size_t> (channels);
    sf_count_t got = 0;
    if (d.readsIntegers)
    {
        if (d.integers.size() < samples)
            d.integers.resize (samples);
        got = sf_readf_int (sf, d.integers.data(), n);
    }
    else
    {
        if (d.floats.size() < samples)
            d.floats.resize (samples);
        got = sf_readf_float (sf, d.floats.data(), n);
    }
    const int count = static_cast<int> (std::max<sf_count_t> (0, got));

    // Any error the decoder met, even on a frame it then handed over (a codec may fill a
    // damaged frame with silence), fails the read.
    if (sf_error (sf) != SF_ERR_NO_ERROR)
        throw Failure (name + ": " + formatName + " decoding error after " + std::to_string (position) + " frames (" + soundfile::errorText (sf) + ")");

    if (count == 0 && position < frames)
    {
        // Short of what was counted: a lossy stream's count may be an estimate; a file of
        // samples as they are changed while it was read.
        if (! lossy)
            throw Failure (name + ": the file ended early at frame " + std::to_string (position) + " (changed while it was read?)");
        frames = position;
        return 0;
    }

    // Integers are scaled as the framework's own readers scale them (left-justified in 32
    // bits, times 1 / (2^31 - 1)), so renders stay bit-identical to a host's.
    constexpr float integerScale = 1.0f / static_cast<float> (0x7fffffff);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* out = buffer.getWritePointer (ch);
        if (d.readsIntegers)
            for (int i = 0; i < count; ++i)
                out[i] = static_cast<float> (d.integers[static_cast<size_t> (i * channels + ch)]) * integerScale;
        else
            for (int i = 0; i < count; ++i)
                out[i] = d.floats[static_cast<size_t> (i * channels + ch)];
    }
    position += count;
    if (position > frames)
        frames = position;
    return count;
}
} // namespace plumpifier::cli
