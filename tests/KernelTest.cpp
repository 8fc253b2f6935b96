/*
 * Holds the kernels to a per-sample definition of the same processing, bit for bit, so that a
 * vector version may differ in speed but not in sound. A kernel's name becomes a pointer in
 * kernelNamed, and the Kernels fixture skips the test when that pointer is null. SideBySide keeps
 * state from block to block: a caller sets lastSamples, may call change(), then calls run(), which
 * drives the processor and the reference and compares samples and ramps. Two further tests go
 * below the processor and call kernels and rampValues directly on buffers with marker values
 * around the results. The rest check the register state after a block and which kernel a new
 * processor picks.
 */
#include "ReferenceEnhancer.h"
#include "TestHelpers.h"
#include "src/dsp/EnhancerKernels.h"
#include "src/dsp/RampValues.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <optional>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
 #include <cpuid.h>
 // Gates both the cpuid.h helpers and the GNU-style inline assembly in registerStatesInUse, so it
 // takes an x86 target and a GCC-compatible compiler together.
 #define PLUMPIFIER_CAN_READ_REGISTER_STATES 1
#else
 #define PLUMPIFIER_CAN_READ_REGISTER_STATES 0
#endif

using namespace test;
namespace dsp = plumpifier::dsp;

namespace
{
// The scalar kernel comes as a reference and so is never null; the others come as pointers that
// may be. An unknown name gives null too, which the fixture reports as a skip, so a name added to
// the suite's list needs a branch here.
const dsp::Kernel* kernelNamed (const std::string& name)
{
    if (name == "scalar")
        return &dsp::scalarKernel();
    if (name == "sse2")
        return dsp::sse2Kernel();
    if (name == "avx2")
        return dsp::avx2Kernel();
    if (name == "avx512")
        return dsp::avx512Kernel();
    if (name == "neon")
        return dsp::neonKernel();
    return nullptr;
}

// The processor state components in use (XGETBV with ECX = 1): bit 2 while the upper
// halves of ymm0-15 hold anything, bit 6 for those of zmm0-15. -1 where the CPU cannot say.
long long registerStatesInUse()
{
#if PLUMPIFIER_CAN_READ_REGISTER_STATES
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 1, ECX bit 27 says the operating system has enabled XSAVE. Without it the xgetbv
    // instruction itself faults, so this has to be known first.
    const bool osSavesState = __get_cpuid (1, &a, &b, &c, &d) && (c & (1u << 27)) != 0;
    // Leaf 0xD, subleaf 1, EAX bit 2 says xgetbv accepts ECX = 1. The order of the tests matters:
    // each CPUID call overwrites a to d, and the bit is read from a only after the second call has
    // filled it.
    if (! osSavesState || ! __get_cpuid_count (0xD, 1, &a, &b, &c, &d) || (a & (1u << 2)) == 0)
        return -1;
    unsigned low = 0, high = 0;
    // The result depends on register state the compiler does not know about; volatile keeps it
    // from reusing an earlier reading.
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1u));
    // Both halves are unsigned, so low widens without sign extension and cannot overwrite the bits
    // that came from high.
    return (static_cast<long long> (high) << 32) | low;
#else
    return -1;
#endif
}

// Inputs on which vector and scalar arithmetic part most easily: NaNs of both signs, infinities,
// both zeros, denormals (1.0e-40 lies under the smallest normal float, about 1.18e-38), and the
// floats directly on either side of 1 and -1, where a comparison that is one float off shows.
std::vector<float> specialValues()
{
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v { std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::signaling_NaN(),
                           inf,
                           -inf,
                           0.0f,
                           -0.0f,
                           1.0e-40f,
                           -1.0e-40f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           -std::numeric_limits<float>::min(),
                           1.0f,
                           -1.0f,
                           std::nextafter (1.0f, 0.0f),
                           std::nextafter (1.0f, 2.0f),
                           std::nextafter (-1.0f, 0.0f),
                           std::nextafter (-1.0f, -2.0f),
                           0.5f,
                           -0.5f,
                           std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(),
                           1.0e-20f,
                           0.063095734f,
                           15.848932f,
                           0.5011872f,
                           0.5011873f };
    return v;
}

