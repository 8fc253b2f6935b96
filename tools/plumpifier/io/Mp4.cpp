/*
 * Decodes AAC and ALAC tracks from MP4 and encodes samples back into M4A, through FFmpeg functions
 * reached by ffmpeg(). The Reader's constructor does the whole opening and decodes one frame,
 * which read() then hands out before asking nextFrame() for more. The Writer gathers samples in
 * one reused frame; send() passes it to the encoder and drain() moves the finished packets to the
 * muxer. close() has to be called, as the destructor finishes nothing. The I/O callbacks get the
 * State's address, so a State must stay in place and outlive its AVIOContext. Error messages join
 * FFmpeg's error text with the last line logged on the same thread.
 */
#include "io/Mp4.h"

#include "io/ContainerLimits.h"
#include "io/FfmpegLibraries.h"
#include "io/Failure.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

namespace plumpifier::cli::mp4
{
namespace
{
// The libraries report through one log; what an error says is kept for this thread's
// message, and nothing is printed.
thread_local std::string lastLogged;
// FFmpeg's levels rise with verbosity, so a level above AV_LOG_ERROR is a warning or chatter and
// is dropped. A later error replaces an earlier one, so a message carries the last thing said
// before the failure.
void keepLastError (void* object, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_ERROR)
        return;
    char line[512];
    // Zero leaves out the "[name @ address]" prefix, whose address would differ from run to run.
    int printPrefix = 0;
    if (ffmpeg().av_log_format_line2 (object, level, format, arguments, line, sizeof (line), &printPrefix) < 0)
        return;
    lastLogged = juce::String (line).trim().toStdString();
}
void quietLibraries()
{
    static std::once_flag once;
    // The callback is one for the whole process, while the text it stores is per thread, so
    // setting it once serves both Reader and Writer.
    std::call_once (once, [] { ffmpeg().av_log_set_callback (keepLastError); });
}

// Gives FFmpeg's text for the code, followed by the logged line if there is one. Callers clear
// lastLogged before the calls they report on, or a stale line from earlier work would be attached
// to the new error.
std::string reasonFor (int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] {};
    ffmpeg().av_strerror (error, text, sizeof (text));
    std::string reason = text;
    if (! lastLogged.empty())
        reason += ": " + lastLogged;
    return reason;
}

struct FormatCloser
{
    // The library wants the pointer's address so that it can null it; here that is the deleter's
    // own copy. The AVIOContext is not freed with it, because the context is flagged as having
    // custom I/O.
    void operator() (AVFormatContext* c) const { ffmpeg().avformat_close_input (&c); }
};
struct OutputFormatCloser
{
    void operator() (AVFormatContext* c) const { ffmpeg().avformat_free_context (c); }
};
struct CodecCloser
{
    void operator() (AVCodecContext* c) const { ffmpeg().avcodec_free_context (&c); }
};
struct PacketCloser
{
    void operator() (AVPacket* p) const { ffmpeg().av_packet_free (&p); }
};
struct FrameCloser
{
    void operator() (AVFrame* f) const { ffmpeg().av_frame_free (&f); }
};
struct IoCloser
{
    void operator() (AVIOContext* io) const
    {
        // The buffer is freed through the context, not through the pointer makeIo() allocated,
        // since libavformat may have replaced it meanwhile. avio_context_free releases the
        // structure alone, so the buffer has to go first.
        if (io != nullptr)
            ffmpeg().av_freep (&io->buffer);
        ffmpeg().avio_context_free (&io);
    }
};

constexpr int ioBufferSize = 65536;

