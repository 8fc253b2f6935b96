#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// Sample-rate conversion of a render's output, by libsoxr at its very-high-quality
// setting with a linear-phase filter: flat to 0.91 of the lower rate's Nyquist frequency,
// everything folded back or imaged at least 170 dB down, and no delay: the output lines
// up with the input and has the length the ratio gives, to the frame.
namespace plumpifier::cli
{
class RateConverter
{
public:
    // Throws a Failure with libsoxr's reason if the conversion cannot be set up.
    RateConverter (double fromRate, double toRate, int channels, int largestBlock);
    ~RateConverter();

    // n frames in; what comes out goes to the sink in blocks of at most largestBlock
    // frames: (buffer, frames).
    template <typename Sink>
    void process (const juce::AudioBuffer<float>& block, int n, Sink&& sink)
    {
        int done = 0;
        do
        {
            const int m = std::min (n - done, chunk);
            const int produced = convert (block, done, m);
            emit (produced, sink);
            done += m;
        } while (done < n);
    }

    // The frames the filter still holds, then the output brought to the length the ratio
    // gives for all the frames put in.
    template <typename Sink>
    void finish (Sink&& sink)
    {
        for (int produced; (produced = drain()) > 0;)
            emit (produced, sink);
    }

    double outputRate() const noexcept { return to; }

    // The frames a whole input of this many frames becomes.
    static juce::int64 outputLength (juce::int64 inputFrames, double fromRate, double toRate);

private:
    int convert (const juce::AudioBuffer<float>& block, int start, int n);
    void* outputPointers();
    int drain();

    template <typename Sink>
    void emit (int produced, Sink& sink)
    {
        for (int start = 0; start < produced; start += largest)
        {
            const int m = std::min (largest, produced - start);
            sink (juce::AudioBuffer<float> (out.getArrayOfWritePointers(), out.getNumChannels(), start, m), m);
        }
    }

    struct Soxr;
    std::unique_ptr<Soxr> soxr;
    const double from, to;
    const int largest, chunk;
    juce::AudioBuffer<float> out;
    juce::int64 framesIn = 0, framesOut = 0;
};
} // namespace plumpifier::cli
