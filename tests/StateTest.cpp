#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace test;

namespace
{
// The text a fresh processor must save, byte for byte. The PARAM elements stand in alphabetical
// order of their ids, not in the order of parameterIds, and one space separates the declaration
// from the root.
const std::string defaultText = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"clip\" value=\"0.0\"/>"
                                "<PARAM id=\"curve\" value=\"0.0\"/><PARAM id=\"effect\" value=\"50.0\"/><PARAM id=\"input\" value=\"0.0\"/>"
                                "<PARAM id=\"output\" value=\"0.0\"/></PARAMETERS>";

// Puts the children between the tags as they are, without escaping, so a case can pass
// deliberately broken XML. The declaration and the space after it match defaultText.
std::string paramsXml (const std::string& root, const std::string& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <" + root + ">" + children + "</" + root + ">";
}

// A root holding the given children, then x elements nested until `levels` levels
// deep, the root counted.
std::string nested (int levels, const std::string& children)
{
    std::string text = "<PARAMETERS>" + children;
    // Starts at 1 because the root is already the first level: nested (32, ...) writes 31 x
    // elements and nested (33, ...) writes 32. The closing loop has to run equally often for the
    // text to stay well-formed.
    for (int i = 1; i < levels; ++i)
        text += "<x>";
    for (int i = 1; i < levels; ++i)
        text += "</x>";
    return text + "</PARAMETERS>";
}

// The expectations here are not fatal, so one call reports all the fields that differ. Failures
// point at these shared lines, which is why the table-driven tests add the case name with
// SCOPED_TRACE before calling.
void expectSettings (const PlumpifierAudioProcessor& p, const Settings& s)
{
    // EXPECT_FLOAT_EQ allows a few units in the last place, as values pass through a normalised
    // float and, after a load, through decimal text. The clip switch below is compared exactly
    // with 1 or 0.
    EXPECT_FLOAT_EQ (plain (p, "input"), s.input);
    EXPECT_FLOAT_EQ (plain (p, "effect"), s.effect);
    EXPECT_FLOAT_EQ (plain (p, "curve"), s.curve);
    EXPECT_FLOAT_EQ (plain (p, "output"), s.output);
    EXPECT_EQ (plain (p, "clip"), s.clip ? 1.0f : 0.0f);
}

// The order is input, effect, curve, output, clip, as in Settings. All five differ from the values
// in defaultText (0, 50, 0, 0, off), so a load that resets even one parameter is noticed.
const Settings nonDefault { -6.5f, 25.0f, 12.5f, 3.0f, true };
} // namespace

TEST (State, DefaultBlobIsExactlyTheDocumentedBytes)
{
    PlumpifierAudioProcessor p;
    const auto block = saveState (p);
    // 8 header bytes + 221 bytes of text + 1 zero byte = 230. This is an ASSERT because the reads
    // below, up to bytes[229], would run past a shorter block.
    ASSERT_EQ (block.getSize(), 230u);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    // The first four bytes are the magic "VC2!". The next four are the text length, low byte
    // first: 0xDD = 221, which counts neither the header nor the closing zero.
    const juce::uint8 header[8] = { 0x56, 0x43, 0x32, 0x21, 0xDD, 0x00, 0x00, 0x00 };
    EXPECT_EQ (std::memcmp (bytes, header, 8), 0);
    EXPECT_EQ (blobText (block), defaultText);
    EXPECT_EQ (bytes[229], 0);
    // Also proves that makeBlob builds the same layout as the processor, which the loading tests
    // below rely on.
    EXPECT_EQ (block, makeBlob (defaultText));
}

TEST (State, SavingIsRepeatableAndReplacesTheBlockContent)
{
    PlumpifierAudioProcessor p;
    apply (p, nonDefault);
    const auto first = saveState (p);
    // Starts out far larger than a saved state, so neither appending to the block nor overwriting
    // just its beginning could make it equal to first.
    juce::MemoryBlock big (10000, true);
    p.getStateInformation (big);
    EXPECT_EQ (big, first);
    EXPECT_EQ (saveState (p), first);
}

