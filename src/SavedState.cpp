#include "SavedState.h"

#include "engine/State.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plumpifier::state
{
namespace
{
const juce::Identifier idProperty { "id" };
const juce::Identifier valueProperty { "value" };

// Saved states are a few hundred bytes; anything near this size is not one of ours.
constexpr int maxStateBytes = 4 * 1024 * 1024;

// Our states are two levels deep; the framework's parser recurses once per level.
constexpr int maxDepth = 32;

// Runs expat, a strict and non-recursive parser, over the text before the framework's
// parser sees it. Expat refuses whatever is not well-formed XML, including bytes that
// are not strict UTF-8 (overlong forms, surrogates, above U+10FFFF) and repeated
// attributes. The framework's parser is not safe on such text: it expands DTD entities
// without limit, recurses once per level and loops forever on some input, and the
// framework keeps both of two repeated attributes. A DOCTYPE is refused as soon as it
// opens, so no entity is ever declared (and expat's own entity-expansion limits never
// come into play). Parsing stops at the end of the root element: what follows it is
// never read, just as the framework ignores it.
class StateTextGate
{
public:
    struct Extent
    {
        int rootEnd = 0;                                    // bytes up to the end of the root element
        std::vector<std::pair<int, int>> innerInstructions; // offset and length of each PI inside the root
    };

    static std::optional<Extent> check (const char* text, int length)
    {
        StateTextGate gate;
        if (gate.parser == nullptr)
            return {};

        const auto status = XML_Parse (gate.parser, text, length, XML_TRUE);
        if (status == XML_STATUS_ERROR && XML_GetErrorCode (gate.parser) == XML_ERROR_ABORTED && gate.reachedRootEnd)
            return std::move (gate.extent);
        return {};
    }

private:
    StateTextGate()
        // The framework reads the text as UTF-8 whatever its declaration says, so expat
        // must check it as UTF-8 too.
        : parser (XML_ParserCreate ("UTF-8"))
    {
        if (parser == nullptr)
            return;
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetProcessingInstructionHandler (parser, instruction);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
    }

    ~StateTextGate()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    StateTextGate (const StateTextGate&) = delete;
    StateTextGate& operator= (const StateTextGate&) = delete;

    static StateTextGate& of (void* userData) { return *static_cast<StateTextGate*> (userData); }

    int currentStart() const { return static_cast<int> (XML_GetCurrentByteIndex (parser)); }
    int currentEnd() const { return currentStart() + XML_GetCurrentByteCount (parser); }

    static void XMLCALL startElement (void* userData, const XML_Char*, const XML_Char**)
    {
        auto& gate = of (userData);
        if (++gate.depth > maxDepth)
            XML_StopParser (gate.parser, XML_FALSE);
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& gate = of (userData);
        if (--gate.depth > 0)
            return;
        gate.reachedRootEnd = true;
        gate.extent.rootEnd = gate.currentEnd();
        XML_StopParser (gate.parser, XML_FALSE);
    }

    static void XMLCALL instruction (void* userData, const XML_Char*, const XML_Char*)
    {
        auto& gate = of (userData);
        if (gate.depth > 0)
            gate.extent.innerInstructions.emplace_back (gate.currentStart(), XML_GetCurrentByteCount (gate.parser));
    }

    static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        XML_StopParser (of (userData).parser, XML_FALSE);
    }

    static void XMLCALL entityDeclaration (void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*, const XML_Char*,
                                           const XML_Char*)
    {
        XML_StopParser (of (userData).parser, XML_FALSE);
    }

    XML_Parser parser;
    int depth = 0;
    bool reachedRootEnd = false;
    Extent extent;
};

// Text content carries nothing for the parameter tree, which has no place for it.
void removeTextElements (juce::XmlElement& element)
{
    element.deleteAllTextElements();
    for (auto* child : element.getChildIterator())
        removeTextElements (*child);
}

bool namesParameter (const juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    return state.getParameter (id) != nullptr;
}
} // namespace

// The framework's binary XML wrapper, read with the same checks as
// AudioProcessor::getXmlFromBinary, behind the gate above.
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

    // The text ends at the length field, the end of the data or a zero byte.
    const int available = std::min (sizeInBytes - 8, textLength);
    const auto* terminator = static_cast<const char*> (std::memchr (bytes + 8, 0, static_cast<size_t> (available)));
    const int length = terminator != nullptr ? static_cast<int> (terminator - (bytes + 8)) : available;

    const auto extent = StateTextGate::check (bytes + 8, length);
    if (! extent)
        return {};

    // The framework's parser builds the tree, so an accepted state reads as it always
    // has, but it only gets the text up to the end of the root element: nothing after
    // it is checked. Processing instructions inside the root become spaces: the parser
    // skips them anyway, except where text follows one, which makes it loop forever.
    // A byte order mark, which it would take for text before the root, is left out,
    // as the framework does when it reads an XML file.
    std::string text (bytes + 8, static_cast<size_t> (extent->rootEnd));
    for (const auto& [offset, count] : extent->innerInstructions)
        text.replace (static_cast<size_t> (offset), static_cast<size_t> (count), static_cast<size_t> (count), ' ');
    const auto start = juce::CharPointer_UTF8::isByteOrderMark (text.data()) ? 3 : 0;

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data() + start, static_cast<int> (text.size()) - start));
    if (xml != nullptr)
        removeTextElements (*xml);
    return xml;
}

double readNumber (const juce::String& text)
{
    if (const auto meaning = engine::state::numberTheReaderMisreads (text.toRawUTF8()))
        return *meaning;
    return text.getDoubleValue();
}

// A value text that reads as NaN ("nan", "-NaN") is replaced by 0, the value any other
// non-number text reads as; one the framework would misread, by the number it means.
// Only our parameters' elements are repaired: the framework binds a child to a
// parameter by its id whatever its tag; every other element is kept as it was read.
// Infinities are left to the range clamp.
void replaceNaNValueTexts (juce::ValueTree& tree, const juce::AudioProcessorValueTreeState& state)
{
    for (auto child : tree)
        if (child.hasProperty (valueProperty) && namesParameter (state, child[idProperty].toString()))
        {
            const auto text = child[valueProperty].toString();
            if (const auto meaning = engine::state::numberTheReaderMisreads (text.toRawUTF8()))
                child.setProperty (valueProperty, *meaning, nullptr);
            else if (std::isnan (text.getDoubleValue()))
                child.setProperty (valueProperty, 0.0, nullptr);
        }
}

// A parameter the restored state does not mention keeps its current value. Its
// element is appended carrying that value, so the value is also in the next saved
// blob: the framework sets a parameter whose element has no value to its default.
//
// The values are read before the replace, outside the parameter state's lock. Taking
// them under that lock would change nothing: the lock is the framework's own, and a
// host's automation sets a parameter without it. A change landing between this read
// and the replace is overwritten, as is any change that races a restore; the host is
// told the restored value, and its automation sets the parameter again at its next point.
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
} // namespace plumpifier::state
