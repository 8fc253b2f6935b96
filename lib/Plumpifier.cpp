// The C library: the plug-in's processor behind the C ABI of plumpifier.h. What a host
// does with the processor is done here the same way (layout, rate and block size, then
// blocks in place), so the same settings and block length give the same bits.

#include "plumpifier.h"

#include "src/ParameterIds.h"
#include "src/PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr int largestBlock = 65536;
constexpr int mostChannels = 64;

// The framework's runtime, shared by every instance: made with the first and shut down
// with the last. No message thread serves it: nothing an instance does needs one (its
// parameters are set and read directly, and a saved state copies their values itself),
// so the library starts no thread of its own, costs nothing while it idles, and a
// process holding instances can fork. Making and shutting down the runtime is not
// thread-safe in the framework, so instances come and go under this lock.
std::mutex& lifetimeLock()
{
    static std::mutex lock;
    return lock;
}

// JUCE 8 gives every timer a share of its timer thread, which stops with the last one.
// The runtime holds a timer of its own, never started, so that the thread lives as long
// as the runtime: a forked child, which has no such thread, would wait for it forever.
struct RuntimeTimer final : juce::Timer
{
    void timerCallback() override {}
};

struct Runtime
{
    std::optional<juce::ScopedJuceInitialiser_GUI> framework;
    std::optional<RuntimeTimer> timer;
    int instances = 0;
    // In a forked child: the runtime came from the parent, whose threads (the framework's
    // timer thread among them, in JUCE 8) are not in the child, and shutting it down would
    // wait for them. The child keeps it for its own instances until it exits.
    bool inherited = false;
};

// Never destroyed at exit: instances still alive then (or a forked child's inherited
// runtime) are left as they are, rather than shut down under them.
Runtime& runtime()
{
    static auto& shared = *new Runtime;
    return shared;
}

// A fork while another thread makes or destroys an instance would copy the lock held,
// and the runtime half made: the fork waits for the lock, and both sides release it.
void holdLifetimeLock()
{
    lifetimeLock().lock();
}

void releaseLifetimeLockInParent()
{
    lifetimeLock().unlock();
}

void releaseLifetimeLockInChild()
{
    auto& shared = runtime();
    shared.inherited = shared.framework.has_value();
    lifetimeLock().unlock();
}

void useRuntime()
{
    static const int registered = pthread_atfork (holdLifetimeLock, releaseLifetimeLockInParent, releaseLifetimeLockInChild);
    if (registered != 0)
        throw std::runtime_error ("the library could not prepare for fork");
    auto& shared = runtime();
    if (! shared.framework.has_value())
    {
        shared.framework.emplace();
        shared.timer.emplace();
    }
    ++shared.instances;
}

void releaseRuntime() noexcept
{
    auto& shared = runtime();
    if (--shared.instances == 0 && ! shared.inherited)
    {
        shared.timer.reset();
        shared.framework.reset();
    }
}

// Errors of calls that had no instance to keep them: this thread's last. Static texts
// are pointed at, so that no call sets a message by allocating; a failed create's text
// is kept in createError.
thread_local std::string createError;
thread_local const char* threadError = "";

int failWithoutInstance (int code, const char* message) noexcept
{
    threadError = message;
    return code;
}

constexpr const char* parameterList = " (input, effect, curve, clip, output)";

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
            processor->stopStateTimer();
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

    // Each call's outcome replaces the last one's message. A static text is pointed at:
    // plumpifier_process reports its errors so, without allocating.
    int fail (int code, std::string message) const
    {
        try
        {
            lastError = std::move (message);
            fixedError = nullptr;
        }
        catch (...)
        {
            fixedError = "out of memory";
        }
        return code;
    }

    int fail (int code, const char* message) const noexcept
    {
        fixedError = message;
        return code;
    }

    int succeed() const noexcept
    {
        fixedError = "";
        return PLUMPIFIER_OK;
    }

    const char* error() const noexcept { return fixedError != nullptr ? fixedError : lastError.c_str(); }

    // Ramps on the current settings, as at a host's prepare call: before the first block,
    // new settings hold from the first sample.
    void restart()
    {
        for (auto& processor : processors_)
            processor->prepareToPlay (sampleRate, maxBlock);
        started = false;
    }

    // Each processor works on the caller's samples where they are: nothing is allocated,
    // copied or freed per block. An empty block may come without any buffers.
    void processBlock (float* const* data, int offset, int frames) noexcept
    {
        const auto at = [data, offset] (size_t ch) { return data != nullptr && data[ch] != nullptr ? data[ch] + offset : nullptr; };
        if (processors_.size() == 1)
        {
            float* block[2] = { at (0), channels > 1 ? at (1) : nullptr };
            processors_.front()->processChannels (block, block, channels, frames);
            return;
        }
        for (size_t ch = 0; ch < processors_.size(); ++ch)
        {
            float* block[1] = { at (ch) };
            processors_[ch]->processChannels (block, block, 1, frames);
        }
    }

    const double sampleRate;
    const int channels, maxBlock;
    std::vector<std::unique_ptr<PlumpifierAudioProcessor>> processors_;
    bool started = false;
    mutable std::string lastError;
    mutable const char* fixedError = "";
};

