#include "State.h"

#include "Effect.h"

#include <expat.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#if defined(_WIN32)
 #include <locale.h>
#elif defined(__APPLE__)
 #include <xlocale.h>
#endif

namespace plumpifier::engine::state
{
namespace
{
// Saved states are a few hundred bytes; anything near this size is not one of ours.
constexpr std::size_t maxStateBytes = 4 * 1024 * 1024;

// Our states are two levels deep; anything much deeper is not one of ours.
constexpr int maxDepth = 32;

//==============================================================================
// Writing: the framework's text for a double (var's, as its XML writer has it), which
// gives each grid value the fewest digits that name its float's double exactly enough:
// a whole number with one decimal, others with a fixed count of decimals by their size,
// trailing zeros dropped, and scientific notation far from 1.

std::string streamDouble (double value, int places, bool scientific)
{
    std::ostringstream out;
    out.imbue (std::locale::classic());
    out.setf (scientific ? std::ios_base::scientific : std::ios_base::fixed);
    out.precision (places);
    out << value;
    return out.str();
}

// Trailing zeros of the fraction go (one stays after the point), and so do an
// exponent's leading zeros, or the whole exponent when it is 0.
std::string reduceLength (const std::string& s)
{
    const std::size_t end = s.size();
    std::size_t trimStart = end, trimEnd = end, exponentTrimStart = end, exponentTrimEnd = end;
    char currentChar = '\0';

    for (std::size_t c = end - 1; c > 0; --c)
    {
        currentChar = s[c];

        if (currentChar == '0' && c + 1 == trimStart)
        {
            --trimStart;
        }
        else if (currentChar == '.')
        {
            if (trimStart == c + 1 && trimStart != end && s[trimStart] == '0')
                ++trimStart;
            break;
        }
        else if (currentChar == 'e' || currentChar == 'E')
        {
            auto next = c + 1;
            if (next != end)
            {
                if (s[next] == '-')
                    ++next;
                exponentTrimStart = next;
                if (next != end && s[next] == '+')
                    ++next;
                exponentTrimEnd = next;
            }
            while (next != end && s[next++] == '0')
                exponentTrimEnd = next;
            if (exponentTrimEnd == end)
                exponentTrimStart = c;
            trimStart = c;
            trimEnd = trimStart;
        }
    }

    if ((trimStart != trimEnd && currentChar == '.') || exponentTrimStart != exponentTrimEnd)
    {
        if (trimStart == trimEnd)
            return s.substr (0, exponentTrimStart) + s.substr (exponentTrimEnd);
        if (exponentTrimStart == exponentTrimEnd)
            return s.substr (0, trimStart) + s.substr (trimEnd);
        if (trimEnd == exponentTrimStart)
            return s.substr (0, trimStart) + s.substr (exponentTrimEnd);
        return s.substr (0, trimStart) + s.substr (trimEnd, exponentTrimStart - trimEnd) + s.substr (exponentTrimEnd);
    }
    return s;
}

std::string formatValue (double value)
{
    const double magnitude = std::abs (value);
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
        return reduceLength (streamDouble (value, 15, true));

    if (static_cast<double> (static_cast<int> (value)) == value)
        return streamDouble (value, 1, false);

    const int places = [magnitude] {
        if (magnitude < 1.0)
            return magnitude >= 1.0e-1 ? 16 : magnitude >= 1.0e-2 ? 17 : magnitude >= 1.0e-3 ? 18 : magnitude >= 1.0e-4 ? 19 : 20;
        if (magnitude < 1.0e1)
            return 15;
        if (magnitude < 1.0e2)
            return 14;
        if (magnitude < 1.0e3)
            return 13;
        if (magnitude < 1.0e4)
            return 12;
        return magnitude < 1.0e5 ? 11 : 10;
    }();
    return reduceLength (streamDouble (value, places, false));
}

//==============================================================================
// Reading.

bool isSpace (char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit (char c) noexcept
{
    return c >= '0' && c <= '9';
}

double parseInCLocale (const char* text) noexcept
{
#if defined(_WIN32)
    static const _locale_t c = _create_locale (LC_ALL, "C");
    return _strtod_l (text, nullptr, c);
#else
    static const locale_t c = newlocale (LC_ALL_MASK, "C", nullptr);
    return strtod_l (text, nullptr, c);
#endif
}

bool equalsIgnoringAsciiCase (const char* a, const char* b) noexcept
{
    for (;; ++a, ++b)
    {
        const auto lower = [] (char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char> (ch - 'A' + 'a') : ch; };
        if (lower (*a) != lower (*b))
            return false;
        if (*a == 0)
            return true;
    }
}

// A parameter element as the blob gives it, applied only once the whole blob is taken.
struct Element
{
    int parameter;
    bool hasValue;
    std::string value;
};

// Expat, strict and non-recursive, reads the text up to the end of its root element:
// whatever is not well-formed XML is refused (bytes that are not strict UTF-8, repeated
// attributes), as is a DOCTYPE as soon as it opens (so no entity is ever declared), and
// nothing after the root is read. These are the checks the plug-ins make before their
// framework parses a state.
class StateReader
{
public:
    static bool read (const char* text, int length, std::vector<Element>& elements)
    {
        StateReader reader (elements);
        if (reader.parser == nullptr)
            return false;
        const auto status = XML_Parse (reader.parser, text, length, XML_TRUE);
        return status == XML_STATUS_ERROR && XML_GetErrorCode (reader.parser) == XML_ERROR_ABORTED && reader.reachedRootEnd && reader.rootIsOurs;
    }

private:
    explicit StateReader (std::vector<Element>& found) : parser (XML_ParserCreate ("UTF-8")), elements (found)
    {
        if (parser == nullptr)
            return;
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, startElement, endElement);
        XML_SetStartDoctypeDeclHandler (parser, startDoctype);
        XML_SetEntityDeclHandler (parser, entityDeclaration);
    }

    ~StateReader()
    {
        if (parser != nullptr)
            XML_ParserFree (parser);
    }

    StateReader (const StateReader&) = delete;
    StateReader& operator= (const StateReader&) = delete;

    static StateReader& of (void* userData) { return *static_cast<StateReader*> (userData); }

    static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& reader = of (userData);
        if (++reader.depth > maxDepth)
        {
            XML_StopParser (reader.parser, XML_FALSE);
            return;
        }
        // The root is the parameter state's type, in any letter case.
        if (reader.depth == 1)
            reader.rootIsOurs = equalsIgnoringAsciiCase (name, "PARAMETERS");
        // A child of any tag names a parameter by its id.
        if (reader.depth != 2)
            return;
        const char* id = nullptr;
        const char* value = nullptr;
        for (auto** a = attributes; *a != nullptr; a += 2)
        {
            if (std::strcmp (a[0], "id") == 0)
                id = a[1];
            else if (std::strcmp (a[0], "value") == 0)
                value = a[1];
        }
        if (id == nullptr)
            return;
        if (const int index = parameterIndex (id); index >= 0)
            reader.elements.push_back ({ index, value != nullptr, value != nullptr ? value : "" });
    }

