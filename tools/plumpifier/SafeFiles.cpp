#include "SafeFiles.h"

#include "CommandLine.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plumpifier::cli
{
std::string systemReason (int error)
{
    return std::strerror (error);
}

std::string pathOf (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

void requireRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        throw Failure (pathOf (file) + ": " + (errno == ENOENT ? std::string ("no such file") : systemReason (errno)));
    if (S_ISDIR (info.st_mode))
        throw Failure (pathOf (file) + ": is a folder, not a file");
    if (! S_ISREG (info.st_mode))
        throw Failure (pathOf (file) + ": not a regular file (a device, FIFO or socket); only files are read");
    if (::access (file.getFullPathName().toRawUTF8(), R_OK) != 0)
        throw Failure (pathOf (file) + ": " + systemReason (errno));
}

juce::MemoryBlock readSmallFile (const juce::File& file, size_t maxBytes, const std::string& what)
{
    requireRegularFile (file);
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw Failure (pathOf (file) + ": " + systemReason (errno));

    juce::MemoryBlock data;
    std::string error;
    char chunk[65536];
    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            error = systemReason (errno);
            break;
        }
        if (n == 0)
            break;
        // Checked while reading: the size on disk can change, and some files have none.
        if (data.getSize() + static_cast<size_t> (n) > maxBytes)
        {
            error = "larger than any " + what + " (" + std::to_string (maxBytes / (1024 * 1024)) + " MiB at most)";
            break;
        }
        data.append (chunk, static_cast<size_t> (n));
    }
    ::close (fd);
    if (! error.empty())
        throw Failure (pathOf (file) + ": " + error);
    return data;
}

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return FileIdentity { static_cast<unsigned long long> (info.st_dev), static_cast<unsigned long long> (info.st_ino) };
}

