/*
 * Describes which speaker each channel of a file feeds, and converts between the orders that file
 * formats expect. standardLayout gives the fixed order for a channel count, and reorderFor matches
 * a file's real speakers against that table to get a list of source channel indices. The WAV
 * functions rest on the numeric values of Speaker: sorting by them gives the channel order, and
 * shifting by them gives the mask bits. Results that are lists come back empty when the layout
 * cannot be expressed, so callers must check for that before indexing.
 */
#include "io/ChannelLayout.h"

#include <algorithm>
#include <numeric>

namespace plumpifier::cli
{
namespace
{
using S = Speaker;

Speaker counterpart (Speaker s)
{
    switch (s)
    {
        case S::backLeft: return S::sideLeft;
        case S::backRight: return S::sideRight;
        case S::sideLeft: return S::backLeft;
        case S::sideRight: return S::backRight;
        default: return S::unknown;
    }
}
} // namespace

ChannelLayout standardLayout (int channels, ChannelOrder order)
{
    // The two tables differ only where there is a centre or LFE: Vorbis puts the centre between
    // left and right and the LFE last, WAV puts them third and fourth. The WAV rows must stay in
    // ascending Speaker order to agree with wavMaskOrder.
    if (order == ChannelOrder::vorbis)
    {
        switch (channels)
        {
            case 1: return { S::frontCentre };
            case 2: return { S::frontLeft, S::frontRight };
            case 3: return { S::frontLeft, S::frontCentre, S::frontRight };
            case 4: return { S::frontLeft, S::frontRight, S::backLeft, S::backRight };
            case 5: return { S::frontLeft, S::frontCentre, S::frontRight, S::backLeft, S::backRight };
            case 6: return { S::frontLeft, S::frontCentre, S::frontRight, S::backLeft, S::backRight, S::lowFrequency };
            case 7: return { S::frontLeft, S::frontCentre, S::frontRight, S::sideLeft, S::sideRight, S::backCentre, S::lowFrequency };
            case 8: return { S::frontLeft, S::frontCentre, S::frontRight, S::sideLeft, S::sideRight, S::backLeft, S::backRight, S::lowFrequency };
            default: break;
        }
    }
    else
    {
        switch (channels)
        {
            case 1: return { S::frontCentre };
            case 2: return { S::frontLeft, S::frontRight };
            case 3: return { S::frontLeft, S::frontRight, S::frontCentre };
            case 4: return { S::frontLeft, S::frontRight, S::backLeft, S::backRight };
            case 5: return { S::frontLeft, S::frontRight, S::frontCentre, S::backLeft, S::backRight };
            case 6: return { S::frontLeft, S::frontRight, S::frontCentre, S::lowFrequency, S::backLeft, S::backRight };
            case 7: return { S::frontLeft, S::frontRight, S::frontCentre, S::lowFrequency, S::backCentre, S::sideLeft, S::sideRight };
            case 8: return { S::frontLeft, S::frontRight, S::frontCentre, S::lowFrequency, S::backLeft, S::backRight, S::sideLeft, S::sideRight };
            default: break;
        }
    }
    // Counts outside 1 to 8 give that many unknown speakers, which reorderFor turns into an empty
    // result. A negative count is clamped first, as the cast to size_t would make it enormous.
    return ChannelLayout (static_cast<size_t> (std::max (0, channels)), S::unknown);
}

std::vector<int> reorderFor (const ChannelLayout& from, ChannelOrder order)
{
    const auto wanted = standardLayout (static_cast<int> (from.size()), order);
    std::vector<int> result;
    // Marks source channels already used, so no channel is written twice. As `wanted` is as long
    // as `from`, a completed result is a permutation of its indices.
    std::vector<bool> taken (from.size(), false);
    for (const auto speaker : wanted)
    {
        if (speaker == S::unknown)
            return {};
        auto take = [&] (Speaker s) {
            for (size_t i = 0; i < from.size(); ++i)
                if (! taken[i] && from[i] == s)
                {
                    taken[i] = true;
                    result.push_back (static_cast<int> (i));
                    return true;
                }
            return false;
        };
        // The exact speaker first; the side or back counterpart only if the file has no
        // such speaker at all.
        const bool hasExact = std::find (from.begin(), from.end(), speaker) != from.end();
        // With a WAV 5.1 file using side speakers, going to Vorbis order, backLeft and backRight
        // are absent and the sides at 4 and 5 stand in, which gives 0, 2, 1, 4, 5, 3.
        if (! take (speaker) && (hasExact || ! take (counterpart (speaker))))
            return {};
    }
    return result;
}

std::vector<int> wavMaskOrder (const ChannelLayout& layout)
{
    std::vector<int> order (layout.size());
    std::iota (order.begin(), order.end(), 0);
    // Sorts indices, not speakers, so the result says where each channel comes from: left, centre,
    // right becomes 0, 2, 1.
    std::sort (order.begin(), order.end(), [&] (int a, int b) { return layout[static_cast<size_t> (a)] < layout[static_cast<size_t> (b)]; });
    // Repeated speakers are neighbours after the sort, so comparing each with the one before finds
    // every duplicate.
    for (size_t i = 0; i < order.size(); ++i)
    {
        const auto speaker = layout[static_cast<size_t> (order[i])];
        if (speaker == S::unknown || (i > 0 && speaker == layout[static_cast<size_t> (order[i - 1])]))
            return {};
    }
    return order;
}

unsigned wavChannelMask (const ChannelLayout& layout)
{
    // Repeats would merge into one bit and leave fewer bits than channels, so such layouts get 0.
    // Otherwise 5.1 with back speakers gives 0x3f, and with side speakers 0x60f.
    if (wavMaskOrder (layout).empty())
        return 0;
    unsigned mask = 0;
    for (const auto speaker : layout)
        mask |= 1u << static_cast<int> (speaker);
    return mask;
}

ChannelLayout layoutOfMask (unsigned mask)
{
    ChannelLayout layout;
    for (int bit = 0; bit < static_cast<int> (S::unknown); ++bit)
        if ((mask >> bit) & 1u)
            layout.push_back (static_cast<Speaker> (bit));
    return layout;
}

double loudnessWeight (Speaker speaker)
{
    switch (speaker)
    {
        case S::lowFrequency: return 0.0;
        case S::backLeft:
        case S::backRight:
        case S::backCentre:
        case S::sideLeft:
        case S::sideRight: return 1.41;
        // The top speakers, the front ones and unknown all count at full weight.
        default: return 1.0;
    }
}

std::string layoutName (const ChannelLayout& layout)
{
    if (layout.size() == 1)
        return "mono";
    if (layout.size() == 2)
        return "stereo";
    // Six channels with one LFE give 6 - 1 and 1, so "5.1". The size is cast to a signed type to
    // match the count.
    const auto lfe = std::count (layout.begin(), layout.end(), S::lowFrequency);
    return std::to_string (static_cast<long> (layout.size()) - lfe) + "." + std::to_string (lfe);
}
} // namespace plumpifier::cli
