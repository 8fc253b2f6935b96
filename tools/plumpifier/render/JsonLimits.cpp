#include "render/JsonLimits.h"

#include "io/Failure.h"

namespace plumpifier::cli
{
namespace
{
// The files are six levels deep (the tracks, their steps, each step's figures).
constexpr int maxNesting = 32;
// An album of 10,000 tracks measured at ten levels holds some 600,000 values; each costs
// the parser some tens of bytes.
constexpr size_t maxValues = 1000000;
} // namespace

void checkJsonLimits (const char* text, size_t size, const std::string& name, const std::string& what)
{
    int depth = 0;
    size_t values = 1;
    bool inString = false;
    for (size_t i = 0; i < size; ++i)
    {
        const char c = text[i];
        if (inString)
        {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxNesting)
                throw Failure (name + ": not " + what + " this tool wrote (nested more than " + std::to_string (maxNesting) + " deep)");
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c == ',' && ++values > maxValues)
            throw Failure (name + ": not " + what + " this tool wrote (more than " + std::to_string (maxValues) + " values)");
    }
}
} // namespace plumpifier::cli