    static void XMLCALL endElement (void* userData, const XML_Char*)
    {
        auto& reader = of (userData);
        if (--reader.depth > 0)
            return;
        reader.reachedRootEnd = true;
        XML_StopParser (reader.parser, XML_FALSE);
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
    std::vector<Element>& elements;
    int depth = 0;
    bool reachedRootEnd = false, rootIsOurs = false;
};

std::uint32_t littleEndian (const unsigned char* b) noexcept
{
    return static_cast<std::uint32_t> (b[0]) | (static_cast<std::uint32_t> (b[1]) << 8) | (static_cast<std::uint32_t> (b[2]) << 16)
        | (static_cast<std::uint32_t> (b[3]) << 24);
}

void putLittleEndian (unsigned char* b, std::uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char> (v >> (8 * i));
}
} // namespace

std::vector<unsigned char> write (const Values& values)
{
    // The framework keeps the parameters' elements in the order of their IDs.
    std::array<int, numParameters> order {};
    for (int i = 0; i < numParameters; ++i)
        order[static_cast<size_t> (i)] = i;
    std::sort (order.begin(), order.end(),
               [] (int a, int b) { return std::strcmp (parameters[static_cast<size_t> (a)].id, parameters[static_cast<size_t> (b)].id) < 0; });

    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <PARAMETERS>";
    for (const int i : order)
        text += std::string ("<PARAM id=\"") + parameters[static_cast<size_t> (i)].id + "\" value=\"" + formatValue (values[static_cast<size_t> (i)]) + "\"/>";
    text += "</PARAMETERS>";

    std::vector<unsigned char> blob (8 + text.size() + 1, 0);
    putLittleEndian (blob.data(), magic);
    putLittleEndian (blob.data() + 4, static_cast<std::uint32_t> (text.size()));
    std::memcpy (blob.data() + 8, text.data(), text.size());
    return blob;
}

bool read (const void* data, std::size_t size, Values& values)
{
    if (data == nullptr || size < 9 || size > maxStateBytes)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);
    if (littleEndian (bytes) != magic)
        return false;

