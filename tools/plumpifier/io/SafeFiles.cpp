#include "io/SafeFiles.h"

#include "platform/Platform.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace plumpifier::cli
{
std::string systemReason (int error)
{
    return std::strerror (error);
}

std::string pathOf (const juce::File& file)
{
    return platform::displayName (file.getFullPathName());
}

std::string displayName (const juce::String& name)
{
    return platform::displayName (name);
}

bool makeFolder (const juce::File& folder)
{
    // With the folders it goes in, as a user's "-o renders/2024/" expects.
    const auto parent = folder.getParentDirectory();
    if (parent != folder && ! isFolder (parent) && ! makeFolder (parent))
        return false;
    return platform::makeFolder (folder) || isFolder (folder);
}

void removeIfEmptyFolder (const juce::File& folder)
{
    platform::removeEmptyFolder (folder);
}

namespace os = plumpifier::platform;

bool exists (const juce::File& file)
{
    int error = 0;
    return os::kindOf (file, error) != os::Kind::missing;
}

bool isFolder (const juce::File& file)
{
    int error = 0;
    return os::kindOf (file, error) == os::Kind::folder;
}

void requireRegularFile (const juce::File& file)
{
    int error = 0;
    switch (os::kindOf (file, error))
    {
        case os::Kind::missing: throw Failure (pathOf (file) + ": " + (error == ENOENT ? std::string ("no such file") : systemReason (error)));
        case os::Kind::folder: throw Failure (pathOf (file) + ": is a folder, not a file");
        case os::Kind::other: throw Failure (pathOf (file) + ": not a regular file (a device, FIFO or socket); only files are read");
        case os::Kind::regular: break;
    }
    if (const int denied = os::readable (file); denied != 0)
        throw Failure (pathOf (file) + ": " + systemReason (denied));
}

juce::MemoryBlock readSmallFile (const juce::File& file, size_t maxBytes, const std::string& what)
{
    requireRegularFile (file);
    const int fd = os::openForReading (file);
    if (fd < 0)
        throw Failure (pathOf (file) + ": " + systemReason (errno));

    juce::MemoryBlock data;
    std::string error;
    char chunk[65536];
    for (;;)
    {
        const auto n = os::readSome (fd, chunk, sizeof (chunk));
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
    os::closeFile (fd);
    if (! error.empty())
        throw Failure (pathOf (file) + ": " + error);
    return data;
}

std::FILE* openStreamForReading (const juce::File& file)
{
    const int fd = os::openForReading (file);
    return fd < 0 ? nullptr : os::streamForReading (fd);
}

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    return os::identityOf (file);
}

std::optional<FileIdentity> standardOutputIdentity()
{
    return os::standardOutputIdentity();
}

juce::String resolvedPath (const juce::File& file)
{
    // Resolve the longest part that exists and append the rest as it is.
    juce::StringArray rest;
    auto existing = file;
    while (! exists (existing) && existing.getParentDirectory() != existing)
    {
        rest.insert (0, existing.getFileName());
        existing = existing.getParentDirectory();
    }
    const auto real = os::realPath (existing);
    auto result = real ? juce::File (*real) : existing;
    for (const auto& name : rest)
        result = result.getChildFile (name);
    return os::namesIgnoreCase() ? result.getFullPathName().toLowerCase() : result.getFullPathName();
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
os::PathChar slotPaths[cleanupSlots][os::maxPath];
// An interrupt sets `interrupted`, waits for creations under way to finish, then removes
// every live slot's file. A thread that sees `interrupted` before creating creates nothing.
std::atomic<bool> interrupted { false };
std::atomic<int> creating { 0 };

int registerForCleanup (const juce::File& file)
{
    const auto path = os::nativePath (file);
    if (path.size() >= os::maxPath)
        throw Failure (pathOf (file) + ": path too long");
    for (int i = 0; i < cleanupSlots; ++i)
    {
        int expected = freeSlot;
        if (slotStates[i].compare_exchange_strong (expected, claimedSlot))
        {
            std::copy (path.c_str(), path.c_str() + path.size() + 1, slotPaths[i]);
            slotStates[i].store (liveSlot);
            return i;
        }
    }
    throw Failure ("cannot write " + pathOf (file) + ": too many outputs open at once");
}

void unregisterForCleanup (int slot)
{
    if (slot >= 0)
        slotStates[slot].store (freeSlot);
}

// Marks a temporary file's registration and creation as under way; if an interrupt has
// begun, the thread waits for the exit already under way instead.
struct Creation
{
    Creation()
    {
        creating.fetch_add (1);
        if (interrupted.load())
        {
            creating.fetch_sub (1);
            for (;;)
                std::this_thread::sleep_for (std::chrono::seconds (1));
        }
    }
    ~Creation() { creating.fetch_sub (1); }
    Creation (const Creation&) = delete;
    Creation& operator= (const Creation&) = delete;
};

void removeTemporaries()
{
    interrupted.store (true);
    // Bounded: the interrupt may have arrived on a thread that is itself creating one,
    // and then its file either exists (and is swept below) or never will.
    for (int i = 0; i < 1000 && creating.load() != 0; ++i)
        os::pauseOneMillisecond();
    for (int i = 0; i < cleanupSlots; ++i)
        if (slotStates[i].load() == liveSlot)
            os::removeFile (slotPaths[i]);
}

} // namespace

void removeTemporaryFilesOnInterrupt()
{
    os::onInterrupt (removeTemporaries, "\nplumpifier: interrupted; unfinished outputs removed\n");
}

void useBinaryStandardStreams()
{
    os::useBinaryStandardStreams();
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
            os::closeFile (fd);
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
        if (! os::seek (fd, newPosition))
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
        if (const int syncError = failed() ? 0 : os::syncToDisk (fd); syncError != 0)
            fail (syncError);
        juce::int64 size = 0;
        if (! failed() && ! os::sizeOnDisk (fd, size))
            fail (errno);
        const int closing = os::closeFile (fd);
        const int closeError = errno;
        fd = -1;
        if (! failed() && closing != 0)
            fail (closeError);
        if (failed())
            throw Failure ("writing " + path + " failed: " + systemReason (error));
        if (size != end)
            throw Failure ("writing " + path + " failed: " + std::to_string (size) + " bytes on disk, " + std::to_string (end) + " written");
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
            const auto n = os::writeSome (fd, data, size);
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

// A target's temporary files are "." + its name + "." + hex digits + ".partial": the
// last dots split such a name one way only, so no other target's match. A name too long
// for that to fit where the target's own fits (255 bytes, or UTF-16 units on Windows:
// UTF-8 is never shorter) keeps its start, and a hash of the whole in place of the rest,
// so it stays the one target's and a killed run's partial file is still found.
constexpr int longestName = 255;
constexpr int temporaryExtra = 1 + 1 + 8 + 8; // the dots, the digits and ".partial"

juce::String temporaryPrefix (const juce::File& target)
{
    const auto name = target.getFileName();
    if (static_cast<int> (name.getNumBytesAsUTF8()) + temporaryExtra <= longestName)
        return "." + name + ".";
    juce::uint32 hash = 2166136261u; // FNV-1a of the UTF-8
    for (auto* p = name.toRawUTF8(); *p != 0; ++p)
        hash = (hash ^ static_cast<unsigned char> (*p)) * 16777619u;
    const auto tail = "~" + juce::String::toHexString (static_cast<juce::int64> (hash)).paddedLeft ('0', 8);
    auto start = name.substring (0, longestName - temporaryExtra - tail.length());
    while (static_cast<int> (start.getNumBytesAsUTF8()) + tail.length() + temporaryExtra > longestName)
        start = start.dropLastCharacters (1);
    return "." + start + tail + ".";
}

bool isTemporaryOf (const juce::String& name, const juce::File& target)
{
    const auto prefix = temporaryPrefix (target), suffix = juce::String (".partial");
    if (! name.startsWith (prefix) || ! name.endsWith (suffix))
        return false;
    const auto digits = name.substring (prefix.length(), name.length() - suffix.length());
    return digits.isNotEmpty() && digits.length() <= 8 && digits.containsOnly ("0123456789abcdef");
}

// What a killed run of the same output left behind (a run still writing one holds it
// in use, and it stays).
void removeAbandonedTemporaries (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    for (const auto& name : os::namesInFolder (folder))
        if (isTemporaryOf (name, target))
            os::removeIfAbandoned (folder.getChildFile (name));
}
} // namespace

AtomicOutputFile::AtomicOutputFile (const juce::File& targetFile, bool overwriteTarget) : target (targetFile), overwrite (overwriteTarget)
{
    if (isFolder (target))
        throw Failure (pathOf (target) + ": is a folder");
    if (exists (target) && ! overwrite)
        throw Failure (pathOf (target) + " exists; use --force to overwrite it");

    // Hidden, and with no audio or picture extension, so nothing mistakes it for a result.
    const auto folder = target.getParentDirectory();
    for (int attempt = 0;; ++attempt)
    {
        temporary = folder.getChildFile (temporaryPrefix (target) + juce::String::toHexString (randomForNames().nextInt()) + ".partial");
        const Creation creation;
        cleanupSlot = registerForCleanup (temporary);
        const int fd = os::createExclusive (temporary);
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
    if (! committed && cleanupSlot >= 0)
        os::removeFile (slotPaths[cleanupSlot]);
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
    std::string reason;
    if (const int error = os::moveIntoPlace (temporary, target, overwrite, reason); error == EEXIST && ! overwrite)
        throw Failure (pathOf (target) + " exists; use --force to overwrite it");
    else if (error != 0)
        throw Failure ("cannot move the finished file into place at " + pathOf (target) + ": " + reason);
    committed = true;
    os::syncFolder (target.getParentDirectory());
    removeAbandonedTemporaries (target);
}

void syncFinishedFile (const juce::File& file)
{
    const int fd = os::openForSync (file);
    if (fd < 0)
        throw Failure ("cannot reopen " + pathOf (file) + ": " + systemReason (errno));
    const int error = os::syncToDisk (fd);
    os::closeFile (fd);
    if (error != 0)
        throw Failure ("cannot sync " + pathOf (file) + ": " + systemReason (error));
}

void writeFileAtomically (const juce::File& target, const void* data, size_t size, bool overwrite)
{
    AtomicOutputFile file (target, overwrite);
    file.stream().write (data, size);
    file.finish();
    file.commit();
}

// Standard output cannot be sought back to finish a header, so the render is finished
// in a temporary file first and then copied out whole.
void copyToStandardOutput (const juce::File& file)
{
    const int fd = os::openForReading (file);
    if (fd < 0)
        throw Failure ("cannot read back the render: " + systemReason (errno));
    struct Closer
    {
        int fd;
        ~Closer() { os::closeFile (fd); }
    } closer { fd };
    std::vector<char> chunk (1 << 16);
    for (long long n; (n = os::readSome (fd, chunk.data(), chunk.size())) != 0;)
    {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw Failure ("cannot read back the render: " + systemReason (errno));
        for (const char* p = chunk.data(); n > 0;)
        {
            const auto written = os::writeSome (os::standardOutput, p, static_cast<size_t> (n));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw Failure ("writing to standard output failed: " + systemReason (written < 0 ? errno : EIO));
            p += written;
            n -= written;
        }
    }
}
} // namespace plumpifier::cli
