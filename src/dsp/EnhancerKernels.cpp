/*
 * Runs the enhancer's sample loop with the widest vectors the CPU offers, repeating the scalar
 * float operations in the same order in each version. Each instruction set has one step function
 * for a vector of samples and four loops built around it: fixed gains, gains read from arrays,
 * gains computed from ramp runs, and a plain ramp fill. A Kernel table gathers the four, and the
 * accessors at the end hand out a table, or null where the build or the CPU lacks the instruction
 * set. The loops keep no state between calls: a ramp's position lives in the arguments, so a loop
 * that hands its last samples on must also hand on how far it got.
 */
#include "EnhancerKernels.h"

#if defined(__x86_64__) || defined(_M_X64)
 #define PLUMPIFIER_X86 1
 #include <immintrin.h>
#else
 #define PLUMPIFIER_X86 0
#endif

// Every 64-bit ARM CPU has NEON, so on arm64 it is chosen when the code is compiled.
#if defined(__aarch64__) || defined(_M_ARM64)
 #define PLUMPIFIER_NEON 1
 #include <arm_neon.h>
#else
 #define PLUMPIFIER_NEON 0
#endif

#if PLUMPIFIER_X86 && (defined(__GNUC__) || defined(__clang__))
 // The attribute compiles single functions for AVX2 while the rest of the file keeps the build's
 // baseline, so the program still starts on a CPU without it. Such a function may run only after
 // the CPU check in avx2Kernel.
 #define PLUMPIFIER_AVX2_TARGET __attribute__ ((target ("avx2")))
 #define PLUMPIFIER_HAS_AVX2_KERNEL 1
#else
 #define PLUMPIFIER_HAS_AVX2_KERNEL 0
#endif

#if PLUMPIFIER_X86 && (defined(__GNUC__) || defined(__clang__))
 // Only the foundation subset is enabled, and only that subset is checked for at run time. An
 // intrinsic from another AVX-512 subset, such as DQ or VL, must not be used in these functions.
 #define PLUMPIFIER_AVX512_TARGET __attribute__ ((target ("avx512f")))
 #define PLUMPIFIER_HAS_AVX512_KERNEL 1
#else
 #define PLUMPIFIER_HAS_AVX512_KERNEL 0
#endif

namespace plumpifier::dsp
{
namespace
{
// Also finishes the last samples of the SSE2 and NEON loops, with n from 0 to 3 then; an n of 0
// does nothing. Each input is read before its output is written, so both pointers may be the same
// buffer.
void scalarConstant (const float* in, float* s, int n, float gIn, float gOut, float m, CurveCoefficients k, bool clip) noexcept
{
    for (int i = 0; i < n; ++i)
        s[i] = enhanceSample (in[i], gIn, gOut, m, k, clip);
}

void scalarRamped (const float* in, float* s, int n, const float* gIn, const float* gOut, const float* m, CurveCoefficients k, bool clip) noexcept
{
    for (int i = 0; i < n; ++i)
        s[i] = enhanceSample (in[i], gIn[i], gOut[i], m[i], k, clip);
}

// The runs from sample `first` on, on every channel: the vector kernels' tails.
void scalarRunsFrom (int first, const float* const* inputs, float* const* channels, int numChannels, int offset, int n, RampRun gIn, RampRun gOut, RampRun m,
                     CurveCoefficients k, bool clip) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const float* x = inputs[ch] + offset;
        float* s = channels[ch] + offset;
        // The index counts from the start of the run, not of the buffer, so the ramp goes on where
        // the vector loop stopped. With n = 10 and four lanes, `first` is 8 and the last two
        // samples get counts 9 and 10.
        for (int i = first; i < n; ++i)
            s[i] = enhanceSample (x[i], runValue (gIn, i + 1), runValue (gOut, i + 1), runValue (m, i + 1), k, clip);
    }
}

void scalarRuns (const float* const* inputs, float* const* channels, int numChannels, int offset, int n, RampRun gIn, RampRun gOut, RampRun m,
                 CurveCoefficients k, bool clip) noexcept
{
    scalarRunsFrom (0, inputs, channels, numChannels, offset, n, gIn, gOut, m, k, clip);
}

// The first value is already one step past `from` and the last is from + n * increment: from 0
// with increment 0.25 and n = 4 gives 0.25, 0.5, 0.75, 1. Each value is computed from its count
// instead of by adding to the one before, so rounding errors do not pile up and a vector loop can
// start at any count.
void scalarFill (float* out, int n, float from, float increment) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = from + static_cast<float> (k + 1) * increment;
}