    const auto textLength = static_cast<std::int32_t> (littleEndian (bytes + 4));
    if (textLength <= 0)
        return false;

    // The text ends at the length field, the end of the data or a zero byte.
    const auto available = std::min (size - 8, static_cast<std::size_t> (textLength));
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    const auto* terminator = static_cast<const char*> (std::memchr (text, 0, available));
    const auto length = terminator != nullptr ? static_cast<std::size_t> (terminator - text) : available;

    std::vector<Element> elements;
    if (! StateReader::read (text, static_cast<int> (length), elements))
        return false;

    // In the blob's order: a parameter named twice takes the later value.
    for (const auto& element : elements)
    {
        const auto& p = parameters[static_cast<size_t> (element.parameter)];
        double number = element.hasValue ? readNumber (element.value.c_str()) : static_cast<double> (p.defaultValue);
        if (std::isnan (number))
            number = 0.0;
        const auto value = static_cast<float> (number);
        auto& kept = values[static_cast<size_t> (element.parameter)];
        if (value != kept)
            kept = snapToStep (p, value);
    }
    return true;
}

#if PLUMPIFIER_NUMBERS_AS_JUCE7_MINGW
namespace
{
// value * 10^exponent by repeated squaring, as the framework's own reader computes it.
double timesPowerOfTen (double value, int exponent) noexcept
{
    if (exponent == 0)
        return value;
    if (value == 0.0)
        return 0.0;
    const bool negative = exponent < 0;
    auto left = negative ? 0u - static_cast<std::uint32_t> (exponent) : static_cast<std::uint32_t> (exponent);
    double result = 1.0, power = 10.0;
    for (std::uint32_t bit = 1; left != 0; bit <<= 1)
    {
        if ((left & bit) != 0)
        {
            left ^= bit;
            result *= power;
            if (left == 0)
                break;
        }
        power *= power;
    }
    return negative ? value / result : value * result;
}

std::int32_t wrapped (std::int64_t v) noexcept
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (static_cast<std::uint64_t> (v)));
}
} // namespace