// Runs the product and the reference side by side and requires identical bits,
// and identical ramp positions, after every block.
class SideBySide
{
public:
    // Until the first change() the reference runs on default-constructed settings, so these have
    // to agree with the processor's own parameter defaults or the first block already differs.
    SideBySide (const dsp::Kernel& kernel, double sampleRate) : rate (sampleRate)
    {
        product.setKernel (kernel);
        // The random test later sends blocks of up to 2099 samples, well past the 512 announced
        // here, so blocks longer than the prepared size are covered as well.
        product.prepareToPlay (rate, 512);
        reference.prepare (rate, settings);
    }

    void change (juce::Random& random)
    {
        setNormalised (product, "input", random.nextFloat());
        setNormalised (product, "output", random.nextFloat());
        setNormalised (product, "effect", random.nextFloat());
        setNormalised (product, "curve", random.nextFloat());
        setNormalised (product, "clip", random.nextFloat());
        // The values are read back from the processor instead of being worked out from the random
        // numbers, so the reference gets exactly what the parameters ended up holding, after any
        // snapping. The order is that of the reference's struct, not the order of the calls above,
        // and clip becomes a bool at the midpoint.
        settings = { plain (product, "input"), plain (product, "effect"), plain (product, "curve"), plain (product, "output"), plain (product, "clip") > 0.5f };
    }

    ::testing::AssertionResult run (const std::vector<std::vector<float>>& input)
    {
        const int channels = static_cast<int> (input.size());
        // With no channels there is no vector to measure, so the length comes from lastSamples.
        // Such a block still has to move the ramps by that many samples, on both sides alike.
        const int samples = channels > 0 ? static_cast<int> (input[0].size()) : lastSamples;
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            std::copy (input[static_cast<size_t> (ch)].begin(), input[static_cast<size_t> (ch)].end(), buffer.getWritePointer (ch));

        // The reference works in place, so it gets a copy; the untouched input is needed for the
        // failure message.
        auto expected = input;
        process (product, buffer);
        {
            // Puts the reference under the same denormal handling as the processor, for this call
            // only. Otherwise a denormal could survive on one side and become zero on the other.
            const juce::ScopedNoDenormals asTheProcessorRuns;
            reference.process (expected, samples, settings);
        }

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
            {
                const float got = buffer.getSample (ch, i), want = expected[static_cast<size_t> (ch)][static_cast<size_t> (i)];
                // Bits are compared because == would accept -0 for 0 and would reject a NaN that
                // matches its counterpart.
                if (! sameBits (got, want))
                    return ::testing::AssertionFailure()
                        << product.getKernel().name << " at " << rate << " Hz, channel " << ch << " sample " << i << " of " << samples << ": input "
                        << input[static_cast<size_t> (ch)][static_cast<size_t> (i)] << " gave " << got << ", the definition " << want;
            }

        // Equal samples do not prove equal state: a ramp that is one step out may not show until a
        // later block. For a block with no channels this is the only comparison made.
        const std::pair<const PlumpifierAudioProcessor::Ramp*, const test::reference::LinearRamp*> ramps[] = {
            { &product.getInputGainRamp(), &reference.gIn }, { &product.getOutputGainRamp(), &reference.gOut }, { &product.getMixRamp(), &reference.mix }
        };
        for (const auto& [mine, theirs] : ramps)
            if (! sameBits (mine->getCurrentValue(), theirs->current) || ! sameBits (mine->getTargetValue(), theirs->target)
                || mine->isSmoothing() != (theirs->remaining > 0))
                return ::testing::AssertionFailure() << product.getKernel().name << ": ramp state differs at " << rate << " Hz";
        return ::testing::AssertionSuccess();
    }

    // Length of the next block, to be set before run(); it is used only when the input has no
    // channels.
    int lastSamples = 0;

private:
    double rate;
    PlumpifierAudioProcessor product;
    test::reference::Enhancer reference;
    test::reference::Settings settings;
};
} // namespace

