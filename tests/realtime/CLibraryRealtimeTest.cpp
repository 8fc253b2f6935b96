// plumpifier_process on an audio thread: no allocation, no free, no mutex lock, for
// blocks of every length (longer than the prepared block, empty), while the settings
// change between blocks, in the stereo and in the many-channel layout. The program
// links the C library alone, as a user's program does.

#include "tests/realtime/AllocationCounter.h"

#include <plumpifier.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace
{
void processCounted (int channelCount)
{
    plumpifier_t* fx = plumpifier_create (48000.0, channelCount, 256);
    ASSERT_NE (fx, nullptr) << plumpifier_last_error (nullptr);
    long blocks = 0, frames = 0;
    test::Counts counted;

    std::thread audioThread ([&] {
        std::mt19937 random (7);
        std::uniform_real_distribution<float> sample (-2.0f, 2.0f), unit (0.0f, 1.0f);
        // Buffers made before counting starts.
        std::vector<std::vector<float>> channels (static_cast<size_t> (channelCount), std::vector<float> (4096));
        std::vector<float*> pointers;
        for (auto& channel : channels)
            pointers.push_back (channel.data());
        const int lengths[] = { 0, 1, 31, 256, 257, 1000, 4096 };
        const struct
        {
            const char* id;
            double low, high;
        } parameters[] = { { "input", -24, 24 }, { "effect", 0, 100 }, { "curve", -50, 50 }, { "clip", 0, 1 }, { "output", -24, 24 } };

        for (int round = 0; round < 2000; ++round)
        {
            // Settings come between blocks, from whichever thread: not the block's work.
            if (round % 3 == 0)
                for (const auto& p : parameters)
                    plumpifier_set_parameter (fx, p.id, p.low + (p.high - p.low) * unit (random));
            const int length = lengths[random() % std::size (lengths)];
            for (auto& channel : channels)
                for (int i = 0; i < length; ++i)
                    channel[static_cast<size_t> (i)] = sample (random);

            test::startCounting();
            const int status = plumpifier_process (fx, pointers.data(), length);
            counted += test::stopCounting().all;
            ASSERT_EQ (status, PLUMPIFIER_OK);
            ++blocks;
            frames += length;
        }
    });
    audioThread.join();
    plumpifier_destroy (fx);

    std::printf ("[ audio    ] %d channels, %ld blocks, %ld frames: %ld allocations, %ld frees, %ld mutex locks\n", channelCount, blocks, frames,
                 counted.allocations, counted.frees, counted.locks);
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.frees, 0);
    EXPECT_EQ (counted.locks, 0);
}
} // namespace

TEST (CLibraryRealtimeSafety, ProcessNeitherAllocatesNorLocks)
{
    for (const int channels : { 1, 2, 6 })
        processCounted (channels);
}
