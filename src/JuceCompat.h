#pragma once

// The few places where JUCE 7 and JUCE 8 differ for this product, in one file.

#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace plumpifier::compat
{
// JUCE 8 builds fonts from FontOptions and deprecates the older constructors.
inline juce::Font makeFont (float height, int styleFlags)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}

// JSON numbers with as many digits as they need and no more (9.2, not 9.199999999999999).
// JUCE 7 always writes them so; JUCE 8 does when asked for 0 decimal places, and
// otherwise pads every number to the count given. And text in ASCII, everything else
// escaped, as JUCE 7 writes it. JUCE 8 writes UTF-8, and its ASCII form drops a lone
// surrogate, which is how a file name's byte that is not UTF-8 is kept (as Python keeps
// it): its UTF-8 text is escaped here instead.
inline juce::String jsonText (const juce::var& value, bool allOnOneLine)
{
#if JUCE_MAJOR_VERSION >= 8
    using Json = juce::JSON;
    const auto text = Json::toString (
        value, Json::FormatOptions {}.withSpacing (allOnOneLine ? Json::Spacing::singleLine : Json::Spacing::multiLine).withMaxDecimalPlaces (0));
    juce::MemoryOutputStream ascii;
    const auto escape = [&ascii] (juce::uint32 unit) { ascii << "\\u" << juce::String::toHexString ((int) unit).paddedLeft ('0', 4); };
    for (auto c = text.getCharPointer(); ! c.isEmpty();)
    {
        const auto code = static_cast<juce::uint32> (c.getAndAdvance());
        if (code < 127)
            ascii.writeByte (static_cast<char> (code));
        else if (code < 0x10000)
            escape (code);
        else
        {
            escape (0xd800 + ((code - 0x10000) >> 10));
            escape (0xdc00 + ((code - 0x10000) & 0x3ff));
        }
    }
    return ascii.toString();
#else
    return juce::JSON::toString (value, allOnOneLine, 0);
#endif
}
} // namespace plumpifier::compat
