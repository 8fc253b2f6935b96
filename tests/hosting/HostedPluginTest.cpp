// The built VST3 and LV2, loaded from disk through the framework's own hosting
// classes as a DAW loads them. Checks what a host gets from the binaries: the
// parameters, buses, programs, latency, tail, state and editor, and audio bit for bit
// equal to the independent reference (which the processor class matches exactly,
// see SignalPathTest), with no allocation or free on the audio thread. Mutex locks
// are counted and shown, not failed: the framework's wrappers lock the processor's
// callback lock in every block and its listener locks when parameters change.

#include "tests/ReferenceEnhancer.h"

#include <juce_audio_processors/juce_audio_processors.h>

// Allocations are counted by replacing the C library's allocator, which is glibc's
// own business; elsewhere (Windows) the audio is checked without the counts.
#if JUCE_LINUX
 #define PLUMPIFIER_COUNTS_ALLOCATIONS 1
 #include "tests/realtime/AllocationCounter.h"
#else
 #define PLUMPIFIER_COUNTS_ALLOCATIONS 0
#endif

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
// JUCE 8.0.12 moved the VST3 SDK's headers into the headless processors module.
#if __has_include(<juce_audio_processors_headless/format_types/juce_VST3Headers.h>)
 #include <juce_audio_processors_headless/format_types/juce_VST3Headers.h>
#else
 #include <juce_audio_processors/format_types/juce_VST3Headers.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>

namespace
{
enum class Format
{
    vst3,
    lv2
};

const char* formatName (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

// Made in main, after JUCE starts and ended before it stops.
juce::AudioPluginFormatManager* hostFormats = nullptr;

juce::AudioPluginFormatManager& formats()
{
    return *hostFormats;
}

// The binaries this build made, unless the environment names installed ones (the
// package test loads the plug-ins from where the package put them).
juce::File builtOrNamed (const char* variable, const char* built)
{
    const char* named = std::getenv (variable);
    return juce::File (named != nullptr && *named != 0 ? named : built);
}

juce::File vst3Binary()
{
    return builtOrNamed ("PLUMPIFIER_VST3_BINARY", PLUMPIFIER_VST3_BINARY);
}

#ifdef PLUMPIFIER_LV2_BUNDLE
juce::File lv2Bundle()
{
    return builtOrNamed ("PLUMPIFIER_LV2_BUNDLE", PLUMPIFIER_LV2_BUNDLE);
}

juce::File lv2Binary()
{
    return builtOrNamed ("PLUMPIFIER_LV2_BINARY", PLUMPIFIER_LV2_BINARY);
}
#endif

juce::AudioPluginFormat& format (Format which)
{
    for (auto* f : formats().getFormats())
        if (f->getName() == formatName (which))
            return *f;
    throw std::runtime_error ("no hosting format");
}

// What a host's plug-in scan records for the binary.
juce::PluginDescription describe (Format which)
{
    auto& f = format (which);
    juce::OwnedArray<juce::PluginDescription> found;

    if (which == Format::vst3)
    {
#if JUCE_WINDOWS
        // The framework's Windows host opens the binary inside the bundle.
        f.findAllTypesForFile (found, vst3Binary().getFullPathName());
#else
        // The bundle: Plumpifier.vst3/Contents/<architecture>/Plumpifier.so
        const auto bundle = vst3Binary().getParentDirectory().getParentDirectory().getParentDirectory();
        f.findAllTypesForFile (found, bundle.getFullPathName());
#endif
    }
    else
    {
#ifdef PLUMPIFIER_LV2_BUNDLE
        // Only our bundle's folder, as LV2_PATH would give it.
        f.searchPathsForPlugins (juce::FileSearchPath (lv2Bundle().getParentDirectory().getFullPathName()), false, false);
        f.findAllTypesForFile (found, PLUMPIFIER_LV2_URI);
#endif
    }

    if (found.size() != 1)
        throw std::runtime_error (std::string (formatName (which)) + ": expected one plug-in in the binary, found " + std::to_string (found.size()));
    return *found[0];
}

std::unique_ptr<juce::AudioPluginInstance> load (Format which, double rate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto instance = formats().createPluginInstance (describe (which), rate, blockSize, error);
    if (instance == nullptr)
        throw std::runtime_error (std::string (formatName (which)) + " did not load: " + error.toStdString());
    return instance;
}

#if PLUMPIFIER_COUNTS_ALLOCATIONS
// The end of the loaded binary's path, as the dynamic loader knows it.
std::string binaryFileName (Format which)
{
    return "/" + (which == Format::vst3 ? vst3Binary() : lv2Binary()).getFileName().toStdString();
}
#endif

juce::AudioProcessorParameter& parameterNamed (juce::AudioPluginInstance& instance, const char* name)
{
    for (auto* p : instance.getParameters())
        if (p->getName (64) == name)
            return *p;
    throw std::runtime_error (std::string ("no parameter named ") + name);
}

// Plain values are chosen on a 0.5 grid: exact in float, and the normalised value a
// host sends converts back to exactly that value on the plug-in's 0.1 grid.
struct Range
{
    const char* name;
    float min, max;
};
const Range ranges[] = { { "Input", -24.0f, 24.0f }, { "Effect", 0.0f, 100.0f }, { "Curve", -50.0f, 50.0f }, { "Output", -24.0f, 24.0f } };

void setPlain (juce::AudioPluginInstance& instance, const Range& range, float plain)
{
    parameterNamed (instance, range.name).setValue ((plain - range.min) / (range.max - range.min));
}

// Random samples in -2 .. 2 (beyond full scale too), kept in `expected` to compare with.
void fillRandom (juce::AudioBuffer<float>& buffer, std::vector<std::vector<float>>& expected, juce::Random& random)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = random.nextFloat() * 4.0f - 2.0f;
            buffer.setSample (ch, i, x);
            expected[static_cast<size_t> (ch)][static_cast<size_t> (i)] = x;
        }
}

