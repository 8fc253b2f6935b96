#include "render/RateConverter.h"

#include "io/Failure.h"

#include <soxr.h>

#include <cmath>
#include <vector>

namespace plumpifier::cli
{
struct RateConverter::Soxr
{
    soxr_t handle = nullptr;
    ~Soxr() { soxr_delete (handle); }
};

namespace
{
// Room for what one chunk of input can give, with the filter's own rounding.
int outputRoom (int chunk, double ratio)
{
    return static_cast<int> (std::ceil (chunk * ratio)) + 64;
}
} // namespace

RateConverter::RateConverter (double fromRate, double toRate, int channels, int largestBlock)
    : soxr (std::make_unique<Soxr>()), from (fromRate), to (toRate), largest (largestBlock), chunk (4096), out (channels, outputRoom (4096, toRate / fromRate))
{
    soxr_error_t error = nullptr;
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // Very high quality, linear phase (the default phase response), no steep filter:
    // the passband ends at 0.913 of the lower Nyquist frequency (20.1 kHz at 44.1 kHz).
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    // One thread: the render runs files in parallel already, and the result must not
    // depend on how the work was split.
    const auto runtime = soxr_runtime_spec (1);
    soxr->handle = soxr_create (fromRate, toRate, static_cast<unsigned> (channels), &error, &io, &quality, &runtime);
    if (error != nullptr || soxr->handle == nullptr)
        throw Failure (std::string ("cannot convert the sample rate: ") + (error != nullptr ? error : "libsoxr failed"));
}

RateConverter::~RateConverter() = default;

juce::int64 RateConverter::outputLength (juce::int64 inputFrames, double fromRate, double toRate)
{
    return static_cast<juce::int64> (std::llround (static_cast<double> (inputFrames) * toRate / fromRate));
}

// libsoxr writes split channels through an array of channel pointers.
void* RateConverter::outputPointers()
{
    return const_cast<float**> (out.getArrayOfWritePointers());
}

int RateConverter::convert (const juce::AudioBuffer<float>& block, int start, int n)
{
    std::vector<const float*> in (static_cast<size_t> (block.getNumChannels()));
    for (size_t ch = 0; ch < in.size(); ++ch)
        in[ch] = block.getReadPointer (static_cast<int> (ch), start);
    size_t used = 0, produced = 0;
    const auto error =
        soxr_process (soxr->handle, in.data(), static_cast<size_t> (n), &used, outputPointers(), static_cast<size_t> (out.getNumSamples()), &produced);
    if (error != nullptr || used != static_cast<size_t> (n))
        throw Failure (std::string ("sample-rate conversion failed: ") + (error != nullptr ? error : "input left over"));
    framesIn += n;
    // Never more than the whole input gives (the filter's last frames may round up).
    const auto room = outputLength (framesIn, from, to) - framesOut;
    const int kept = static_cast<int> (std::min<juce::int64> (static_cast<juce::int64> (produced), std::max<juce::int64> (room, 0)));
    framesOut += kept;
    return kept;
}

int RateConverter::drain()
{
    const auto wanted = outputLength (framesIn, from, to) - framesOut;
    if (wanted <= 0)
        return 0;
    size_t produced = 0;
    const auto error = soxr_process (soxr->handle, nullptr, 0, nullptr, outputPointers(), static_cast<size_t> (out.getNumSamples()), &produced);
    if (error != nullptr)
        throw Failure (std::string ("sample-rate conversion failed: ") + error);
    int kept = static_cast<int> (std::min<juce::int64> (static_cast<juce::int64> (produced), wanted));
    if (produced == 0)
    {
        // The filter is empty but the length is short by its rounding: silence completes it.
        kept = static_cast<int> (std::min<juce::int64> (wanted, out.getNumSamples()));
        out.clear (0, kept);
    }
    framesOut += kept;
    return kept;
}
} // namespace plumpifier::cli
