/*
 * Replaces the C library's allocation functions and pthread_mutex_lock with versions that count
 * the calls a thread makes between startCounting and stopCounting, then pass them to the real
 * ones. Each hook reports to count(), which adds to that thread's tally and, once watchBinary has
 * found a binary, walks the stack to see whether the binary took part. Call watchBinary after the
 * binary is loaded and before counting starts. The kept stacks are shared between threads without
 * a lock, so with a watched binary only one thread should count at a time.
 */
#include "AllocationCounter.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

// glibc's own entry points: forwarding to these cannot come back into the hooks below, and needs
// no symbol lookup, which could itself allocate.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
// Thread-local, so a counted thread sees only its own work and no atomics are needed.
thread_local bool counting = false;
thread_local bool inHook = false; // the stack walk may itself lock; that is not counted
thread_local test::Tally tally;

// The watched binary's loaded segments; set before counting starts, read-only after.
struct Segment
{
    std::uintptr_t begin, end;
};
Segment segments[16];
int numSegments = 0;

// Stacks of the first allocations counted, kept for describeAllocations.
constexpr int maxFrames = 32, maxStacks = 8;
void* stacks[maxStacks][maxFrames];
int stackSizes[maxStacks];
bool stackInBinary[maxStacks];
int numStacks = 0;

// One matching frame anywhere in the stack is enough, so an allocation made inside another library
// on behalf of the watched binary also counts as its own.
bool inWatchedBinary (void* const* frames, int n) noexcept
{
    for (int f = 0; f < n; ++f)
        for (int s = 0; s < numSegments; ++s)
            if (reinterpret_cast<std::uintptr_t> (frames[f]) >= segments[s].begin && reinterpret_cast<std::uintptr_t> (frames[f]) < segments[s].end)
                return true;
    return false;
}

enum class Event
{
    allocation,
    free,
    lock
};

void count (Event event) noexcept
{
    // The backtrace below may call malloc or lock a mutex, which re-enters this function through
    // the hooks; inHook ends that recursion here.
    if (! counting || inHook)
        return;

    inHook = true;
    auto& all = tally.all;
    (event == Event::allocation ? all.allocations : event == Event::free ? all.frees : all.locks)++;

    if (numSegments > 0)
    {
        void* frames[maxFrames];
        const int n = backtrace (frames, maxFrames);
        const bool inBinary = inWatchedBinary (frames, n);
        if (inBinary)
        {
            auto& in = tally.inBinary;
            (event == Event::allocation ? in.allocations : event == Event::free ? in.frees : in.locks)++;
        }

        if (event == Event::allocation && numStacks < maxStacks)
        {
            // Only the first n entries hold frames; stackSizes keeps readers within them.
            std::memcpy (stacks[numStacks], frames, sizeof (frames));
            stackInBinary[numStacks] = inBinary;
            stackSizes[numStacks++] = n;
        }
    }
    inHook = false;
}
} // namespace

namespace test
{
void startCounting() noexcept
{
    // Clears the tally but not the kept stacks; those last until forgetAllocations or watchBinary.
    tally = {};
    counting = true;
}

Tally stopCounting() noexcept
{
    counting = false;
    return tally;
}

bool watchBinary (const std::string& fileNameEnd)
{
    numSegments = 0;
    numStacks = 0;
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void* data) -> int {
            const auto& end = *static_cast<const std::string*> (data);
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            // Compares endings: "libA.so" matches "/x/libA.so", but also "/x/mylibA.so".
            if (name.size() < end.size() || name.compare (name.size() - end.size(), end.size(), end) != 0)
                return 0;
            // Return addresses lie in code, so only executable segments are kept.
            for (int i = 0; i < info->dlpi_phnum && numSegments < 16; ++i)
                if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_X) != 0)
                {
                    // p_vaddr is relative to the load address: loaded at 0x7f0000000000 with
                    // p_vaddr 0x1000 and p_memsz 0x500, the range runs from 0x7f0000001000 up to,
                    // not including, 0x7f0000001500.
                    const auto begin = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
                    segments[numSegments++] = { begin, begin + info->dlpi_phdr[i].p_memsz };
                }
            // Non-zero ends the iteration, so only the first matching object is watched.
            return 1;
        },
        const_cast<std::string*> (&fileNameEnd));

    // The first stack walk loads the unwinder, which allocates: done here, not while counting.
    void* frames[2];
    backtrace (frames, 2);
    return numSegments > 0;
}

void forgetAllocations() noexcept
{
    numStacks = 0;
}

// Building the text allocates, so call this after stopCounting, or its own allocations are tallied
// too.
std::string describeAllocations()
{
    std::string text;
    for (int s = 0; s < numStacks; ++s)
    {
        text += "allocation " + std::to_string (s + 1) + (stackInBinary[s] ? ", in the watched binary" : ", outside it") + ":\n";
        for (int f = 0; f < stackSizes[s]; ++f)
        {
            Dl_info info {};
            char line[512];
            if (dladdr (stacks[s][f], &info) != 0 && info.dli_fname != nullptr && *info.dli_fname != 0)
                std::snprintf (line, sizeof (line), "  %s+%#lx %s\n", info.dli_fname,
                               static_cast<unsigned long> (reinterpret_cast<std::uintptr_t> (stacks[s][f]) - reinterpret_cast<std::uintptr_t> (info.dli_fbase)),
                               info.dli_sname != nullptr ? info.dli_sname : "");
            else
                std::snprintf (line, sizeof (line), "  %p %s\n", stacks[s][f], info.dli_sname != nullptr ? info.dli_sname : "");
            text += line;
        }
    }
    return text;
}
} // namespace test

extern "C"
{
    void* malloc (size_t size)
    {
        count (Event::allocation);
        return __libc_malloc (size);
    }
    void* calloc (size_t n, size_t size)
    {
        count (Event::allocation);
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t size)
    {
        // Counts as one allocation, even when the old block is released or resized in place.
        count (Event::allocation);
        return __libc_realloc (p, size);
    }
    void* memalign (size_t alignment, size_t size)
    {
        count (Event::allocation);
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        count (Event::allocation);
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : 12;
    }
    void* aligned_alloc (size_t alignment, size_t size)
    {
        count (Event::allocation);
        return __libc_memalign (alignment, size);
    }
    void free (void* p)
    {
        // Freeing null does nothing, so it is not counted.
        if (p != nullptr)
            count (Event::free);
        __libc_free (p);
    }

    int pthread_mutex_lock (pthread_mutex_t* mutex)
    {
        using LockFunction = int (*) (pthread_mutex_t*);
        // RTLD_NEXT finds the definition after this one in the search order; a plain call by name
        // would return here.
        static const auto next = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        // Counted before the call, so a lock that has to wait or fails is included.
        count (Event::lock);
        return next (mutex);
    }
}