class HostedPlugin : public ::testing::TestWithParam<Format>
{
};

std::string formatParamName (const ::testing::TestParamInfo<Format>& info)
{
    return formatName (info.param);
}
} // namespace

// Runs blocks of random sizes up to the announced size (0 included; longer blocks are
// tested apart, below) on an audio thread
// of its own, the host moving parameters between blocks, and compares every sample
// with the reference. The host's processBlock calls are counted: the framework's host
// wrapper, the plug-in binary and all they call; events with the plug-in binary on the
// call stack are shown apart. A thread's first block may allocate: the framework's
// VST3 host grows its per-bus pointer lists then, and the dynamic loader makes the
// plug-in's thread-local storage for the thread on first use (the framework's VST3
// wrapper uses it when parameters change, so the first block changes them). From the
// second block on, nothing between host and plug-in may allocate or free.
TEST_P (HostedPlugin, AudioMatchesTheProcessorBitForBitWithoutAllocating)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const int announced : { 32, 512, 2048 })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, blocks announced as " + std::to_string (announced));
            auto instance = load (GetParam(), rate, announced);
            instance->enableAllBuses();
            instance->prepareToPlay (rate, announced);
            ASSERT_EQ (instance->getTotalNumInputChannels(), 2);
            ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);

#if PLUMPIFIER_COUNTS_ALLOCATIONS
            ASSERT_TRUE (test::watchBinary (binaryFileName (GetParam())));
            test::Tally firstBlock, laterBlocks;
