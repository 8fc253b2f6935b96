#pragma once

// The LV2's ports. Their indices and symbols are a public interface: hosts save
// sessions, presets and pipelines by them (ffmpeg's `c=input=12`, a PipeWire filter
// chain's `control = { input = 12 }`), so they never change. The five control ports
// come first, at the index of their parameter in the processor's list, with the
// parameter's ID as their symbol; the audio ports follow, named as the earlier
// release named them.
namespace plumpifier::lv2
{
inline constexpr int numControlPorts = 5;
inline constexpr int numAudioChannels = 2;

inline constexpr int firstAudioInputPort = numControlPorts;
inline constexpr int firstAudioOutputPort = firstAudioInputPort + numAudioChannels;
inline constexpr int numPorts = firstAudioOutputPort + numAudioChannels;

inline constexpr const char* audioInputSymbols[numAudioChannels] { "audio_in_1", "audio_in_2" };
inline constexpr const char* audioOutputSymbols[numAudioChannels] { "audio_out_1", "audio_out_2" };
inline constexpr const char* audioInputNames[numAudioChannels] { "Audio In 1", "Audio In 2" };
inline constexpr const char* audioOutputNames[numAudioChannels] { "Audio Out 1", "Audio Out 2" };

// The UI's URI and the state's key extend the plug-in's URI as the earlier release's did,
// so sessions saved with it restore.
inline constexpr const char* uiSuffix = ":UI";
inline constexpr const char* stateKeySuffix = ":StateString";
} // namespace plumpifier::lv2
