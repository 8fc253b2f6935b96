/*
 * Runs the plug-in's processor and the engine side by side on the same inputs and requires equal
 * results, to the last bit where floats are computed. The first tests compare the parameter table,
 * the snapping of set values and the gain conversion; the next streams audio through both. The
 * state tests then compare saved bytes, which blobs are taken or refused, and how number texts are
 * read. They share three helpers: one reads a processor's values in table order, one takes its
 * saved state, and one builds a state by hand. Random inputs come from generators with fixed
 * seeds, so a failing case comes back on the next run.
 */
#include "TestHelpers.h"
#include "src/engine/Effect.h"
#include "src/SavedState.h"
#include "src/engine/State.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <utility>
#include <vector>

using namespace test;
namespace engine = plumpifier::engine;

// The engine stands on its own, but what it does is what the plug-ins' framework does:
// the framework is the reference here.

TEST (Engine, TheProcessorsParametersAreTheTables)
{
    PlumpifierAudioProcessor p;
    const auto& params = p.getParameters();
    // Stops the test on a different count, since the loop below uses one index for both lists.
    ASSERT_EQ (params.size(), engine::numParameters);
    for (int i = 0; i < engine::numParameters; ++i)
    {
        const auto& row = engine::parameters[static_cast<size_t> (i)];
        SCOPED_TRACE (row.id);
        // The list holds the framework's base parameter type, which has no range to ask for; a
        // parameter of another kind gives null here and ends the test at the next line.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (param->getParameterID(), row.id);
        EXPECT_EQ (param->getName (100), row.name);
        EXPECT_EQ (param->getLabel(), row.unit);
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);
        EXPECT_EQ (range.interval, row.step);
        // The framework hands out its default normalised to 0..1, so it is converted back to plain
        // units before it is compared with the table.
        EXPECT_EQ (param->convertFrom0to1 (param->getDefaultValue()), row.defaultValue);
        EXPECT_EQ (param->isBoolean(), row.kind == engine::ParameterKind::toggle);
        EXPECT_EQ (engine::parameterIndex (row.id), i);
    }
    // The lookup minds case: the id is "input", so "Input" is unknown and gives -1.
    EXPECT_EQ (engine::parameterIndex ("Input"), -1);
}

TEST (Engine, SetParameterSnapsAsTheFrameworkDoes)
{
    // Random values over and past each range, the grid's points, and the points halfway
    // between them (where rounding decides), each set through the framework's parameter
    // as a host sets it and through the engine.
    PlumpifierAudioProcessor p;
    engine::Effect effect;
    juce::Random random (4099);
    for (int i = 0; i < engine::numParameters; ++i)
    {
        const auto& row = engine::parameters[static_cast<size_t> (i)];
        // The two zeros compare equal but differ in their sign bit, so both are tried. The last
        // two values are the nearest floats outside the range, where clamping has to begin.
        std::vector<float> values { row.minimum, row.maximum, -0.0f, 0.0f, std::nextafter (row.minimum, -1.0e9f), std::nextafter (row.maximum, 1.0e9f) };
        // Adding 0.5 before the cast rounds to the nearest whole number. A float quotient of
        // 479.99997 gives 480 steps, where a bare cast would give 479 and leave the top of the
        // range untried.
        const int steps = static_cast<int> ((row.maximum - row.minimum) / row.step + 0.5f);
        for (int k = 0; k <= steps; ++k)
        {
            const float point = row.minimum + row.step * static_cast<float> (k);
            const float half = point + 0.5f * row.step;
            // The grid point is worked out twice, in float and in double rounded to float at the
            // end, as the two can differ in the last bit. The halfway value comes with its nearest
            // float on either side, so a rounding that differs by one bit shows up.
            for (const float v : { point, static_cast<float> (k * static_cast<double> (row.step) + row.minimum), half, std::nextafter (half, -1.0e9f),
                                   std::nextafter (half, 1.0e9f) })
                values.push_back (v);
        }
        // Spreads the values from 2 below the range to 2 above it: a range of 0 to 100 is tried
        // from -2 to just under 102.
        for (int n = 0; n < 20000; ++n)
            values.push_back (row.minimum - 2.0f + random.nextFloat() * (row.maximum - row.minimum + 4.0f));

        for (const float v : values)
        {
            // The processor and the effect both live through the whole loop, so each value is set
            // over the one before it, and a result that depended on the previous value would show.
            setPlain (p, row.id, v);
            const float kept = effect.setParameter (i, v);
            ASSERT_TRUE (sameBits (kept, plain (p, row.id))) << row.id << " set to " << v << ": " << kept << ", the framework keeps " << plain (p, row.id);
            ASSERT_TRUE (sameBits (effect.getParameter (i), kept));
        }
    }
}

