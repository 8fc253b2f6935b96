// Drives the C library with a script read from the bytes: an instance of some rate,
// channels and block length, then settings (in and out of range), blocks of audio of
// any length, resets and saved states (its own, damaged, or any bytes). Every block's
// output must be, bit for bit, what the tests' independent reference of the effect
// gives for the settings the library reports it holds.

#include "lib/include/plumpifier.h"
#include "tests/ReferenceEnhancer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include <xmmintrin.h>

namespace
{
const char* const ids[] = { "input", "effect", "curve", "clip", "output" };

struct Script
{
    const std::uint8_t* data;
    std::size_t size, at = 0;
    bool done() const { return at >= size; }
    unsigned byte() { return at < size ? data[at++] : 0u; }
    unsigned word() { return byte() | (byte() << 8); }
};

// The library flushes denormals while it processes; the reference must too.
struct FlushDenormals
{
    unsigned previous = _mm_getcsr();
    FlushDenormals() { _mm_setcsr (previous | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr (previous); }
};

test::reference::Settings held (const plumpifier_t* effect)
{
    double v[5] {};
    for (int i = 0; i < 5; ++i)
        if (plumpifier_get_parameter (effect, ids[i], &v[i]) != 0)
            __builtin_trap();
    return { static_cast<float> (v[0]), static_cast<float> (v[1]), static_cast<float> (v[2]), static_cast<float> (v[4]), v[3] >= 0.5 };
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    Script s { data, size };
    static const double rates[] = { 1.0, 100.0, 8000.0, 44100.0, 48000.0, 192000.0 };
    const double rate = rates[s.byte() % 6];
    const int channels = 1 + static_cast<int> (s.byte() % 4);
    const int maxBlock = 1 + static_cast<int> (s.word() % 1024);
    plumpifier_t* effect = plumpifier_create (rate, channels, maxBlock);
    if (effect == nullptr)
        __builtin_trap();

    test::reference::Enhancer reference;
    bool started = false;
    std::vector<std::vector<float>> expected (static_cast<size_t> (channels));
    std::vector<std::vector<float>> audio (static_cast<size_t> (channels));
    std::vector<float*> pointers (static_cast<size_t> (channels));
    for (int step = 0; step < 64 && ! s.done(); ++step)
    {
        switch (s.byte() % 6)
        {
            case 0: // a setting, up to a fifth beyond its range either way
            {
                const char* id = ids[s.byte() % 5];
                const double value = (static_cast<double> (s.word()) / 65535.0) * 70.0 - 35.0;
                plumpifier_set_parameter (effect, id, std::strcmp (id, "effect") == 0 ? value * 1.5 + 50.0 : value);
                break;
            }
            case 1: // a block of audio, of samples up to 4 in size
            case 2:
            {
                const int frames = static_cast<int> (s.word() % 3000);
                for (size_t c = 0; c < audio.size(); ++c)
                {
                    audio[c].resize (static_cast<size_t> (frames));
                    for (auto& sample : audio[c])
                        sample = static_cast<float> (static_cast<std::int16_t> (s.word())) / 8192.0f;
                    expected[c] = audio[c];
                    pointers[c] = audio[c].data();
                }
                const auto settings = held (effect);
                {
                    const FlushDenormals flush;
                    if (! started)
                        reference.prepare (rate, settings);
                    reference.process (expected, frames, settings);
                }
                started = true;
                if (plumpifier_process (effect, pointers.data(), frames) != 0)
                    __builtin_trap();
                for (size_t c = 0; c < audio.size() && frames > 0; ++c) // (an empty block's buffers are null)
                    if (std::memcmp (audio[c].data(), expected[c].data(), audio[c].size() * sizeof (float)) != 0)
                    {
                        std::fprintf (stderr, "the library's block differs from the reference's (channel %zu of %d, %d frames)\n", c, channels, frames);
                        __builtin_trap();
                    }
                break;
            }
            case 3:
                plumpifier_reset (effect);
                started = false;
                break;
            case 4: // a saved state: its own, with a byte changed
            {
                std::vector<unsigned char> state (plumpifier_get_state (effect, nullptr, 0));
                if (state.empty() || plumpifier_get_state (effect, state.data(), state.size()) != state.size())
                    __builtin_trap();
                const auto where = s.word() % state.size();
                state[where] = static_cast<unsigned char> (state[where] ^ s.byte());
                plumpifier_set_state (effect, state.data(), state.size());
                break;
            }
            default: // any bytes as a saved state
            {
                const size_t length = std::min<size_t> (s.word() % 512, s.size - s.at);
                plumpifier_set_state (effect, s.data + s.at, length);
                s.at += length;
                break;
            }
        }
    }
    plumpifier_destroy (effect);
    return 0;
}