#endif
            long blocks = 0;
            std::string mismatch;

            std::thread audioThread ([&] {
                const juce::ScopedNoDenormals flushDenormalsInTheReference;
                juce::Random random (static_cast<juce::int64> (rate) + announced);
                test::reference::Enhancer ref;
                test::reference::Settings s;
                ref.prepare (rate, s);
                juce::AudioBuffer<float> buffer (2, announced);
                std::vector<std::vector<float>> expected (2, std::vector<float> (static_cast<size_t> (announced)));
                juce::MidiBuffer midi;

                for (int block = 0; block < 200 && mismatch.empty(); ++block)
                {
                    // The first block moves the parameters too, so that it takes every first-time path.
                    if (block == 0 || random.nextInt (4) == 0)
                    {
                        float* values[] = { &s.input, &s.effect, &s.curve, &s.output };
                        for (size_t i = 0; i < 4; ++i)
                        {
                            const auto& r = ranges[i];
                            *values[i] = r.min + 0.5f * static_cast<float> (random.nextInt (static_cast<int> ((r.max - r.min) * 2.0f) + 1));
                            setPlain (*instance, r, *values[i]);
                        }
                        s.clip = random.nextBool();
                        parameterNamed (*instance, "Clip").setValue (s.clip ? 1.0f : 0.0f);
                        // An LV2 takes the values its ports hold at the first block after
                        // activation from that block's first sample; later ones glide.
                        if (block == 0 && GetParam() == Format::lv2)
                            ref.prepare (rate, s);
                    }

                    const int numSamples = block % 7 == 3 ? 0 : random.nextInt (announced + 1);
                    buffer.setSize (2, numSamples, false, false, true);
                    fillRandom (buffer, expected, random);

#if PLUMPIFIER_COUNTS_ALLOCATIONS
                    test::startCounting();
                    instance->processBlock (buffer, midi);
                    (block == 0 ? firstBlock : laterBlocks) += test::stopCounting();
                    if (block == 0)
                        test::forgetAllocations();
#else
                    instance->processBlock (buffer, midi);
#endif
                    ++blocks;

                    ref.process (expected, numSamples, s);
                    for (int ch = 0; ch < 2 && mismatch.empty(); ++ch)
                        for (int i = 0; i < numSamples; ++i)
                        {
                            const float got = buffer.getSample (ch, i), want = expected[static_cast<size_t> (ch)][static_cast<size_t> (i)];
                            if (std::memcmp (&got, &want, sizeof (float)) != 0)
                            {
                                mismatch = "block " + std::to_string (block) + ", channel " + std::to_string (ch) + ", sample " + std::to_string (i) + ": "
                                    + std::to_string (got) + " instead of " + std::to_string (want);
                                break;
                            }
                        }
                }
            });
            audioThread.join();
            instance->releaseResources();

            EXPECT_EQ (mismatch, "");
#if PLUMPIFIER_COUNTS_ALLOCATIONS
            auto all = firstBlock;
            all += laterBlocks;
            std::printf ("[ %-7s] %.0f Hz, announced %d, %ld blocks: %ld allocations, %ld frees, %ld mutex locks, "
                         "of which the plug-in's %ld, %ld, %ld; in the first block %ld allocations, the plug-in's %ld\n",
                         formatName (GetParam()), rate, announced, blocks, all.all.allocations, all.all.frees, all.all.locks, all.inBinary.allocations,
                         all.inBinary.frees, all.inBinary.locks, firstBlock.all.allocations, firstBlock.inBinary.allocations);
            EXPECT_EQ (laterBlocks.all.allocations, 0) << test::describeAllocations();
            EXPECT_EQ (laterBlocks.all.frees, 0);
#else
            std::printf ("[ %-7s] %.0f Hz, announced %d, %ld blocks bit for bit (allocations not counted here)\n", formatName (GetParam()), rate, announced,
                         blocks);
#endif
        }
}