TEST (State, RoundTripIntoAnotherInstance)
{
    PlumpifierAudioProcessor source, restored;
    apply (source, nonDefault);
    const auto blob = saveState (source);
    loadState (restored, blob);
    expectSettings (restored, nonDefault);
    EXPECT_EQ (saveState (restored), blob);
    // Comparing values alone would also pass if both directions used normalised numbers. This pins
    // the text to the plain value, -6.5.
    EXPECT_NE (blobText (blob).find ("<PARAM id=\"input\" value=\"-6.5\"/>"), std::string::npos);
}

TEST (State, NumberTextsOfSavedValues)
{
    PlumpifierAudioProcessor p;
    setPlain (p, "curve", 3.1f); // on the grid: -50 + 0.1f * 531, widened to double
    // The nearest float to -0.1 is about -0.1000000015, yet the text expected below is
    // -0.1000003814697266. The value saved is the one the parameter holds after the conversion to
    // 0..1 and back, not the number passed in here.
    setPlain (p, "input", -0.1f);
    setPlain (p, "effect", 100.0f);
    const auto text = blobText (saveState (p));
    EXPECT_NE (text.find ("id=\"curve\" value=\"3.100002288818359\""), std::string::npos) << text;
    EXPECT_NE (text.find ("id=\"effect\" value=\"100.0\""), std::string::npos) << text;
    EXPECT_NE (text.find ("id=\"input\" value=\"-0.1000003814697266\""), std::string::npos) << text;
}

TEST (State, RejectedBlobsChangeNothing)
{
    // Holds the default values, so wrongly accepting one of the damaged copies below would move
    // the processor away from nonDefault.
    auto valid = makeBlob (defaultText);
    // Copies the block into a vector, so each case can damage its own bytes and leave valid intact
    // for the next one.
    auto bytesOf = [] (const juce::MemoryBlock& b) {
        return std::vector<juce::uint8> (static_cast<const juce::uint8*> (b.getData()), static_cast<const juce::uint8*> (b.getData()) + b.getSize());
    };
    struct Case
    {
        const char* name;
        std::vector<juce::uint8> bytes;
    };
    std::vector<Case> cases;
    cases.push_back ({ "empty", {} });
    {
        auto b = bytesOf (valid);
        // Leaves a complete header with no text and no closing zero behind it.
        b.resize (8);
        cases.push_back ({ "8 bytes", b });
    }
    {
        auto b = bytesOf (valid);
        b[0] ^= 1;
        cases.push_back ({ "first byte changed", b });
    }
    {
        auto b = bytesOf (valid);
        // The text is still there, but a length of 0 says that there is none, and the field
        // decides.
        b[4] = b[5] = b[6] = b[7] = 0;
        cases.push_back ({ "length 0", b });
    }
    {
        auto b = bytesOf (valid);
        // The length becomes 0x800000DD, which is negative when read as a signed 32-bit number. A
        // length that is merely too large is accepted instead, as
        // LengthFieldLargerThanTheDataReadsToTheEnd shows.
        b[7] = 0x80;
        cases.push_back ({ "length top bit set", b });
    }
    {
        auto b = bytesOf (valid);
        b[4] = b[5] = b[6] = b[7] = 0xff;
        cases.push_back ({ "length -1", b });
    }
    {
        auto b = bytesOf (valid);
        // The length still says 221, but the text now begins with its own terminator and so reads
        // as empty.
        b[8] = 0;
        cases.push_back ({ "zero at offset 8", b });
    }
    cases.push_back ({ "malformed XML", bytesOf (makeBlob ("<?xml version=\"1.0\"?> <PARAMETERS><PARAM id=\"input\" value=\"3\"")) });
    // Well-formed, so the root's name alone is the reason to refuse it. Compare
    // LowerCaseRootIsAcceptedAndKept, where a difference in case is tolerated.
    cases.push_back ({ "other root tag", bytesOf (makeBlob (paramsXml ("PRESET", "<PARAM id=\"input\" value=\"3\"/>"))) });
    cases.push_back ({ "not XML", bytesOf (makeBlob ("input=3")) });
    cases.push_back ({ "mismatched end tag", bytesOf (makeBlob ("<PARAMETERS><PARAM id=\"input\" value=\"3\"></PARAMETERS>")) });
    cases.push_back ({ "undeclared entity", bytesOf (makeBlob (paramsXml ("PARAMETERS", "<PARAM id=\"input\" value=\"&three;\"/>"))) });
    cases.push_back ({ "text before the root", bytesOf (makeBlob ("input <PARAMETERS><PARAM id=\"input\" value=\"3\"/></PARAMETERS>")) });
    // An XML declaration may stand only at the very start of the text. The leading line break
    // makes it illegal, whereas EveryWellFormedShapeApplies accepts a byte order mark in the same
    // place.
    cases.push_back ({ "declaration after a line break", bytesOf (makeBlob ("\n" + paramsXml ("PARAMETERS", "<PARAM id=\"input\" value=\"3\"/>"))) });

    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        apply (p, nonDefault);
        p.setStateInformation (c.bytes.data(), static_cast<int> (c.bytes.size()));
        // Comes before the expectations because a trace is attached just to failures reported
        // after it in the same scope.
        SCOPED_TRACE (c.name);
        expectSettings (p, nonDefault);
    }
}