const Kernel scalar { "scalar", scalarConstant, scalarRamped, scalarRuns, scalarFill };

#if PLUMPIFIER_X86
// One step of the definition on four samples. Every arithmetic operation is the
// scalar one, in the same order; the branches become selects. For the clip,
// max(-1, o) and min(1, o) return o itself when o is NaN (the second operand wins),
// as the scalar comparisons leave NaN alone.
inline __m128 enhance4 (__m128 sample, __m128 gIn, __m128 gOut, __m128 m, __m128 k1, __m128 k2, __m128 k3, bool clip) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), two = _mm_set1_ps (2.0f);
    // Negative zero has the sign bit set and no other. Clearing that bit in x gives the absolute
    // value, and flipping it in y negates.
    const __m128 signBit = _mm_set1_ps (-0.0f);

    const __m128 x = _mm_mul_ps (sample, gIn);
    const __m128 s = _mm_andnot_ps (signBit, x);
    const __m128 u = _mm_mul_ps (_mm_sub_ps (two, s), s);
    const __m128 v = _mm_mul_ps (_mm_sub_ps (two, u), u);
    // The grouping (s*k1 + u*k2) + v*k3 is that of shape() and must stay, since another order
    // rounds differently. With k1 = 1.5, k2 = 0, k3 = -0.5 and x = 0.5: u = 0.75, v = 0.9375 and y
    // = 0.75 - 0.46875 = 0.28125.
    __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (s, k1), _mm_mul_ps (u, k2)), _mm_mul_ps (v, k3));
    // The comparison gives all ones in lanes where x is below zero, and the AND leaves just the
    // sign bit to flip. For x = -0.5 the 0.28125 becomes -0.28125. Negative zero and NaN do not
    // compare below zero, so their y is not negated, as in shape().
    y = _mm_xor_ps (y, _mm_and_ps (_mm_cmplt_ps (x, _mm_setzero_ps()), signBit));
    const __m128 passThrough = _mm_cmpgt_ps (s, one);
    // Where shape() returns early, here both results exist and the mask picks one. A large s can
    // overflow on the way, for example s = 1e20 makes u minus infinity, but the bitwise select
    // drops that y completely and takes x.
    y = _mm_or_ps (_mm_and_ps (passThrough, x), _mm_andnot_ps (passThrough, y));

    // The dry side is x, the sample after the input gain, not the raw sample. With x = 0.5, y =
    // 0.28125, mix 0.5 and output gain 2 this gives (-0.21875 * 0.5 + 0.5) * 2 = 0.78125.
    __m128 o = _mm_mul_ps (_mm_add_ps (_mm_mul_ps (_mm_sub_ps (y, x), m), x), gOut);
    // The constants must stay the first operands. With o first, a NaN sample would leave the max
    // as -1.
    if (clip)
        o = _mm_min_ps (one, _mm_max_ps (_mm_set1_ps (-1.0f), o));
    return o;
}

// The loads and stores are the unaligned kind, so the buffers need no 16-byte alignment. A whole
// vector is read before it is written, which makes in-place use work, but buffers that overlap
// with a shift would not.
void sse2Constant (const float* in, float* s, int n, float gIn, float gOut, float m, CurveCoefficients k, bool clip) noexcept
{
    const __m128 vIn = _mm_set1_ps (gIn), vOut = _mm_set1_ps (gOut), vMix = _mm_set1_ps (m);
    const __m128 k1 = _mm_set1_ps (k.k1), k2 = _mm_set1_ps (k.k2), k3 = _mm_set1_ps (k.k3);
    int i = 0;
    // Written as i + 4 <= n so that a vector never reaches past the end. For n = 10 it runs at i =
    // 0 and 4, and the tail gets 2 samples; for n below 4 the tail does everything.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (s + i, enhance4 (_mm_loadu_ps (in + i), vIn, vOut, vMix, k1, k2, k3, clip));
    scalarConstant (in + i, s + i, n - i, gIn, gOut, m, k, clip);
}

void sse2Ramped (const float* in, float* s, int n, const float* gIn, const float* gOut, const float* m, CurveCoefficients k, bool clip) noexcept
{
    const __m128 k1 = _mm_set1_ps (k.k1), k2 = _mm_set1_ps (k.k2), k3 = _mm_set1_ps (k.k3);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (s + i, enhance4 (_mm_loadu_ps (in + i), _mm_loadu_ps (gIn + i), _mm_loadu_ps (gOut + i), _mm_loadu_ps (m + i), k1, k2, k3, clip));
    // The three gain arrays move on by i together with the samples, so that each remaining sample
    // keeps its own gains.
    scalarRamped (in + i, s + i, n - i, gIn + i, gOut + i, m + i, k, clip);
}

