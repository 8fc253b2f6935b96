#pragma once

// The parameter IDs: hosts key automation and saved state by these strings
// (an Audio Unit host by a hash of them), so they never change.
namespace ParameterIds
{
inline constexpr const char* input = "input";
inline constexpr const char* effect = "effect";
inline constexpr const char* curve = "curve";
inline constexpr const char* clip = "clip";
inline constexpr const char* output = "output";
} // namespace ParameterIds
