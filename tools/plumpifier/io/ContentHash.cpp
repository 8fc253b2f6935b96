/*
 * Computes the SHA-256 of a file as lowercase hex, reading it in chunks so that memory use does
 * not grow with its size. contentHash feeds the chunks to a Sha256, whose add passes whole 64-byte
 * blocks to a compression function and holds back the remainder, and whose hex pads and finishes
 * the last block. The compression function is either portable C++ or one built on x86 SHA
 * instructions, chosen by asking the processor at run time. Both take and leave the state as eight
 * words in a to h order, so they are interchangeable. A Sha256 serves for one message, because hex
 * changes its state.
 */
#include "io/ContentHash.h"

#include "io/SafeFiles.h"

#include <cerrno>
#include <cstring>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <cpuid.h>
 #include <immintrin.h>
 #define PLUMPIFIER_SHA_INSTRUCTIONS 1
#endif

namespace plumpifier::cli
{
namespace
{
namespace os = plumpifier::platform;

// The alignment is required by the aligned loads in compressWithShaInstructions, which fetch four
// constants at a time.
alignas (16) constexpr std::uint32_t roundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74,
    0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d,
    0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e,
    0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5,
    0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2
};

// n must be 1 to 31: for 0 the left shift would be by 32, which is undefined.
constexpr std::uint32_t rotateRight (std::uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// With zero blocks it neither reads data nor changes the state; add relies on this when it has
// less than 64 bytes.
void compressPortable (std::uint32_t* state, const unsigned char* data, size_t blocks)
{
    for (; blocks > 0; --blocks, data += 64)
    {
        // The first sixteen words are the block read as big-endian, built by shifts so that the
        // host's byte order and the data's alignment do not matter. The other 48 derive from
        // earlier ones, w[16] from w[0], w[1], w[9] and w[14].
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = (std::uint32_t (data[4 * i]) << 24) | (std::uint32_t (data[4 * i + 1]) << 16) | (std::uint32_t (data[4 * i + 2]) << 8)
                | std::uint32_t (data[4 * i + 3]);
        for (int i = 16; i < 64; ++i)
        {
            const auto s0 = rotateRight (w[i - 15], 7) ^ rotateRight (w[i - 15], 18) ^ (w[i - 15] >> 3);
            const auto s1 = rotateRight (w[i - 2], 17) ^ rotateRight (w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        auto a = state[0], b = state[1], c = state[2], d = state[3], e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i)
        {
            const auto t1 = h + (rotateRight (e, 6) ^ rotateRight (e, 11) ^ rotateRight (e, 25)) + ((e & f) ^ (~e & g)) + roundConstants[i] + w[i];
            const auto t2 = (rotateRight (a, 2) ^ rotateRight (a, 13) ^ rotateRight (a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // Assigned from h down to a so that each variable takes its neighbour's old value; e
            // must use d before d is replaced.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The rounds ran on copies; adding them to the previous state chains this block to those
        // before it.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#if PLUMPIFIER_SHA_INSTRUCTIONS
// The processor's own SHA-256 rounds (x86's SHA extensions), several times the portable
// code's speed: inputs are hashed as they are read, and an album's are read every round.
// The state is kept as the instructions want it, (a, b, e, f) and (c, d, g, h).
__attribute__ ((target ("sha,sse4.1"))) void compressWithShaInstructions (std::uint32_t* state, const unsigned char* data, size_t blocks)
{
    // Reverses the bytes within each 32-bit word, as the message is big-endian and x86 is not.
    const __m128i byteOrder = _mm_set_epi64x (0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // Regroups the state from memory order. From the lowest lane up, abef ends as f, e, b, a and
    // cdgh as h, g, d, c. The loads are unaligned, so the caller's state needs no special
    // alignment.
    __m128i dcba = _mm_shuffle_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (state)), 0xb1);
    __m128i hgfe = _mm_shuffle_epi32 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (state + 4)), 0x1b);
    __m128i abef = _mm_alignr_epi8 (dcba, hgfe, 8);
    __m128i cdgh = _mm_blend_epi16 (hgfe, dcba, 0xf0);

    for (; blocks > 0; --blocks, data += 64)
    {
        const auto abefBefore = abef, cdghBefore = cdgh;
        // A ring of the latest sixteen schedule words: step g uses w[g % 4] for rounds 4g to 4g +
        // 3, so step 5 uses w[1] for rounds 20 to 23.
        __m128i w[4];
 #pragma GCC unroll 16
        for (int g = 0; g < 16; ++g)
        {
            // Four rounds a step; the message schedule runs two steps ahead of them.
            if (g < 4)
                w[g] = _mm_shuffle_epi8 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (data + 16 * g)), byteOrder);
            auto message = _mm_add_epi32 (w[g % 4], _mm_load_si128 (reinterpret_cast<const __m128i*> (roundConstants + 4 * g)));
            // Each instruction does two rounds with the low two words of message and returns the
            // new abef; the old abef serves as the new cdgh. Hence the swapped operands in the
            // second call, after which both names are right again.
            cdgh = _mm_sha256rnds2_epu32 (cdgh, abef, message);
            if (g >= 3 && g <= 14)
            {
                // Completes the four words for the next step. At g = 3, w[0] becomes words 16 to
                // 19, and the alignr supplies words 9 to 12, the ones seven places back.
                auto& next = w[(g + 1) % 4];
                next = _mm_sha256msg2_epu32 (_mm_add_epi32 (next, _mm_alignr_epi8 (w[g % 4], w[(g + 3) % 4], 4)), w[g % 4]);
            }
            message = _mm_shuffle_epi32 (message, 0x0e);
            abef = _mm_sha256rnds2_epu32 (abef, cdgh, message);
            // Begins the words needed three steps later by overwriting the oldest ones still in
            // use. It has to follow the block above, which reads the same vector unmodified.
            if (g >= 1 && g <= 12)
                w[(g + 3) % 4] = _mm_sha256msg1_epu32 (w[(g + 3) % 4], w[g % 4]);
        }
        abef = _mm_add_epi32 (abef, abefBefore);
        cdgh = _mm_add_epi32 (cdgh, cdghBefore);
    }

    // Undoes the regrouping, so that the state is stored as a to h again.
    const auto feba = _mm_shuffle_epi32 (abef, 0x1b);
    const auto dchg = _mm_shuffle_epi32 (cdgh, 0xb1);
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (state), _mm_blend_epi16 (feba, dchg, 0xf0));
    _mm_storeu_si128 (reinterpret_cast<__m128i*> (state + 4), _mm_alignr_epi8 (dchg, feba, 8));
}

bool processorHasShaInstructions()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 7 may be queried only if the processor reports that it exists.
    if (__get_cpuid_max (0, nullptr) < 7 || ! __get_cpuid (1, &a, &b, &c, &d))
        return false;
    const bool sse41 = (c & (1u << 19)) != 0, ssse3 = (c & (1u << 9)) != 0;
    __cpuid_count (7, 0, a, b, c, d);
    // The SHA flag alone is not enough: the byte shuffle and alignr need SSSE3, and the blend
    // needs SSE4.1.
    return sse41 && ssse3 && (b & (1u << 29)) != 0;
}
#endif

auto fastestCompression()
{
#if PLUMPIFIER_SHA_INSTRUCTIONS
    if (processorHasShaInstructions())
        return compressWithShaInstructions;
#endif
    return compressPortable;
}
} // namespace

