// The C library: the plug-in's processor behind the C ABI of plumpifier.h. What a host
// does with the processor is done here the same way (layout, rate and block size, then
// blocks in place), so the same settings and block length give the same bits.

#include "plumpifier.h"

#include "src/MessageThread.h"
#include "src/ParameterIds.h"
#include "src/PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace
{
constexpr int largestBlock = 65536;
constexpr int mostChannels = 64;

// The framework's runtime and its message thread (which runs the parameter state's
// timer), shared by every instance and started with the first. Creating and destroying
// them is not thread-safe in the framework, so instances come and go under this lock.
std::mutex& lifetimeLock()
{
    static std::mutex lock;
    return lock;
}

struct Runtime
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::SharedResourcePointer<plumpifier::MessageThread> messageThread;
};

thread_local std::string createError;

bool isParameterId (const char* id)
{
    for (const char* known : { ParameterIds::input, ParameterIds::effect, ParameterIds::curve, ParameterIds::clip, ParameterIds::output })
        if (std::strcmp (id, known) == 0)
            return true;
    return false;
}
} // namespace

struct plumpifier_instance
{
    plumpifier_instance (double rate, int channelCount, int blockLength) : sampleRate (rate), channels (channelCount), maxBlock (blockLength)
    {
        // One or two channels: the plug-in itself. More: one mono plug-in per channel.
        const int processors = channels <= 2 ? 1 : channels;
        const auto layout = channels == 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono();
        for (int i = 0; i < processors; ++i)
        {
            auto processor = std::make_unique<PlumpifierAudioProcessor>();
            if (! processor->setBusesLayout ({ { layout }, { layout } }))
                throw std::runtime_error ("the processor refused its channel layout");
            processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
            processor->prepareToPlay (sampleRate, maxBlock);
            processors_.push_back (std::move (processor));
        }
    }

    ~plumpifier_instance()
    {
        for (auto& processor : processors_)
            processor->releaseResources();
        processors_.clear();
    }

    PlumpifierAudioProcessor& first() const { return *processors_.front(); }

    int fail (int code, std::string message)
    {
        lastError = std::move (message);
        return code;
    }

    // Ramps on the current settings, as at a host's prepare call: before the first block,
    // new settings hold from the first sample.
    void restart()
    {
        for (auto& processor : processors_)
            processor->prepareToPlay (sampleRate, maxBlock);
        started = false;
    }

    // Each processor works on the caller's samples where they are: nothing is allocated,
    // copied or freed per block.
    void processBlock (float* const* data, int offset, int frames) noexcept
    {
        if (processors_.size() == 1)
        {
            float* block[2] = { data[0] + offset, channels > 1 ? data[1] + offset : nullptr };
            processors_.front()->processChannels (block, block, channels, frames);
            return;
        }
        for (size_t ch = 0; ch < processors_.size(); ++ch)
        {
            float* block[1] = { data[ch] + offset };
            processors_[ch]->processChannels (block, block, 1, frames);
        }
    }

    std::unique_ptr<Runtime> runtime;
    const double sampleRate;
    const int channels, maxBlock;
    std::vector<std::unique_ptr<PlumpifierAudioProcessor>> processors_;
    bool started = false;
    mutable std::string lastError;
};