TEST (Engine, GainsAreTheFrameworksConversion)
{
    // Every level a gain parameter can hold (the grid gains' table) and levels off it (computed).
    engine::Effect effect;
    // Only the input's row is used, as the conversion takes a plain level and does not depend on
    // which gain asks for it.
    const auto& row = engine::parameters[engine::inputIndex];
    juce::Random random (77);
    std::vector<float> levels;
    for (int k = 0; k <= 480; ++k)
        levels.push_back (row.minimum + row.step * static_cast<float> (k));
    // From -150 to just under 150 dB, which crosses -100 dB: at and below that level the
    // framework's conversion gives exactly 0 by default, and the engine has to switch at the same
    // place.
    for (int n = 0; n < 2000; ++n)
        levels.push_back (random.nextFloat() * 300.0f - 150.0f);
    for (const float level : levels)
    {
        ASSERT_TRUE (sameBits (engine::decibelsToGain (level), juce::Decibels::decibelsToGain (level))) << level;
        // The level is stored directly because setParameter would snap the random ones onto the
        // grid. No audio is processed, so the ramp's target has to follow from the stored value
        // and reset() alone.
        effect.setStoredValue (engine::inputIndex, level);
        effect.reset();
        ASSERT_TRUE (sameBits (effect.getInputGainRamp().getTargetValue(), juce::Decibels::decibelsToGain (level))) << level << " dB";
    }
}

TEST (Engine, InPlaceAndApartGiveTheSameBitsAsTheProcessor)
{
    // One effect in place, one reading one buffer and writing another, and the plug-in's
    // processor, through the same changes of settings mid-stream.
    constexpr int channels = 2, length = 4096;
    PlumpifierAudioProcessor processor;
    // A host gives the processor its rate and block size before preparing it; prepareToPlay called
    // directly does not record them in the base class.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    engine::Effect inPlace, apart;
    inPlace.prepare (44100.0, channels, 512);
    apart.prepare (44100.0, channels, 512);

    juce::Random random (31);
    juce::AudioBuffer<float> hosted (channels, length);
    std::array<std::vector<float>, channels> a, in, out;
    for (int ch = 0; ch < channels; ++ch)
    {
        a[static_cast<size_t> (ch)].resize (length);
        in[static_cast<size_t> (ch)].resize (length);
        out[static_cast<size_t> (ch)].assign (length, 0.0f);
        for (int i = 0; i < length; ++i)
        {
            // Samples run from -1.3 to 1.3, past full scale on both sides. The same value goes
            // into all three inputs, so any later difference comes from the processing.
            const float x = random.nextFloat() * 2.6f - 1.3f;
            hosted.setSample (ch, i, x);
            a[static_cast<size_t> (ch)][static_cast<size_t> (i)] = in[static_cast<size_t> (ch)][static_cast<size_t> (i)] = x;
        }
    }

    for (int start = 0; start < length;)
    {
        // Blocks are 1 to 600 samples long, so some exceed the 512 prepared for. The 1 keeps the
        // loop moving, and the last block is cut to what is left: from sample 4000, at most 96.
        const int n = std::min (length - start, 1 + random.nextInt (600));
        // About one block in three starts with a change. It is made on all three before any of
        // them processes the block, so their ramps start at the same sample. The value is usually
        // off the grid, so each does its own snapping too.
        if (random.nextInt (3) == 0)
        {
            const int index = random.nextInt (engine::numParameters);
            const auto& row = engine::parameters[static_cast<size_t> (index)];
            const float v = row.minimum + random.nextFloat() * (row.maximum - row.minimum);
            setPlain (processor, row.id, v);
            inPlace.setParameter (index, v);
            apart.setParameter (index, v);
        }
        float* hostedBlock[channels] = { hosted.getWritePointer (0) + start, hosted.getWritePointer (1) + start };
        float* aBlock[channels] = { a[0].data() + start, a[1].data() + start };
        const float* inBlock[channels] = { in[0].data() + start, in[1].data() + start };
        float* outBlock[channels] = { out[0].data() + start, out[1].data() + start };
        // The processor gets the same pointers as source and destination, so it works in place
        // like the first effect. The second effect only reads its input and writes to a separate
        // buffer.
        processor.processChannels (hostedBlock, hostedBlock, channels, n);
        inPlace.process (aBlock, channels, n);
        apart.process (inBlock, outBlock, channels, n);
        start += n;
    }

    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const auto at = static_cast<size_t> (i);
            ASSERT_TRUE (sameBits (a[static_cast<size_t> (ch)][at], hosted.getSample (ch, i))) << "channel " << ch << " sample " << i;
            ASSERT_TRUE (sameBits (out[static_cast<size_t> (ch)][at], hosted.getSample (ch, i))) << "channel " << ch << " sample " << i;
        }
}

