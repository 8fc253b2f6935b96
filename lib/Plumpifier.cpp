// The C library: the engine's effect behind the C ABI of plumpifier.h, with no framework
// at all. It is driven as the plug-ins' hosts drive the processor (rate and block size,
// then blocks in place), and each call does what the same call through a plug-in does,
// so the same settings and block length give the same bits and the same saved state.

#include "plumpifier.h"

#include "src/engine/Effect.h"
#include "src/engine/State.h"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine = plumpifier::engine;

namespace
{
constexpr int largestBlock = 65536;
constexpr int mostChannels = 64;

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

// " (input, effect, curve, clip, output)": every ID, for a message naming a wrong one.
std::string parameterList()
{
    std::string list = " (";
    for (const auto& p : engine::parameters)
        list += std::string (list.size() > 2 ? ", " : "") + p.id;
    return list + ")";
}

// The table in the C ABI's own layout, made once.
const std::array<plumpifier_parameter_info_t, engine::numParameters>& parameterInfos()
{
    static const auto infos = [] {
        std::array<plumpifier_parameter_info_t, engine::numParameters> made {};
        for (size_t i = 0; i < made.size(); ++i)
        {
            const auto& p = engine::parameters[i];
            made[i] = { p.id,           p.name,
                        p.unit,         p.minimum,
                        p.maximum,      p.step,
                        p.defaultValue, p.kind == engine::ParameterKind::toggle ? PLUMPIFIER_PARAMETER_TOGGLE : PLUMPIFIER_PARAMETER_CONTINUOUS };
        }
        return made;
    }();
    return infos;
}

// Numbers in messages as the plug-ins' framework writes them: a range's ends with one
// decimal, a value as a stream writes a double by default.
std::string formatNumber (double value, int decimals)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    if (decimals > 0)
    {
        out.setf (std::ios_base::fixed);
        out.precision (decimals);
    }
    out << value;
    return out.str();
}
} // namespace

struct plumpifier_instance
{
    plumpifier_instance (double rate, int channelCount, int blockLength) : sampleRate (rate), channels (channelCount), maxBlock (blockLength)
    {
        // One or two channels: the plug-in itself. More: one mono plug-in per channel.
        effects_.resize (channels <= 2 ? 1 : static_cast<size_t> (channels));
        restart();
    }

    const engine::Effect& first() const { return effects_.front(); }

    engine::state::Values values() const noexcept
    {
        engine::state::Values v {};
        for (int i = 0; i < engine::numParameters; ++i)
            v[static_cast<size_t> (i)] = first().getParameter (i);
        return v;
    }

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
        for (auto& effect : effects_)
            effect.prepare (sampleRate, effects_.size() == 1 ? channels : 1, maxBlock);
        started = false;
    }

    // Each effect works on the caller's samples where they are: nothing is allocated,
    // copied or freed per block. An empty block may come without any buffers.
    void processBlock (float* const* data, int offset, int frames) noexcept
    {
        const auto at = [data, offset] (size_t ch) { return data != nullptr && data[ch] != nullptr ? data[ch] + offset : nullptr; };
        if (effects_.size() == 1)
        {
            float* block[2] = { at (0), channels > 1 ? at (1) : nullptr };
            effects_.front().process (block, channels, frames);
            return;
        }
        for (size_t ch = 0; ch < effects_.size(); ++ch)
        {
            float* block[1] = { at (ch) };
            effects_[ch].process (block, 1, frames);
        }
    }

    const double sampleRate;
    const int channels, maxBlock;
    std::vector<engine::Effect> effects_;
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
            auto* effect = new plumpifier_instance (sample_rate, channels, max_block_frames);
            threadError = "";
            return effect;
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
        delete effect;
    }

    int plumpifier_set_parameter (plumpifier_t* effect, const char* id, double value)
    {
        if (effect == nullptr)
            return failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_set_parameter: the instance is NULL");
        if (id == nullptr)
            return effect->fail (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_set_parameter: the parameter ID is NULL");
        const int index = engine::parameterIndex (id);
        if (index < 0)
            return effect->fail (PLUMPIFIER_ERROR_PARAMETER, std::string ("no parameter is called '") + id + "'" + parameterList());

        const auto& parameter = engine::parameters[static_cast<size_t> (index)];
        if (std::isnan (value) || value < parameter.minimum || value > parameter.maximum)
            return effect->fail (PLUMPIFIER_ERROR_RANGE,
                                 std::string (id) + " must be " + formatNumber (parameter.minimum, 1) + " to " + formatNumber (parameter.maximum, 1) + ", not "
                                     + formatNumber (value, 0));

        // Set as a host sets it: onto its step (a toggle: on from 0.5).
        const auto plain = parameter.kind == engine::ParameterKind::toggle ? (value >= 0.5 ? 1.0f : 0.0f) : static_cast<float> (value);
        for (auto& e : effect->effects_)
            e.setParameter (index, plain);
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
        const int index = engine::parameterIndex (id);
        if (index < 0)
            return effect->fail (PLUMPIFIER_ERROR_PARAMETER, std::string ("no parameter is called '") + id + "'" + parameterList());
        *value = effect->first().getParameter (index);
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
        // The common call, one block of up to the largest length through one effect, goes
        // straight to it: its channels were checked above.
        if (frames > 0 && frames <= effect->maxBlock && effect->effects_.size() == 1)
        {
            effect->effects_.front().process (channels, effect->channels, frames);
            return effect->succeed();
        }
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
            const auto blob = engine::state::write (effect->values());
            if (buffer != nullptr && capacity >= blob.size())
                std::memcpy (buffer, blob.data(), blob.size());
            effect->succeed();
            return blob.size();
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
            // Every effect holds the same values, so the blob is read once, and applied only if
            // it is taken whole.
            auto values = effect->values();
            if (! engine::state::read (data, size, values))
                return effect->fail (PLUMPIFIER_ERROR_STATE, "not a Plumpifier state, or a damaged one");
            for (auto& e : effect->effects_)
                for (int i = 0; i < engine::numParameters; ++i)
                    e.setStoredValue (i, values[static_cast<size_t> (i)]);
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
        return PLUMPIFIER_VERSION;
    }

    int plumpifier_parameter_count (void)
    {
        return engine::numParameters;
    }

    const plumpifier_parameter_info_t* plumpifier_parameter_info (int index)
    {
        if (index < 0 || index >= engine::numParameters)
        {
            failWithoutInstance (PLUMPIFIER_ERROR_ARGUMENT, "plumpifier_parameter_info: no parameter has that index");
            return nullptr;
        }
        threadError = "";
        return &parameterInfos()[static_cast<size_t> (index)];
    }

} // extern "C"
