#pragma once

#include "render/Oversampler.h"
#include "render/RateConverter.h"
#include "render/Render.h"

#include "io/AudioInput.h"
#include "src/PluginProcessor.h"

#include <memory>
#include <optional>
#include <vector>

// What the render's own files share (the render, the level search): not for other code.
namespace plumpifier::cli::detail
{
// The name that decides an output's format: standard output always carries WAV.
juce::File formatNameOf (const RenderJob& job);
std::string outputNameOf (const RenderJob& job);

// What the processor and the meters need of an input, checked before anything is written.
void checkRenderable (const AudioInput& in);

// 16 and 24 bits are integers; 32 is float, and a lossy encoder takes floats too.
bool integerBits (int bits);

// The rate the job's output is written at: --rate, else the input's, moved to the
// nearest its format holds. With a reason when it is not the input's.
double outputRateFor (const RenderJob& job, const RenderSettings& settings, double inputRate, std::string* reason = nullptr);

// A lossy file's figures are those of its decoded audio, as a player hears it: the
// encoder takes away some of what went in and adds peaks of its own. Counts the decoded
// samples beyond full scale into `aboveFullScale` when given.
std::unique_ptr<BackgroundMeter> meterDecoded (const juce::File& file, const std::string& name, bool truePeak, juce::int64* aboveFullScale = nullptr);

// A processor set up as a host sets it up: layout, settings, then rate and block size.
inline void prepareForRender (PlumpifierAudioProcessor& processor, int channels, double rate, int blockSize, const RenderSettings& settings,
                              const std::string& inputName)
{
    const auto layout = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    if (! processor.setBusesLayout ({ { layout }, { layout } }))
        throw Failure (inputName + ": the plug-in refused a " + layout.getDescription().toStdString() + " layout");
    applyParameterOptions (processor, settings.parameters);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

// The processor as the render drives it: at the file's rate, or at a multiple of it
// between an oversampler's two filters, with their delay taken out so the output lines
// up with the input sample for sample and has its length. Output goes to a sink, block
// by block: (buffer, frames). The plug-in is mono or stereo; a file of more channels goes
// through one mono chain per channel, each channel exactly as a mono file of it would.
// Given an output rate other than the file's, the result is converted to it last.
class ProcessingChain
{
public:
    ProcessingChain (int channels, double rate, const RenderSettings& settings, const std::string& inputName, double outputRate = 0.0)
        : blockSize (settings.blockSize), out (channels, settings.blockSize)
    {
        if (outputRate > 0.0 && outputRate != rate)
            converter.emplace (rate, outputRate, channels, blockSize);
        if (channels > 2)
        {
            applyParameterOptions (processor, settings.parameters); // what the report describes
            for (int ch = 0; ch < channels; ++ch)
                perChannel.push_back (std::make_unique<ProcessingChain> (1, rate, settings, inputName));
            return;
        }
        if (settings.oversample > 1)
        {
            oversampler.emplace (settings.oversample, channels, blockSize);
            high.setSize (channels, blockSize * settings.oversample);
            toSkip = oversampler->latency();
        }
        prepareForRender (processor, channels, rate * settings.oversample, blockSize * settings.oversample, settings, inputName);
    }

    // n frames, at most the block size, processed in place when not oversampling.
    template <typename Sink>
    void process (juce::AudioBuffer<float>& block, int n, Sink&& sink)
    {
        if (converter)
            processAtFileRate (block, n, [this, &sink] (const juce::AudioBuffer<float>& result, int m) { converter->process (result, m, sink); });
        else
            processAtFileRate (block, n, sink);
    }

    // What the filters still hold, pushed out; then the converter's.
    template <typename Sink>
    void finish (Sink&& sink)
    {
        if (! converter)
            return finishAtFileRate (sink);
        finishAtFileRate ([this, &sink] (const juce::AudioBuffer<float>& result, int m) { converter->process (result, m, sink); });
        converter->finish (sink);
    }

    PlumpifierAudioProcessor processor;

    // One channel of a file of many: what it gives goes into `destination`'s channel; returns
    // how many frames.
    int processInto (juce::AudioBuffer<float>& block, int n, juce::AudioBuffer<float>& destination, int channel)
    {
        int ready = 0;
        processAtFileRate (block, n, [&] (const juce::AudioBuffer<float>& result, int m) {
            destination.copyFrom (channel, 0, result, 0, 0, m);
            ready = m;
        });
        return ready;
    }

    void releaseResources()
    {
        processor.releaseResources();
        for (auto& chain : perChannel)
            chain->processor.releaseResources();
    }

private:
    template <typename Sink>
    void processAtFileRate (juce::AudioBuffer<float>& block, int n, Sink&& sink)
    {
        if (! perChannel.empty())
        {
            int ready = 0;
            for (size_t ch = 0; ch < perChannel.size(); ++ch)
            {
                juce::AudioBuffer<float> one (block.getArrayOfWritePointers() + ch, 1, n);
                ready = perChannel[ch]->processInto (one, n, out, static_cast<int> (ch));
            }
            if (ready > 0)
                sink (juce::AudioBuffer<float> (out.getArrayOfWritePointers(), out.getNumChannels(), ready), ready);
            return;
        }
        if (! oversampler)
        {
            // The host hands the processor a buffer of exactly the block's length.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
            processor.processBlock (view, midi);
            sink (view, n);
            return;
        }
        const int factor = oversampler->factor();
        oversampler->up (block, n, high);
        juce::AudioBuffer<float> view (high.getArrayOfWritePointers(), high.getNumChannels(), n * factor);
        processor.processBlock (view, midi);
        oversampler->down (high, n, out);
        const int skip = std::min (toSkip, n);
        toSkip -= skip;
        if (skip < n)
        {
            juce::AudioBuffer<float> ready (out.getArrayOfWritePointers(), out.getNumChannels(), skip, n - skip);
            sink (ready, n - skip);
        }
    }

    // The frames the filters still hold, pushed out with silence.
    template <typename Sink>
    void finishAtFileRate (Sink&& sink)
    {
        if (! perChannel.empty())
        {
            // Every channel's filters hold the same number of frames.
            juce::AudioBuffer<float> silence (out.getNumChannels(), blockSize);
            for (int left = perChannel.front()->oversampler ? perChannel.front()->oversampler->latency() : 0; left > 0;)
            {
                const int n = std::min (left, blockSize);
                silence.clear();
                processAtFileRate (silence, n, sink);
                left -= n;
            }
            return;
        }
        if (! oversampler)
            return;
        juce::AudioBuffer<float> silence (out.getNumChannels(), blockSize);
        silence.clear();
        for (int left = oversampler->latency(); left > 0;)
        {
            const int n = std::min (left, blockSize);
            processAtFileRate (silence, n, sink);
            silence.clear();
            left -= n;
        }
    }

    const int blockSize;
    std::vector<std::unique_ptr<ProcessingChain>> perChannel;
    std::optional<Oversampler> oversampler;
    juce::AudioBuffer<float> high, out;
    int toSkip = 0;
    juce::MidiBuffer midi;
    std::optional<RateConverter> converter;
};

// The samples an integer output holds, made block by block as they are written.
class IntegerOutput
{
public:
    IntegerOutput (int bits, Dither dither, int channels, int blockSize)
        : quantiser (bits, dither, channels), file (static_cast<size_t> (channels), std::vector<int32_t> (static_cast<size_t> (blockSize))),
          heard (channels, blockSize)
    {
        for (auto& channel : file)
            pointers.push_back (channel.data());
    }

    // Returns the samples as the file will hold them; counts those clipped.
    juce::AudioBuffer<float> quantise (const juce::AudioBuffer<float>& block, int n)
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            clipped += quantiser.process (ch, block.getReadPointer (ch), file[static_cast<size_t> (ch)].data(), heard.getWritePointer (ch), n);
        return juce::AudioBuffer<float> (heard.getArrayOfWritePointers(), block.getNumChannels(), n);
    }

    const int* const* integers() const { return pointers.data(); }
    juce::int64 clipped = 0;

private:
    Quantiser quantiser;
    std::vector<std::vector<int32_t>> file;
    std::vector<const int*> pointers;
    juce::AudioBuffer<float> heard;
};
} // namespace plumpifier::cli::detail