// Every kernel runs the same tests; one this CPU or build lacks is skipped, by name.
class Kernels : public ::testing::TestWithParam<const char*>
{
protected:
    // A skip in SetUp keeps the test body from running, so the bodies dereference kernel without
    // checking it.
    void SetUp() override
    {
        kernel = kernelNamed (GetParam());
        if (kernel == nullptr)
            GTEST_SKIP() << "the " << GetParam() << " kernel does not run here: this CPU or this build lacks its instructions";
    }

    const dsp::Kernel* kernel = nullptr;
};

// The lambda makes the kernel's name the test's suffix in place of an index, so a report or a
// filter can name avx2 directly. The names must therefore stay valid in test names, with letters
// and digits only.
INSTANTIATE_TEST_SUITE_P (AllKernels, Kernels, ::testing::Values ("scalar", "sse2", "avx2", "avx512", "neon"),
                          [] (const ::testing::TestParamInfo<const char*>& kernelName) { return std::string (kernelName.param); });

TEST_P (Kernels, MatchesTheDefinitionOnRandomAudio)
{
    // The seed is fixed and one generator runs through all the rates, so the block number in a
    // failure leads back to the same data, while each rate still meets different settings.
    juce::Random random (4242);
    long long total = 0;
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        SideBySide pair (*kernel, rate);
        for (int block = 0; block < 220; ++block)
        {
            // About one block in four gets new settings, so ramps are sometimes retargeted midway
            // and sometimes left to run on over several blocks.
            if (random.nextInt (4) == 0)
                pair.change (random);
            const int channels = random.nextInt (3);
            // Either branch can give 0, so empty blocks occur; one block in five is shorter than
            // 40 samples, where tails make up more of the work.
            const int samples = random.nextInt (5) == 0 ? random.nextInt (40) : random.nextInt (2100);
            pair.lastSamples = samples;
            std::vector<std::vector<float>> input (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (samples)));
            for (auto& channel : input)
                for (auto& x : channel)
                    x = random.nextFloat() * 4.0f - 2.0f;
            // A block without channels counts once, since its ramps still advance.
            total += static_cast<long long> (samples) * std::max (channels, 1);
            ASSERT_TRUE (pair.run (input)) << "block " << block;
        }
    }
    // Guards against a change to the draws that would quietly shrink the test. The 1760 blocks
    // average about 843 samples, weighted by 4/3 for the channels, which comes to nearly 2 million
    // against the 1.5 million asked for.
    EXPECT_GT (total, 1500000) << kernel->name;
}

TEST_P (Kernels, MatchesTheDefinitionOnSpecialValues)
{
    const auto values = specialValues();
    juce::Random random (99);
    SideBySide pair (*kernel, 48000.0);
    for (int block = 0; block < 300; ++block)
    {
        if (block % 3 == 0)
            pair.change (random); // some blocks ramping, some at rest
        // At most 70 samples, so special values often fall into the tail of a block as well as
        // into full vectors.
        const int samples = 1 + random.nextInt (70);
        pair.lastSamples = samples;
        std::vector<std::vector<float>> input (2, std::vector<float> (static_cast<size_t> (samples)));
        for (auto& channel : input)
            for (auto& x : channel)
                x = values[static_cast<size_t> (random.nextInt (static_cast<int> (values.size())))];
        ASSERT_TRUE (pair.run (input)) << "block " << block;
    }
}