extern "C"
{
    plumpifier_t* plumpifier_create (double sample_rate, int channels, int max_block_frames)
    {
        createError.clear();
        if (! (sample_rate >= 1.0 && sample_rate <= 10.0e6))
        {
            createError = "the sample rate must be 1 Hz to 10 MHz";
            return nullptr;
        }
        if (channels < 1 || channels > mostChannels)
        {
            createError = "the channel count must be 1 to " + std::to_string (mostChannels);
            return nullptr;
        }
        if (max_block_frames < 1 || max_block_frames > largestBlock)
        {
            createError = "the block length must be 1 to " + std::to_string (largestBlock) + " frames";
            return nullptr;
        }

        try
        {
            const std::lock_guard<std::mutex> lock (lifetimeLock());
            auto runtime = std::make_unique<Runtime>();
            auto effect = std::make_unique<plumpifier_instance> (sample_rate, channels, max_block_frames);
            effect->runtime = std::move (runtime);
            return effect.release();
        }
        catch (const std::bad_alloc&)
        {
            createError = "out of memory";
        }
        catch (const std::exception& e)
        {
            createError = e.what();
        }
        catch (...)
        {
            createError = "the processor could not be created";
        }
        return nullptr;
    }

    void plumpifier_destroy (plumpifier_t* effect)
    {
        if (effect == nullptr)
            return;
        const std::lock_guard<std::mutex> lock (lifetimeLock());
        // The processors go before the runtime they were made in, while the message thread
        // waits between messages: their parameter state's timer must not fire half-way
        // through their destruction.
        auto runtime = std::move (effect->runtime);
        {
            const juce::MessageManagerLock messageThreadWaits;
            delete effect;
        }
    }

    int plumpifier_set_parameter (plumpifier_t* effect, const char* id, double value)
    {
        if (effect == nullptr)
            return PLUMPIFIER_ERROR_ARGUMENT;
        if (id == nullptr || ! isParameterId (id))
            return effect->fail (PLUMPIFIER_ERROR_PARAMETER,
                                 std::string ("no parameter is called '") + (id != nullptr ? id : "(null)") + "' (input, effect, curve, clip, output)");

        auto* parameter = effect->first().apvts.getParameter (id);
        const auto& range = parameter->getNormalisableRange();
        if (std::isnan (value) || value < range.start || value > range.end)
            return effect->fail (PLUMPIFIER_ERROR_RANGE,
                                 std::string (id) + " must be " + juce::String (range.start, 1).toStdString() + " to "
                                     + juce::String (range.end, 1).toStdString() + ", not " + juce::String (value).toStdString());

        // Set as a host sets it: through the parameter's range, onto its step (clip: on from 0.5).
        const auto plain = std::strcmp (id, ParameterIds::clip) == 0 ? (value >= 0.5 ? 1.0f : 0.0f) : static_cast<float> (value);
        for (auto& processor : effect->processors_)
        {
            auto* p = processor->apvts.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (plain));
        }
        if (! effect->started)
            effect->restart();
        effect->lastError.clear();
        return PLUMPIFIER_OK;
    }

    int plumpifier_get_parameter (const plumpifier_t* effect, const char* id, double* value)
    {
        if (effect == nullptr || value == nullptr)
            return PLUMPIFIER_ERROR_ARGUMENT;
        if (id == nullptr || ! isParameterId (id))
        {
            effect->lastError = std::string ("no parameter is called '") + (id != nullptr ? id : "(null)") + "' (input, effect, curve, clip, output)";
            return PLUMPIFIER_ERROR_PARAMETER;
        }
        *value = effect->first().apvts.getRawParameterValue (id)->load();
        return PLUMPIFIER_OK;
    }

    int plumpifier_process (plumpifier_t* effect, float* const* channels, int frames)
    {
        // No message is built here: a string could allocate on the audio thread.
        if (effect == nullptr || frames < 0 || (frames > 0 && channels == nullptr))
            return PLUMPIFIER_ERROR_ARGUMENT;
        for (int ch = 0; frames > 0 && ch < effect->channels; ++ch)
            if (channels[ch] == nullptr)
                return PLUMPIFIER_ERROR_ARGUMENT;

        effect->started = true;
        int done = 0;
        do
        {
            const int n = std::min (frames - done, effect->maxBlock);
            effect->processBlock (channels, done, n);
            done += n;
        } while (done < frames);
        return PLUMPIFIER_OK;
    }

    int plumpifier_reset (plumpifier_t* effect)
    {
        if (effect == nullptr)
            return PLUMPIFIER_ERROR_ARGUMENT;
        effect->restart();
        return PLUMPIFIER_OK;
    }

    size_t plumpifier_get_state (const plumpifier_t* effect, void* buffer, size_t capacity)
    {
        if (effect == nullptr)
            return 0;
        try
        {
            juce::MemoryBlock blob;
            effect->first().getStateInformation (blob);
            if (buffer != nullptr && capacity >= blob.getSize())
                std::memcpy (buffer, blob.getData(), blob.getSize());
            return blob.getSize();
        }
        catch (...)
        {
            effect->lastError = "out of memory";
            return 0;
        }
    }

    int plumpifier_set_state (plumpifier_t* effect, const void* data, size_t size)
    {
        if (effect == nullptr)
            return PLUMPIFIER_ERROR_ARGUMENT;
        if (data == nullptr || size == 0 || size > static_cast<size_t> (std::numeric_limits<int>::max()))
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "a state must be 1 byte to 2 GiB long");
        try
        {
            // Checked before anything changes: the processor ignores a blob it refuses, and so
            // would leave no trace of the refusal.
            if (PlumpifierAudioProcessor::parseState (data, static_cast<int> (size)) == nullptr)
                return effect->fail (PLUMPIFIER_ERROR_STATE, "not a Plumpifier state, or a damaged one");
            for (auto& processor : effect->processors_)
                processor->setStateInformation (data, static_cast<int> (size));
            if (! effect->started)
                effect->restart();
        }
        catch (...)
        {
            return effect->fail (PLUMPIFIER_ERROR_MEMORY, "out of memory");
        }
        effect->lastError.clear();
        return PLUMPIFIER_OK;
    }

    const char* plumpifier_last_error (const plumpifier_t* effect)
    {
        return effect != nullptr ? effect->lastError.c_str() : createError.c_str();
    }

    const char* plumpifier_version (void)
    {
        return JucePlugin_VersionString;
    }

} // extern "C"
