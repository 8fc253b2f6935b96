#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <string>

// What a file holds, known by its bytes rather than by its name, size or time: SHA-256
// (FIPS 180-4), so a file changed in place at the same size is another file.
namespace plumpifier::cli
{
class Sha256
{
public:
    // The processor's SHA instructions where it has them; the portable code gives the
    // same digest everywhere (the tests hold the one to the other).
    explicit Sha256 (bool portable = false);
    void add (const void* data, size_t size);
    // The digest as 64 lowercase hex digits; the hash takes nothing more after it.
    std::string hex();

private:
    std::array<std::uint32_t, 8> state;
    std::array<unsigned char, 64> pending {};
    size_t pendingSize = 0;
    std::uint64_t totalBytes = 0;
    void (*compress) (std::uint32_t*, const unsigned char*, size_t);
};

// A file's SHA-256, read from disk in one pass; fails naming the file.
std::string contentHash (const juce::File& file);
} // namespace plumpifier::cli