namespace
{
// Copies the values in the table's order, which is the order the engine's state functions use; the
// lookup goes by id, so the processor's own order does not matter.
engine::state::Values valuesOf (const PlumpifierAudioProcessor& p)
{
    engine::state::Values values {};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = plain (p, engine::parameters[i].id);
    return values;
}

// Copies the bytes out before the memory block is destroyed, into a vector that compares directly
// with what the engine writes.
std::vector<unsigned char> frameworkBlob (PlumpifierAudioProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    const auto* bytes = static_cast<const unsigned char*> (blob.getData());
    return { bytes, bytes + blob.getSize() };
}

// Builds a blob by hand: four bytes of magic, four of length, the text, and a closing zero. With
// the default adjustment the stored length is the text's own, without the zero: 10 characters make
// 19 bytes with 10 stored. Other adjustments store a false length while the bytes stay whole.
std::vector<unsigned char> blobOf (const std::string& text, int lengthAdjustment = 1)
{
    std::vector<unsigned char> blob (8 + text.size() + 1, 0);
    // The sum is done signed and then cast, so a negative length wraps. A text of 54 characters
    // with an adjustment of -1000 gives -947, stored as 4294966349.
    const auto length = static_cast<std::uint32_t> (static_cast<int> (text.size()) + lengthAdjustment - 1);
    for (int i = 0; i < 4; ++i)
    {
        // Both numbers are written lowest byte first, whatever the machine's own order: a length
        // of 300 becomes 2C 01 00 00.
        blob[static_cast<size_t> (i)] = static_cast<unsigned char> (engine::state::magic >> (8 * i));
        blob[static_cast<size_t> (4 + i)] = static_cast<unsigned char> (length >> (8 * i));
    }
    std::memcpy (blob.data() + 8, text.data(), text.size());
    return blob;
}
} // namespace