TEST (State, LengthFieldLargerThanTheDataReadsToTheEnd)
{
    auto blob = makeBlob (paramsXml ("PARAMETERS", "<PARAM id=\"curve\" value=\"-20\"/>"));
    auto* bytes = static_cast<juce::uint8*> (blob.getData());
    // Sets the length to 0xFFFF = 65535 for a text of well under a hundred characters; the two
    // high bytes are already 0. The reader has to stop at the end of the data instead of trusting
    // the field.
    bytes[4] = 0xff;
    bytes[5] = 0xff;
    PlumpifierAudioProcessor p;
    loadState (p, blob);
    EXPECT_EQ (plain (p, "curve"), -20.0f);
}

// The root's name is matched without regard to case, and the loaded spelling stays in the state,
// so the next save writes it back in both the opening and the closing tag.
TEST (State, LowerCaseRootIsAcceptedAndKept)
{
    PlumpifierAudioProcessor p;
    loadState (p, makeBlob (paramsXml ("parameters", "<PARAM id=\"output\" value=\"-3\"/>")));
    EXPECT_EQ (plain (p, "output"), -3.0f);
    const auto text = blobText (saveState (p));
    EXPECT_NE (text.find ("<parameters>"), std::string::npos) << text;
    EXPECT_NE (text.find ("</parameters>"), std::string::npos) << text;
}

TEST (State, MissingParameterKeepsItsValueAndTheNextBlobCarriesIt)
{
    PlumpifierAudioProcessor p;
    // Clip starts off, so it must be on here for the test to tell "kept" from "reset to its
    // default".
    setPlain (p, "clip", 1.0f);
    loadState (p,
               makeBlob (paramsXml ("PARAMETERS",
                                    "<PARAM id=\"input\" value=\"2\"/><PARAM id=\"effect\" value=\"60\"/>"
                                    "<PARAM id=\"curve\" value=\"5\"/><PARAM id=\"output\" value=\"1\"/>")));
    expectSettings (p, { 2.0f, 60.0f, 5.0f, 1.0f, true });
    const auto text = blobText (saveState (p));
    // The element for the missing parameter is appended after the four that were loaded, so it
    // comes last although clip is first in a default save.
    EXPECT_TRUE (juce::String (text).endsWith ("<PARAM id=\"clip\" value=\"1.0\"/></PARAMETERS>")) << text;

    // This instance starts with clip off, so the true expected below can come only from the blob.
    PlumpifierAudioProcessor again;
    loadState (again, saveState (p));
    expectSettings (again, { 2.0f, 60.0f, 5.0f, 1.0f, true });
}