// Returns a context that owns its buffer; the caller owns the context and frees both through
// IoCloser. The write callback's type follows libavformat's version, which made the bytes const
// from major version 61.
AVIOContext* makeIo (bool writing, void* opaque, int (*read) (void*, uint8_t*, int),
#if LIBAVFORMAT_VERSION_MAJOR >= 61
                     int (*write) (void*, const uint8_t*, int),
#else
                     int (*write) (void*, uint8_t*, int),
#endif
                     int64_t (*seek) (void*, int64_t, int))
{
    // The library may free or reallocate this buffer itself, so it has to come from FFmpeg's own
    // allocator.
    auto* buffer = static_cast<unsigned char*> (ffmpeg().av_malloc (ioBufferSize));
    if (buffer == nullptr)
        throw std::bad_alloc();
    auto* io = ffmpeg().avio_alloc_context (buffer, ioBufferSize, writing ? 1 : 0, opaque, read, write, seek);
    if (io == nullptr)
    {
        ffmpeg().av_free (buffer);
        throw std::bad_alloc();
    }
    return io;
}
} // namespace

bool recognise (const unsigned char* head, size_t size)
{
    // An MP4 box starts with a four-byte size, so its type is at byte 4. The size test comes first
    // and keeps the comparison inside the head.
    return size >= 8 && std::memcmp (head + 4, "ftyp", 4) == 0;
}

int aacBitRatePerChannel (int quality)
{
    // Quality 5 gives 32000 + 64000 = 96000 bit/s per channel. Values outside the range are
    // clamped, so 12 gives the same 160000 as 10.
    return static_cast<int> (std::lround (32000.0 + 12800.0 * std::clamp (quality, 0, 10)));
}

//==============================================================================
struct Reader::State
{
    // Owned from the moment the constructor stores it, so a constructor that throws later still
    // closes it through ~State().
    std::FILE* file = nullptr;
    std::string name;
    std::unique_ptr<AVIOContext, IoCloser> io;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<AVPacket, PacketCloser> packet { ffmpeg().av_packet_alloc() };
    std::unique_ptr<AVFrame, FrameCloser> frame { ffmpeg().av_frame_alloc() };
    int stream = -1;
    int used = 0; // of the frame's samples, already handed over
    // flushed means the demuxer has run out and the decoder was told so; ended means read() has
    // reached the end and will return 0 from then on.
    bool flushed = false, ended = false;
    juce::int64 position = 0;
    std::vector<juce::int64> hidden; // atom types the demuxer reads as "free"

    ~State()
    {
        // The demuxer may still use its I/O while closing, and that I/O reads the file, so the
        // order is codec, format, I/O, file. Left to the members' own destructors, these would run
        // after the fclose below.
        codec.reset();
        format.reset();
        io.reset();
        if (file != nullptr)
            std::fclose (file);
    }

    static int readBytes (void* opaque, uint8_t* into, int size)
    {
        auto* s = static_cast<State*> (opaque);
        // Taken before fread moves the position, as the patching below needs the file offset of
        // the first byte read.
        const auto from = s->hidden.empty() ? 0 : platform::tellStream (s->file);
        const auto got = std::fread (into, 1, static_cast<size_t> (size), s->file);
        // FFmpeg expects an explicit end-of-file code, not a count of zero, and a failed read must
        // not pass for the end of the file.
        if (got == 0)
            return std::ferror (s->file) ? AVERROR (EIO) : AVERROR_EOF;
        // Overwrites the part of each hidden type that falls in this block. With a type at offset
        // 100 and four bytes read from 98, into[2] and into[3] become "fr"; the next read, from
        // 102, supplies "ee". The atom's size stays as it was, so the demuxer steps over it as
        // free space.
        for (const auto type : s->hidden)
            for (juce::int64 i = std::max (type, from); i < std::min<juce::int64> (type + 4, from + static_cast<juce::int64> (got)); ++i)
                into[i - from] = static_cast<uint8_t> ("free"[i - type]);
        return static_cast<int> (got);
    }
    static int64_t seekTo (void* opaque, int64_t offset, int whence)
    {
        auto* s = static_cast<State*> (opaque);
        // A question about the size, not a move: the position is put back afterwards, because the
        // next read has to go on from where it was.
        if (whence == AVSEEK_SIZE)
        {
            const auto where = platform::tellStream (s->file);
            if (! platform::seekStream (s->file, 0, SEEK_END))
                return -1;
            const auto size = platform::tellStream (s->file);
            platform::seekStream (s->file, where, SEEK_SET);
            return size;
        }
        // The force flag is merely a hint added to the mode; without it, plain SEEK_SET, SEEK_CUR
        // or SEEK_END is left for the stream.
        whence &= ~AVSEEK_FORCE;
        if (! platform::seekStream (s->file, offset, whence))
            return -1;
        return platform::tellStream (s->file);
    }

