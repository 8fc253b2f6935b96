#include "io/AudioOutput.h"

#include "io/Failure.h"
#include "io/Mp3Gapless.h"
#include "io/Mp4.h"
#include "io/OggPages.h"
#include "io/SafeFiles.h"
#include "io/SoundFile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

namespace plumpifier::cli
{
const char* const writableFormatsHelp =
    "Writes by the output's extension: .wav (RF64 when the data passes 4 GiB), .w64,\n"
    ".caf (32-bit float by default), .aiff and .flac (24-bit by default), or the lossy\n"
    ".ogg (Vorbis), .opus, .mp3 and .m4a (AAC; ALAC with --codec alac). Tags and pictures, a broadcast WAV's bext (with its\n"
    "time reference and a line of coding history added), iXML, cue points and loops are\n"
    "carried over where the output holds them.\n";

namespace
{
struct Extension
{
    const char* extension;
    OutputFormat format;
};

const std::array<Extension, 11> formats { {
    { ".wav", { "WAV", SF_FORMAT_WAV, false, true, 32, 0 } },
    { ".wave", { "WAV", SF_FORMAT_WAV, false, true, 32, 0 } },
    { ".w64", { "W64", SF_FORMAT_W64, false, true, 32, 0 } },
    { ".caf", { "CAF", SF_FORMAT_CAF, false, true, 32, 0 } },
    { ".aif", { "AIFF", SF_FORMAT_AIFF, false, false, 24, 0 } },
    { ".aiff", { "AIFF", SF_FORMAT_AIFF, false, false, 24, 0 } },
    { ".flac", { "FLAC", SF_FORMAT_FLAC, false, false, 24, 0 } },
    // Quality 6 is about 190 kbit/s for stereo Vorbis, 3 about 160 kbit/s for stereo
    // Opus, 8 the variable rate of about 190 kbit/s for MP3.
    { ".ogg", { "Ogg Vorbis", SF_FORMAT_OGG, true, false, 0, 6 } },
    { ".opus", { "Opus", SF_FORMAT_OGG, true, false, 0, 3 } },
    { ".mp3", { "MP3", SF_FORMAT_MPEG, true, false, 0, 8 } },
    // Quality 5 is 96 kbit/s a channel, 192 kbit/s for stereo.
    { ".m4a", { "AAC", 0, true, false, 0, 5 } },
} };
// The lossless codec an M4A may hold instead.
const OutputFormat alacFormat { "ALAC", 0, false, false, 24, 0 };

bool isMp4 (const OutputFormat& format)
{
    return format.name == "AAC" || format.name == "ALAC";
}

bool isOneOf (double rate, std::initializer_list<int> rates)
{
    return std::find (rates.begin(), rates.end(), static_cast<int> (rate)) != rates.end();
}

int subformatOf (const OutputFormat& format, int bits)
{
    if (format.name == "Ogg Vorbis")
        return SF_FORMAT_VORBIS;
    if (format.name == "Opus")
        return SF_FORMAT_OPUS;
    if (format.name == "MP3")
        return SF_FORMAT_MPEG_LAYER_III;
    return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

void copyText (char* to, size_t size, const std::string& text)
{
    std::memset (to, 0, size);
    std::memcpy (to, text.data(), std::min (size, text.size()));
}

// A broadcast extension's loudness field: hundredths, or "not measured" (0x7fff).
int16_t hundredths (double value)
{
    return std::isfinite (value) && std::abs (value) < 327.0 ? static_cast<int16_t> (std::lround (value * 100.0)) : int16_t { 0x7fff };
}

// The extension as the library takes it: up to the end of the history and its terminator
// (the library refuses the full 16 KiB it can hold).
int broadcastSize (const soundfile::Broadcast& b)
{
    return static_cast<int> (offsetof (soundfile::Broadcast, coding_history) + b.coding_history_size + 1);
}

std::mutex openingLock; // opening reports its error through the library's one shared slot

// A W64 header (the riff and wave GUIDs, the file's size) and its format chunk in the
// extensible form: 24 bytes more than the library's short form.
constexpr size_t w64ExtensionBytes = 24;
std::vector<unsigned char> w64ExtensibleHeader (juce::int64 fileBytes, int channels, int sampleRate, int bits, unsigned mask)
{
    static constexpr unsigned char riff[16] = { 'r', 'i', 'f', 'f', 0x2e, 0x91, 0xcf, 0x11, 0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00 };
    static constexpr unsigned char wave[16] = { 'w', 'a', 'v', 'e', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    static constexpr unsigned char fmt[16] = { 'f', 'm', 't', ' ', 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    // KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT, but for their first byte.
    static constexpr unsigned char subtype[16] = { 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    std::vector<unsigned char> h;
    auto put = [&h] (std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back (static_cast<unsigned char> (value >> (8 * i)));
    };
    const int blockAlign = channels * bits / 8;
    h.insert (h.end(), std::begin (riff), std::end (riff));
    put (static_cast<std::uint64_t> (fileBytes), 8);
    h.insert (h.end(), std::begin (wave), std::end (wave));
    h.insert (h.end(), std::begin (fmt), std::end (fmt));
    put (24 + 40, 8);
    put (0xfffe, 2);
    put (static_cast<std::uint64_t> (channels), 2);
    put (static_cast<std::uint64_t> (sampleRate), 4);
    put (static_cast<std::uint64_t> (sampleRate) * static_cast<std::uint64_t> (blockAlign), 4);
    put (static_cast<std::uint64_t> (blockAlign), 2);
    put (static_cast<std::uint64_t> (bits), 2);
    put (22, 2);
    put (static_cast<std::uint64_t> (bits), 2);
    put (mask, 4);
    h.insert (h.end(), std::begin (subtype), std::end (subtype));
    h[h.size() - 16] = bits == 32 ? 3 : 1;
    return h;
}
} // namespace

const OutputFormat& outputFormatFor (const juce::File& output, const std::optional<std::string>& codec)
{
    const auto ext = output.getFileExtension().toLowerCase();
    if (codec && ext != ".m4a")
        throw Failure ("--codec chooses AAC or ALAC for an .m4a output; " + (ext.isEmpty() ? pathOf (output) : ext.toStdString()) + " has its own", usageError);
    if (codec && *codec == "alac")
        return alacFormat;
    if (codec && *codec != "aac")
        throw Failure ("--codec must be aac or alac, not '" + *codec + "'", usageError);
    for (const auto& f : formats)
        if (ext == f.extension)
            return f.format;
    if (ext == ".aifc")
        throw Failure ("AIFF-C output is not written: use .aiff for " + pathOf (output), usageError);
    throw Failure ("unknown output format '" + (ext.isEmpty() ? pathOf (output) : ext.toStdString())
                       + "': use .wav, .w64, .caf, .aiff, .flac, .ogg, .opus, .mp3 or .m4a",
                   usageError);
}

int outputBits (const OutputFormat& format, std::optional<int> requested)
{
    if (format.lossy)
    {
        if (requested)
            throw Failure ("--bits " + std::to_string (*requested) + " does not apply: " + format.name + " output is encoded from floats (--quality sets it)",
                           usageError);
        return 0;
    }
    const int bits = requested.value_or (format.defaultBits);
    if (bits == 32 && ! format.holdsFloat)
        throw Failure ("--bits 32 does not apply: " + format.name + " output holds integers of at most 24 bits (16 or 24; float needs .wav, .w64 or .caf)",
                       usageError);
    return bits;
}

double rateHeld (const OutputFormat& format, double rate)
{
    // Opus is coded at 48 kHz whatever it is given, and decoded there by players: every
    // input goes there, as Opus encoders do it, and the header records the input's rate.
    if (format.name == "Opus")
        return 48000.0;
    if (format.name == "MP3")
    {
        const int rates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
        double nearest = rates[0];
        for (const int r : rates) // the nearest, the higher of two as near
            if (std::abs (r - rate) <= std::abs (nearest - rate))
                nearest = r;
        return nearest;
    }
    if (format.name == "AAC")
    {
        const int rates[] = { 7350, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000 };
        double nearest = rates[0];
        for (const int r : rates)
            if (std::abs (r - rate) <= std::abs (nearest - rate))
                nearest = r;
        return nearest;
    }
    if ((format.name == "FLAC" && rate > 655350.0) || (format.name == "ALAC" && rate > 384000.0))
        return 384000.0;
    return rate;
}

void checkOutputFits (const OutputFormat& format, double rate, int channels, const std::string& outputName)
{
    if (format.name == "MP3" && channels > 2)
        throw Failure ("cannot write " + outputName + ": MP3 holds mono or stereo, not " + std::to_string (channels) + " channels");
    if (format.name == "Opus" && rate != 48000.0)
        throw Failure ("cannot write " + outputName + ": Opus is written at 48 kHz, not " + juce::String (rate, 0).toStdString() + " Hz");
    if (format.name == "MP3" && ! isOneOf (rate, { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }))
        throw Failure ("cannot write " + outputName + ": MP3 holds 8 to 48 kHz audio (at the standard rates), not " + juce::String (rate, 0).toStdString()
                       + " Hz");
    if (format.name == "FLAC" && rate > 655350.0)
        throw Failure ("cannot write " + outputName + ": FLAC holds rates up to 655350 Hz");
    if (isMp4 (format) && channels > 8)
        throw Failure ("cannot write " + outputName + ": " + format.name + " in M4A holds 1 to 8 channels, not " + std::to_string (channels));
    if (format.name == "AAC" && rateHeld (format, rate) != rate)
        throw Failure ("cannot write " + outputName + ": AAC holds 7.35 to 96 kHz audio (at its standard rates), not " + juce::String (rate, 0).toStdString()
                       + " Hz");
    if (format.name == "ALAC" && rate > 384000.0)
        throw Failure ("cannot write " + outputName + ": ALAC is written at rates up to 384000 Hz");
}

struct AudioOutput::Encoder
{
    explicit Encoder (AtomicOutputFile& f) : output (f), target { f.stream() } {}
    AtomicOutputFile& output;
    soundfile::WriteTarget target;
    soundfile::Handle file;
    int channels = 0;
    std::vector<int> order; // the given channel each channel of the file carries
    std::vector<const int*> integerChannels;
    std::vector<const float*> floatChannels;
    std::vector<int> integers;
    std::vector<float> floats;
    std::unique_ptr<soundfile::Broadcast> broadcast;
    std::unique_ptr<mp4::Writer> mp4;
    unsigned w64Mask = 0;        // a W64's speakers, written in its extensible format when it is finished
    unsigned channelBitmap = 0;  // an AIFF's or CAF's speakers, in a chunk added when it is finished
    int bigEndianChunkSizes = 0; // the bytes of that chunk's size: 4 (AIFF) or 8 (CAF)
    int bits = 0, sampleRate = 0;
    juce::int64 framesWritten = 0;
    bool rf64MayBeWav = false;
};

AudioOutput::AudioOutput (AtomicOutputFile& outputFile, const OutputFormat& format, const Settings& s, const std::string& outputName)
    : encoder (std::make_unique<Encoder> (outputFile)), name (outputName), written (format.name)
{
    auto& e = *encoder;
    e.channels = s.channels;
    int container = format.container;
    if (container == SF_FORMAT_WAV)
    {
        // RF64 only where a WAV cannot hold the data: its sizes are 32-bit.
        const auto dataBytes = static_cast<double> (s.expectedFrames) * s.channels * (s.bits / 8);
        if (dataBytes > 4294967295.0 - 16.0 * 1024 * 1024)
        {
            container = SF_FORMAT_RF64;
            written = "RF64";
        }
    }

    // Float samples in a WAV go in the extensible form, which readers expect of
    // anything but plain integers; so do more than two channels, whose speakers its
    // channel mask names.
    if (container == SF_FORMAT_WAV && (s.bits == 32 || s.channels > 2))
        container = SF_FORMAT_WAVEX;

    // The channels go where the format expects their speakers: a WAV's and a W64's in
    // their mask's order, the others' in the format's standard order for their count. An
    // AIFF or CAF whose speakers are not the standard order's names them by their bits
    // (as a mask does), in the bits' order.
    const bool named = s.channels > 2 && (container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64 || container == SF_FORMAT_W64);
    const bool chanChunk = container == SF_FORMAT_AIFF || container == SF_FORMAT_CAF;
    ChannelLayout fileLayout = standardLayout (s.channels, ChannelOrder::wav);
    if (s.channels > 2 && s.layout.size() == static_cast<size_t> (s.channels))
    {
        e.order = named ? wavMaskOrder (s.layout)
                        : reorderFor (s.layout, format.name == "Ogg Vorbis" || format.name == "Opus" ? ChannelOrder::vorbis : ChannelOrder::wav);
        if (e.order.empty() && chanChunk && (e.order = wavMaskOrder (s.layout), ! e.order.empty()))
        {
            fileLayout.clear();
            for (const int ch : e.order)
                fileLayout.push_back (s.layout[static_cast<size_t> (ch)]);
        }
    }
    if (s.channels > 2 && e.order.empty())
        layoutLost = name + ": " + format.name + " has no place for the input's channel layout (" + layoutName (s.layout)
            + "); its channels are written in the input's order";
    if (e.order.empty())
        for (int ch = 0; ch < s.channels; ++ch)
            e.order.push_back (ch);

    if (isMp4 (format))
    {
        // Its tags go in through the tag library once the file is finished; the chunks of
        // a WAV have no place in it.
        mp4::Writer::Settings settings;
        settings.alac = format.name == "ALAC";
        settings.channels = s.channels;
        settings.sampleRate = static_cast<int> (s.sampleRate);
        settings.bits = s.bits;
        settings.quality = s.quality.value_or (format.defaultQuality);
        e.mp4 = std::make_unique<mp4::Writer> (e.output.stream(), settings, name);
        if (s.metadata != nullptr)
            for (const auto& chunk : s.metadata->chunks)
                chunksLost.push_back (chunk.id + " chunk");
        return;
    }

    // The library writes a W64's format in its short form, which has no channel mask: the
    // extensible form, 24 bytes longer, goes in front of the library's header once the
    // file is finished.
    if (container == SF_FORMAT_W64 && named && layoutLost.empty())
    {
        ChannelLayout fileOrder;
        for (const int ch : e.order)
            fileOrder.push_back (s.layout[static_cast<size_t> (ch)]);
        e.w64Mask = wavChannelMask (fileOrder);
        e.bits = s.bits;
        e.sampleRate = static_cast<int> (s.sampleRate);
        e.target.reserved = w64ExtensionBytes;
        const std::array<char, w64ExtensionBytes> room {};
        if (! e.output.stream().write (room.data(), room.size()))
            fail();
        e.target.length = e.target.reserved;
    }

    SF_INFO info {};
    info.channels = s.channels;
    info.samplerate = static_cast<int> (s.sampleRate);
    info.format = container | subformatOf (format, s.bits);
    {
        const std::lock_guard<std::mutex> lock (openingLock);
        e.file.reset (sf_open_virtual (soundfile::writingIo(), SFM_WRITE, &info, &e.target));
        if (e.file == nullptr)
            throw Failure ("cannot write " + name + " as " + format.name + " at " + juce::String (s.sampleRate, 0).toStdString() + " Hz ("
                           + soundfile::errorText (nullptr) + ")");
    }
    auto* sf = e.file.get();
    // RF64 was chosen by the length expected, which a damaged header can overstate: the
    // library writes a plain WAV when the data it was given fits one after all.
    if (container == SF_FORMAT_RF64)
    {
        sf_command (sf, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
        e.rf64MayBeWav = true;
    }
    // An Opus stream records the rate its audio had before it was coded at 48 kHz, as
    // Opus encoders do (decoders may play it back at that rate).
    if (format.name == "Opus" && s.originalRate > 0.0)
    {
        int original = static_cast<int> (s.originalRate);
        sf_command (sf, SFC_SET_ORIGINAL_SAMPLERATE, &original, sizeof (original));
    }
    if (named && layoutLost.empty() && container != SF_FORMAT_W64)
    {
        ChannelLayout fileOrder;
        for (const int ch : e.order)
            fileOrder.push_back (s.layout[static_cast<size_t> (ch)]);
        if (! soundfile::writeChannelLayout (sf, fileOrder))
            layoutLost = name + ": the channel mask could not be written; the channels are in the input's order";
    }
    // AIFF and CAF name the layout in a CHAN (chan) chunk, which readers need to place more
    // than two channels: by its layout tag where the library knows one (standard layouts
    // up to six channels), else by the speakers' bits, in a chunk added once the file is
    // finished (the channels are in the bits' order).
    if (chanChunk && s.channels > 2 && layoutLost.empty() && ! soundfile::writeChannelLayout (sf, fileLayout))
    {
        e.channelBitmap = wavChannelMask (fileLayout);
        e.bigEndianChunkSizes = container == SF_FORMAT_AIFF ? 4 : 8;
        if (e.channelBitmap == 0)
            layoutLost = name + ": " + format.name + " has no name for the input's channel layout (" + layoutName (s.layout)
                + "); its channels are written in the standard order for " + std::to_string (s.channels) + " channels";
    }
    // No peak chunk: it carries the time of writing, and the same render must give the same bytes.
    sf_command (sf, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    if (format.lossy)
    {
        if (format.name == "MP3")
        {
            int mode = SF_BITRATE_MODE_VARIABLE;
            sf_command (sf, SFC_SET_BITRATE_MODE, &mode, sizeof (mode));
        }
        double compression = 1.0 - s.quality.value_or (format.defaultQuality) / 10.0;
        if (sf_command (sf, SFC_SET_COMPRESSION_LEVEL, &compression, sizeof (compression)) != SF_TRUE)
            throw Failure ("cannot write " + name + ": the " + format.name + " encoder refused quality "
                           + std::to_string (s.quality.value_or (format.defaultQuality)));
    }

    // Everything a header holds goes in before the first sample. What a format cannot
    // hold is left out: the library refuses it.
    if (s.metadata != nullptr)
    {
        const auto& m = *s.metadata;
        for (const auto& tag : m.tags)
            sf_set_string (sf, static_cast<int> (tag.kind), tag.text.c_str());

        if (m.broadcast && (container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64))
        {
            const auto& b = *m.broadcast;
            e.broadcast = std::make_unique<soundfile::Broadcast>();
            auto& out = *e.broadcast;
            copyText (out.description, sizeof (out.description), b.description);
            copyText (out.originator, sizeof (out.originator), b.originator);
            copyText (out.originator_reference, sizeof (out.originator_reference), b.originatorReference);
            copyText (out.origination_date, sizeof (out.origination_date), b.originationDate);
            copyText (out.origination_time, sizeof (out.origination_time), b.originationTime);
            out.time_reference_low = static_cast<uint32_t> (b.timeReference & 0xffffffffu);
            out.time_reference_high = static_cast<uint32_t> (b.timeReference >> 32);
            // Version 2 carries loudness, filled in once the render has measured it.
            out.version = static_cast<short> (std::max (2, b.version));
            std::copy (b.umid.begin(), b.umid.end(), out.umid);
            out.loudness_value = out.loudness_range = out.max_true_peak_level = out.max_momentary_loudness = out.max_shortterm_loudness = 0x7fff;
            auto history = b.codingHistory;
            if (! history.empty() && history.back() != '\n')
                history += "\r\n";
            history += s.codingHistory + "\r\n";
            const size_t room = sizeof (out.coding_history) - 64;
            if (history.size() > room)
                history.erase (0, history.size() - room); // the newest lines are kept
            copyText (out.coding_history, sizeof (out.coding_history), history);
            out.coding_history_size = static_cast<uint32_t> (history.size());
            if (sf_command (sf, SFC_SET_BROADCAST_INFO, &out, broadcastSize (out)) != SF_TRUE)
                e.broadcast.reset();
        }

        if (! m.cues.empty())
        {
            auto cues = std::make_unique<SF_CUES>();
            cues->cue_count = static_cast<uint32_t> (std::min<size_t> (m.cues.size(), 100));
            for (uint32_t i = 0; i < cues->cue_count; ++i)
            {
                const auto& c = m.cues[i];
                auto& p = cues->cue_points[i];
                p.indx = c.id;
                p.position = c.position;
                p.fcc_chunk = c.chunk;
                p.chunk_start = c.chunkStart;
                p.block_start = c.blockStart;
                p.sample_offset = c.sampleOffset;
                copyText (p.name, sizeof (p.name), c.name);
            }
            sf_command (sf, SFC_SET_CUE, cues.get(), sizeof (*cues));
        }

        // Whole chunks go into a WAV as they were (the library pads each to four bytes).
        // It keeps a header within 50 KiB, so beyond 16 KiB of them the rest is left out.
        size_t room = 16384;
        for (const auto& chunk : m.chunks)
        {
            if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64) && chunk.data.size() <= room)
            {
                SF_CHUNK_INFO whole {};
                std::strncpy (whole.id, chunk.id.c_str(), sizeof (whole.id) - 1);
                whole.id_size = static_cast<unsigned> (std::strlen (whole.id));
                whole.datalen = static_cast<unsigned> (chunk.data.size());
                whole.data = const_cast<unsigned char*> (chunk.data.data());
                if (sf_set_chunk (sf, &whole) == SF_ERR_NO_ERROR)
                {
                    room -= chunk.data.size();
                    continue;
                }
            }
            chunksLost.push_back (chunk.id + " chunk");
        }

        // The library writes an AIFF's markers only when it has no loops to write, and
        // writes no loops there at all: in an AIFF the markers are kept.
        if (m.instrument && container != SF_FORMAT_AIFF)
        {
            const auto& i = *m.instrument;
            SF_INSTRUMENT out {};
            out.gain = i.gain;
            out.basenote = static_cast<char> (i.baseNote);
            out.detune = static_cast<char> (i.detune);
            out.velocity_lo = static_cast<char> (i.velocityLow);
            out.velocity_hi = static_cast<char> (i.velocityHigh);
            out.key_lo = static_cast<char> (i.keyLow);
            out.key_hi = static_cast<char> (i.keyHigh);
            out.loop_count = static_cast<int> (std::min<size_t> (i.loops.size(), 16));
            for (int l = 0; l < out.loop_count; ++l)
                out.loops[l] = { i.loops[static_cast<size_t> (l)].mode, i.loops[static_cast<size_t> (l)].start, i.loops[static_cast<size_t> (l)].end,
                                 i.loops[static_cast<size_t> (l)].count };
            sf_command (sf, SFC_SET_INSTRUMENT, &out, sizeof (out));
        }
    }
}

AudioOutput::~AudioOutput() = default;

namespace
{
// The channels in the file's order.
template <typename Sample>
const Sample* const* ordered (std::vector<const Sample*>& into, const std::vector<int>& order, const Sample* const* channels)
{
    into.resize (order.size());
    for (size_t ch = 0; ch < order.size(); ++ch)
        into[ch] = channels[order[ch]];
    return into.data();
}

// The library takes frames with their channels side by side, in the file's order.
template <typename Sample>
const Sample* interleave (std::vector<Sample>& into, std::vector<const Sample*>& ordered, const std::vector<int>& order, const Sample* const* channels, int n)
{
    const auto channelCount = order.size();
    ordered.resize (channelCount);
    for (size_t ch = 0; ch < channelCount; ++ch)
        ordered[ch] = channels[order[ch]];
    into.resize (static_cast<size_t> (n) * channelCount);
    for (size_t ch = 0; ch < channelCount; ++ch)
        for (size_t i = 0; i < static_cast<size_t> (n); ++i)
            into[i * channelCount + ch] = ordered[ch][i];
    return into.data();
}
} // namespace

void AudioOutput::write (const int* const* channels, int n)
{
    auto& e = *encoder;
    e.framesWritten += n;
    if (e.mp4 != nullptr)
        return writeMp4 ([&] { e.mp4->write (ordered (e.integerChannels, e.order, channels), n); });
    if (sf_writef_int (e.file.get(), interleave (e.integers, e.integerChannels, e.order, channels, n), n) != n)
        fail();
}

void AudioOutput::write (const float* const* channels, int n)
{
    auto& e = *encoder;
    e.framesWritten += n;
    if (e.mp4 != nullptr)
        return writeMp4 ([&] { e.mp4->write (ordered (e.floatChannels, e.order, channels), n); });
    if (sf_writef_float (e.file.get(), interleave (e.floats, e.floatChannels, e.order, channels, n), n) != n)
        fail();
}

void AudioOutput::recordLoudness (const BroadcastLoudness& loudness)
{
    auto& e = *encoder;
    if (e.broadcast == nullptr)
        return;
    auto& b = *e.broadcast;
    b.loudness_value = hundredths (loudness.integratedLufs);
    b.loudness_range = hundredths (loudness.rangeLu);
    b.max_true_peak_level = hundredths (loudness.truePeakDbtp);
    b.max_momentary_loudness = hundredths (loudness.maxMomentaryLufs);
    b.max_shortterm_loudness = hundredths (loudness.maxShortTermLufs);
    // The extension keeps its size, so the header is rewritten in place.
    if (sf_command (e.file.get(), SFC_SET_BROADCAST_INFO, &b, broadcastSize (b)) != SF_TRUE)
        fail();
}

void AudioOutput::close()
{
    auto& e = *encoder;
    // An MP4's track holds at least one frame of audio (the muxer leaves out a track of
    // none), which every decoder plays; nothing is written rather than that.
    if (e.framesWritten == 0 && e.mp4 != nullptr)
        throw Failure ("cannot write " + name + ": the input holds no audio, and " + written
                       + " in M4A has no empty track (its smallest holds a frame of audio); WAV, FLAC, Ogg Vorbis, Opus and MP3 hold one");
    if (e.mp4 != nullptr)
        return writeMp4 ([&] { e.mp4->close(); });
    if (e.file == nullptr)
        return;
    // The library writes a FLAC stream's header with its first frame; an empty one needs it too.
    if (e.framesWritten == 0 && written == "FLAC")
        sf_command (e.file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // The encoder writes no stream for no samples: one of silence, trimmed below.
    const bool emptyMp3 = e.framesWritten == 0 && written == "MP3";
    if (emptyMp3)
    {
        const std::vector<float> silence (static_cast<size_t> (e.channels), 0.0f);
        if (sf_writef_float (e.file.get(), silence.data(), 1) != 1)
            fail();
    }
    const int error = sf_error (e.file.get());
    const auto reason = soundfile::errorText (e.file.get());
    const int closing = sf_close (e.file.release());
    if (error != SF_ERR_NO_ERROR || closing != 0 || ! e.output.failureReason().empty())
        fail (error != SF_ERR_NO_ERROR ? reason : sf_error_number (closing));
    if (e.rf64MayBeWav && e.target.length < 0xffffffffLL) // where the library writes a WAV
        written = "WAV";
    if (e.w64Mask != 0)
    {
        // Over the library's riff header and short format chunk, up to its data chunk.
        const auto header = w64ExtensibleHeader (e.target.length, e.channels, e.sampleRate, e.bits, e.w64Mask);
        auto& stream = e.output.stream();
        if (! stream.setPosition (0) || ! stream.write (header.data(), header.size()) || ! stream.setPosition (e.target.length))
            fail();
    }
    if (e.channelBitmap != 0)
    {
        // The layout tag that says "by the bitmap", the bitmap, no channel descriptions.
        std::vector<unsigned char> chunk;
        auto put = [&chunk] (std::uint64_t value, int bytes) {
            for (int i = bytes - 1; i >= 0; --i)
                chunk.push_back (static_cast<unsigned char> (value >> (8 * i)));
        };
        const bool aiff = e.bigEndianChunkSizes == 4;
        chunk.insert (chunk.end(),
                      { static_cast<unsigned char> (aiff ? 'C' : 'c'), static_cast<unsigned char> (aiff ? 'H' : 'h'),
                        static_cast<unsigned char> (aiff ? 'A' : 'a'), static_cast<unsigned char> (aiff ? 'N' : 'n') });
        put (12, e.bigEndianChunkSizes);
        put (0x10000, 4);
        put (e.channelBitmap, 4);
        put (0, 4);
        auto& stream = e.output.stream();
        const auto end = e.target.length + static_cast<juce::int64> (chunk.size());
        if (! stream.setPosition (e.target.length) || ! stream.write (chunk.data(), chunk.size()))
            fail();
        if (aiff) // the FORM chunk's size covers it
        {
            const std::uint32_t formSize = static_cast<std::uint32_t> (end - 8);
            const unsigned char size[4] = { static_cast<unsigned char> (formSize >> 24), static_cast<unsigned char> (formSize >> 16),
                                            static_cast<unsigned char> (formSize >> 8), static_cast<unsigned char> (formSize) };
            if (! stream.setPosition (4) || ! stream.write (size, 4))
                fail();
        }
        if (! stream.setPosition (end))
            fail();
        e.target.length = end;
    }
    // Only short streams (whose audio fits a page or two, or none) can need it.
    if ((written == "Ogg Vorbis" || written == "Opus") && e.target.length < (1 << 20))
        rewriteFinished ([this] (const std::vector<unsigned char>& bytes) { return ogg::finishShortStream (bytes, written == "Opus"); });
    if (emptyMp3)
        rewriteFinished ([this] (const std::vector<unsigned char>& bytes) {
            auto empty = mp3::withoutItsOneSample (bytes);
            if (! empty)
                throw Failure ("cannot write " + name + ": the input holds no audio, and the MP3 encoder gave no LAME tag to say so");
            return empty;
        });
}

// The finished file read back and changed where a format's library leaves it in a form
// that decoders misread.
void AudioOutput::rewriteFinished (const std::function<std::optional<std::vector<unsigned char>> (const std::vector<unsigned char>&)>& change)
{
    auto& e = *encoder;
    auto& stream = e.output.stream();
    stream.flush();
    const auto block = readSmallFile (e.output.temporaryFile(), 1 << 20, "short stream");
    const std::vector<unsigned char> bytes (static_cast<const unsigned char*> (block.getData()),
                                            static_cast<const unsigned char*> (block.getData()) + block.getSize());
    const auto finished = change (bytes);
    if (! finished)
        return;
    size_t same = 0;
    while (same < bytes.size() && (*finished)[same] == bytes[same])
        ++same;
    if (! stream.setPosition (static_cast<juce::int64> (same)) || ! stream.write (finished->data() + same, finished->size() - same))
        fail();
    stream.flush();
}

void AudioOutput::writeMp4 (const std::function<void()>& step)
{
    try
    {
        step();
    }
    catch (const Failure&)
    {
        if (! encoder->output.failureReason().empty())
            fail();
        throw;
    }
    if (! encoder->output.failureReason().empty())
        fail();
}

void AudioOutput::fail (const std::string& libraryReason) const
{
    // The system's reason for a failed write says more than the library's.
    const auto system = encoder->output.failureReason();
    throw Failure ("writing " + name + " failed: "
                   + (! system.empty()              ? system
                          : ! libraryReason.empty() ? libraryReason
                                                    : soundfile::errorText (encoder->file.get())));
}
} // namespace plumpifier::cli