TEST (State, OddValuesAndElements)
{
    struct Case
    {
        const char* name;
        std::string children;
        Settings expected;
    };
    const Case cases[] = {
        { "effect without value", "<PARAM id=\"effect\"/>", { -6.5f, 50.0f, 12.5f, 3.0f, true } },
        { "input above range", "<PARAM id=\"input\" value=\"1000\"/>", { 24.0f, 25.0f, 12.5f, 3.0f, true } },
        { "input not a number", "<PARAM id=\"input\" value=\"abc\"/>", { 0.0f, 25.0f, 12.5f, 3.0f, true } },
        { "input nan", "<PARAM id=\"input\" value=\"nan\"/>", { 0.0f, 25.0f, 12.5f, 3.0f, true } },
        { "output -inf", "<PARAM id=\"output\" value=\"-inf\"/>", { -6.5f, 25.0f, 12.5f, -24.0f, true } },
        // Exponents beyond the framework reader's int (which it read as 1, 0 or infinity).
        { "input 1e4294967296", "<PARAM id=\"input\" value=\"1e4294967296\"/>", { 24.0f, 25.0f, 12.5f, 3.0f, true } },
        { "input -1e+99999999999999999999", "<PARAM id=\"input\" value=\"-1e+99999999999999999999\"/>", { -24.0f, 25.0f, 12.5f, 3.0f, true } },
        { "output 1e-2147483649", "<PARAM id=\"output\" value=\"1e-2147483649\"/>", { -6.5f, 25.0f, 12.5f, 0.0f, true } },
        { "effect 0e500", "<PARAM id=\"effect\" value=\"0e500\"/>", { -6.5f, 0.0f, 12.5f, 3.0f, true } },
        { "effect 0.000e4294967296", "<PARAM id=\"effect\" value=\" 0.000e4294967296\"/>", { -6.5f, 0.0f, 12.5f, 3.0f, true } },
        { "curve 1e400", "<PARAM id=\"curve\" value=\"1e400\"/>", { -6.5f, 25.0f, 50.0f, 3.0f, true } },
        { "off-grid curve", "<PARAM id=\"curve\" value=\"7.26\"/>", { -6.5f, 25.0f, 7.3f, 3.0f, true } },
        { "duplicate curve", "<PARAM id=\"curve\" value=\"1\"/><PARAM id=\"curve\" value=\"-2\"/>", { -6.5f, 25.0f, -2.0f, 3.0f, true } },
        { "other tag with a known id", "<X id=\"effect\" value=\"10\"/>", { -6.5f, 10.0f, 12.5f, 3.0f, true } },
        { "other tag with a known id, nan", "<X id=\"effect\" value=\"-NaN\"/>", { -6.5f, 0.0f, 12.5f, 3.0f, true } },
        { "clip text 0", "<PARAM id=\"clip\" value=\"0\"/>", { -6.5f, 25.0f, 12.5f, 3.0f, false } },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        apply (p, nonDefault);
        loadState (p, makeBlob (paramsXml ("PARAMETERS", c.children)));
        SCOPED_TRACE (c.name);
        expectSettings (p, c.expected);
    }
}

// Elements that are not our parameters' are saved again as they were read, values
// that read as NaN included; only our parameters' NaN texts read as 0.
TEST (State, UnknownElementsAreKeptForTheNextSave)
{
    // These come close to real parameters without being them: an id that differs just in case, and
    // a known id one level too deep. Their "nan" texts must survive, while the direct child with
    // id "input" added below has its own replaced by 0.
    const std::string unknown[] = {
        "<PARAM id=\"drive\" value=\"9\"/>",   "<PARAM id=\"drive\" value=\"nan\"/>",        "<X value=\"nanometre\"/>",
        "<PARAM id=\"Input\" value=\"NaN\"/>", "<X><PARAM id=\"input\" value=\"nan\"/></X>",
    };
    std::string children;
    for (const auto& element : unknown)
        children += element;
    children += "<PARAM id=\"input\" value=\"nan\"/><PARAM id=\"curve\" value=\"1.5\"/>";

    PlumpifierAudioProcessor p;
    loadState (p, makeBlob (paramsXml ("PARAMETERS", children)));
    EXPECT_EQ (plain (p, "input"), 0.0f);
    // Input is 0 in a fresh processor too, so this value is what shows that the state was really
    // applied.
    EXPECT_EQ (plain (p, "curve"), 1.5f);
    const auto text = blobText (saveState (p));
    // Searches for each element exactly as it was written, so attribute order, quotes and the
    // self-closing form have to come back unchanged.
    for (const auto& element : unknown)
        EXPECT_NE (text.find (element), std::string::npos) << element << " not in " << text;
    EXPECT_NE (text.find ("<PARAM id=\"input\" value=\"0.0\"/>"), std::string::npos) << text;
}