    [[noreturn]] void fail (const std::string& what, int error) const { throw Failure (name + ": " + what + " (" + reasonFor (error) + ")"); }

    // The next decoded frame into `frame`; false at the end of the track.
    bool nextFrame()
    {
        for (;;)
        {
            // Drops the previous frame's buffers, so pointers into the old frame's data must not
            // be kept across this call. The decoder is asked for output before it is fed, since
            // one packet may give several frames or none.
            ffmpeg().av_frame_unref (frame.get());
            lastLogged.clear();
            const int received = ffmpeg().avcodec_receive_frame (codec.get(), frame.get());
            if (received == 0)
                return true;
            if (received == AVERROR_EOF)
                return false;
            if (received != AVERROR (EAGAIN))
                fail (codecName() + " decoding error after " + std::to_string (position) + " frames", received);
            // A flushed decoder that still asks for input has nothing more to give; going on would
            // read and flush again without end.
            if (flushed)
                return false;

            int got = 0;
            for (;;)
            {
                got = ffmpeg().av_read_frame (format.get(), packet.get());
                if (got < 0 || packet->stream_index == stream)
                    break;
                ffmpeg().av_packet_unref (packet.get());
            }
            if (got == AVERROR_EOF)
            {
                // The null packet starts draining: frames the decoder still holds come out on the
                // next rounds, until it reports the end itself.
                flushed = true;
                ffmpeg().avcodec_send_packet (codec.get(), nullptr);
                continue;
            }
            if (got < 0)
                fail ("the MP4 file cannot be read on after " + std::to_string (position) + " frames", got);
            // The decoder has just asked for input, so it can take this packet. Our reference is
            // released before the result is looked at, so the error path leaves nothing behind.
            const int sent = ffmpeg().avcodec_send_packet (codec.get(), packet.get());
            ffmpeg().av_packet_unref (packet.get());
            if (sent < 0)
                fail (codecName() + " decoding error after " + std::to_string (position) + " frames", sent);
        }
    }

    std::string codecName() const { return codec->codec_id == AV_CODEC_ID_ALAC ? "ALAC" : "AAC"; }
};

