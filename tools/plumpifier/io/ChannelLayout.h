#pragma once

#include <string>
#include <vector>

namespace plumpifier::cli
{
// Where each of a file's channels plays, in the file's own order. The positions are those
// of a WAV's channel mask, numbered by its bits, so a WAV's channel order is their order.
enum class Speaker : int
{
    frontLeft,
    frontRight,
    frontCentre,
    lowFrequency,
    backLeft,
    backRight,
    frontLeftOfCentre,
    frontRightOfCentre,
    backCentre,
    sideLeft,
    sideRight,
    topCentre,
    topFrontLeft,
    topFrontCentre,
    topFrontRight,
    topBackLeft,
    topBackCentre,
    topBackRight,
    unknown
};
using ChannelLayout = std::vector<Speaker>;

// How a format orders its channels when it names no positions itself: WAV without a
// mask, FLAC, AIFF and the others as a WAV does; Ogg Vorbis and Opus as Vorbis does.
enum class ChannelOrder
{
    wav,
    vorbis
};
ChannelLayout standardLayout (int channels, ChannelOrder order);

// For each channel of a file in `order`, the channel of `from` it carries, so that the
// file holds `from`'s speakers where its format expects them. A side pair stands in for
// a back pair and the other way round, as the two 5.1 layouts do. Empty when the
// format's layout for this many channels is not these speakers.
std::vector<int> reorderFor (const ChannelLayout& from, ChannelOrder order);

// A WAV's channel order for these speakers (their mask's bit order) and its mask; an
// empty order when a speaker is unknown or repeated.
std::vector<int> wavMaskOrder (const ChannelLayout& layout);
unsigned wavChannelMask (const ChannelLayout& layout);
// The speakers a mask names, in its order (the bits past the last speaker are ignored).
ChannelLayout layoutOfMask (unsigned mask);

// The channel's weight in a loudness measurement (ITU-R BS.1770): none for the LFE,
// +1.5 dB (1.41) for surround channels at the sides and back, 1 for the others.
double loudnessWeight (Speaker speaker);

// "mono", "stereo", or "5.1", "7.1", "4.0" ...: channels apart from the LFE, then LFEs.
std::string layoutName (const ChannelLayout& layout);
} // namespace plumpifier::cli