// The ramp values computed in the loop, from the run counts k + 1, which are kept as
// floats and counted up by the vector width: whole numbers below 2^24, so every count
// is exact and every value the one runValue gives.
void sse2Runs (const float* const* inputs, float* const* channels, int numChannels, int offset, int n, RampRun gIn, RampRun gOut, RampRun m,
               CurveCoefficients k, bool clip) noexcept
{
    const __m128 k1 = _mm_set1_ps (k.k1), k2 = _mm_set1_ps (k.k2), k3 = _mm_set1_ps (k.k3);
    const __m128 inFrom = _mm_set1_ps (gIn.from), inStep = _mm_set1_ps (gIn.increment), outFrom = _mm_set1_ps (gOut.from),
                 outStep = _mm_set1_ps (gOut.increment), mixFrom = _mm_set1_ps (m.from), mixStep = _mm_set1_ps (m.increment), width = _mm_set1_ps (4.0f);
    // The setr form lists the lowest lane first, so the first sample in memory gets count 1.
    __m128 counts = _mm_setr_ps (1.0f, 2.0f, 3.0f, 4.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // The gains are computed once for each group of four and shared by the channels, so that
        // the channels get identical gains at the same position. That is why the channel loop is
        // the inner one and the counts move on only after it.
        const __m128 vIn = _mm_add_ps (inFrom, _mm_mul_ps (counts, inStep)), vOut = _mm_add_ps (outFrom, _mm_mul_ps (counts, outStep)),
                     vMix = _mm_add_ps (mixFrom, _mm_mul_ps (counts, mixStep));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // `offset` moves the place in the buffers but not the counts: a run that starts in the
            // middle of a block still begins at count 1.
            const float* x = inputs[ch] + offset + i;
            float* s = channels[ch] + offset + i;
            _mm_storeu_ps (s, enhance4 (_mm_loadu_ps (x), vIn, vOut, vMix, k1, k2, k3, clip));
        }
        counts = _mm_add_ps (counts, width);
    }
    scalarRunsFrom (i, inputs, channels, numChannels, offset, n, gIn, gOut, m, k, clip);
}

// The step counts k + 1 are kept as floats and counted up by the vector width: whole
// numbers below 2^24, so every count is exact.
void sse2Fill (float* out, int n, float from, float increment) noexcept
{
    // Product first, then sum, each rounded separately as in scalarFill. The loop for the
    // remaining values uses the same expression, so it makes no difference to a value which of the
    // two loops writes it.
    const __m128 start = _mm_set1_ps (from), inc = _mm_set1_ps (increment), width = _mm_set1_ps (4.0f);
    __m128 counts = _mm_setr_ps (1.0f, 2.0f, 3.0f, 4.0f);
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        _mm_storeu_ps (out + k, _mm_add_ps (start, _mm_mul_ps (counts, inc)));
        counts = _mm_add_ps (counts, width);
    }
    for (; k < n; ++k)
        out[k] = from + static_cast<float> (k + 1) * increment;
}

const Kernel sse2 { "sse2", sse2Constant, sse2Ramped, sse2Runs, sse2Fill };
#endif

#if PLUMPIFIER_HAS_AVX2_KERNEL
// The same step on eight samples. Only AVX instructions are used, never FMA, so
// every product is rounded before it is added, as in the definition.
PLUMPIFIER_AVX2_TARGET inline __m256 enhance8 (__m256 sample, __m256 gIn, __m256 gOut, __m256 m, __m256 k1, __m256 k2, __m256 k3, bool clip) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f), two = _mm256_set1_ps (2.0f);
    const __m256 signBit = _mm256_set1_ps (-0.0f);

    const __m256 x = _mm256_mul_ps (sample, gIn);
    const __m256 s = _mm256_andnot_ps (signBit, x);
    const __m256 u = _mm256_mul_ps (_mm256_sub_ps (two, s), s);
    const __m256 v = _mm256_mul_ps (_mm256_sub_ps (two, u), u);
    __m256 y = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (s, k1), _mm256_mul_ps (u, k2)), _mm256_mul_ps (v, k3));
    // The OQ comparisons are ordered, so a lane holding NaN gives false here and in the blend
    // below: its sign is not flipped and it keeps the shaped value, which is NaN too.
    y = _mm256_xor_ps (y, _mm256_and_ps (_mm256_cmp_ps (x, _mm256_setzero_ps(), _CMP_LT_OQ), signBit));
    // blendv takes its second operand where the mask is set, so lanes beyond full scale get x
    // back.
    y = _mm256_blendv_ps (y, x, _mm256_cmp_ps (s, one, _CMP_GT_OQ));

    __m256 o = _mm256_mul_ps (_mm256_add_ps (_mm256_mul_ps (_mm256_sub_ps (y, x), m), x), gOut);
    if (clip)
        o = _mm256_min_ps (one, _mm256_max_ps (_mm256_set1_ps (-1.0f), o));
    return o;
}

