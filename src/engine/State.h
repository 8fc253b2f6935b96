#pragma once

#include "Parameters.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The saved state, as the plug-ins save it: the magic number 0x21324356, the text's
// length (both little-endian), a single line of XML holding each parameter's plain value,
// and a zero byte. Hosts, preset files and the C library hand these blobs between each
// other, so the engine writes the very bytes the plug-ins' framework writes, and takes
// or refuses a blob as the plug-ins do.
namespace plumpifier::engine::state
{
using Values = std::array<float, numParameters>;

inline constexpr std::uint32_t magic = 0x21324356;

// The blob of these values (each already on its parameter's grid), in the framework's
// layout: the parameters' elements ordered by ID.
std::vector<unsigned char> write (const Values& values);

// Applies a blob to values as the plug-ins restore it, or refuses it (false) and leaves
// values as they were. A parameter the blob names takes the value it gives (onto its
// grid, its default where the element has no value, 0 for a value that reads as NaN);
// one it does not name keeps its value.
bool read (const void* data, std::size_t size, Values& values);

// Where the framework's number reader misreads a value text (an exponent past an int's
// range), the number it means; nothing where the framework reads it right.
std::optional<double> numberTheReaderMisreads (const char* text) noexcept;

// A value text read as the framework reads a number: leading white space, a sign, "inf"
// or "nan", else the digits of the longest decimal number at the start (0 if none); but
// an exponent past an int's range by its meaning, as the plug-ins restore it.
double readNumber (const char* text) noexcept;
} // namespace plumpifier::engine::state
