// The LV2 plug-in: the processor behind a control port per parameter and two audio channels.
// It requires nothing of its host: with urid:map it also saves and restores its state,
// with options it prepares for the host's largest block, and a block of any length
// is processed in pieces no longer than what was prepared.

#include "src/lv2/Lv2Controls.h"
#include "src/lv2/Lv2Features.h"
#include "src/lv2/Lv2MessageLoop.h"
#include "src/lv2/Lv2Ports.h"
#include "src/PluginProcessor.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace plumpifier::lv2
{
namespace
{
// Without a host's figure: a block length most hosts stay within; longer runs are split.
constexpr int defaultBlockLength = 4096;
constexpr int largestPreparedBlock = 65536;

// The host's block length: its maximum if it gives one, else its nominal length.
int blockLengthFrom (const LV2_Options_Option* options, const LV2_URID_Map* map)
{
    if (options == nullptr || map == nullptr)
        return defaultBlockLength;

    const auto maxKey = map->map (map->handle, LV2_BUF_SIZE__maxBlockLength);
    const auto nominalKey = map->map (map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const auto intType = map->map (map->handle, LV2_ATOM__Int);
    const auto longType = map->map (map->handle, LV2_ATOM__Long);

    long long maxLength = 0, nominalLength = 0;

    for (auto* option = options; option->key != 0 || option->value != nullptr; ++option)
    {
        if (option->value == nullptr || (option->key != maxKey && option->key != nominalKey))
            continue;

        long long value = 0;
        if (option->type == intType && option->size == sizeof (int32_t))
            value = *static_cast<const int32_t*> (option->value);
        else if (option->type == longType && option->size == sizeof (int64_t))
            value = *static_cast<const int64_t*> (option->value);

        (option->key == maxKey ? maxLength : nominalLength) = value;
    }

    const auto length = maxLength > 0 ? maxLength : nominalLength > 0 ? nominalLength : defaultBlockLength;
    return (int) std::clamp<long long> (length, 1, largestPreparedBlock);
}

std::unique_ptr<PlumpifierAudioProcessor> createProcessor()
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto processor = std::make_unique<PlumpifierAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor->stopStateTimer();
    return processor;
}

class Instance
{
public:
    Instance (double rate, const LV2_Feature* const* features)
        : sampleRate (rate), map (static_cast<const LV2_URID_Map*> (findFeature (features, LV2_URID__map))),
          blockLength (blockLengthFrom (static_cast<const LV2_Options_Option*> (findFeature (features, LV2_OPTIONS__options)), map))
    {
        if (map != nullptr)
        {
            stateKey = map->map (map->handle, (juce::String (JucePlugin_LV2URI) + stateKeySuffix).toRawUTF8());
            stringType = map->map (map->handle, LV2_ATOM__String);
        }

        processor->setRateAndBufferSizeDetails (sampleRate, blockLength);
        buffer.setSize (numAudioChannels, blockLength);
        buffer.clear();
    }

    void connect (uint32_t port, void* data) noexcept
    {
        const auto index = (int) port;

        if (index >= firstAudioInputPort && index < firstAudioOutputPort)
            inputs[(size_t) (index - firstAudioInputPort)] = static_cast<const float*> (data);
        else if (index >= firstAudioOutputPort && index < endOfAudioPorts)
            outputs[(size_t) (index - firstAudioOutputPort)] = static_cast<float*> (data);
        else
            controls.connect (index, static_cast<const float*> (data));
    }

    // The ramps are put on the settings the first block finds in the ports.
    void activate() noexcept { starting = true; }
    void deactivate() noexcept {}

    void run (uint32_t numFrames) noexcept
    {
        controls.update();

        if (starting)
        {
            processor->prepareToPlay (sampleRate, blockLength);
            starting = false;
        }

        // An empty run is a block too: the settings it brings start their ramps there, as
        // an empty block does in every other format. Each channel is read from the host's
        // input and written to its output, which may be the same buffer; nothing is
        // copied. A missing input reads as silence, a missing output writes to a buffer
        // of our own, and an output that is another channel's input (which must not be
        // overwritten before it is read) takes the run through our buffer too.
        const bool inHostBuffers = ! outputsOverlapOtherInputs (numFrames);
        uint32_t done = 0;
        do
        {
            const auto length = (int) std::min<uint32_t> (numFrames - done, (uint32_t) blockLength);
            std::array<const float*, numAudioChannels> from {};
            std::array<float*, numAudioChannels> to {};

            for (int channel = 0; channel < numAudioChannels; ++channel)
            {
                const auto c = (size_t) channel;
                const auto* in = inputs[c];
                auto* out = outputs[c];
                to[c] = inHostBuffers && out != nullptr ? out + done : buffer.getWritePointer (channel);
                if (in == nullptr)
                {
                    std::fill_n (to[c], length, 0.0f);
                    from[c] = to[c];
                }
                else if (! inHostBuffers || (in + done != to[c] && overlaps (in + done, to[c], (uint32_t) length)))
                {
                    std::memmove (to[c], in + done, sizeof (float) * (size_t) length);
                    from[c] = to[c];
                }
                else
                {
                    from[c] = in + done;
                }
            }

            processor->processChannels (from.data(), to.data(), numAudioChannels, length);

            if (! inHostBuffers)
                for (size_t c = 0; c < to.size(); ++c)
                    if (auto* out = outputs[c])
                        std::copy (to[c], to[c] + length, out + done);

            done += (uint32_t) length;
        } while (done < numFrames);
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        if (map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        controls.syncStateTree();
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        const auto text = blob.toBase64Encoding();
        return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, stringType, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        if (map == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* data = static_cast<const char*> (retrieve (handle, stateKey, &size, &type, &flags));

        if (data == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;
        if (type != stringType)
            return LV2_STATE_ERR_BAD_TYPE;

        juce::MemoryBlock blob;
        if (! blob.fromBase64Encoding (juce::String::fromUTF8 (data, (int) strnlen (data, size))))
            return LV2_STATE_ERR_UNKNOWN;

        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        controls.keepRestoredValues();
        return LV2_STATE_SUCCESS;
    }

private:
    static bool overlaps (const float* a, const float* b, uint32_t length) noexcept
    {
        return a != nullptr && b != nullptr && std::less<const float*>() (a, b + length) && std::less<const float*>() (b, a + length);
    }

    // Whether a channel's output shares memory with another channel's input.
    bool outputsOverlapOtherInputs (uint32_t numFrames) const noexcept
    {
        for (size_t out = 0; out < outputs.size(); ++out)
            for (size_t in = 0; in < inputs.size(); ++in)
                if (in != out && overlaps (outputs[out], inputs[in], numFrames))
                    return true;
        return false;
    }

    // The framework first, then what uses it. The signal path needs no message thread
    // (its processor's state timer is stopped), so none runs for it; the message thread
    // is held here for a UI in this process to hand its messages on to when it closes.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<MessageThread> messageThread;

    const double sampleRate;
    const LV2_URID_Map* const map;
    const int blockLength;
    LV2_URID stateKey = 0, stringType = 0;

    std::unique_ptr<PlumpifierAudioProcessor> processor = createProcessor();
    ControlInputs controls { *processor };
    std::array<const float*, numAudioChannels> inputs {};
    std::array<float*, numAudioChannels> outputs {};
    juce::AudioBuffer<float> buffer;
    bool starting = true;
};

Instance* instanceOf (LV2_Handle handle)
{
    return static_cast<Instance*> (handle);
}

const LV2_State_Interface stateInterface {
    [] (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*) {
    return instanceOf (handle)->save (store, stateHandle);
    },
    [] (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*) {
    return instanceOf (handle)->restore (retrieve, stateHandle);
},
    };
} // namespace
} // namespace plumpifier::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    using namespace plumpifier::lv2;

    static const LV2_Descriptor descriptor {
        JucePlugin_LV2URI,
        [] (const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) -> LV2_Handle {
            // No signal path runs without a rate: the host is told at once rather than given silence.
            if (! (rate > 0.0 && rate < 10.0e6))
                return nullptr;
            return new Instance (rate, features);
        },
        [] (LV2_Handle handle, uint32_t port, void* data) { instanceOf (handle)->connect (port, data); },
        [] (LV2_Handle handle) { instanceOf (handle)->activate(); },
        [] (LV2_Handle handle, uint32_t numFrames) { instanceOf (handle)->run (numFrames); },
        [] (LV2_Handle handle) { instanceOf (handle)->deactivate(); },
        [] (LV2_Handle handle) { delete instanceOf (handle); },
        [] (const char* uri) -> const void* { return std::strcmp (uri, LV2_STATE__interface) == 0 ? &stateInterface : nullptr; },
    };

    return index == 0 ? &descriptor : nullptr;
}
