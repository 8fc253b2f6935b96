#pragma once

#include <stdexcept>
#include <string>

namespace plumpifier::cli
{
// A failure reported to the user as one line, with the exit code to leave with.
struct Failure : std::runtime_error
{
    Failure (const std::string& message, int exitCode = 1) : std::runtime_error (message), code (exitCode) {}
    int code;
};

inline constexpr int usageError = 2;
} // namespace plumpifier::cli