// The kernels alone, against the per-sample definition, on every length up to a few
// vectors and at every offset from a vector boundary, with constant settings, with
// ramp values in arrays and with ramp runs in closed form, in place and from a buffer
// apart: the vector loops, their tails, and nothing written past the end.
TEST_P (Kernels, EveryLengthAndOffsetAndNothingPastTheEnd)
{
    // A failure message prints these as numbers: 0 for constant, 1 for arrays, 2 for runs.
    enum class Settings
    {
        constant,
        arrays,
        runs
    };
    const auto values = specialValues();
    juce::Random random (777);
    const juce::ScopedNoDenormals asTheProcessorRuns;
    // Marks the elements outside the range being processed. They are copied into expected as well,
    // so a stray write before the offset or after the end fails the comparison.
    constexpr float untouched = 12345.0f;

    // Sixteen floats fill the widest vector, 64 bytes, so the offsets step through a whole one. A
    // length of 70 is four such vectors and a tail of 6. In all the loops make 16 * 71 * 12 =
    // 13632 cases.
    for (int offset = 0; offset < 16; ++offset)
        for (int n = 0; n <= 70; ++n)
            for (const auto settings : { Settings::constant, Settings::arrays, Settings::runs })
                for (const bool clip : { false, true })
                    for (const bool apart : { false, true })
                    {
                        const auto k = dsp::curveCoefficients (random.nextFloat() * 100.0f - 50.0f);
                        // The 17 spare elements are one more than a 16-float vector, so a whole
                        // vector written just past the end still lands inside the allocation,
                        // where the marker shows it.
                        std::vector<float> samples (static_cast<size_t> (offset + n + 17), untouched), gIn (samples.size()), gOut (samples.size()),
                            mix (samples.size());
                        for (size_t i = 0; i < samples.size(); ++i)
                        {
                            gIn[i] = random.nextFloat() * 16.0f;
                            gOut[i] = random.nextFloat() * 16.0f;
                            mix[i] = random.nextFloat();
                        }
                        // Runs from random starts by random increments, some of them 0.
                        const auto run = [&] (float from) {
                            // A step of 0 in about a third of the runs lets one ramp stand still
                            // while another moves within the same call.
                            return dsp::RampRun { from, random.nextInt (3) == 0 ? 0.0f : random.nextFloat() * 0.01f - 0.005f, n };
                        };
                        const auto inRun = run (gIn[0]), outRun = run (gOut[0]), mixRun = run (mix[0]);
                        for (int i = offset; i < offset + n; ++i)
                            samples[static_cast<size_t> (i)] = random.nextInt (4) == 0
                                ? values[static_cast<size_t> (random.nextInt (static_cast<int> (values.size())))]
                                : random.nextFloat() * 4.0f - 2.0f;
                        auto expected = samples;
                        for (int i = offset; i < offset + n; ++i)
                        {
                            // Arrays give every sample its own gains, while constant settings use
                            // the single entry at offset for the whole range. The kernel calls
                            // further down pick their arguments in the same way.
                            const auto at = static_cast<size_t> (settings == Settings::arrays ? i : offset);
                            auto& x = expected[static_cast<size_t> (i)];
                            // Run values are counted from 1, because a ramp steps before it
                            // returns: with offset 3, sample 3 takes value 1 and sample 5 takes
                            // value 3.
                            if (settings == Settings::runs)
                                x = dsp::enhanceSample (x, dsp::runValue (inRun, i - offset + 1), dsp::runValue (outRun, i - offset + 1),
                                                        dsp::runValue (mixRun, i - offset + 1), k, clip);
                            else
                                x = dsp::enhanceSample (x, gIn[at], gOut[at], mix[at], k, clip);
                        }

                        // Apart: the input is read from a buffer of its own, and what the
                        // output held before must not leak into the result.
                        const auto source = samples;
                        // Only the n output samples are overwritten, after source has taken its
                        // copy; the markers around them stay. A kernel that read its output buffer
                        // instead of its input would then compute from -7.
                        if (apart)
                            std::fill (samples.begin() + offset, samples.begin() + offset + n, -7.0f);
                        // When not apart, in and s are the same address, so a kernel must load
                        // each input before it stores over it.
                        const float* in = (apart ? source.data() : samples.data()) + offset;
                        float* s = samples.data() + offset;
                        const auto o = static_cast<size_t> (offset);
                        switch (settings)
                        {
                            case Settings::constant: kernel->processConstant (in, s, n, gIn[o], gOut[o], mix[o], k, clip); break;
                            case Settings::arrays:
                                kernel->processRamped (in, s, n, gIn.data() + offset, gOut.data() + offset, mix.data() + offset, k, clip);
                                break;
                            // This entry point takes arrays of channel pointers, so the address of
                            // one pointer serves as an array of a single channel.
                            case Settings::runs: kernel->processRuns (&in, &s, 1, 0, n, inRun, outRun, mixRun, k, clip); break;
                        }

                        // Starts at 0 and not at offset, so the elements ahead of the range are
                        // checked too.
                        for (size_t i = 0; i < samples.size(); ++i)
                            ASSERT_TRUE (sameBits (samples[i], expected[i]))
                                << "settings " << static_cast<int> (settings) << ", offset " << offset << ", length " << n << ", clip " << clip << ", apart "
                                << apart << ", index " << i << ": " << samples[i] << " instead of " << expected[i];
                    }
}

