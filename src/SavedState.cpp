#include "SavedState.h"

#include <cstring>

namespace saved_state
{
namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// Saved states are a few hundred bytes; anything near this size is not one of ours.
constexpr int maxStateBytes = 4 * 1024 * 1024;

// Whether the XML text is safe to hand to the framework's parser. That parser expands
// DTD entities recursively and without limit (a few hundred bytes of nested entities
// become gigabytes; a self-referencing one never ends), recurses once per nesting
// level, and on some malformed input loops forever. Saved states are plain XML: a
// declaration, then elements with quoted attributes, maybe comments and whitespace.
// Only text of that shape, well formed and at most a few levels deep, is parsed.
class StateTextCheck
{
public:
    explicit StateTextCheck (const juce::String& text) : p (text.getCharPointer()) {}

    bool isPlainXml()
    {
        skipSpaceAndComments();
        if (startsWith ("<?xml"))
        {
            if (! skipPast ("?>"))
                return false;
            skipSpaceAndComments();
        }
        if (! element (0))
            return false;
        skipSpaceAndComments();
        return ok && p.isEmpty();
    }

private:
    static constexpr int maxDepth = 32;

    bool element (int depth)
    {
        if (depth >= maxDepth || *p != '<' || ! isNameStart (p[1]))
            return false;
        ++p;
        const auto nameStart = p;
        skipName();
        const juce::String name (nameStart, p);
        juce::StringArray attributeNames;

        for (;;)
        {
            const bool hadSpace = skipSpace();
            const auto c = *p;
            if (c == '/' && p[1] == '>') { p += 2; return true; }
            if (c == '>') { ++p; break; }
            if (! hadSpace || ! isNameStart (c))
                return false;
            const auto attributeStart = p;
            skipName();
            // A repeated attribute is not well-formed XML; the framework would keep both
            // and read one while saving the other.
            const juce::String attributeName (attributeStart, p);
            if (attributeNames.contains (attributeName))
                return false;
            attributeNames.add (attributeName);
            skipSpace();
            if (*p != '=')
                return false;
            ++p;
            skipSpace();
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            ++p;
            while (! p.isEmpty() && *p != quote && *p != '<')
                ++p;
            if (*p != quote)
                return false;
            ++p;
        }

        for (;;)
        {
            skipSpaceAndComments();
            if (! ok || p.isEmpty())
                return false;
            if (*p == '<' && p[1] == '/')
            {
                p += 2;
                const auto closeStart = p;
                skipName();
                if (juce::String (closeStart, p) != name)
                    return false;
                skipSpace();
                if (*p != '>')
                    return false;
                ++p;
                return true;
            }
            if (! element (depth + 1))
                return false;
        }
    }

    static bool isNameStart (juce::juce_wchar c) { return juce::CharacterFunctions::isLetter (c) || c == '_' || c == ':'; }
    static bool isNameChar (juce::juce_wchar c) { return isNameStart (c) || juce::CharacterFunctions::isDigit (c) || c == '-' || c == '.'; }
    void skipName() { while (isNameChar (*p)) ++p; }

    bool skipSpace()
    {
        const auto start = p;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            ++p;
        return p != start;
    }

    void skipSpaceAndComments()
    {
        for (;;)
        {
            skipSpace();
            if (! startsWith ("<!--"))
                return;
            if (! skipPast ("-->"))
            {
                ok = false;
                return;
            }
        }
    }

    bool startsWith (const char* s) const
    {
        auto q = p;
        for (; *s != 0; ++s, ++q)
            if (*q != static_cast<juce::juce_wchar> (*s))
                return false;
        return true;
    }

    bool skipPast (const char* s)
    {
        const auto at = p.indexOf (juce::CharPointer_ASCII (s));
        if (at < 0)
            return false;
        p += at + static_cast<int> (std::strlen (s));
        return true;
    }

    juce::CharPointer_UTF8 p;
    bool ok = true;
};

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
// The framework's own check lets overlong forms through; the parser reads them as
// plain ASCII, but the save writes other bytes back, so a state read with them
// would save one that no longer loads.
bool isStrictUtf8 (const char* text, int length)
{
    const auto* s = reinterpret_cast<const unsigned char*> (text);
    const auto* end = s + length;

    while (s < end)
    {
        const unsigned c = *s++;
        if (c < 0x80)
            continue;

        int continuation = 0;
        unsigned low = 0x80, high = 0xbf; // allowed range of the first continuation byte
        if (c >= 0xc2 && c <= 0xdf)       continuation = 1;
        else if (c == 0xe0)               { continuation = 2; low = 0xa0; }
        else if (c == 0xed)               { continuation = 2; high = 0x9f; }
        else if (c >= 0xe1 && c <= 0xef)  continuation = 2;
        else if (c == 0xf0)               { continuation = 3; low = 0x90; }
        else if (c >= 0xf1 && c <= 0xf3)  continuation = 3;
        else if (c == 0xf4)               { continuation = 3; high = 0x8f; }
        else
            return false;

        if (end - s < continuation || *s < low || *s > high)
            return false;
        for (int i = 1; i < continuation; ++i)
            if ((s[i] & 0xc0) != 0x80)
                return false;
        s += continuation;
    }
    return true;
}
} // namespace

// The framework's binary XML wrapper, read with the same checks as
// AudioProcessor::getXmlFromBinary, plus the parser guard above.
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || sizeInBytes > maxStateBytes)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356)
        return {};

    const auto textLength = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
    if (textLength <= 0)
        return {};

    // The text ends at the length field, the end of the data or a zero byte. Bytes that
    // are not UTF-8 make the parser read past the end of its string, so they are refused.
    const int available = std::min (sizeInBytes - 8, textLength);
    const auto* terminator = static_cast<const char*> (std::memchr (bytes + 8, 0, static_cast<size_t> (available)));
    const int length = terminator != nullptr ? static_cast<int> (terminator - (bytes + 8)) : available;
    if (! isStrictUtf8 (bytes + 8, length))
        return {};

    const auto text = juce::String::fromUTF8 (bytes + 8, length);
    if (! StateTextCheck (text).isPlainXml())
        return {};

    return juce::parseXML (text);
}

// A restored value text that reads as NaN ("nan", "-NaN") is replaced by 0, the
// value any other non-number text reads as. Infinities are left to the range clamp.
void replaceNaNValueTexts (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasProperty (valueProperty) && std::isnan (child[valueProperty].toString().getDoubleValue()))
            child.setProperty (valueProperty, 0.0, nullptr);
}

// A parameter the restored state does not mention keeps its current value. Its
// element is appended carrying that value, so the value is also in the next saved
// blob: an element without a value would restore the default and lose the setting.
void appendMissingParameters (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
{
    juce::StringArray ids;
    for (auto* param : state.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param))
            ids.add (ranged->getParameterID());
    ids.sort (false);

    for (const auto& id : ids)
    {
        if (tree.getChildWithProperty (idProperty, id).isValid())
            continue;

        juce::ValueTree element ("PARAM");
        element.setProperty (idProperty, id, nullptr);
        element.setProperty (valueProperty, state.getRawParameterValue (id)->load(), nullptr);
        tree.appendChild (element, nullptr);
    }
}
} // namespace saved_state
