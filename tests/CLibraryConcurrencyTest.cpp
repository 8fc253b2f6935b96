// The C library used from several threads at once, as a thread pool or Python threads
// use it: instances made, driven, saved, restored and destroyed on every thread at
// once, the framework's runtime made and shut down as they come and go. Each thread's
// output must be what one instance alone gives. Built with ThreadSanitizer too.

#include <plumpifier.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace
{
double stressSeconds()
{
    const char* text = std::getenv ("PLUMPIFIER_STRESS_SECONDS");
    const double seconds = text != nullptr ? std::atof (text) : 2.0;
    return std::min (std::max (seconds, 0.1), 600.0);
}

constexpr int frames = 4800, channelCount = 2;

std::vector<std::vector<float>> input()
{
    std::vector<std::vector<float>> audio (channelCount, std::vector<float> (frames));
    std::mt19937 random (3);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    for (auto& channel : audio)
        for (auto& s : channel)
            s = 0.5f * sample (random);
    return audio;
}

// One instance's life: made, set, processed in uneven blocks, saved into a second
// instance that processes the same again, both destroyed. Returns the output.
std::vector<std::vector<float>> oneLife (int seed)
{
    auto audio = input(), again = audio;
    plumpifier_t* fx = plumpifier_create (48000.0, channelCount, 512);
    EXPECT_NE (fx, nullptr);
    plumpifier_set_parameter (fx, "input", 9.0);
    plumpifier_set_parameter (fx, "effect", 70.0);
    plumpifier_set_parameter (fx, "curve", 30.0);
    plumpifier_set_parameter (fx, "clip", 1.0);
    plumpifier_set_parameter (fx, "output", -1.5);
    std::mt19937 random (static_cast<unsigned> (seed));
    for (int done = 0; done < frames;)
    {
        const int n = std::min (frames - done, static_cast<int> (random() % 700));
        float* pointers[channelCount] = { audio[0].data() + done, audio[1].data() + done };
        EXPECT_EQ (plumpifier_process (fx, pointers, n), PLUMPIFIER_OK);
        done += n;
    }

    std::vector<unsigned char> state (plumpifier_get_state (fx, nullptr, 0));
    plumpifier_get_state (fx, state.data(), state.size());
    plumpifier_t* copy = plumpifier_create (48000.0, channelCount, 256);
    EXPECT_EQ (plumpifier_set_state (copy, state.data(), state.size()), PLUMPIFIER_OK);
    float* pointers[channelCount] = { again[0].data(), again[1].data() };
    plumpifier_process (copy, pointers, frames);
    EXPECT_EQ (again, audio) << "the restored state renders differently";
    plumpifier_destroy (copy);
    plumpifier_destroy (fx);
    return audio;
}
} // namespace

TEST (CLibraryConcurrency, InstancesOnManyThreadsMatchOneAlone)
{
    const auto expected = oneLife (1);
    std::atomic<long> lives { 0 }, mismatches { 0 };
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (stressSeconds());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int life = 0; std::chrono::steady_clock::now() < end; ++life)
            {
                if (oneLife (t * 100000 + life) != expected)
                    ++mismatches;
                ++lives;
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::printf ("[ stress   ] %.1f s: %ld instances made, used and destroyed on 4 threads\n", stressSeconds(), lives.load());
    EXPECT_GT (lives.load(), 4);
    EXPECT_EQ (mismatches.load(), 0);
}