// States written by other tools or edited by hand, in shapes our saves never have,
// apply like our own; nothing after the root element is read.
TEST (State, EveryWellFormedShapeApplies)
{
    const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string input = "<PARAM id=\"input\" value=\"-2\"/>";
    const std::string root = decl + "<PARAMETERS>" + input + "</PARAMETERS>";

    struct Case
    {
        const char* name;
        std::string text;
    };
    // All rows must give input -2 and leave the rest at nonDefault. Where a row also contains the
    // value 9, it stands inside CDATA, which is plain text, or in a second root, and must not be
    // applied. The character references spell "input" and "-2": 105 is 'i' and 0x2D is '-'. The
    // last row sits exactly on the nesting limit; HostileXmlIsRefusedQuickly tests one level more.
    const Case cases[] = {
        { "text content", decl + "<PARAMETERS>saved by hand<PARAM id=\"input\" value=\"-2\">a &amp; b</PARAM> x</PARAMETERS>" },
        { "CDATA section", decl + "<PARAMETERS><![CDATA[<PARAM id=\"input\" value=\"9\"/>]]>" + input + "</PARAMETERS>" },
        { "processing instructions before and after the root", decl + "<?editor v2?>\n<PARAMETERS>" + input + "</PARAMETERS><?editor end?>" },
        // The framework's parser loops forever on text after a processing instruction.
        { "processing instructions among text",
          decl
              + "<PARAMETERS>a<?pi?>b<PARAM id=\"input\" value=\"-2\"><?pi?> <!--c--><?pi?>&amp;</PARAM>"
                "<![CDATA[c]]><?pi?>d</PARAMETERS>" },
        { "comments everywhere", decl + "<!--1--><PARAMETERS><!--2-->text<!--3-->" + input + "<!--4--></PARAMETERS><!--5-->" },
        { "no declaration", "<PARAMETERS>" + input + "</PARAMETERS>" },
        { "byte order mark", "\xef\xbb\xbf" + root },
        { "another encoding declared", "<?xml version='1.0' encoding='ISO-8859-1' standalone='yes'?>\r\n<PARAMETERS>" + input + "</PARAMETERS>" },
        { "quotes and spaces in tags", "<PARAMETERS\n><PARAM  id = 'input'\tvalue='-2' ></PARAM ></PARAMETERS >" },
        { "character references", "<PARAMETERS><PARAM id=\"&#105;nput\" value=\"&#x2D;2\"/></PARAMETERS>" },
        { "text after the root", root + " trailing text" },
        { "second root after the root", root + "<PARAMETERS><PARAM id=\"input\" value=\"9\"/></PARAMETERS>" },
        { "bytes after the root that are neither XML nor UTF-8", root + "\xff\xc1\xb2</<!DOCTYPE x [" },
        { "32 levels of nesting", nested (32, input) },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p, again;
        apply (p, nonDefault);
        loadState (p, makeBlob (c.text));
        SCOPED_TRACE (c.name);
        const Settings expected { -2.0f, 25.0f, 12.5f, 3.0f, true };
        expectSettings (p, expected);
        // Content such as comments, text or deep nesting may have become part of the state, so the
        // plug-in must also be able to read what it saves afterwards. The second instance starts
        // from defaults, so the other four values have to travel in the blob.
        loadState (again, saveState (p));
        expectSettings (again, expected);
    }
}