namespace
{
struct ExpectedParameter
{
    const char* name;
    const char* unit;
    float min, max, defaultValue;
    bool toggle;
};

const ExpectedParameter expectedParameters[] = {
    { "Input", "dB", -24.0f, 24.0f, 0.0f, false }, { "Effect", "%", 0.0f, 100.0f, 50.0f, false },  { "Curve", "", -50.0f, 50.0f, 0.0f, false },
    { "Clip", "", 0.0f, 1.0f, 0.0f, true },        { "Output", "dB", -24.0f, 24.0f, 0.0f, false },
};

float number (const juce::String& text)
{
    return text.getFloatValue();
}

juce::String fromVst3 (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

std::vector<float> parameterValues (juce::AudioPluginInstance& instance)
{
    std::vector<float> values;
    for (const auto& p : expectedParameters)
        values.push_back (parameterNamed (instance, p.name).getValue());
    return values;
}

// One short block, so values a host has set reach the plug-in, as they do in a DAW.
void runOneBlock (juce::AudioPluginInstance& instance)
{
    juce::AudioBuffer<float> buffer (2, 64);
    buffer.clear();
    juce::MidiBuffer midi;
    instance.processBlock (buffer, midi);
}
} // namespace

TEST_P (HostedPlugin, DescriptionAndParametersAsAHostReadsThem)
{
    const auto description = describe (GetParam());
    EXPECT_EQ (description.name, "Plumpifier");
    EXPECT_EQ (description.manufacturerName, "Orvanic");
    EXPECT_FALSE (description.isInstrument);
    // The VST3's class information carries the release (the framework's LV2 host reads
    // no version from any LV2; lilv's reading is checked in the LV2 host test).
    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (description.version, PLUMPIFIER_VERSION);
    }
    // JUCE 8's scan describes a VST3 from the bundle's module information without
    // loading it, so the channel counts stay unknown (0) until an instance exists;
    // BusesLatencyAndTail checks the instance's.
    const int describedChannels = JUCE_MAJOR_VERSION >= 8 && GetParam() == Format::vst3 ? 0 : 2;
    EXPECT_EQ (description.numInputChannels, describedChannels);
    EXPECT_EQ (description.numOutputChannels, describedChannels);

    auto instance = load (GetParam());
    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.name);
        auto& p = parameterNamed (*instance, expected.name);
        EXPECT_TRUE (p.isAutomatable());
        if (GetParam() == Format::vst3) // the framework's LV2 host reads no units
        {
            EXPECT_EQ (p.getLabel(), expected.unit);
        }

        if (expected.toggle)
        {
            EXPECT_TRUE (p.isDiscrete());
            EXPECT_EQ (p.getText (0.0f, 64), "Off");
            EXPECT_EQ (p.getText (1.0f, 64), "On");
            EXPECT_EQ (p.getDefaultValue(), 0.0f);
            continue;
        }

        EXPECT_FALSE (p.isDiscrete());
        EXPECT_EQ (number (p.getText (0.0f, 64)), expected.min);
        EXPECT_EQ (number (p.getText (1.0f, 64)), expected.max);
        EXPECT_EQ (number (p.getText (p.getDefaultValue(), 64)), expected.defaultValue);
        EXPECT_EQ (p.getValue(), p.getDefaultValue());
        // A typed value reads back as typed.
        const float typed = expected.min + 0.25f * (expected.max - expected.min) + 0.5f;
        EXPECT_EQ (number (p.getText (p.getValueForText (juce::String (typed, 1)), 64)), typed);
    }
}