extern "C"
{
    plumpifier_t* plumpifier_create (double sample_rate, int channels, int max_block_frames)
    {
        const auto refuse = [] (std::string message) -> plumpifier_t* {
            createError = std::move (message);
            threadError = createError.c_str();
            return nullptr;
        };
        if (! (sample_rate >= 1.0 && sample_rate <= 10.0e6))
            return refuse ("the sample rate must be 1 Hz to 10 MHz");
        if (channels < 1 || channels > mostChannels)
            return refuse ("the channel count must be 1 to " + std::to_string (mostChannels));
        if (max_block_frames < 1 || max_block_frames > largestBlock)
            return refuse ("the block length must be 1 to " + std::to_string (largestBlock) + " frames");

        try
        {
            const std::lock_guard<std::mutex> lock (lifetimeLock());
            useRuntime();
            try
            {
                auto* effect = new plumpifier_instance (sample_rate, channels, max_block_frames);
                threadError = "";
                return effect;
            }
            catch (...)
            {
                releaseRuntime();
                throw;
            }
        }
        catch (const std::bad_alloc&)
        {
            return refuse ("out of memory");
        }
        catch (const std::exception& e)
        {
            return refuse (e.what());
        }
        catch (...)
        {
            return refuse ("the processor could not be created");
        }
    }

    void plumpifier_destroy (plumpifier_t* effect)
    {
        if (effect == nullptr)
            return;
        const std::lock_guard<std::mutex> lock (lifetimeLock());
        // The processors go before the runtime they were made in.
        delete effect;
        releaseRuntime();
    }

    int plumpifier_set_parameter (plumpifier_t* effect, const char* id, double value)
    {
        if (effect == nullptr)
            return failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_set_parameter: the instance is NULL");
        if (id == nullptr)
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_set_parameter: the parameter ID is NULL");
        if (! isParameterId (id))
            return effect->fail (PLUMPIFIER_ERROR_PARAMETER, std::string ("no parameter is called '") + id + "'" + parameterList);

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
        return effect->succeed();
    }

    int plumpifier_get_parameter (const plumpifier_t* effect, const char* id, double* value)
    {
        if (effect == nullptr)
            return failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_get_parameter: the instance is NULL");
        if (id == nullptr)
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_get_parameter: the parameter ID is NULL");
        if (value == nullptr)
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_get_parameter: the value pointer is NULL");
        if (! isParameterId (id))
            return effect->fail (PLUMPIFIER_ERROR_PARAMETER, std::string ("no parameter is called '") + id + "'" + parameterList);
        *value = effect->first().apvts.getRawParameterValue (id)->load();
        return effect->succeed();
    }

    int plumpifier_process (plumpifier_t* effect, float* const* channels, int frames)
    {
        // Messages are static texts: building a string could allocate on the audio thread.
        if (effect == nullptr)
            return failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_process: the instance is NULL");
        if (frames < 0)
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_process: the frame count is negative");
        if (frames > 0 && channels == nullptr)
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_process: the channel array is NULL");
        for (int ch = 0; frames > 0 && ch < effect->channels; ++ch)
            if (channels[ch] == nullptr)
                return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_process: a channel's samples are NULL");

        effect->started = true;
        int done = 0;
        do
        {
            const int n = std::min (frames - done, effect->maxBlock);
            effect->processBlock (channels, done, n);
            done += n;
        } while (done < frames);
        return effect->succeed();
    }

    int plumpifier_reset (plumpifier_t* effect)
    {
        if (effect == nullptr)
            return failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_reset: the instance is NULL");
        effect->restart();
        return effect->succeed();
    }

    size_t plumpifier_get_state (const plumpifier_t* effect, void* buffer, size_t capacity)
    {
        if (effect == nullptr)
        {
            failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_get_state: the instance is NULL");
            return 0;
        }
        try
        {
            juce::MemoryBlock blob;
            effect->first().getStateInformation (blob);
            if (blob.getSize() == 0)
            {
                effect->fail (PLUMPIFIER_ERROR_MEMORY, "out of memory");
                return 0;
            }
            if (buffer != nullptr && capacity >= blob.getSize())
                std::memcpy (buffer, blob.getData(), blob.getSize());
            effect->succeed();
            return blob.getSize();
        }
        catch (...)
        {
            effect->fail (PLUMPIFIER_ERROR_MEMORY, "out of memory");
            return 0;
        }
    }

    int plumpifier_set_state (plumpifier_t* effect, const void* data, size_t size)
    {
        if (effect == nullptr)
            return failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_set_state: the instance is NULL");
        if (data == nullptr)
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_set_state: the state is NULL");
        if (size == 0 || size > static_cast<size_t> (std::numeric_limits<int>::max()))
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
        return effect->succeed();
    }

    const char* plumpifier_last_error (const plumpifier_t* effect)
    {
        return effect != nullptr ? effect->error() : threadError;
    }

    const char* plumpifier_version (void)
    {
        return JucePlugin_VersionString;
    }

} // extern "C"