// Clears the upper halves of the vector registers before the SSE2 tail. The compiler
// puts this in by itself before a return, but GCC 12 leaves it out when the call to
// the tail becomes a jump: the registers then stay "dirty", and every legacy SSE
// instruction that runs after us, the host's included, pays for it until something
// clears them (more than three times slower loops here).
PLUMPIFIER_AVX2_TARGET inline void leaveAvxState() noexcept
{
    _mm256_zeroupper();
}

// What is left after the groups of eight goes to the SSE2 loop, which may still take a group of
// four. For n = 23, 16 samples run here, 4 in sse2Constant and 3 in scalarConstant.
PLUMPIFIER_AVX2_TARGET void avx2Constant (const float* in, float* s, int n, float gIn, float gOut, float m, CurveCoefficients k, bool clip) noexcept
{
    const __m256 vIn = _mm256_set1_ps (gIn), vOut = _mm256_set1_ps (gOut), vMix = _mm256_set1_ps (m);
    const __m256 k1 = _mm256_set1_ps (k.k1), k2 = _mm256_set1_ps (k.k2), k3 = _mm256_set1_ps (k.k3);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (s + i, enhance8 (_mm256_loadu_ps (in + i), vIn, vOut, vMix, k1, k2, k3, clip));
    // Has to stand after the last 256-bit operation and before the call: the tail uses only the
    // lower halves, and nothing in the upper halves is needed any more.
    leaveAvxState();
    sse2Constant (in + i, s + i, n - i, gIn, gOut, m, k, clip);
}

PLUMPIFIER_AVX2_TARGET void avx2Ramped (const float* in, float* s, int n, const float* gIn, const float* gOut, const float* m, CurveCoefficients k,
                                        bool clip) noexcept
{
    const __m256 k1 = _mm256_set1_ps (k.k1), k2 = _mm256_set1_ps (k.k2), k3 = _mm256_set1_ps (k.k3);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (
            s + i, enhance8 (_mm256_loadu_ps (in + i), _mm256_loadu_ps (gIn + i), _mm256_loadu_ps (gOut + i), _mm256_loadu_ps (m + i), k1, k2, k3, clip));
    leaveAvxState();
    sse2Ramped (in + i, s + i, n - i, gIn + i, gOut + i, m + i, k, clip);
}

PLUMPIFIER_AVX2_TARGET void avx2Runs (const float* const* inputs, float* const* channels, int numChannels, int offset, int n, RampRun gIn, RampRun gOut,
                                      RampRun m, CurveCoefficients k, bool clip) noexcept
{
    const __m256 k1 = _mm256_set1_ps (k.k1), k2 = _mm256_set1_ps (k.k2), k3 = _mm256_set1_ps (k.k3);
    const __m256 inFrom = _mm256_set1_ps (gIn.from), inStep = _mm256_set1_ps (gIn.increment), outFrom = _mm256_set1_ps (gOut.from),
                 outStep = _mm256_set1_ps (gOut.increment), mixFrom = _mm256_set1_ps (m.from), mixStep = _mm256_set1_ps (m.increment),
                 width = _mm256_set1_ps (8.0f);
    __m256 counts = _mm256_setr_ps (1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 vIn = _mm256_add_ps (inFrom, _mm256_mul_ps (counts, inStep)), vOut = _mm256_add_ps (outFrom, _mm256_mul_ps (counts, outStep)),
                     vMix = _mm256_add_ps (mixFrom, _mm256_mul_ps (counts, mixStep));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = inputs[ch] + offset + i;
            float* s = channels[ch] + offset + i;
            _mm256_storeu_ps (s, enhance8 (_mm256_loadu_ps (x), vIn, vOut, vMix, k1, k2, k3, clip));
        }
        counts = _mm256_add_ps (counts, width);
    }
    leaveAvxState();
    // The tail goes to the scalar loop and not to sse2Runs, because sse2Runs starts its counts at
    // 1 and would begin the ramp again. scalarRunsFrom takes i and goes on with count i + 1, for
    // up to seven samples on each channel.
    scalarRunsFrom (i, inputs, channels, numChannels, offset, n, gIn, gOut, m, k, clip);
}