juce::String resolvedPath (const juce::File& file)
{
    // Resolve the longest part that exists and append the rest as it is.
    juce::StringArray rest;
    auto existing = file;
    while (! existing.exists() && existing.getParentDirectory() != existing)
    {
        rest.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }
    char resolved[PATH_MAX];
    if (::realpath (existing.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return file.getFullPathName();
    auto result = juce::File (juce::CharPointer_UTF8 (resolved));
    for (const auto& name : rest)
        result = result.getChildFile (name);
    return result.getFullPathName();
}

bool couldOverwrite (const juce::File& output, const juce::File& input)
{
    const auto out = identityOf (output), in = identityOf (input);
    if (out && in && *out == *in)
        return true;
    return resolvedPath (output) == resolvedPath (input);
}

//==============================================================================
// Temporary files an interrupt must remove. Signal handlers may only use what is
// safe in them, so the paths live in fixed slots claimed with atomics.
namespace
{
constexpr int cleanupSlots = 512; // more than the 256 render threads --jobs allows, plus the pipes
enum SlotState : int
{
    freeSlot,
    claimedSlot,
    liveSlot
};
std::atomic<int> slotStates[cleanupSlots];
char slotPaths[cleanupSlots][PATH_MAX];

int registerForCleanup (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    if (path.size() >= PATH_MAX)
        throw Failure (path + ": path too long");
    for (int i = 0; i < cleanupSlots; ++i)
    {
        int expected = freeSlot;
        if (slotStates[i].compare_exchange_strong (expected, claimedSlot))
        {
            std::memcpy (slotPaths[i], path.c_str(), path.size() + 1);
            slotStates[i].store (liveSlot);
            return i;
        }
    }
    throw Failure ("cannot write " + path + ": too many outputs open at once");
}

void unregisterForCleanup (int slot)
{
    if (slot >= 0)
        slotStates[slot].store (freeSlot);
}

extern "C" void removeTemporariesAndExit (int signal)
{
    for (int i = 0; i < cleanupSlots; ++i)
        if (slotStates[i].load() == liveSlot)
            ::unlink (slotPaths[i]);
    static const char message[] = "\nplumpifier: interrupted; unfinished outputs removed\n";
    [[maybe_unused]] const auto ignored = ::write (STDERR_FILENO, message, sizeof (message) - 1);
    ::_exit (128 + signal);
}
} // namespace

void removeTemporaryFilesOnInterrupt()
{
    struct sigaction action
    {
    };
    action.sa_handler = removeTemporariesAndExit;
    sigfillset (&action.sa_mask);
    for (int signal : { SIGINT, SIGTERM, SIGHUP })
    {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction current
        {
        };
        if (::sigaction (signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaction (signal, &action, nullptr);
    }
    // A closed pipe on standard output is a write error to report and clean up after,
    // not a signal that ends the program with temporary files left behind.
    ::signal (SIGPIPE, SIG_IGN);
}

//==============================================================================
// Buffered writes to a file descriptor with every result checked; the first failure
// is kept and every later write refused, so nothing after a gap can look complete.
class AtomicOutputFile::Writer
{
public:
    explicit Writer (int fileDescriptor) : fd (fileDescriptor) { buffer.reserve (bufferSize); }
    ~Writer()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool write (const void* data, size_t size)
    {
        if (failed())
            return false;
        const auto* bytes = static_cast<const char*> (data);
        if (buffer.size() + size > bufferSize && ! flushBuffer())
            return false;
        if (size >= bufferSize)
            return writeAll (bytes, size);
        buffer.insert (buffer.end(), bytes, bytes + size);
        position += static_cast<juce::int64> (size);
        end = std::max (end, position);
        return true;
    }

    bool setPosition (juce::int64 newPosition)
    {
        if (! flushBuffer())
            return false;
        if (::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
            return fail (errno);
        position = newPosition;
        return true;
    }

    bool flushBuffer()
    {
        if (failed())
            return false;
        std::vector<char> pending;
        pending.swap (buffer);
        buffer.reserve (bufferSize);
        const auto before = position - static_cast<juce::int64> (pending.size());
        position = before;
        return writeAll (pending.data(), pending.size());
    }

    // Flush, sync and close, then compare the size on disk with the bytes written.
    void close (const std::string& path)
    {
        flushBuffer();
        if (! failed() && ::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
            fail (errno);
        struct stat info
        {
        };
        if (! failed() && ::fstat (fd, &info) != 0)
            fail (errno);
        const int closing = ::close (fd);
        const int closeError = errno;
        fd = -1;
        if (! failed() && closing != 0)
            fail (closeError);
        if (failed())
            throw Failure ("writing " + path + " failed: " + systemReason (error));
        if (static_cast<juce::int64> (info.st_size) != end)
            throw Failure ("writing " + path + " failed: " + std::to_string (info.st_size) + " bytes on disk, " + std::to_string (end) + " written");
    }

    juce::int64 getPosition() const { return position; }
    bool failed() const { return error != 0; }
    int failure() const { return error; }

private:
    static constexpr size_t bufferSize = 1 << 16;

    bool writeAll (const char* data, size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail (n < 0 ? errno : ENOSPC);
            data += n;
            size -= static_cast<size_t> (n);
            position += n;
            end = std::max (end, position);
        }
        return true;
    }

    bool fail (int systemError)
    {
        if (error == 0)
            error = systemError != 0 ? systemError : EIO;
        return false;
    }

    int fd;
    int error = 0;
    std::vector<char> buffer;
    juce::int64 position = 0, end = 0;
};

class AtomicOutputFile::WriterView : public juce::OutputStream
{
public:
    explicit WriterView (Writer& w) : writer (w) {}
    void flush() override { writer.flushBuffer(); }
    bool setPosition (juce::int64 newPosition) override { return writer.setPosition (newPosition); }
    juce::int64 getPosition() override { return writer.getPosition(); }
    bool write (const void* data, size_t size) override { return writer.write (data, size); }

private:
    Writer& writer;
};

namespace
{
// One generator per thread: renders run on several threads, and the shared one is not
// safe to call from them at once.
juce::Random& randomForNames()
{
    thread_local juce::Random random;
    return random;
}
} // namespace

AtomicOutputFile::AtomicOutputFile (const juce::File& targetFile, bool overwriteTarget) : target (targetFile), overwrite (overwriteTarget)
{
    if (target.isDirectory())
        throw Failure (pathOf (target) + ": is a folder");
    if (target.exists() && ! overwrite)
        throw Failure (pathOf (target) + " exists; use --force to overwrite it");

    // Hidden, and with no audio or picture extension, so nothing mistakes it for a result.
    const auto folder = target.getParentDirectory();
    for (int attempt = 0;; ++attempt)
    {
        temporary = folder.getChildFile ("." + target.getFileName() + "." + juce::String::toHexString (randomForNames().nextInt()) + ".partial");
        cleanupSlot = registerForCleanup (temporary);
        const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            writer = std::make_unique<Writer> (fd);
            return;
        }
        const int error = errno;
        unregisterForCleanup (cleanupSlot);
        cleanupSlot = -1;
        if (error != EEXIST || attempt > 100)
            throw Failure ("cannot write " + pathOf (target) + ": " + systemReason (error));
    }
}

AtomicOutputFile::~AtomicOutputFile()
{
    view.reset();
    writer.reset();
    if (! committed)
        ::unlink (temporary.getFullPathName().toRawUTF8());
    unregisterForCleanup (cleanupSlot);
}

juce::OutputStream& AtomicOutputFile::stream()
{
    if (view == nullptr)
        view = std::make_unique<WriterView> (*writer);
    return *view;
}

std::unique_ptr<juce::OutputStream> AtomicOutputFile::streamForWriter()
{
    return std::make_unique<WriterView> (*writer);
}

std::string AtomicOutputFile::failureReason() const
{
    return writer->failed() ? systemReason (writer->failure()) : std::string();
}

void AtomicOutputFile::finish()
{
    writer->close (pathOf (target));
}

void AtomicOutputFile::commit()
{
    const auto from = temporary.getFullPathName(), to = target.getFullPathName();
    if (overwrite)
    {
        if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
            throw Failure ("cannot move the finished file into place at " + pathOf (target) + ": " + systemReason (errno));
    }
    else
    {
        // A file that appeared meanwhile is not replaced: link fails on an existing name.
        // File systems without hard links get a check and a plain rename instead.
        int error = ::link (from.toRawUTF8(), to.toRawUTF8()) == 0 ? 0 : errno;
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK)
            error = target.exists() ? EEXIST : (::rename (from.toRawUTF8(), to.toRawUTF8()) == 0 ? 0 : errno);
        if (error == EEXIST)
            throw Failure (pathOf (target) + " exists; use --force to overwrite it");
        if (error != 0)
            throw Failure ("cannot move the finished file into place at " + pathOf (target) + ": " + systemReason (error));
        ::unlink (from.toRawUTF8());
    }
    committed = true;

    // The new name is only durable once the folder itself is synced.
    const int folder = ::open (target.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        ::fsync (folder);
        ::close (folder);
    }
}

void writeFileAtomically (const juce::File& target, const void* data, size_t size, bool overwrite)
{
    AtomicOutputFile file (target, overwrite);
    file.stream().write (data, size);
    file.finish();
    file.commit();
}
} // namespace plumpifier::cli