namespace
{
// A ramp's values as getNextValue computes them: one rounded addition after another.
std::vector<float> serialChain (float from, float step, int n)
{
    std::vector<float> values (static_cast<size_t> (n));
    // The rounding of each addition carries into the next, so from + i * step is no substitute.
    // From 1 with a step of a fifth of the float spacing, every sum rounds back to 1 and the chain
    // never moves, while five steps multiplied out would move by one whole spacing.
    float x = from;
    for (auto& v : values)
        v = x = x + step;
    return values;
}

// The start itself is not among the n values: from 1 by 0.5, three values are 1.5, 2 and 2.5.
struct RampStart
{
    float from, step;
    int n;
};

float randomSign (juce::Random& random)
{
    return random.nextBool() ? 1.0f : -1.0f;
}

// Starts and steps drawn to meet every edge of the closed form often: ramps between
// gains as the processor makes them, binade edges crossed both ways, steps exactly
// halfway between two multiples of the unit, zero crossings, denormals and the
// smallest normals, arbitrary bit patterns, overflow, and steps of zero.
RampStart randomRamp (juce::Random& random)
{
    // Mostly 1 to 100 values, but one ramp in sixteen may reach 3000, which keeps the total time
    // down and still gives long chains.
    const int n = 1 + random.nextInt (random.nextInt (16) == 0 ? 3000 : 100);
    switch (random.nextInt (8))
    {
        case 0:
        {
            const float from = random.nextFloat() * 4.0f, target = random.nextFloat() * 8.0f - 4.0f;
            const int length = 1 + random.nextInt (4000);
            // The count is capped at the ramp's length, since a ramp between two gains takes no
            // steps beyond its target.
            return { from, (target - from) / static_cast<float> (length), std::min (n, length) };
        }
        case 1:
        {
            // The edge is a power of two of either sign, from 2^-40 to 2^39. Starts lie within
            // 0.05% of it and steps are at most 1e-5 of it, so a middling step of 5e-6 covers the
            // largest distance, 5e-4, in about 100 values.
            const float edge = std::ldexp (randomSign (random), random.nextInt (80) - 40);
            return { edge * (1.0f + (random.nextFloat() - 0.5f) * 1.0e-3f), edge * randomSign (random) * random.nextFloat() * 1.0e-5f, n };
        }
        case 2:
        {
            const int exponent = random.nextInt (60) - 30;
            // The spacing of floats between 2^exponent and the next power of two. The start is a
            // whole number of these units and the step a whole number plus a half, all exactly
            // representable, so while the value stays in this binade each sum is a true tie.
            const float unit = std::ldexp (1.0f, exponent - 23), sign = randomSign (random);
            return { sign * (std::ldexp (1.0f, exponent) + static_cast<float> (random.nextInt (1 << 23)) * unit),
                     randomSign (random) * (static_cast<float> (random.nextInt (random.nextBool() ? 4 : 5000)) + 0.5f) * unit, n };
        }
        // Starts up to 0.01 with steps up to 0.0001 need around a hundred values to reach zero
        // when the signs oppose, so many of these ramps cross it.
        case 3: return { randomSign (random) * random.nextFloat() * 1.0e-2f, randomSign (random) * random.nextFloat() * 1.0e-4f, n };
        case 4:
        {
            // Scales run from 2^-95 down to 2^-149, on both sides of the smallest normal float,
            // 2^-126. Each call draws its own scale, so start and step may lie far apart.
            const auto tiny = [&] { return randomSign (random) * std::ldexp (random.nextFloat(), -(95 + random.nextInt (55))); };
            return { tiny(), tiny(), n };
        }
        case 5:
        {
            // Builds a float from sign, exponent field and mantissa. The field is clamped to 254
            // because 255 would mean infinity or NaN; 0 gives denormals or zero.
            const auto bits = [&] (int exponent) {
                return dsp::detail::floatFromBits ((static_cast<std::uint32_t> (random.nextInt (2)) << 31)
                                                   | (static_cast<std::uint32_t> (std::clamp (exponent, 0, 254)) << 23)
                                                   | (static_cast<std::uint32_t> (random.nextInt (1 << 23))));
            };
            // The step's exponent lies 0 to 39 below the start's, so steps range from about the
            // size of the start to ones that vanish in rounding.
            const int exponent = random.nextInt (255);
            return { bits (exponent), bits (exponent - random.nextInt (40)), n };
        }
        case 6:
            return { randomSign (random) * std::numeric_limits<float>::max() * random.nextFloat(),
                     randomSign (random) * std::numeric_limits<float>::max() * random.nextFloat() * 0.01f, n };
        default:
        {
            // The sign of a zero step matters at a zero start: -0 + 0 is 0, but -0 + -0 stays -0.
            // The denormal step counts as zero while denormals are flushed.
            const float steps[] = { 0.0f, -0.0f, std::numeric_limits<float>::min(), -std::numeric_limits<float>::denorm_min(), 1.0e-30f };
            const float from = random.nextBool() ? std::ldexp (randomSign (random), random.nextInt (20) - 10) : random.nextFloat();
            return { from, steps[random.nextInt (5)], n };
        }
    }
}

::testing::AssertionResult sameAsTheChain (const dsp::Kernel& kernel, RampStart start)
{
    // Computed in the caller's denormal mode, the same one rampValues then runs in, so one helper
    // serves both passes of the test below.
    const auto want = serialChain (start.from, start.step, start.n);
    std::vector<float> got (static_cast<size_t> (start.n) + 17, 12345.0f);
    dsp::rampValues (start.from, start.step, got.data(), start.n, kernel);
    for (size_t i = 0; i < got.size(); ++i)
    {
        // Past the n values the marker must still be there, which catches a last vector stored
        // whole where only part of it was due.
        const bool ok = i < want.size() ? sameBits (got[i], want[i]) : sameBits (got[i], 12345.0f);
        // Nine significant digits tell any two different floats apart, so the message shows even a
        // difference in the last bit.
        if (! ok)
            return ::testing::AssertionFailure() << std::setprecision (9) << "from " << start.from << " by " << start.step << " (" << start.n
                                                 << " values): value " << i << " is " << got[i] << ", the chain gives "
                                                 << (i < want.size() ? want[i] : 12345.0f);
    }
    return ::testing::AssertionSuccess();
}
} // namespace