PLUMPIFIER_AVX2_TARGET void avx2Fill (float* out, int n, float from, float increment) noexcept
{
    const __m256 start = _mm256_set1_ps (from), inc = _mm256_set1_ps (increment), width = _mm256_set1_ps (8.0f);
    __m256 counts = _mm256_setr_ps (1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        _mm256_storeu_ps (out + k, _mm256_add_ps (start, _mm256_mul_ps (counts, inc)));
        counts = _mm256_add_ps (counts, width);
    }
    leaveAvxState();
    // k still holds the number of values written: for n = 20 the vector loop stops at 16, and the
    // last four values use counts 17 to 20.
    for (; k < n; ++k)
        out[k] = from + static_cast<float> (k + 1) * increment;
}

const Kernel avx2 { "avx2", avx2Constant, avx2Ramped, avx2Runs, avx2Fill };
#endif

#if PLUMPIFIER_HAS_AVX512_KERNEL
// GCC 12's min and max intrinsics start from a deliberately undefined register,
// which its own warning then reports as maybe uninitialised.
 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic push
  #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
 #endif

// The same step on sixteen samples, with mask registers for the selects. AVX-512F
// only, never FMA. Partial vectors at the end are loaded and stored under a mask,
// so there is no scalar tail.
PLUMPIFIER_AVX512_TARGET inline __m512 enhance16 (__m512 sample, __m512 gIn, __m512 gOut, __m512 m, __m512 k1, __m512 k2, __m512 k3, bool clip) noexcept
{
    const __m512 one = _mm512_set1_ps (1.0f), two = _mm512_set1_ps (2.0f);
    // Kept as an integer vector because the float form of the 512-bit XOR belongs to AVX-512DQ,
    // while the integer form is in the foundation subset.
    const __m512i signBit = _mm512_set1_epi32 (static_cast<int> (0x80000000u));

    const __m512 x = _mm512_mul_ps (sample, gIn);
    const __m512 s = _mm512_abs_ps (x);
    const __m512 u = _mm512_mul_ps (_mm512_sub_ps (two, s), s);
    const __m512 v = _mm512_mul_ps (_mm512_sub_ps (two, u), u);
    __m512 y = _mm512_add_ps (_mm512_add_ps (_mm512_mul_ps (s, k1), _mm512_mul_ps (u, k2)), _mm512_mul_ps (v, k3));
    const __m512i yBits = _mm512_castps_si512 (y);
    // A lane whose mask bit is clear is copied from the first argument, so y stays as it is where
    // x is not below zero. The casts only change the type and leave the bits alone.
    y = _mm512_castsi512_ps (_mm512_mask_xor_epi32 (yBits, _mm512_cmp_ps_mask (x, _mm512_setzero_ps(), _CMP_LT_OQ), yBits, signBit));
    y = _mm512_mask_mov_ps (y, _mm512_cmp_ps_mask (s, one, _CMP_GT_OQ), x);

    __m512 o = _mm512_mul_ps (_mm512_add_ps (_mm512_mul_ps (_mm512_sub_ps (y, x), m), x), gOut);
    if (clip)
        o = _mm512_min_ps (one, _mm512_max_ps (_mm512_set1_ps (-1.0f), o));
    return o;
}

// Sets the lowest `count` bits, one for each lane: 5 gives 32 - 1 = 31, binary 11111, so lanes 0
// to 4. The callers pass 1 to 15.
PLUMPIFIER_AVX512_TARGET inline __mmask16 firstLanes (int count) noexcept
{
    return static_cast<__mmask16> ((1u << count) - 1u);
}