// Saved by version 1.0.0 with input -3.5 dB, effect 72.5 %, curve -17.3, clip on and
// output -1 dB. Projects hold blobs like this; every later version must load it.
TEST (State, BlobFromTheFirstReleaseStillLoads)
{
    static const unsigned char savedByVersion1[] = {
        0x56, 0x43, 0x32, 0x21, 0xED, 0x00, 0x00, 0x00, '<', '?', 'x', 'm', 'l', ' ', 'v', 'e', 'r', 's', 'i', 'o', 'n', '=', '"', '1', '.', '0', '"', ' ',
        'e',  'n',  'c',  'o',  'd',  'i',  'n',  'g',  '=', '"', 'U', 'T', 'F', '-', '8', '"', '?', '>', ' ', '<', 'P', 'A', 'R', 'A', 'M', 'E', 'T', 'E',
        'R',  'S',  '>',  '<',  'P',  'A',  'R',  'A',  'M', ' ', 'i', 'd', '=', '"', 'c', 'l', 'i', 'p', '"', ' ', 'v', 'a', 'l', 'u', 'e', '=', '"', '1',
        '.',  '0',  '"',  '/',  '>',  '<',  'P',  'A',  'R', 'A', 'M', ' ', 'i', 'd', '=', '"', 'c', 'u', 'r', 'v', 'e', '"', ' ', 'v', 'a', 'l', 'u', 'e',
        '=',  '"',  '-',  '1',  '7',  '.',  '2',  '9',  '9', '9', '9', '8', '4', '7', '4', '1', '2', '1', '1', '"', '/', '>', '<', 'P', 'A', 'R', 'A', 'M',
        ' ',  'i',  'd',  '=',  '"',  'e',  'f',  'f',  'e', 'c', 't', '"', ' ', 'v', 'a', 'l', 'u', 'e', '=', '"', '7', '2', '.', '5', '"', '/', '>', '<',
        'P',  'A',  'R',  'A',  'M',  ' ',  'i',  'd',  '=', '"', 'i', 'n', 'p', 'u', 't', '"', ' ', 'v', 'a', 'l', 'u', 'e', '=', '"', '-', '3', '.', '5',
        '"',  '/',  '>',  '<',  'P',  'A',  'R',  'A',  'M', ' ', 'i', 'd', '=', '"', 'o', 'u', 't', 'p', 'u', 't', '"', ' ', 'v', 'a', 'l', 'u', 'e', '=',
        '"',  '-',  '1',  '.',  '0',  '"',  '/',  '>',  '<', '/', 'P', 'A', 'R', 'A', 'M', 'E', 'T', 'E', 'R', 'S', '>', 0x00
    };
    // 0xED = 237 bytes of text plus 8 for the header and 1 for the closing zero, 246 in all. This
    // catches a byte lost or added while editing the table.
    ASSERT_EQ (sizeof (savedByVersion1), 0xEDu + 9u);

    PlumpifierAudioProcessor p;
    p.setStateInformation (savedByVersion1, static_cast<int> (sizeof (savedByVersion1)));
    expectSettings (p, { -3.5f, 72.5f, -17.3f, -1.0f, true });
}

// Hostile texts are refused before the framework's parser sees them, and refused fast: it
// expands DTD entities without limit and recurses once per nesting level.
TEST (State, HostileXmlIsRefusedQuickly)
{
    // Each entity after a0 refers twice to the one before it, so a1 is 2 copies of "lol", a2 is 4
    // and a29 is 2^29, about 1.6 billion characters from a text of a few kilobytes.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE PARAMETERS [<!ENTITY a0 \"lol\">";
    for (int i = 1; i < 30; ++i)
        laughs += "<!ENTITY a" + std::to_string (i) + " \"&a" + std::to_string (i - 1) + ";&a" + std::to_string (i - 1) + ";\">";
    laughs += "]><PARAMETERS><PARAM id=\"input\" value=\"&a29;\"/></PARAMETERS>";

    std::string deep = "<?xml version=\"1.0\"?><PARAMETERS>";
    for (int i = 0; i < 100000; ++i)
        deep += "<x>";

    struct Case
    {
        const char* name;
        std::string text;
    };
    // The values in these rows differ from nonDefault, so a text that got through would be seen.
    // The row with 33 levels is well-formed and is refused for its depth alone, unlike the 100000
    // tags that are never closed. The DTD rows show that a DOCTYPE is refused even without
    // entities and in lower case.
    const Case cases[] = {
        { "billion laughs", laughs },
        { "self-referencing entity", "<!DOCTYPE PARAMETERS [<!ENTITY e \"&e;\">]><PARAMETERS><PARAM id=\"input\" value=\"&e;\"/></PARAMETERS>" },
        { "entity in lower case", "<!doctype PARAMETERS [<!entity e \"5\">]><PARAMETERS><PARAM id=\"input\" value=\"&e;\"/></PARAMETERS>" },
        { "deep nesting", deep },
        { "33 levels of nesting", nested (33, "<PARAM id=\"input\" value=\"-2\"/>") },
        { "DTD without entities", "<!DOCTYPE PARAMETERS><PARAMETERS><PARAM id=\"input\" value=\"-2\"/></PARAMETERS>" },
        { "external DTD", "<!DOCTYPE PARAMETERS SYSTEM \"/dev/zero\"><PARAMETERS><PARAM id=\"input\" value=\"-2\"/></PARAMETERS>" },
        // Found by the fuzzer: the framework keeps both attributes and saves the other one.
        { "repeated attribute", paramsXml ("PARAMETERS", "<PARAM id=\"effect\" value=\"50\" value=\"-6.5\"/>") },
        // Found by the fuzzer: sends the framework's parser into an endless loop.
        { "stray declarations inside elements",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"clip? value=\"0.0\"/><PARAM id=\"curve\" value=\"0.0\"/><PARAM id=\"effect\" "
          "value=\"00.<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS><PARAM id=\"clip? value=\"0RAM id=\"effect\" value<?\"UTF-8\"?>xml "
          "version=\"1.0\" encodin <P" },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        apply (p, nonDefault);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        loadState (p, makeBlob (c.text));
        SCOPED_TRACE (c.name);
        // Limits one load to a second of wall-clock time, which includes building the blob.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0);
        expectSettings (p, nonDefault);
    }
}