Sha256::Sha256 (bool portable) : state { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 }
{
    // Static, so the processor is queried once and not for each hash.
    static const auto fastest = fastestCompression();
    compress = portable ? compressPortable : fastest;
}

// Input may arrive in pieces of any size without changing the digest. 200 bytes with nothing
// pending are hashed as three blocks, and 8 bytes wait.
void Sha256::add (const void* data, size_t size)
{
    auto* bytes = static_cast<const unsigned char*> (data);
    totalBytes += size;
    if (pendingSize > 0)
    {
        const auto n = std::min (size, pending.size() - pendingSize);
        std::memcpy (pending.data() + pendingSize, bytes, n);
        pendingSize += n;
        bytes += n;
        size -= n;
        // Without this return the code below would set pendingSize to 0 and lose the bytes just
        // stored.
        if (pendingSize < pending.size())
            return;
        compress (state.data(), pending.data(), 1);
        pendingSize = 0;
    }
    compress (state.data(), bytes, size / 64);
    bytes += size / 64 * 64;
    pendingSize = size % 64;
    std::memcpy (pending.data(), bytes, pendingSize);
}

std::string Sha256::hex()
{
    // Taken before the padding goes through add, which increases totalBytes.
    const auto bits = totalBytes * 8;
    unsigned char tail[72] = { 0x80 };
    // The 0x80 byte, the zeros and the 8-byte big-endian bit count must end on a block boundary.
    // With 3 bytes pending, padding is 53 and one block results; with 60 there is no room for the
    // count, so padding is 60 and two result. The longest case, 56 pending, needs 64 + 8 bytes,
    // exactly the size of tail.
    const size_t padding = (pendingSize < 56 ? 56 : 120) - pendingSize;
    for (int i = 0; i < 8; ++i)
        tail[padding + static_cast<size_t> (i)] = static_cast<unsigned char> (bits >> (56 - 8 * i));
    add (tail, padding + 8);
    std::string text;
    for (const auto word : state)
        for (int shift = 28; shift >= 0; shift -= 4)
            text += "0123456789abcdef"[(word >> shift) & 0xf];
    return text;
}

std::string contentHash (const juce::File& file)
{
    requireRegularFile (file);
    const int fd = os::openForReading (file);
    if (fd < 0)
        throw Failure (pathOf (file) + ": " + systemReason (errno));
    Sha256 hash;
    std::vector<char> chunk (1 << 20);
    for (;;)
    {
        const auto n = os::readSome (fd, chunk.data(), chunk.size());
        // A signal interrupted the read before it delivered data, so it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            // The reason is fetched before closing, because closing can overwrite errno.
            const auto reason = systemReason (errno);
            os::closeFile (fd);
            throw Failure (pathOf (file) + ": " + reason);
        }
        // Only zero means the end of the file; a read shorter than the chunk is normal and the
        // loop goes on.
        if (n == 0)
            break;
        hash.add (chunk.data(), static_cast<size_t> (n));
    }
    os::closeFile (fd);
    return hash.hex();
}
} // namespace plumpifier::cli