// The ramps' values in closed-form runs are the very floats of the serial chain, with
// flush-to-zero on (as the processor runs) and off, on edges named here and on a
// million random ramps.
TEST_P (Kernels, RampRunsAreTheSerialChainBitForBit)
{
    const float unit = std::ldexp (1.0f, -23), nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Counted in units above 1, the first ramp goes 0, 2, 4: 1.5 and 3.5 are ties and round to the
    // even neighbour. The second starts at 1, where 2.5 rounds down to 2, and then follows the
    // same path. In the third, 0.5 ties down to 0, and below 1 the spacing halves, so further half
    // steps are exact.
    const RampStart edges[] = {
        { 1.0f, 1.5f * unit, 960 },                                                                 // a tie, from an even value
        { 1.0f + unit, 1.5f * unit, 960 },                                                          // a tie, from an odd one
        { 1.0f + unit, -0.5f * unit, 50 },                                                          // ties down onto 1, then below it
        { 2.0f, -0.75f * unit, 3000 },                                                              // onto a power of two from above, into the finer grid
        { 0.999f, 1.0e-4f, 12000 },                                                                 // up across 1, 2 and 4
        { 2.5f, -1.0e-3f, 6000 },                                                                   // down across 2, 1, 0.5, ... through zero
        { 1.0e-3f, -1.0e-6f, 3000 },                                                                // through zero, every binade on the way
        { 1.0e-37f, -1.0e-40f, 3000 },                                                              // denormals
        { std::numeric_limits<float>::max() * 0.5f, std::numeric_limits<float>::max() * 0.1f, 20 }, // into infinity
        { 1.0f, 0.2f * unit, 100 },                                                                 // steps that round to nothing
        { 1.0f, -0.2f * unit, 100 },                                                                // ... and below a power of two, to something
        { 0.5f, 0.0f, 40 },
        { -0.0f, 0.0f, 5 },
        { 0.0f, -0.0f, 5 },
        { nan, 1.0f, 5 },
        { 1.0f, nan, 5 },
        { inf, -1.0f, 5 },
        { -inf, inf, 5 },
    };
    for (const bool flushToZero : { true, false })
    {
        // The optional lets the guard be created on a condition and still last for the whole pass;
        // when it stays empty, the thread's own mode applies.
        std::optional<juce::ScopedNoDenormals> asTheProcessorRuns;
        if (flushToZero)
            asTheProcessorRuns.emplace();
        for (const auto& edge : edges)
            ASSERT_TRUE (sameAsTheChain (*kernel, edge)) << "flush to zero " << flushToZero;

        // Each pass has its own seed, so the two modes see different ramps instead of the same
        // half million twice.
        juce::Random random (flushToZero ? 2024 : 2025);
        long long values = 0;
        for (int ramp = 0; ramp < 500000; ++ramp)
        {
            const auto start = randomRamp (random);
            values += start.n;
            ASSERT_TRUE (sameAsTheChain (*kernel, start)) << "flush to zero " << flushToZero << ", ramp " << ramp;
        }
        // The lengths average about 141, so half a million ramps give roughly 70 million values,
        // which leaves room for those that are cut at their target.
        EXPECT_GT (values, 50000000);
    }
}