TEST (EngineState, WritesTheFrameworksBytesForEveryGridValue)
{
    // Each parameter over its whole grid, the others at their defaults, and all at once
    // off their defaults.
    PlumpifierAudioProcessor fresh;
    ASSERT_EQ (engine::state::write (valuesOf (fresh)), frameworkBlob (fresh)) << "the defaults";
    for (const auto& row : engine::parameters)
    {
        // A new processor for each row puts back the parameter the previous row moved.
        PlumpifierAudioProcessor p;
        const int steps = static_cast<int> ((row.maximum - row.minimum) / row.step + 0.5f);
        for (int k = 0; k <= steps; ++k)
        {
            setPlain (p, row.id, row.minimum + row.step * static_cast<float> (k));
            // The engine is given the values the processor holds after snapping, so a mismatch
            // here lies in the writing and not in the snapping.
            ASSERT_EQ (engine::state::write (valuesOf (p)), frameworkBlob (p)) << row.id << " at " << plain (p, row.id);
        }
    }
    PlumpifierAudioProcessor p;
    // Tenths have no exact float, so the two writers must also agree on how many digits they
    // print.
    apply (p, { -23.9f, 0.1f, 49.9f, 0.3f, true });
    EXPECT_EQ (engine::state::write (valuesOf (p)), frameworkBlob (p));
}

