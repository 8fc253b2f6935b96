#pragma once

#include "src/engine/Parameters.h"

// The LV2's ports. Their indices and symbols are a public interface: hosts save
// sessions, presets and pipelines by them (ffmpeg's `c=input=12`, a PipeWire filter
// chain's `control = { input = 12 }`), so they never change. Each parameter has a
// control port at the index the engine's table gives it, with its ID as the symbol; the
// audio ports have fixed indices of their own, named as the earlier release named them.
namespace plumpifier::lv2
{
inline constexpr int numControlPorts = engine::numParameters;
inline constexpr int numAudioChannels = 2;

// The first release had five control ports and put the audio ports after them. They stay
// where they are: a parameter added later takes a port past them.
inline constexpr int firstAudioInputPort = 5;
inline constexpr int firstAudioOutputPort = firstAudioInputPort + numAudioChannels;
inline constexpr int endOfAudioPorts = firstAudioOutputPort + numAudioChannels;

// The table's row of the control port at this index, or -1 for any other index.
constexpr int parameterAtPort (int port) noexcept
{
    for (int i = 0; i < engine::numParameters; ++i)
        if (engine::parameters[static_cast<size_t> (i)].lv2Port == port)
            return i;
    return -1;
}

// One past the highest index of any port.
constexpr int countPorts() noexcept
{
    int count = endOfAudioPorts;
    for (const auto& parameter : engine::parameters)
        count = parameter.lv2Port >= count ? parameter.lv2Port + 1 : count;
    return count;
}
inline constexpr int numPorts = countPorts();

namespace detail
{
// Every index below numPorts is a port (hosts count them), and a control port is never an
// audio port's.
constexpr bool portsHold() noexcept
{
    for (int port = 0; port < numPorts; ++port)
        if ((parameterAtPort (port) >= 0) == (port >= firstAudioInputPort && port < endOfAudioPorts))
            return false;
    return true;
}
} // namespace detail
static_assert (detail::portsHold(), "the control ports fill the indices the audio ports leave, with no gap");

inline constexpr const char* audioInputSymbols[numAudioChannels] { "audio_in_1", "audio_in_2" };
inline constexpr const char* audioOutputSymbols[numAudioChannels] { "audio_out_1", "audio_out_2" };
inline constexpr const char* audioInputNames[numAudioChannels] { "Audio In 1", "Audio In 2" };
inline constexpr const char* audioOutputNames[numAudioChannels] { "Audio Out 1", "Audio Out 2" };

// The UI's URI and the state's key extend the plug-in's URI as the earlier release's did,
// so sessions saved with it restore.
inline constexpr const char* uiSuffix = ":UI";
inline constexpr const char* stateKeySuffix = ":StateString";
} // namespace plumpifier::lv2
