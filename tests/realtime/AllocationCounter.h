#pragma once

// Counts heap allocations, frees and mutex locks made by one thread while it has
// asked to be counted. A program that links AllocationCounter.cpp replaces malloc,
// free and pthread_mutex_lock for the whole process, every library and every
// plug-in it loads included. Not for sanitizer builds, whose runtimes own them.

#include <string>

namespace test
{
struct Counts
{
    long allocations = 0, frees = 0, locks = 0;

    Counts& operator+= (const Counts& other) noexcept
    {
        allocations += other.allocations;
        frees += other.frees;
        locks += other.locks;
        return *this;
    }
};

// What the counted thread did, and the part of it made with code of one loaded
// binary on the call stack (see watchBinary).
struct Tally
{
    Counts all, inBinary;

    Tally& operator+= (const Tally& other) noexcept
    {
        all += other.all;
        inBinary += other.inBinary;
        return *this;
    }
};

// Starts counting on the calling thread; stopCounting returns what it made since.
void startCounting() noexcept;
Tally stopCounting() noexcept;

// Attributes each counted event to the loaded binary whose file name ends with
// fileNameEnd if that binary's code is on the call stack (the stack is walked only for
// counted events). Returns false if no such binary is loaded.
bool watchBinary (const std::string& fileNameEnd);

// The call stacks of the first few allocations counted since watchBinary or
// forgetAllocations, as text.
std::string describeAllocations();
void forgetAllocations() noexcept;
} // namespace test