Reader::Reader (std::FILE* file, const std::string& name) : state (std::make_unique<State>())
{
    quietLibraries();
    auto& s = *state;
    s.file = file;
    s.name = name;
    if (s.packet == nullptr || s.frame == nullptr)
        throw std::bad_alloc();
    // Item lists too long for the demuxer's dictionary are not shown to it (the tags are
    // read through the tag library, or left out with a warning).
    auto plan = limits::planMp4 (file);
    if (! plan.refusal.empty())
        throw Failure (name + ": not a readable MP4 file (" + plan.refusal + ")");
    s.hidden = std::move (plan.hiddenAtomTypes);

    // The demuxer is named, so no other one probes the file, and the white-lists hold
    // whatever the file asks for: no other format, codec or protocol (external data
    // references stay off, as they are by default).
    AVFormatContext* context = ffmpeg().avformat_alloc_context();
    if (context == nullptr)
        throw std::bad_alloc();
    // State lives on the heap behind a unique_ptr, so the address given to the callbacks stays
    // valid even if the pointer's owner changes.
    s.io.reset (makeIo (false, &s, &State::readBytes, nullptr, &State::seekTo));
    context->pb = s.io.get();
    // Keeps the library from closing pb itself; IoCloser frees it, and does so once.
    context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The context frees these strings together with its other options, so they have to be copies
    // from FFmpeg's allocator, not literals.
    context->format_whitelist = ffmpeg().av_strdup ("mov");
    context->codec_whitelist = ffmpeg().av_strdup ("aac,alac");
    context->protocol_whitelist = ffmpeg().av_strdup ("none");
    lastLogged.clear();
    if (const int opened = ffmpeg().avformat_open_input (&context, nullptr, ffmpeg().av_find_input_format ("mov"), nullptr); opened < 0)
        s.fail ("not a readable MP4 file", opened); // the library has freed the context
    // Ownership starts here: had the unique_ptr held the context before the open, a failed open
    // would have freed it twice.
    s.format.reset (context);

    const AVStream* track = nullptr;
    // The first audio track is the one decoded. The others, further audio tracks included, are
    // marked so that the demuxer leaves their packets out.
    for (unsigned i = 0; i < context->nb_streams; ++i)
    {
        auto* st = context->streams[i];
        if (track == nullptr && st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
        {
            track = st;
            s.stream = static_cast<int> (i);
        }
        else
            st->discard = AVDISCARD_ALL;
    }
    if (track == nullptr)
        throw Failure (name + ": the MP4 file holds no audio track");
    const auto id = track->codecpar->codec_id;
    if (id != AV_CODEC_ID_AAC && id != AV_CODEC_ID_ALAC)
    {
        const auto* descriptor = ffmpeg().avcodec_descriptor_get (id);
        throw Failure (name + ": " + (descriptor != nullptr ? juce::String (descriptor->name).toUpperCase().toStdString() : std::string ("this codec"))
                       + " in MP4 is not supported (AAC and ALAC are)");
    }

    // Chosen by name, because FFmpeg can carry several AAC decoders, and the native one gives the
    // planar floats that the check further down insists on.
    const AVCodec* decoder = ffmpeg().avcodec_find_decoder_by_name (id == AV_CODEC_ID_AAC ? "aac" : "alac");
    if (decoder == nullptr)
        throw Failure (name + ": this build has no " + std::string (id == AV_CODEC_ID_AAC ? "AAC" : "ALAC") + " decoder");
    s.codec.reset (ffmpeg().avcodec_alloc_context3 (decoder));
    if (s.codec == nullptr)
        throw std::bad_alloc();
    if (const int copied = ffmpeg().avcodec_parameters_to_context (s.codec.get(), track->codecpar); copied < 0)
        s.fail ("the MP4 file's audio track cannot be decoded", copied);
    // Lets the decoder convert between samples and packet timestamps when it trims the encoder's
    // delay.
    s.codec->pkt_timebase = track->time_base;
    // Decoding stays on the calling thread, and so does its logging, which the thread-local
    // lastLogged depends on.
    s.codec->thread_count = 1;
    s.codec->codec_whitelist = ffmpeg().av_strdup ("aac,alac");
    lastLogged.clear();
    if (const int opened = ffmpeg().avcodec_open2 (s.codec.get(), decoder, nullptr); opened < 0)
    {
        // FFmpeg calls a configuration it has no code for a missing feature ("patches
        // welcome"); for ALAC that is a damaged cookie, whose fields say what is wrong.
        const auto* cookie = track->codecpar->extradata;
        if (opened == AVERROR_PATCHWELCOME && id == AV_CODEC_ID_ALAC && cookie != nullptr && track->codecpar->extradata_size >= 36)
        {
            // FFmpeg keeps the cookie with a 12-byte atom header before the configuration, so the
            // configuration's bytes 5 and 9, depth and channel count, are at 17 and 21. The test
            // for 36 bytes covers both reads.
            const int depth = cookie[17], count = cookie[21];
            if (depth != 16 && depth != 20 && depth != 24 && depth != 32)
                throw Failure (name + ": the ALAC track's configuration gives " + std::to_string (depth)
                               + "-bit samples, which ALAC does not have (16, 20, 24 or 32); the file is damaged");
            if (count > 8)
                throw Failure (name + ": the ALAC track's configuration gives " + std::to_string (count)
                               + " channels, more than ALAC has (1 to 8); the file is damaged");
        }
        if (opened == AVERROR_PATCHWELCOME)
            throw Failure (name + ": the MP4 file's " + s.codecName() + " track uses a feature of its codec that the decoder does not read");
        s.fail ("the MP4 file's " + s.codecName() + " track cannot be decoded", opened);
    }
    codec = s.codecName();

    // The first frame says what the stream really is (an AAC stream with spectral band
    // replication doubles the rate its header gives).
    if (! s.nextFrame())
        throw Failure (name + ": the MP4 file's audio track holds no audio");
    // This frame is not lost: used is still 0, so the first read() starts with its samples.
    channels = s.frame->ch_layout.nb_channels;
    sampleRate = s.frame->sample_rate;
    const auto sampleFormat = static_cast<AVSampleFormat> (s.frame->format);
    if (codec == "ALAC")
    {
        if (sampleFormat != AV_SAMPLE_FMT_S16P && sampleFormat != AV_SAMPLE_FMT_S32P)
            throw Failure (name + ": ALAC decoded to an unexpected sample format");
        // The sample format tells the width of the storage, not the depth: 24-bit audio arrives in
        // 32-bit integers. The storage width is used just when the decoder reports no depth.
        bits = s.codec->bits_per_raw_sample > 0 ? s.codec->bits_per_raw_sample : (sampleFormat == AV_SAMPLE_FMT_S16P ? 16 : 32);
    }
    else if (sampleFormat != AV_SAMPLE_FMT_FLTP)
        throw Failure (name + ": AAC decoded to an unexpected sample format");
    // The rate becomes a denominator below, so a zero has to be turned away first.
    if (channels < 1 || ! (sampleRate >= 1.0))
        throw Failure (name + ": the MP4 file's audio track gives no channels or rate");

    // The track's length is its edit's: the encoder's delay is skipped by the decoder, the
    // padding after the last sample is not read.
    if (track->duration <= 0 || track->duration == AV_NOPTS_VALUE)
        throw Failure (name + ": the MP4 file's audio track gives no length");
    // Converts from the track's time base to the decoded rate, which may differ. A track of 22050
    // units at 1/22050 s whose stream decodes at 44100 Hz holds 44100 frames.
    frames = ffmpeg().av_rescale_q (track->duration, track->time_base, AVRational { 1, static_cast<int> (sampleRate) });
}

Reader::~Reader() = default;

// Gives fewer than n frames just when the end is reached, and 0 on later calls. Each of the
// channels needs room for n floats.
int Reader::read (float* const* out, int n)
{
    auto& s = *state;
    int count = 0;
    while (count < n && ! s.ended)
    {
        // Stopping at the track's length, not at the decoder's end, is what leaves out the padding
        // in the last frame.
        if (s.position >= frames)
        {
            s.ended = true;
            break;
        }
        if (s.used >= s.frame->nb_samples)
        {
            if (! s.nextFrame())
            {
                s.ended = true;
                break;
            }
            s.used = 0;
            if (s.frame->ch_layout.nb_channels != channels || s.frame->sample_rate != static_cast<int> (sampleRate)
                || (codec == "AAC" && s.frame->format != AV_SAMPLE_FMT_FLTP))
                throw Failure (s.name + ": the " + codec + " stream changes its channels or rate after " + std::to_string (s.position) + " frames");
            // Starts the loop over instead of copying at once, so a frame without samples simply
            // leads to the next one.
            continue;
        }
        // The least of what the caller still wants, what the frame still has and what the track
        // still has. With n 1000, 900 of 1024 samples used and plenty of track left, it is 124;
        // the next round takes 876 from a new frame.
        const int take = static_cast<int> (std::min<juce::int64> ({ n - count, s.frame->nb_samples - s.used, frames - s.position }));
        // 0x7fffffff rounds to 2^31 as a float, so the scale is 2^-31. The 16-bit samples are
        // widened by 65536 first to share it: 16384 becomes 2^30 and then 0.5, and -32768 becomes
        // -1.
        constexpr float integerScale = 1.0f / static_cast<float> (0x7fffffff);
        for (int ch = 0; ch < channels; ++ch)
        {
            float* to = out[ch] + count;
            // The formats accepted are planar, one plane per channel. extended_data covers channel
            // counts beyond the fixed size of the frame's data array.
            const auto* data = s.frame->extended_data[ch];
            if (s.frame->format == AV_SAMPLE_FMT_FLTP)
                std::memcpy (to, reinterpret_cast<const float*> (data) + s.used, sizeof (float) * static_cast<size_t> (take));
            else if (s.frame->format == AV_SAMPLE_FMT_S16P)
                for (int i = 0; i < take; ++i)
                    to[i] = static_cast<float> (static_cast<int> (reinterpret_cast<const int16_t*> (data)[s.used + i]) * 65536) * integerScale;
            else
                for (int i = 0; i < take; ++i)
                    to[i] = static_cast<float> (reinterpret_cast<const int32_t*> (data)[s.used + i]) * integerScale;
        }
        s.used += take;
        s.position += take;
        count += take;
    }
    return count;
}

//==============================================================================
struct Writer::State
{
    // Borrowed, not owned: it has to stay alive until close() has returned, as buffered bytes are
    // still written there.
    juce::OutputStream* stream = nullptr;
    std::string name;
    Settings settings;
    // Declared before format so that it is destroyed after it; the muxer's context points to it.
    std::unique_ptr<AVIOContext, IoCloser> io;
    std::unique_ptr<AVFormatContext, OutputFormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<AVPacket, PacketCloser> packet { ffmpeg().av_packet_alloc() };
    std::unique_ptr<AVFrame, FrameCloser> frame { ffmpeg().av_frame_alloc() };
    // Belongs to the format context and is freed with it.
    AVStream* track = nullptr;
    // Both count samples per channel. Between calls filled stays below frameSize, because write()
    // sends a frame as soon as it is full.
    int frameSize = 0, filled = 0;
    juce::int64 samplesSent = 0;
    // writeFailed is never reset: output is buffered, so a failed write may go unreported by the
    // call that caused it, and close() looks at the flag again.
    bool writeFailed = false, closed = false;

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int writeBytes (void* opaque, const uint8_t* bytes, int size)
#else
    static int writeBytes (void* opaque, uint8_t* bytes, int size)
#endif
    {
        auto* s = static_cast<State*> (opaque);
        if (! s->stream->write (bytes, static_cast<size_t> (size)))
        {
            s->writeFailed = true;
            return AVERROR (EIO);
        }
        return size;
    }
    static int64_t seekTo (void* opaque, int64_t offset, int whence)
    {
        auto* s = static_cast<State*> (opaque);
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE)
            return -1;
        // Seeking from the end is turned into -1 and refused. The muxer needs absolute seeks to go
        // back and fill in sizes it did not know at the start.
        const auto to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? s->stream->getPosition() + offset : -1;
        if (to < 0 || ! s->stream->setPosition (to))
            return -1;
        return to;
    }

    [[noreturn]] void fail (int error) const
    {
        throw Failure ("writing " + name + " failed (" + reasonFor (error) + ")");
    }

    // Moves the packets that are ready from the encoder to the muxer. A frame may yield none or
    // several, so it runs until the encoder wants input (EAGAIN) or, after the flush, has ended.
    void drain()
    {
        for (;;)
        {
            const int got = ffmpeg().avcodec_receive_packet (codec.get(), packet.get());
            if (got == AVERROR (EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0)
                fail (got);
            // The muxer may have chosen another time base for the track when the header was
            // written, so the encoder's timestamps are converted.
            ffmpeg().av_packet_rescale_ts (packet.get(), codec->time_base, track->time_base);
            packet->stream_index = track->index;
            // With a single track there is nothing to interleave, so packets go straight to the
            // muxer. This call leaves the packet's reference with us, hence the unref before the
            // result is checked.
            const int written = ffmpeg().av_write_frame (format.get(), packet.get());
            ffmpeg().av_packet_unref (packet.get());
            if (written < 0)
                fail (written);
        }
    }

    void send (bool flushing)
    {
        lastLogged.clear();
        int sent = 0;
        if (flushing)
            sent = ffmpeg().avcodec_send_frame (codec.get(), nullptr);
        else
        {
            // Usually the full frame size; the last frame from close() may be shorter. Timestamps
            // count samples, so full frames of 1024 start at 0, 1024, 2048.
            frame->nb_samples = filled;
            frame->pts = samplesSent;
            sent = ffmpeg().avcodec_send_frame (codec.get(), frame.get());
            samplesSent += filled;
            filled = 0;
        }
        if (sent < 0)
            fail (sent);
        drain();
    }

    // The encoder may still hold a reference to the buffer it was last sent, so a new frame needs
    // one of its own before samples go in. Once a frame is partly filled the buffer is already
    // ours, and the check is skipped.
    void makeFrameWritable()
    {
        if (filled == 0)
            if (const int made = ffmpeg().av_frame_make_writable (frame.get()); made < 0)
                fail (made);
    }
};

Writer::Writer (juce::OutputStream& stream, const Settings& settings, const std::string& name) : state (std::make_unique<State>())
{
    quietLibraries();
    auto& s = *state;
    s.stream = &stream;
    s.name = name;
    s.settings = settings;
    if (s.packet == nullptr || s.frame == nullptr)
        throw std::bad_alloc();

    const auto* muxer = ffmpeg().av_guess_format ("ipod", nullptr, nullptr);
    const AVCodec* encoder = ffmpeg().avcodec_find_encoder_by_name (settings.alac ? "alac" : "aac");
    if (muxer == nullptr || encoder == nullptr)
        throw Failure ("cannot write " + name + ": this build has no M4A " + (settings.alac ? "ALAC" : "AAC") + " writer");

    AVFormatContext* context = nullptr;
    if (const int made = ffmpeg().avformat_alloc_output_context2 (&context, muxer, nullptr, nullptr); made < 0)
        s.fail (made);
    s.format.reset (context);
    s.io.reset (makeIo (true, &s, nullptr, &State::writeBytes, &State::seekTo));
    context->pb = s.io.get();
    context->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT; // no library version or time in the file
    // Lengths in the sample rate's own units, so the edit list that takes the encoder's
    // delay and padding off is exact to the sample.
    ffmpeg().av_opt_set_int (context->priv_data, "movie_timescale", settings.sampleRate, 0);

    s.codec.reset (ffmpeg().avcodec_alloc_context3 (encoder));
    if (s.codec == nullptr)
        throw std::bad_alloc();
    auto& c = *s.codec;
    c.sample_rate = settings.sampleRate;
    c.time_base = AVRational { 1, settings.sampleRate };
    ffmpeg().av_channel_layout_default (&c.ch_layout, settings.channels);
    c.flags |= AV_CODEC_FLAG_BITEXACT;
    c.thread_count = 1;
    // MP4 stores the codec's configuration once, in the track's description, not in the packets.
    // The encoder has to know this before it is opened.
    if (muxer->flags & AVFMT_GLOBALHEADER)
        c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (settings.alac)
    {
        // Depths other than 16 go in as 32-bit integers with the sample in the upper bits, which
        // is how write() receives them; bits_per_raw_sample says how many of those bits count.
        c.sample_fmt = settings.bits == 16 ? AV_SAMPLE_FMT_S16P : AV_SAMPLE_FMT_S32P;
        c.bits_per_raw_sample = settings.bits;
    }
    else
    {
        c.sample_fmt = AV_SAMPLE_FMT_FLTP;
        // The encoder wants the total for the stream: quality 5 in stereo is 2 * 96000 = 192000
        // bit/s.
        c.bit_rate = static_cast<int64_t> (aacBitRatePerChannel (settings.quality)) * settings.channels;
    }
    lastLogged.clear();
    if (const int opened = ffmpeg().avcodec_open2 (&c, encoder, nullptr); opened < 0)
        throw Failure ("cannot write " + name + " as " + (settings.alac ? "ALAC" : "AAC") + " at " + std::to_string (settings.sampleRate) + " Hz with "
                       + std::to_string (settings.channels) + " channels (" + reasonFor (opened) + ")");
    // An encoder that reports 0 sets no frame size of its own, so a size is chosen here.
    s.frameSize = c.frame_size > 0 ? c.frame_size : 4096;

    s.track = ffmpeg().avformat_new_stream (context, nullptr);
    if (s.track == nullptr)
        throw std::bad_alloc();
    s.track->time_base = c.time_base;
    // Has to follow the opening of the encoder, which produces the configuration copied here, and
    // precede the header, which makes use of it.
    if (const int copied = ffmpeg().avcodec_parameters_from_context (s.track->codecpar, &c); copied < 0)
        s.fail (copied);
    lastLogged.clear();
    if (const int started = ffmpeg().avformat_write_header (context, nullptr); started < 0)
        s.fail (started);

    // Format, layout and sample count decide how much av_frame_get_buffer allocates, so they are
    // set before it. The buffer always has room for a whole frame.
    s.frame->format = c.sample_fmt;
    s.frame->sample_rate = c.sample_rate;
    if (const int copied = ffmpeg().av_channel_layout_copy (&s.frame->ch_layout, &c.ch_layout); copied < 0)
        s.fail (copied);
    s.frame->nb_samples = s.frameSize;
    if (const int allocated = ffmpeg().av_frame_get_buffer (s.frame.get(), 0); allocated < 0)
        s.fail (allocated);
}

// Frees the libraries' objects but neither flushes nor writes the trailer: without close() the
// file lacks its index.
Writer::~Writer() = default;

void Writer::write (const float* const* channels, int n)
{
    auto& s = *state;
    for (int done = 0; done < n;)
    {
        s.makeFrameWritable();
        // Fills up the current frame first. With a frame size of 1024, 1000 samples waiting and n
        // 2000, it takes 24 and sends, takes 1024 and sends, then keeps 952 for the next call.
        const int take = std::min (n - done, s.frameSize - s.filled);
        for (int ch = 0; ch < s.settings.channels; ++ch)
            std::memcpy (reinterpret_cast<float*> (s.frame->extended_data[ch]) + s.filled, channels[ch] + done, sizeof (float) * static_cast<size_t> (take));
        s.filled += take;
        done += take;
        if (s.filled == s.frameSize)
            s.send (false);
    }
}

void Writer::write (const int* const* channels, int n)
{
    auto& s = *state;
    for (int done = 0; done < n;)
    {
        s.makeFrameWritable();
        const int take = std::min (n - done, s.frameSize - s.filled);
        for (int ch = 0; ch < s.settings.channels; ++ch)
        {
            const int* from = channels[ch] + done;
            if (s.settings.bits == 16)
            {
                // 16-bit samples are the upper half of the 32-bit input: 0x12345678 becomes
                // 0x1234. The lower bits are cut off, not rounded.
                auto* to = reinterpret_cast<int16_t*> (s.frame->extended_data[ch]) + s.filled;
                for (int i = 0; i < take; ++i)
                    to[i] = static_cast<int16_t> (from[i] >> 16);
            }
            else
                std::memcpy (reinterpret_cast<int32_t*> (s.frame->extended_data[ch]) + s.filled, from, sizeof (int32_t) * static_cast<size_t> (take));
        }
        s.filled += take;
        done += take;
        if (s.filled == s.frameSize)
            s.send (false);
    }
}

void Writer::close()
{
    auto& s = *state;
    if (s.closed)
        return;
    // Set before the work, so a close() that threw is not tried again: a second call just returns.
    s.closed = true;
    if (s.filled > 0)
        s.send (false);
    // The null frame makes the encoder give up what it has held back. It must come after the last
    // samples and before the trailer, which indexes the packets written so far.
    s.send (true);
    if (const int finished = ffmpeg().av_write_trailer (s.format.get()); finished < 0 || s.writeFailed)
        s.fail (finished < 0 ? finished : AVERROR (EIO));
    // The tail of the output may still be in the I/O buffer and reaches the stream here, so
    // failures have to be looked for once more.
    ffmpeg().avio_flush (s.io.get());
    if (s.writeFailed || s.io->error < 0)
        s.fail (AVERROR (EIO));
}
} // namespace plumpifier::cli::mp4