// The framework's reading in a MinGW build of JUCE 7, which has no C locale to hand to
// strtod and so adds the digits up itself: the plug-ins built so read numbers this way.
static double readDigits (const char* text, bool isNegative) noexcept
{
    constexpr int maxSignificantDigits = 17 + 1;
    double result[2] = {}, accumulator[2] = {};
    int exponentAdjustment[2] = {}, exponentAccumulator[2] = { -1, -1 };
    int exponent = 0, decPointIndex = 0, digit = 0, lastDigit = 0, numSignificantDigits = 0;
    bool digitsFound = false;

    for (;;)
    {
        if (isDigit (*text))
        {
            lastDigit = digit;
            digit = *text++ - '0';
            digitsFound = true;
            if (decPointIndex != 0)
                exponentAdjustment[1]++;
            if (numSignificantDigits == 0 && digit == 0)
                continue;
            if (++numSignificantDigits > maxSignificantDigits)
            {
                if (digit > 5 || (digit == 5 && (lastDigit & 1) != 0))
                    ++accumulator[decPointIndex];
                if (decPointIndex > 0)
                    exponentAdjustment[1]--;
                else
                    exponentAdjustment[0]++;
                while (isDigit (*text))
                {
                    ++text;
                    if (decPointIndex == 0)
                        exponentAdjustment[0] = wrapped (static_cast<std::int64_t> (exponentAdjustment[0]) + 1);
                }
            }
            else
            {
                const auto maxAccumulatorValue = static_cast<double> ((std::numeric_limits<unsigned int>::max() - 9) / 10);
                if (accumulator[decPointIndex] > maxAccumulatorValue)
                {
                    result[decPointIndex] = timesPowerOfTen (result[decPointIndex], exponentAccumulator[decPointIndex]) + accumulator[decPointIndex];
                    accumulator[decPointIndex] = 0;
                    exponentAccumulator[decPointIndex] = 0;
                }
                accumulator[decPointIndex] = accumulator[decPointIndex] * 10 + digit;
                exponentAccumulator[decPointIndex]++;
            }
        }
        else if (decPointIndex == 0 && *text == '.')
        {
            ++text;
            decPointIndex = 1;
            if (numSignificantDigits > maxSignificantDigits)
            {
                while (isDigit (*text))
                    ++text;
                break;
            }
        }
        else
        {
            break;
        }
    }

    result[0] = timesPowerOfTen (result[0], exponentAccumulator[0]) + accumulator[0];
    if (decPointIndex != 0)
        result[1] = timesPowerOfTen (result[1], exponentAccumulator[1]) + accumulator[1];

    if ((*text == 'e' || *text == 'E') && digitsFound)
    {
        bool negativeExponent = false;
        ++text;
        if (*text == '-')
        {
            negativeExponent = true;
            ++text;
        }
        else if (*text == '+')
        {
            ++text;
        }
        while (isDigit (*text))
            exponent = wrapped (static_cast<std::int64_t> (exponent) * 10 + (*text++ - '0'));
        if (negativeExponent)
            exponent = wrapped (-static_cast<std::int64_t> (exponent));
    }

    auto r = timesPowerOfTen (result[0], wrapped (static_cast<std::int64_t> (exponent) + exponentAdjustment[0]));
    if (decPointIndex != 0)
        r += timesPowerOfTen (result[1], wrapped (static_cast<std::int64_t> (exponent) - exponentAdjustment[1]));
    return isNegative ? -r : r;
}
#endif

// Where the framework's number reader would misread the text, what the number means.
// Its exponent is an int that overflows past nine digits (1e4294967296 reads as 1, and
// 1e-2147483649 as 1e2147483647) and is checked against the range of a double only
// after it has been added up; and a mantissa of zero with an exponent past that range
// reads as infinity. Here the exponent saturates instead: too large is infinity, too
// small is zero, zero stays zero, each with its sign.
std::optional<double> numberTheReaderMisreads (const char* c) noexcept
{
    while (*c == ' ' || (*c >= '\t' && *c <= '\r'))
        ++c;
    const bool negative = *c == '-';
    if (*c == '-' || *c == '+')
        ++c;
    // The decimal exponent of the first digit that is not zero.
    bool digits = false, nonZero = false, point = false;
    long long leading = 0;
    for (;; ++c)
    {
        if (*c == '.' && ! point)
            point = true;
        else if (*c >= '0' && *c <= '9')
        {
            digits = true;
            if (*c != '0' && ! nonZero)
                nonZero = true;
            else if (! nonZero && point)
                --leading;
            if (nonZero && ! point)
                ++leading;
        }
        else
            break;
    }
    if (! digits || (*c != 'e' && *c != 'E'))
        return std::nullopt;
    ++c;
    const bool negativeExponent = *c == '-';
    if (*c == '-' || *c == '+')
        ++c;
    if (*c < '0' || *c > '9')
        return std::nullopt;
    constexpr long long saturated = 1000000000;
    long long exponent = 0;
    for (; *c >= '0' && *c <= '9'; ++c)
        exponent = std::min (saturated, exponent * 10 + (*c - '0'));
    const auto zero = negative ? -0.0 : 0.0;
    if (! nonZero)
        return zero;
    // Within a double's range by far, the framework reads it right.
    constexpr long long safe = 100000;
    if (exponent <= safe)
        return std::nullopt;
    const auto scale = (nonZero ? leading - 1 : 0) + (negativeExponent ? -exponent : exponent);
    if (scale < 0)
        return zero;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
}

