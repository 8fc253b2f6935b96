#pragma once

// The album state's and the shard measurements' JSON, checked before the framework's
// parser sees it: that parser recurses once per nesting level and keeps every value as
// an object of its own, with no limit to either.

#include <cstddef>
#include <string>

namespace plumpifier::cli
{
// Throws a Failure naming the file (`what`: "an album state") when the text nests deeper
// or holds more values than any file this tool writes. One pass, no recursion.
void checkJsonLimits (const char* text, size_t size, const std::string& name, const std::string& what);
} // namespace plumpifier::cli