TEST (State, OddButHarmlessTextsStillLoad)
{
    struct Case
    {
        const char* name;
        std::string children;
        float expectedInput;
    };
    // The long value is 200000 zeros and then a 7, so reading just the first part of it would give
    // 0 instead of 7.
    const Case cases[] = {
        { "huge attribute value", "<PARAM id=\"input\" value=\"" + std::string (200000, '0') + "7\"/>", 7.0f },
        { "comment", "<!-- saved by hand --><PARAM id=\"input\" value=\"3\"/>", 3.0f },
    };
    for (const auto& c : cases)
    {
        PlumpifierAudioProcessor p;
        loadState (p, makeBlob (paramsXml ("PARAMETERS", c.children)));
        EXPECT_EQ (plain (p, "input"), c.expectedInput) << c.name;
    }

    // Text that is not UTF-8 does not read as XML, wherever it stands in the root: the
    // whole state is left alone, never half applied.
    struct Bytes
    {
        const char* name;
        std::string text;
    };
    // Each entry breaks a different UTF-8 rule. For example, 0xC1 0xB2 carries the bits of 0x72,
    // which fits in one byte and so may not use two; 0xF4 0x90 0x80 0x80 would be U+110000, one
    // past the last code point; and 0xE2 announces three bytes, but just two are there.
    const Bytes notUtf8[] = {
        { "stray bytes", "\xff\xfe\xc3" },
        // Found by the fuzzer: an overlong 'r' in a tag name read as "r" but saved as
        // the raw bytes, so the next load refused the state the plug-in had saved.
        { "overlong form", "\xc1\xb2" },
        { "overlong three-byte form", "\xe0\x80\xaf" },
        { "surrogate", "\xed\xa0\x80" },
        { "above U+10FFFF", "\xf4\x90\x80\x80" },
        { "cut-off sequence", "\xe2\x82" },
    };
    struct Place
    {
        const char* name;
        std::string before, after;
    };
    // The bad bytes go between before and after, which puts them into one kind of XML content at a
    // time. Comments, CDATA and processing instructions are included because they must be checked
    // although they carry no parameter.
    const Place places[] = {
        { "tag name", "<PARAM", " id=\"input\" value=\"-2\"/>" },
        { "attribute value", "<PARAM id=\"input\" value=\"-2", "\"/>" },
        { "text", "<PARAM id=\"input\" value=\"-2\"/>", "" },
        { "comment", "<PARAM id=\"input\" value=\"-2\"/><!--", "-->" },
        { "CDATA section", "<PARAM id=\"input\" value=\"-2\"/><![CDATA[", "]]>" },
        { "processing instruction", "<PARAM id=\"input\" value=\"-2\"/><?pi ", "?>" },
    };
    for (const auto& c : notUtf8)
        for (const auto& place : places)
        {
            PlumpifierAudioProcessor p;
            apply (p, nonDefault);
            // The valid curve element comes first, so a loader that applied values before meeting
            // the bad bytes would change curve from 12.5 to 1.
            loadState (p, makeBlob (paramsXml ("PARAMETERS", "<PARAM id=\"curve\" value=\"1\"/>" + place.before + c.text + place.after)));
            SCOPED_TRACE (std::string (c.name) + " in " + place.name);
            expectSettings (p, nonDefault);
        }

    // Real UTF-8 of every length still loads.
    PlumpifierAudioProcessor p;
    // The comment mixes ASCII with sequences of two, three and four bytes, to show that the check
    // above does not simply refuse everything beyond ASCII.
    loadState (p, makeBlob (paramsXml ("PARAMETERS", "<!-- Gr\xc3\xbc\xc3\x9f\xe2\x80\xa2\xf0\x9f\x99\x82 --><PARAM id=\"input\" value=\"-2\"/>")));
    EXPECT_EQ (plain (p, "input"), -2.0f);
}
