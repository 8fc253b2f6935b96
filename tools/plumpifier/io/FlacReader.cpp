#include "io/FlacReader.h"

#include "io/Failure.h"

#include <FLAC/stream_decoder.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace plumpifier::cli
{
struct FlacReader::State
{
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    std::vector<std::vector<float>> pending;
    size_t pendingStart = 0;
    unsigned channels = 0, bits = 0, sampleRate = 0;
    FLAC__uint64 totalFrames = 0;
    bool ended = false;
    std::optional<FLAC__StreamDecoderErrorStatus> error;
    bool framesAfterError = false;

    ~State()
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    size_t available() const { return pending.empty() ? 0 : pending[0].size() - pendingStart; }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* self)
    {
        auto& d = *static_cast<State*> (self);
        d.framesAfterError = d.error.has_value();
        if (frame->header.channels != d.channels || frame->header.bits_per_sample != d.bits)
        {
            d.error = FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        const unsigned shift = 32 - d.bits;
        const float scale = 1.0f / static_cast<float> (0x7fffffff);
        for (auto& p : d.pending)
            p.erase (p.begin(), p.begin() + static_cast<std::ptrdiff_t> (d.pendingStart));
        d.pendingStart = 0;
        for (unsigned ch = 0; ch < d.channels; ++ch)
            for (unsigned i = 0; i < frame->header.blocksize; ++i)
                d.pending[ch].push_back (static_cast<float> (static_cast<FLAC__int32> (static_cast<FLAC__uint32> (buffer[ch][i]) << shift)) * scale);
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* self)
    {
        auto& d = *static_cast<State*> (self);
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
        auto& d = *static_cast<State*> (self);
        if (! d.error)
            d.error = status;
    }
};

FlacReader::FlacReader (std::FILE* stream, const std::string& displayName) : state (std::make_unique<State>()), name (displayName)
{
    auto* d = state->decoder;
    if (d == nullptr)
    {
        std::fclose (stream);
        throw Failure (name + ": cannot start the FLAC decoder");
    }
    FLAC__stream_decoder_set_md5_checking (d, true);
    // The decoder owns the stream from here and closes it.
    if (FLAC__stream_decoder_init_FILE (d, stream, State::write, State::metadata, State::onError, state.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw Failure (name + ": cannot open the FLAC stream");
    if (! FLAC__stream_decoder_process_until_end_of_metadata (d) || state->error || state->channels == 0)
        throw Failure (name + ": not a readable FLAC stream"
                       + (state->error ? std::string (" (") + FLAC__StreamDecoderErrorStatusString[*state->error] + ")" : std::string()));
}

FlacReader::~FlacReader() = default;

int FlacReader::channels() const
{
    return static_cast<int> (state->channels);
}
int FlacReader::bits() const
{
    return static_cast<int> (state->bits);
}
double FlacReader::sampleRate() const
{
    return state->sampleRate;
}
juce::int64 FlacReader::headerFrames() const
{
    return static_cast<juce::int64> (state->totalFrames);
}

int FlacReader::read (float* const* out, int n, juce::int64 position, juce::int64& frames, std::optional<juce::int64>& promised)
{
    auto& d = *state;
    while (d.available() < static_cast<size_t> (n) && ! d.ended)
    {
        const bool ok = FLAC__stream_decoder_process_single (d.decoder);
        const auto decoderState = FLAC__stream_decoder_get_state (d.decoder);
        // An error followed by nothing but the end is a file cut short, read as far as it
        // goes; an error with audio after it is damage in the middle, never rendered.
        if (d.error
            && (d.framesAfterError
                || (decoderState != FLAC__STREAM_DECODER_END_OF_STREAM && decoderState != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC
                    && decoderState != FLAC__STREAM_DECODER_READ_FRAME)))
            throw Failure (name + ": FLAC decoding error after " + std::to_string (position + static_cast<juce::int64> (d.available())) + " frames ("
                           + FLAC__StreamDecoderErrorStatusString[*d.error] + ")");
        if (! ok && decoderState != FLAC__STREAM_DECODER_END_OF_STREAM)
            throw Failure (name + ": FLAC decoding failed (" + FLAC__StreamDecoderStateString[decoderState] + ")");
        if (decoderState == FLAC__STREAM_DECODER_END_OF_STREAM)
        {
            d.ended = true;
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
            if (! promised && ! checksumMatches)
                throw Failure (name + ": the decoded audio does not match the stream's MD5 checksum");
        }
    }

    const int count = static_cast<int> (std::min<size_t> (static_cast<size_t> (n), d.available()));
    // At the end nothing is pending, and an empty channel has no storage to copy from.
    if (count == 0)
        return 0;
    for (size_t ch = 0; ch < d.channels; ++ch)
        std::memcpy (out[ch], d.pending[ch].data() + d.pendingStart, static_cast<size_t> (count) * sizeof (float));
    d.pendingStart += static_cast<size_t> (count);
    return count;
}
} // namespace plumpifier::cli