TEST_P (HostedPlugin, BusesLatencyAndTail)
{
    auto instance = load (GetParam());
    ASSERT_EQ (instance->getBusCount (true), 1);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    const auto layout = [] (juce::AudioChannelSet in, juce::AudioChannelSet out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    using Set = juce::AudioChannelSet;
    // A VST3 host asks the plug-in; an LV2's ports are fixed, so only the declared pair.
    const bool vst3 = GetParam() == Format::vst3;
    struct Case
    {
        Set in, out;
        bool accepted;
    };
    const Case cases[] = { { Set::stereo(), Set::stereo(), true },
                           { Set::mono(), Set::mono(), vst3 },
                           { Set::mono(), Set::stereo(), false },
                           { Set::stereo(), Set::mono(), false },
                           { Set::create5point1(), Set::create5point1(), false } };
    for (const auto& c : cases)
        EXPECT_EQ (instance->checkBusesLayoutSupported (layout (c.in, c.out)), c.accepted) << c.in.getDescription() << " to " << c.out.getDescription();

    if (! vst3)
        return;

    // Mono, then stereo again: each processes as the reference does.
    for (const auto& set : { Set::mono(), Set::stereo() })
    {
        SCOPED_TRACE (set.getDescription());
        ASSERT_TRUE (instance->setBusesLayout (layout (set, set)));
        instance->prepareToPlay (48000.0, 256);
        const int channels = set.size();
        juce::AudioBuffer<float> buffer (channels, 256);
        std::vector<std::vector<float>> expected (static_cast<size_t> (channels), std::vector<float> (256));
        juce::Random random (channels);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 256; ++i)
                expected[static_cast<size_t> (ch)][static_cast<size_t> (i)] = random.nextFloat() * 2.0f - 1.0f;
        for (int ch = 0; ch < channels; ++ch)
            buffer.copyFrom (ch, 0, expected[static_cast<size_t> (ch)].data(), 256);
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        instance->releaseResources();

        const juce::ScopedNoDenormals flushDenormalsInTheReference;
        test::reference::Enhancer ref;
        ref.prepare (48000.0, {});
        ref.process (expected, 256, {});
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), expected[static_cast<size_t> (ch)][static_cast<size_t> (i)]) << ch << ", " << i;
    }
}

TEST_P (HostedPlugin, OneProgramNamedUntitled)
{
    auto instance = load (GetParam());
    if (GetParam() == Format::lv2)
    {
        // The bundle's one preset.
        ASSERT_EQ (instance->getNumPrograms(), 1);
        EXPECT_EQ (instance->getProgramName (0), "Untitled");
        return;
    }

    // The framework's host lists programs only for a program-change parameter, which
    // one program does not need; validators and other hosts read the unit's program
    // list, as here.
    struct ComponentOf : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = static_cast<Steinberg::FUnknown*> (client.getIComponentPtr()); }
        Steinberg::FUnknown* component = nullptr;
    } visitor;
    instance->getExtensions (visitor);
    auto* component = visitor.component;
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**> (&units)), Steinberg::kResultOk);
    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    EXPECT_EQ (list.programCount, 1);
    EXPECT_NE (fromVst3 (list.name), "");
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    EXPECT_EQ (fromVst3 (name), "Untitled");
    units->release();
}

// Saved through one binary instance, restored into a fresh one: the same values, and
// the fresh instance saves the same blob.
TEST_P (HostedPlugin, StateRestoresIntoASecondInstance)
{
    auto first = load (GetParam());
    first->prepareToPlay (48000.0, 64);
    const float plainValues[] = { -6.5f, 72.5f, 20.0f, 3.0f };
    for (size_t i = 0; i < 4; ++i)
        setPlain (*first, ranges[i], plainValues[i]);
    parameterNamed (*first, "Clip").setValue (1.0f);
    runOneBlock (*first);
    const auto values = parameterValues (*first);
    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    ASSERT_GT (saved.getSize(), 0u);

    auto second = load (GetParam());
    second->prepareToPlay (48000.0, 64);
    EXPECT_NE (parameterValues (*second), values);
    second->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    runOneBlock (*second);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (parameterValues (*second), values);
    EXPECT_EQ (number (parameterNamed (*second, "Input").getText (values[0], 64)), -6.5f);

    juce::MemoryBlock savedAgain;
    second->getStateInformation (savedAgain);
    EXPECT_TRUE (savedAgain == saved) << saved.toString() << "\n---\n" << savedAgain.toString();
}