PLUMPIFIER_AVX512_TARGET void avx512Constant (const float* in, float* s, int n, float gIn, float gOut, float m, CurveCoefficients k, bool clip) noexcept
{
    const __m512 vIn = _mm512_set1_ps (gIn), vOut = _mm512_set1_ps (gOut), vMix = _mm512_set1_ps (m);
    const __m512 k1 = _mm512_set1_ps (k.k1), k2 = _mm512_set1_ps (k.k2), k3 = _mm512_set1_ps (k.k3);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps (s + i, enhance16 (_mm512_loadu_ps (in + i), vIn, vOut, vMix, k1, k2, k3, clip));
    if (i < n)
    {
        // Lanes outside the mask are neither read nor written, so memory past the end of the
        // buffers is not touched. For n = 20 the mask covers 4 lanes; the other 12 are computed
        // from zeros and dropped at the store.
        const __mmask16 rest = firstLanes (n - i);
        _mm512_mask_storeu_ps (s + i, rest, enhance16 (_mm512_maskz_loadu_ps (rest, in + i), vIn, vOut, vMix, k1, k2, k3, clip));
    }
}

PLUMPIFIER_AVX512_TARGET void avx512Ramped (const float* in, float* s, int n, const float* gIn, const float* gOut, const float* m, CurveCoefficients k,
                                            bool clip) noexcept
{
    const __m512 k1 = _mm512_set1_ps (k.k1), k2 = _mm512_set1_ps (k.k2), k3 = _mm512_set1_ps (k.k3);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps (
            s + i, enhance16 (_mm512_loadu_ps (in + i), _mm512_loadu_ps (gIn + i), _mm512_loadu_ps (gOut + i), _mm512_loadu_ps (m + i), k1, k2, k3, clip));
    if (i < n)
    {
        const __mmask16 rest = firstLanes (n - i);
        // The gain arrays need the mask as much as the samples do, as they may end at n too.
        _mm512_mask_storeu_ps (s + i, rest,
                               enhance16 (_mm512_maskz_loadu_ps (rest, in + i), _mm512_maskz_loadu_ps (rest, gIn + i), _mm512_maskz_loadu_ps (rest, gOut + i),
                                          _mm512_maskz_loadu_ps (rest, m + i), k1, k2, k3, clip));
    }
}

PLUMPIFIER_AVX512_TARGET void avx512Runs (const float* const* inputs, float* const* channels, int numChannels, int offset, int n, RampRun gIn, RampRun gOut,
                                          RampRun m, CurveCoefficients k, bool clip) noexcept
{
    const __m512 k1 = _mm512_set1_ps (k.k1), k2 = _mm512_set1_ps (k.k2), k3 = _mm512_set1_ps (k.k3);
    const __m512 inFrom = _mm512_set1_ps (gIn.from), inStep = _mm512_set1_ps (gIn.increment), outFrom = _mm512_set1_ps (gOut.from),
                 outStep = _mm512_set1_ps (gOut.increment), mixFrom = _mm512_set1_ps (m.from), mixStep = _mm512_set1_ps (m.increment),
                 width = _mm512_set1_ps (16.0f);
    __m512 counts = _mm512_setr_ps (1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f);
    // Full and partial vectors share this loop, so i may step past n at the end. For n = 40 the
    // masks cover 16, 16 and 8 lanes, and for n = 0 the body does not run.
    for (int i = 0; i < n; i += 16)
    {
        const __mmask16 lanes = n - i >= 16 ? static_cast<__mmask16> (0xffff) : firstLanes (n - i);
        // In a partial vector the upper lanes hold ramp values past the end of the run. They are
        // computed but not stored.
        const __m512 vIn = _mm512_add_ps (inFrom, _mm512_mul_ps (counts, inStep)), vOut = _mm512_add_ps (outFrom, _mm512_mul_ps (counts, outStep)),
                     vMix = _mm512_add_ps (mixFrom, _mm512_mul_ps (counts, mixStep));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = inputs[ch] + offset + i;
            float* s = channels[ch] + offset + i;
            _mm512_mask_storeu_ps (s, lanes, enhance16 (_mm512_maskz_loadu_ps (lanes, x), vIn, vOut, vMix, k1, k2, k3, clip));
        }
        counts = _mm512_add_ps (counts, width);
    }
}

PLUMPIFIER_AVX512_TARGET void avx512Fill (float* out, int n, float from, float increment) noexcept
{
    const __m512 start = _mm512_set1_ps (from), inc = _mm512_set1_ps (increment), width = _mm512_set1_ps (16.0f);
    __m512 counts = _mm512_setr_ps (1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f, 14.0f, 15.0f, 16.0f);
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        _mm512_storeu_ps (out + k, _mm512_add_ps (start, _mm512_mul_ps (counts, inc)));
        counts = _mm512_add_ps (counts, width);
    }
    // The counts have already moved on to k + 1, so the partial vector needs no set-up of its own:
    // for n = 18 it stores the values for counts 17 and 18.
    if (k < n)
        _mm512_mask_storeu_ps (out + k, firstLanes (n - k), _mm512_add_ps (start, _mm512_mul_ps (counts, inc)));
}