double readNumber (const char* text) noexcept
{
    if (const auto meaning = numberTheReaderMisreads (text))
        return *meaning;
    constexpr auto inf = std::numeric_limits<double>::infinity();
    // Up to 18 significant digits (one more than a double holds, for the rounding), a
    // sign, a point and an exponent of three digits go to the C library's own reading.
    constexpr int maxSignificantDigits = 17 + 1;
    char buffer[maxSignificantDigits + 7 + 1] = {};
    char* out = buffer;
    bool isNegative = false;

    while (isSpace (*text))
        ++text;

    char c = *text;
    if (c == '-')
    {
        isNegative = true;
        *out++ = '-';
        c = *++text;
    }
    else if (c == '+')
    {
        c = *++text;
    }

    if (c == 'n' || c == 'N')
        return (text[1] == 'a' || text[1] == 'A') && (text[2] == 'n' || text[2] == 'N') ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    if (c == 'i' || c == 'I')
        return (text[1] == 'n' || text[1] == 'N') && (text[2] == 'f' || text[2] == 'F') ? (isNegative ? -inf : inf) : 0.0;

#if PLUMPIFIER_NUMBERS_AS_JUCE7_MINGW
    (void) out;
    return readDigits (text, isNegative);
#endif

    int significantDigits = 0, extraExponent = 0;
    bool pointFound = false, leadingZeros = false;
    for (;;)
    {
        if (isDigit (*text))
        {
            const int digit = *text++ - '0';
            if (pointFound)
            {
                if (significantDigits >= maxSignificantDigits)
                    continue;
            }
            else
            {
                if (significantDigits >= maxSignificantDigits)
                {
                    ++extraExponent;
                    continue;
                }
                if (significantDigits == 0 && digit == 0)
                {
                    leadingZeros = true;
                    continue;
                }
            }
            *out++ = static_cast<char> ('0' + digit);
            ++significantDigits;
        }
        else if (! pointFound && *text == '.')
        {
            ++text;
            *out++ = '.';
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    if (! leadingZeros && significantDigits == 0)
        return 0.0;

    const auto writeExponentDigits = [] (int exponent, char* destination) {
        for (int divisor = 100; divisor > 1; divisor /= 10)
        {
            const int digit = exponent / divisor;
            *destination++ = static_cast<char> ('0' + digit);
            exponent -= digit * divisor;
        }
        *destination = static_cast<char> ('0' + exponent);
    };

    if (*text == 'e' || *text == 'E')
    {
        *out++ = 'e';
        bool positive = true;
        ++text;
        if (*text == '-')
        {
            positive = false;
            ++text;
        }
        else if (*text == '+')
        {
            ++text;
        }

        // An exponent too long for an int wraps around as the framework's does.
        std::uint32_t digits = 0;
        while (isDigit (*text))
        {
            const auto digit = static_cast<std::uint32_t> (*text++ - '0');
            if (digit != 0 || digits != 0)
                digits = digits * 10u + digit;
        }
        const auto signedDigits = positive ? digits : 0u - digits;
        const auto exponent = static_cast<std::int32_t> (static_cast<std::uint32_t> (extraExponent) + signedDigits);

        if (exponent < 0)
        {
            if (exponent < std::numeric_limits<double>::min_exponent10 - 1)
                return isNegative ? -0.0 : 0.0;
            *out++ = '-';
            writeExponentDigits (-exponent, out);
        }
        else if (exponent > std::numeric_limits<double>::max_exponent10 + 1)
        {
            return isNegative ? -inf : inf;
        }
        else
        {
            writeExponentDigits (exponent, out);
        }
    }
    else if (extraExponent > 0)
    {
        *out++ = 'e';
        writeExponentDigits (extraExponent, out);
    }

    return parseInCLocale (buffer);
}
} // namespace plumpifier::engine::state