// Both formats forbid blocks longer than announced, but a host may still pass one; the
// binaries must then process it in full, as the processor does. The wrappers grow
// their buffers for it (an allocation), once: a block no longer than one seen before
// allocates nothing.
TEST_P (HostedPlugin, BlocksLongerThanAnnouncedAreProcessedInFull)
{
    const double rate = 48000.0;
    auto instance = load (GetParam(), rate, 64);
    instance->prepareToPlay (rate, 64);
    const juce::ScopedNoDenormals flushDenormalsInTheReference;
    test::reference::Enhancer ref;
    test::reference::Settings s;
    ref.prepare (rate, s);
    juce::Random random (11);
    juce::MidiBuffer midi;
#if PLUMPIFIER_COUNTS_ALLOCATIONS
    test::Counts afterLargest;
#endif

    const int sizes[] = { 64, 256, 1000, 64, 4096, 0, 1000, 4096, 17 };
    for (size_t block = 0; block < std::size (sizes); ++block)
    {
        const int n = sizes[block];
        if (block % 3 == 0)
        {
            s.effect = 5.0f * static_cast<float> (random.nextInt (21));
            s.curve = -50.0f + 5.0f * static_cast<float> (random.nextInt (21));
            setPlain (*instance, ranges[1], s.effect);
            setPlain (*instance, ranges[2], s.curve);
            if (block == 0 && GetParam() == Format::lv2)
                ref.prepare (rate, s);
        }
        juce::AudioBuffer<float> buffer (2, n);
        std::vector<std::vector<float>> expected (2, std::vector<float> (static_cast<size_t> (n)));
        fillRandom (buffer, expected, random);

#if PLUMPIFIER_COUNTS_ALLOCATIONS
        test::startCounting();
        instance->processBlock (buffer, midi);
        const auto counted = test::stopCounting().all;
        if (block > 4)
            afterLargest += counted;
#else
        instance->processBlock (buffer, midi);
#endif

        ref.process (expected, n, s);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (buffer.getSample (ch, i), expected[static_cast<size_t> (ch)][static_cast<size_t> (i)])
                    << "block " << block << " (" << n << " samples, 64 announced), channel " << ch << ", sample " << i;
    }
#if PLUMPIFIER_COUNTS_ALLOCATIONS
    EXPECT_EQ (afterLargest.allocations, 0);
    EXPECT_EQ (afterLargest.frees, 0);
#endif
}

// As in a DAW, the editor opens and closes while the audio thread runs.
TEST_P (HostedPlugin, EditorOpensWhileAudioRuns)
{
#if JUCE_LINUX
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display (tests/hosting/with-display.sh gives one)";
#endif

    auto instance = load (GetParam());
    instance->prepareToPlay (48000.0, 512);
    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::thread audioThread ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        while (! stop)
        {
            buffer.clear();
            instance->processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    ASSERT_TRUE (instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    EXPECT_NE (editor, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    if (editor != nullptr)
    {
        EXPECT_EQ (editor->getWidth(), 520);
        EXPECT_EQ (editor->getHeight(), 440);
    }
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    stop = true;
    audioThread.join();
    EXPECT_GT (blocks.load(), 0);
    instance->releaseResources();
}

#ifdef PLUMPIFIER_LV2_BUNDLE
INSTANTIATE_TEST_SUITE_P (Binaries, HostedPlugin, ::testing::Values (Format::vst3, Format::lv2), formatParamName);
#else
INSTANTIATE_TEST_SUITE_P (Binaries, HostedPlugin, ::testing::Values (Format::vst3), formatParamName);
#endif

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    juce::AudioPluginFormatManager manager;
#if JUCE_MAJOR_VERSION >= 8
    manager.addFormat (std::make_unique<juce::VST3PluginFormat>());
 #ifdef PLUMPIFIER_LV2_BUNDLE
    manager.addFormat (std::make_unique<juce::LV2PluginFormat>());
 #endif
#else
    manager.addFormat (new juce::VST3PluginFormat());
 #ifdef PLUMPIFIER_LV2_BUNDLE
    manager.addFormat (new juce::LV2PluginFormat());
 #endif
#endif
    hostFormats = &manager;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