const Kernel avx512 { "avx512", avx512Constant, avx512Ramped, avx512Runs, avx512Fill };

 #if defined(__GNUC__) && ! defined(__clang__)
  #pragma GCC diagnostic pop
 #endif
#endif

#if PLUMPIFIER_NEON
// One step of the definition on four samples, as enhance4 does it for SSE2. Each
// intrinsic is one plain float operation; the build turns contraction off, so no
// product and sum are fused into one multiply-add (which GCC would otherwise do on
// arm64). The clip is two compare-and-selects: FMIN and FMAX would hand back a NaN
// quietened (or the default NaN), where the definition leaves the sample as it is.
inline float32x4_t enhance4 (float32x4_t sample, float32x4_t gIn, float32x4_t gOut, float32x4_t m, float32x4_t k1, float32x4_t k2, float32x4_t k3,
                             bool clip) noexcept
{
    const float32x4_t one = vdupq_n_f32 (1.0f), two = vdupq_n_f32 (2.0f), minusOne = vdupq_n_f32 (-1.0f);

    const float32x4_t x = vmulq_f32 (sample, gIn);
    const float32x4_t s = vabsq_f32 (x);
    const float32x4_t u = vmulq_f32 (vsubq_f32 (two, s), s);
    const float32x4_t v = vmulq_f32 (vsubq_f32 (two, u), u);
    float32x4_t y = vaddq_f32 (vaddq_f32 (vmulq_f32 (s, k1), vmulq_f32 (u, k2)), vmulq_f32 (v, k3));
    // The select takes its second argument where the mask is set and its third elsewhere, so only
    // lanes with x below zero are negated. The next line uses it the same way to give x back
    // beyond full scale.
    y = vbslq_f32 (vcltq_f32 (x, vdupq_n_f32 (0.0f)), vnegq_f32 (y), y);
    y = vbslq_f32 (vcgtq_f32 (s, one), x, y);

    float32x4_t o = vmulq_f32 (vaddq_f32 (vmulq_f32 (vsubq_f32 (y, x), m), x), gOut);
    if (clip)
    {
        // A NaN fails both comparisons and so passes both selects with its bits unchanged.
        o = vbslq_f32 (vcltq_f32 (o, minusOne), minusOne, o);
        o = vbslq_f32 (vcgtq_f32 (o, one), one, o);
    }
    return o;
}

void neonConstant (const float* in, float* s, int n, float gIn, float gOut, float m, CurveCoefficients k, bool clip) noexcept
{
    const float32x4_t vIn = vdupq_n_f32 (gIn), vOut = vdupq_n_f32 (gOut), vMix = vdupq_n_f32 (m);
    const float32x4_t k1 = vdupq_n_f32 (k.k1), k2 = vdupq_n_f32 (k.k2), k3 = vdupq_n_f32 (k.k3);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        vst1q_f32 (s + i, enhance4 (vld1q_f32 (in + i), vIn, vOut, vMix, k1, k2, k3, clip));
    // The gains are fixed, so the tail needs only the moved pointers and the remaining count, 0 to
    // 3.
    scalarConstant (in + i, s + i, n - i, gIn, gOut, m, k, clip);
}

void neonRamped (const float* in, float* s, int n, const float* gIn, const float* gOut, const float* m, CurveCoefficients k, bool clip) noexcept
{
    const float32x4_t k1 = vdupq_n_f32 (k.k1), k2 = vdupq_n_f32 (k.k2), k3 = vdupq_n_f32 (k.k3);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        vst1q_f32 (s + i, enhance4 (vld1q_f32 (in + i), vld1q_f32 (gIn + i), vld1q_f32 (gOut + i), vld1q_f32 (m + i), k1, k2, k3, clip));
    scalarRamped (in + i, s + i, n - i, gIn + i, gOut + i, m + i, k, clip);
}

// The starting counts of the NEON ramp loops, loaded with element 0 in lane 0. They begin at 1
// because a run's first sample is already one step along the ramp.
const float countsFrom1[4] = { 1.0f, 2.0f, 3.0f, 4.0f };

