// Counts heap allocations, frees and mutex locks made on the thread that calls
// processBlock, with the process-wide counter in AllocationCounter.cpp.

#include "tests/TestHelpers.h"
#include "tests/realtime/AllocationCounter.h"

#include "src/lv2/Lv2Controls.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace test;

TEST (RealtimeSafety, CountersSeeWhatTheyShouldSee)
{
    // The counters themselves must work, or a zero below would prove nothing.
    test::startCounting();
    void* volatile block = std::malloc (16); // volatile: the pairs must not be optimised away
    std::free (block);
    int* volatile number = new int (3);
    delete number;
    std::mutex m;
    m.lock();
    m.unlock();
    const auto counted = test::stopCounting().all;
    EXPECT_EQ (counted.allocations, 2);
    EXPECT_EQ (counted.frees, 2);
    EXPECT_EQ (counted.locks, 1);
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    PlumpifierAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    long blocks = 0, samples = 0;
    test::Counts counted;

    std::thread audioThread ([&] {
        juce::Random random (5);
        // Buffers made before counting starts; blocks up to 16 times the announced size.
        std::vector<juce::AudioBuffer<float>> buffers;
        for (const int size : { 0, 1, 31, 256, 257, 1000, 4096 })
            for (const int channels : { 0, 1, 2 })
                buffers.emplace_back (channels, size);
        juce::MidiBuffer midi;

        for (int round = 0; round < 3000; ++round)
        {
            // Parameter changes come from the host between blocks; they are not the audio thread's work.
            if (round % 3 == 0)
                for (const char* id : parameterIds)
                    setNormalised (processor, id, random.nextFloat());

            auto& buffer = buffers[static_cast<size_t> (random.nextInt (static_cast<int> (buffers.size())))];
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 4.0f - 2.0f);

            test::startCounting();
            processor.processBlock (buffer, midi);
            counted += test::stopCounting().all;
            ++blocks;
            samples += buffer.getNumSamples();
        }
    });
    audioThread.join();

    std::printf ("[ audio    ] %ld blocks, %ld samples: %ld allocations, %ld frees, %ld mutex locks\n", blocks, samples, counted.allocations, counted.frees,
                 counted.locks);
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.frees, 0);
    EXPECT_EQ (counted.locks, 0);
}

TEST (RealtimeSafety, Lv2ControlPortsNeitherAllocateNorLock)
{
    // An LV2 host changes a control port between blocks; the plug-in takes the value on
    // the audio thread, before the block.
    PlumpifierAudioProcessor processor;
    plumpifier::lv2::ControlInputs controls (processor);
    float ports[5] = { 0.0f, 50.0f, 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < 5; ++i)
        controls.connect (i, &ports[i]);
    processor.prepareToPlay (48000.0, 256);
    test::Counts counted;

    std::thread audioThread ([&] {
        juce::Random random (11);
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int round = 0; round < 2000; ++round)
        {
            ports[random.nextInt (5)] = random.nextFloat() * 60.0f - 30.0f;
            test::startCounting();
            controls.update();
            processor.processBlock (buffer, midi);
            counted += test::stopCounting().all;
        }
    });
    audioThread.join();

    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.frees, 0);
    EXPECT_EQ (counted.locks, 0);
    controls.syncStateTree(); // and the values reach the state, off the audio thread
    EXPECT_EQ (processor.apvts.state.getChildWithProperty ("id", "input").getProperty ("value"), juce::var (plain (processor, "input")));
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