TEST (EngineState, TakesAndRefusesWhatTheProcessorTakesAndRefuses)
{
    // Each blob restored onto a processor and onto the engine's values, both off their
    // defaults first: the same blobs refused, and the same values after every restore.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    // The value goes in without escaping, so a blob can carry invalid bytes or a character
    // reference: "&#50;5" has to be read as 25.
    const auto param = [] (const char* id, const char* value) { return std::string ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>"; };
    // The earlier blobs vary names, repeated ids, number texts and stray nodes; the later ones
    // break the length, the root, the XML or the header. No verdict is listed, as the framework's
    // answer is the expected one. In the blob adjusted by -10, the text has 54 characters and 43
    // are stored, which cuts it two characters into the closing tag; the one adjusted by 50 stores
    // 103.
    std::vector<std::vector<unsigned char>> blobs {
        blobOf (head + "<PARAMETERS>" + param ("input", "12.30000019073486") + param ("clip", "1.0") + "</PARAMETERS>"),
        blobOf ("<parameters>" + param ("effect", "33.3") + "</parameters>"),
        blobOf ("<Parameters><X id=\"curve\" value=\"-12.34abc\"/><PARAM id=\"output\"/></Parameters>"),
        blobOf ("<PARAMETERS>" + param ("input", "5") + param ("input", "-7.25") + param ("Input", "3") + "</PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("input", "nan") + param ("effect", "-NaN") + param ("curve", "inf") + param ("output", "-1e999") + "</PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("input", " +.5e1") + param ("effect", "1e-400") + param ("curve", "0x10") + param ("output", "") + "</PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("input", "1234567890123456789012345e-23") + param ("effect", "0.000000000000000000000012345e24")
                + param ("curve", "-0.05e3") + param ("output", "-0") + "</PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("clip", "0.4") + param ("curve", "49.96")
                + "<PARAM><PARAM id=\"input\" value=\"9\"/></PARAM>text</PARAMETERS>trailing junk"),
        blobOf ("\xEF\xBB\xBF<PARAMETERS>" + param ("effect", "71.27") + "</PARAMETERS>"),
        blobOf ("<!-- saved --><?pi x?><PARAMETERS><?pi y?>" + param ("effect", "&#50;5") + "</PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("input", "1") + "</PARAMETERS>", -10), // length short of the root's end
        blobOf ("<PARAMETERS>" + param ("input", "1") + "</PARAMETERS>", 50),  // length past the zero byte
        blobOf ("<STATE>" + param ("input", "1") + "</STATE>"),
        blobOf ("<!DOCTYPE PARAMETERS><PARAMETERS>" + param ("input", "1") + "</PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("input", "1") + "<PARAM id=\"effect\" value=\"1\" value=\"2\"/></PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("input", "\xC0\xAF") + "</PARAMETERS>"),
        blobOf ("<PARAMETERS>" + param ("input", "2") + "<a>" + std::string (40, ' ') + "</a>"),
        blobOf ("<PARAMETERS>" + param ("input", "2") + "</PARAMETERS>", -1000),
        { 0x56, 0x43, 0x32, 0x21, 0, 0, 0, 0, 0 },
        { 0x56, 0x43, 0x32, 0x21, 4, 0, 0, 0 },
    };
    // Forty nested elements that are never closed, to compare how both handle depth together with
    // a missing end.
    std::string deep = "<PARAMETERS>";
    for (int i = 0; i < 40; ++i)
        deep += "<a>";
    blobs.push_back (blobOf (deep));

    for (size_t b = 0; b < blobs.size(); ++b)
    {
        PlumpifierAudioProcessor p;
        // Starting off the defaults separates the possible outcomes: a parameter missing from a
        // blob shows whether it was kept or put back to its default.
        apply (p, { 3.0f, 20.0f, -10.0f, 1.5f, true });
        auto values = valuesOf (p);
        const auto& blob = blobs[b];
        // The verdict is asked for separately, because setStateInformation returns nothing.
        const bool frameworkTakes = PlumpifierAudioProcessor::parseState (blob.data(), static_cast<int> (blob.size())) != nullptr;
        p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        EXPECT_EQ (engine::state::read (blob.data(), blob.size(), values), frameworkTakes) << "blob " << b;
        // Compared after a refusal as well, so a blob that is refused must leave both sides with
        // equal values too.
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE (sameBits (values[i], plain (p, engine::parameters[i].id)))
                << "blob " << b << ", " << engine::parameters[i].id << ": " << values[i] << ", the processor " << plain (p, engine::parameters[i].id);
    }
}

TEST (EngineState, ReadsNumbersAsTheFrameworkDoes)
{
    // Value texts of every shape, read as the plug-in reads them: by the framework's own
    // string conversion, but for exponents it overflows.
    juce::Random random (5);
    // Besides broken and partial numbers, the list has the edges of a double: its largest value,
    // one past it, its smallest, and one too small for full precision. The last two have more
    // digits than a double can hold.
    std::vector<std::string> texts { "",
                                     " ",
                                     "-",
                                     "+",
                                     ".",
                                     "-.",
                                     "e5",
                                     "1e",
                                     "1e+",
                                     "1.5E-3",
                                     "  \t7",
                                     "NaNx",
                                     "-Infinity",
                                     "in",
                                     "00012.5000",
                                     "1.7976931348623157e308",
                                     "1e309",
                                     "4.9e-324",
                                     "2e-308",
                                     "123456789012345678901234567890",
                                     "0.1234567890123456789012" };
    for (int n = 0; n < 3000; ++n)
    {
        std::string t;
        const char alphabet[] = "0123456789.-+eE x";
        const int length = 1 + random.nextInt (24);
        // The array's size counts its closing zero, so 1 is taken off to draw only from the 17
        // characters.
        for (int i = 0; i < length; ++i)
            t += alphabet[random.nextInt (static_cast<int> (sizeof alphabet - 1))];
        texts.push_back (t);
        // Well-formed numbers of many sizes, scaled by 10 to the power of -20 to 19 and printed
        // with 12 to 21 decimals.
        texts.push_back (juce::String (random.nextDouble() * std::pow (10.0, random.nextInt (40) - 20), 12 + random.nextInt (10)).toStdString());
    }
    for (const auto& t : texts)
    {
        const double mine = engine::state::readNumber (t.c_str()), theirs = plumpifier::state::readNumber (juce::String (t));
        // NaN is unequal even to itself, so two of them count as a match whatever their bits.
        // Everything else is compared by its bytes, which also tells -0 from 0.
        ASSERT_TRUE ((std::isnan (mine) && std::isnan (theirs)) || std::memcmp (&mine, &theirs, sizeof mine) == 0)
            << "'" << t << "': " << mine << ", the plug-in " << theirs;
    }
    // Where the framework's own reading overflows its exponent, both read what the text means.
    const std::pair<const char*, double> overflowing[] = {
        { "1e4294967296", std::numeric_limits<double>::infinity() },
        { "-2.5e99999999999", -std::numeric_limits<double>::infinity() },
        { "1e-2147483649", 0.0 },
        { "0e4294967296", 0.0 },
    };
    // 4294967296 is 2 to the power of 32 and wraps to 0 in 32 bits, which would turn the first
    // text into 1 instead of infinity. Zero digits stay zero however large the exponent.
    for (const auto& [text, meaning] : overflowing)
    {
        EXPECT_EQ (engine::state::readNumber (text), meaning) << text;
        EXPECT_EQ (plumpifier::state::readNumber (juce::String (text)), meaning) << text;
    }
}

TEST (EngineState, DamagedBlobsAsTheProcessorTakesThem)
{
    // A saved state with bytes changed, inserted, removed and cut off, restored onto a
    // processor and onto the engine's values alike.
    PlumpifierAudioProcessor source;
    apply (source, { -7.5f, 61.2f, 12.3f, 0.0f, true });
    const auto original = frameworkBlob (source);
    static const char bytes[] = "<>/=\" \t\n&;#x0123456789.-+eEPARMidvlu\xC3\xA9\0\xFF?!";
    // The list has a zero byte in the middle, so the string is made with an explicit length; from
    // the pointer alone it would end there.
    const std::string alphabet (bytes, sizeof bytes - 1);
    juce::Random random (8086);
    int taken = 0;
    for (int n = 0; n < 3000; ++n)
    {
        auto blob = original;
        // One to three edits, each made on what the previous one left.
        for (int edits = 1 + random.nextInt (3); edits > 0; --edits)
        {
            // Edits start after the eight header bytes, so the magic and the stored length stay as
            // saved. Inserting or removing a byte therefore also makes the length disagree with
            // the text.
            const auto at = static_cast<size_t> (8 + random.nextInt (static_cast<int> (blob.size()) - 8));
            const auto byte = static_cast<unsigned char> (alphabet[static_cast<size_t> (random.nextInt (static_cast<int> (alphabet.size())))]);
            switch (random.nextInt (5))
            {
                case 0: blob[at] = byte; break;
                case 1: blob.insert (blob.begin() + static_cast<std::ptrdiff_t> (at), byte); break;
                case 2: blob.erase (blob.begin() + static_cast<std::ptrdiff_t> (at)); break;
                case 3: blob.resize (std::max<size_t> (at, 9)); break;
                default:
                {
                    // A digit of a value changed, so that the blob stays one of ours.
                    const std::string text (blob.begin() + 8, blob.end());
                    // Finds the first digit at or after a random place; if there is none, this
                    // edit changes nothing. The position counts from the start of the text, so 8
                    // is added to reach the byte in the blob.
                    const auto digit = text.find_first_of ("0123456789", static_cast<size_t> (random.nextInt (static_cast<int> (text.size()))));
                    if (digit != std::string::npos)
                        blob[8 + digit] = static_cast<unsigned char> ('0' + random.nextInt (10));
                }
            }
        }
        PlumpifierAudioProcessor p;
        apply (p, { 3.0f, 20.0f, -10.0f, 1.5f, false });
        auto values = valuesOf (p);
        const bool frameworkTakes = PlumpifierAudioProcessor::parseState (blob.data(), static_cast<int> (blob.size())) != nullptr;
        p.setStateInformation (blob.data(), static_cast<int> (blob.size()));
        // Counts the framework's verdicts, for the check after the loop that the damage was
        // neither too mild nor too harsh.
        taken += frameworkTakes ? 1 : 0;
        ASSERT_EQ (engine::state::read (blob.data(), blob.size(), values), frameworkTakes)
            << "damaged blob " << n << ": " << std::string (blob.begin() + 8, blob.end());
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_TRUE (sameBits (values[i], plain (p, engine::parameters[i].id)))
                << "damaged blob " << n << ", " << engine::parameters[i].id << ": " << std::string (blob.begin() + 8, blob.end());
    }
    // Both sides of the line: blobs still taken (with changed values), and blobs refused.
    EXPECT_GT (taken, 300);
    // From 301 to 2699 of the 3000 blobs may be taken; outside that, one of the two outcomes would
    // hardly have been tested.
    EXPECT_LT (taken, 2700);
}