// A block must hand the host back its vector registers with the upper halves clear:
// left "dirty", they make every legacy SSE instruction after it slower, the host's
// included, until something clears them.
TEST_P (Kernels, BlocksLeaveTheUpperRegisterHalvesClear)
{
    // Needed before the mask below: -1 has every bit set, so an unknown state would read as dirty
    // registers and fail.
    if (registerStatesInUse() < 0)
        GTEST_SKIP() << "this CPU does not report which register states are in use";

    PlumpifierAudioProcessor p;
    p.setKernel (*kernel);
    p.prepareToPlay (48000.0, 1024);
    juce::Random random (5);
    // The short sizes sit just below, at and just above 8 and 16 floats, so a block may end in a
    // full vector or in a tail, and either way out has to clear the registers.
    for (const int samples : { 1, 7, 8, 15, 16, 17, 33, 100, 513, 1024 })
        for (const bool ramping : { false, true })
        {
            if (ramping)
                setNormalised (p, "input", random.nextFloat());
            juce::AudioBuffer<float> buffer (2, samples);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
            // Read straight after the block, before the assertion's own code can touch vector
            // registers.
            const long long states = registerStatesInUse();
            // 0x44 is bit 2 plus bit 6, 4 + 64, so either state in use fails the test.
            EXPECT_EQ (states & 0x44, 0) << samples << " samples, " << (ramping ? "ramping" : "at rest");
        }
}

TEST (KernelChoice, TheBestKernelIsTheWidestTheCpuRuns)
{
#if defined(__aarch64__) || defined(_M_ARM64)
    // Without this, an absent NEON kernel would fall through to the scalar branch below and the
    // test would still pass.
    ASSERT_NE (dsp::neonKernel(), nullptr) << "an arm64 build without its NEON kernel";
#endif
    const auto& best = dsp::bestKernel();
    // The order of the branches is the order of preference. A CPU with AVX-512 usually has the
    // narrower sets too, so the widest must be asked for first.
    if (dsp::avx512Kernel() != nullptr)
        EXPECT_STREQ (best.name, "avx512");
    else if (dsp::avx2Kernel() != nullptr)
        EXPECT_STREQ (best.name, "avx2");
    else if (dsp::sse2Kernel() != nullptr)
        EXPECT_STREQ (best.name, "sse2");
    else if (dsp::neonKernel() != nullptr)
        EXPECT_STREQ (best.name, "neon");
    else
        EXPECT_STREQ (best.name, "scalar");
    PlumpifierAudioProcessor p;
    // Compares addresses, not names: a processor that nobody has called setKernel on must hold the
    // very object bestKernel returns.
    EXPECT_EQ (&p.getKernel(), &best);
}