void neonRuns (const float* const* inputs, float* const* channels, int numChannels, int offset, int n, RampRun gIn, RampRun gOut, RampRun m,
               CurveCoefficients k, bool clip) noexcept
{
    const float32x4_t k1 = vdupq_n_f32 (k.k1), k2 = vdupq_n_f32 (k.k2), k3 = vdupq_n_f32 (k.k3);
    const float32x4_t inFrom = vdupq_n_f32 (gIn.from), inStep = vdupq_n_f32 (gIn.increment), outFrom = vdupq_n_f32 (gOut.from),
                      outStep = vdupq_n_f32 (gOut.increment), mixFrom = vdupq_n_f32 (m.from), mixStep = vdupq_n_f32 (m.increment), width = vdupq_n_f32 (4.0f);
    float32x4_t counts = vld1q_f32 (countsFrom1);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const float32x4_t vIn = vaddq_f32 (inFrom, vmulq_f32 (counts, inStep)), vOut = vaddq_f32 (outFrom, vmulq_f32 (counts, outStep)),
                          vMix = vaddq_f32 (mixFrom, vmulq_f32 (counts, mixStep));
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const float* x = inputs[ch] + offset + i;
            float* s = channels[ch] + offset + i;
            vst1q_f32 (s, enhance4 (vld1q_f32 (x), vIn, vOut, vMix, k1, k2, k3, clip));
        }
        // Must come after the channel loop: moved inside it, the counts would advance once for
        // each channel and the ramp would run too fast.
        counts = vaddq_f32 (counts, width);
    }
    scalarRunsFrom (i, inputs, channels, numChannels, offset, n, gIn, gOut, m, k, clip);
}

void neonFill (float* out, int n, float from, float increment) noexcept
{
    const float32x4_t start = vdupq_n_f32 (from), inc = vdupq_n_f32 (increment), width = vdupq_n_f32 (4.0f);
    float32x4_t counts = vld1q_f32 (countsFrom1);
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        vst1q_f32 (out + k, vaddq_f32 (start, vmulq_f32 (counts, inc)));
        counts = vaddq_f32 (counts, width);
    }
    for (; k < n; ++k)
        out[k] = from + static_cast<float> (k + 1) * increment;
}

const Kernel neon { "neon", neonConstant, neonRamped, neonRuns, neonFill };
#endif
} // namespace

// A reference, since this table exists in every build. The tables have static storage, so what the
// accessors return stays valid while the program runs.
const Kernel& scalarKernel() noexcept
{
    return scalar;
}

// Needs no check at run time: SSE2 is part of the x86-64 baseline, and the macro is set only for
// that target.
const Kernel* sse2Kernel() noexcept
{
#if PLUMPIFIER_X86
    return &sse2;
#else
    return nullptr;
#endif
}

const Kernel* neonKernel() noexcept
{
#if PLUMPIFIER_NEON
    return &neon;
#else
    return nullptr;
#endif
}

// Null when the compiler cannot build the kernel or the CPU cannot run it, so a caller has to test
// the pointer before use. The CPU is asked on the first call only, and the answer is kept in the
// static.
const Kernel* avx2Kernel() noexcept
{
#if PLUMPIFIER_HAS_AVX2_KERNEL
    static const bool cpuHasAvx2 = __builtin_cpu_supports ("avx2");
    return cpuHasAvx2 ? &avx2 : nullptr;
#else
    return nullptr;
#endif
}

const Kernel* avx512Kernel() noexcept
{
#if PLUMPIFIER_HAS_AVX512_KERNEL
    // Also false where the operating system does not save the wide registers.
    static const bool cpuHasAvx512 = __builtin_cpu_supports ("avx512f");
    return cpuHasAvx512 ? &avx512 : nullptr;
#else
    return nullptr;
#endif
}

const Kernel& bestKernel() noexcept
{
    // The choice is made on the first call, from the widest vectors down, and kept; a CPU with
    // AVX2 but no AVX-512 fails the first test and gets avx2. The lambda's return type has to be
    // spelled out as a reference: without it a copy would be returned, and the result would no
    // longer be the same object the accessors hand out.
    static const Kernel& best = []() -> const Kernel& {
        if (auto* k = avx512Kernel())
            return *k;
        if (auto* k = avx2Kernel())
            return *k;
        if (auto* k = sse2Kernel())
            return *k;
        if (auto* k = neonKernel())
            return *k;
        return scalar;
    }();
    return best;
}
} // namespace plumpifier::dsp
