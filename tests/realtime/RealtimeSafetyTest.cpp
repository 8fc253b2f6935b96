// Counts heap allocations, frees and mutex locks made on the thread that calls
// processBlock. This executable replaces malloc, free and pthread_mutex_lock for the
// whole process (every library included) and counts only while a thread has asked.
// Not built in sanitizer builds, whose runtimes own these functions.

#include "tests/TestHelpers.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <thread>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 }, frees { 0 }, locks { 0 };

void countAllocation() { if (counting) ++allocations; }
} // namespace

extern "C"
{
void* malloc (size_t size) { countAllocation(); return __libc_malloc (size); }
void* calloc (size_t n, size_t size) { countAllocation(); return __libc_calloc (n, size); }
void* realloc (void* p, size_t size) { countAllocation(); return __libc_realloc (p, size); }
void* memalign (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
int posix_memalign (void** out, size_t alignment, size_t size)
{
    countAllocation();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : 12;
}
void* aligned_alloc (size_t alignment, size_t size) { countAllocation(); return __libc_memalign (alignment, size); }
void free (void* p)
{
    if (counting && p != nullptr)
        ++frees;
    __libc_free (p);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFunction = int (*) (pthread_mutex_t*);
    static const auto next = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (counting)
        ++locks;
    return next (mutex);
}
}

using namespace testing_helpers;

TEST (RealtimeSafety, CountersSeeWhatTheyShouldSee)
{
    // The counters themselves must work, or a zero below would prove nothing.
    allocations = frees = locks = 0;
    counting = true;
    void* volatile block = std::malloc (16); // volatile: the pairs must not be optimised away
    std::free (block);
    int* volatile number = new int (3);
    delete number;
    std::mutex m;
    m.lock();
    m.unlock();
    counting = false;
    EXPECT_EQ (allocations.load(), 2);
    EXPECT_EQ (frees.load(), 2);
    EXPECT_EQ (locks.load(), 1);
}

TEST (RealtimeSafety, ProcessBlockNeitherAllocatesNorLocks)
{
    PlumpifierAudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    long blocks = 0, samples = 0;
    allocations = frees = locks = 0;

    std::thread audioThread ([&]
    {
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
                for (const char* id : { "input", "effect", "curve", "clip", "output" })
                    setNormalised (processor, id, random.nextFloat());

            auto& buffer = buffers[static_cast<size_t> (random.nextInt (static_cast<int> (buffers.size())))];
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() * 4.0f - 2.0f);

            counting = true;
            processor.processBlock (buffer, midi);
            counting = false;
            ++blocks;
            samples += buffer.getNumSamples();
        }
    });
    audioThread.join();

    std::printf ("[ audio    ] %ld blocks, %ld samples: %ld allocations, %ld frees, %ld mutex locks\n", blocks, samples,
                 allocations.load(), frees.load(), locks.load());
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (frees.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
