/*
 * Runs the plug-in's processor on several threads and checks what comes out. One test lets audio,
 * automation, state saving and editors all work on a single processor, then stops the threads in a
 * fixed order so that the last automated values are known and can be compared. The other renders
 * the same seeded input in five separate processors, one alone and four in parallel, and compares
 * the samples.
 */
#include "TestHelpers.h"
#include "src/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace test;

namespace
{
double stressSeconds()
{
    // Text that isn't a number reads as 0 and so becomes 0.1 seconds, as does anything shorter;
    // the upper limit is ten minutes.
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("PLUMPIFIER_STRESS_SECONDS", "2");
    return juce::jlimit (0.1, 600.0, fromEnvironment.getDoubleValue());
}

} // namespace

// The audio thread processes, the host automates every parameter, another thread
// saves and restores state, and the message thread opens and closes editors, all at
// once. Afterwards the values read back are the last ones set and still survive a
// save and restore.
TEST (Concurrency, EverythingAtOnce)
{
    PlumpifierAudioProcessor p;
    p.prepareToPlay (48000.0, 256);
    std::atomic<bool> stopState { false }, stopAutomation { false }, stopAudio { false };
    std::atomic<long> blocks { 0 }, changes { 0 }, saves { 0 }, editors { 0 }, rounds { 0 };
    // A plain array is enough here: only the automation thread writes it, and the test reads it
    // after joining that thread.
    float lastSet[5] = {};

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::Random random (1);
        while (! stopAudio)
        {
            for (int i = 0; i < 256; ++i)
                buffer.setSample (i % 2, i, random.nextFloat() - 0.5f);
            process (p, buffer);
            ++blocks;
        }
    });
    std::thread automation ([&] {
        juce::Random random (2);
        while (! stopAutomation)
        {
            for (int i = 0; i < 5; ++i)
            {
                lastSet[i] = random.nextFloat();
                setNormalised (p, parameterIds[i], lastSet[i]);
                ++changes;
            }
            ++rounds;
        }
    });
    std::thread state ([&] {
        while (! stopState)
        {
            juce::MemoryBlock blob;
            p.getStateInformation (blob);
            p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
            ++saves;
        }
    });

    const auto end = juce::Time::getMillisecondCounterHiRes() + stressSeconds() * 1000.0;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        // The editor is deleted at the end of each pass, so the next call builds a new one instead
        // of returning the one already open.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        editor.reset();
        ++editors;
    }

    stopState = true;
    state.join();
    // The host has the last word: two whole rounds of automation after the last restore.
    for (const long seen = rounds.load(); rounds.load() < seen + 2;)
        std::this_thread::yield();
    // One round would not be enough. If seen is 10, round 11 may have been half done when the last
    // restore overwrote its values, but round 12 began after it and set all five parameters.
    stopAutomation = true;
    automation.join();
    stopAudio = true;
    audio.join();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    std::printf ("[ stress   ] %.1f s: %ld blocks, %ld parameter changes, %ld save/restore pairs, %ld editors\n", stressSeconds(), blocks.load(),
                 changes.load(), saves.load(), editors.load());
    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (saves.load(), 0);
    EXPECT_GT (editors.load(), 0);

    PlumpifierAudioProcessor restored;
    loadState (restored, saveState (p));
    for (int i = 0; i < 5; ++i)
    {
        auto& param = parameter (p, parameterIds[i]);
        // The conversion also snaps to the parameter's step, so the exact comparisons below hold
        // for values between two steps.
        const float expected = param.convertFrom0to1 (lastSet[i]);
        EXPECT_EQ (plain (p, parameterIds[i]), expected) << parameterIds[i];
        EXPECT_EQ (plain (restored, parameterIds[i]), expected) << parameterIds[i];
    }
}

// Instances share nothing: several processing in parallel give exactly what one gives alone.
TEST (Concurrency, ParallelInstancesMatchASingleOne)
{
    auto render = [] {
        PlumpifierAudioProcessor p;
        p.prepareToPlay (44100.0, 300);
        juce::Random random (77);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, 300);
        for (int block = 0; block < 400; ++block)
        {
            // Blocks 0, 7, 14 and so on up to 399 start with new values for all the parameters,
            // drawn from the same seeded generator as the audio.
            if (block % 7 == 0)
                for (const char* id : parameterIds)
                    setNormalised (p, id, random.nextFloat());
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 300; ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 3.0f - 1.5f);
            process (p, buffer);
            out.insert (out.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + 300);
        }
        return out;
    };

    const auto alone = render();
    std::vector<std::vector<float>> results (4);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, so the element each thread refers to
    // never moves.
    for (auto& r : results)
        threads.emplace_back ([&r, &render] { r = render(); });
    for (auto& t : threads)
        t.join();
    // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 would count as different.
    for (const auto& r : results)
        EXPECT_EQ (std::memcmp (r.data(), alone.data(), alone.size() * sizeof (float)), 0);
}
