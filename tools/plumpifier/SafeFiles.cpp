#include "SafeFiles.h"

#include "CommandLine.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #include <io.h>
 #include <windows.h>
#else
 #include <unistd.h>
#endif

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

//==============================================================================
// The few system calls the tool's file handling rests on, for POSIX systems and Windows.
// Paths reach Windows as UTF-16 (its narrow calls would use the local code page), and
// files are opened there in binary mode and without inheritance into child processes.
namespace
{
namespace os
{
enum class Kind
{
    missing,
    folder,
    regular,
    other
};

#if JUCE_WINDOWS
constexpr size_t maxPath = 4096;
using PathChar = wchar_t;

std::string windowsReason (DWORD error)
{
    wchar_t* text = nullptr;
    FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                    reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    auto reason = text != nullptr ? juce::String (text).trim().trimCharactersAtEnd (".").toStdString() : "error " + std::to_string (error);
    LocalFree (text);
    return reason;
}

Kind kindOf (const juce::File& file, int& error)
{
    struct _stat64 info
    {
    };
    if (::_wstat64 (file.getFullPathName().toWideCharPointer(), &info) != 0)
        return error = errno, Kind::missing;
    if ((info.st_mode & _S_IFMT) == _S_IFDIR)
        return Kind::folder;
    return (info.st_mode & _S_IFMT) == _S_IFREG ? Kind::regular : Kind::other;
}

int readable (const juce::File& file)
{
    return ::_waccess (file.getFullPathName().toWideCharPointer(), 4) == 0 ? 0 : errno;
}

// The C library's error number for a system error, so one reason text serves both.
int errnoFor (DWORD error)
{
    switch (error)
    {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return EINVAL;
        default: return EIO;
    }
}

// A C library descriptor (binary, not inherited) for a file opened by its UTF-16 name;
// -1 with errno set on failure. Files are opened with delete sharing, so an interrupt
// can remove a temporary file while it is still open, even while it is read back.
int openDescriptor (const juce::File& file, DWORD access, DWORD share, DWORD disposition, int flags)
{
    const auto path = file.getFullPathName();
    const HANDLE handle = CreateFileW (path.toWideCharPointer(), access, share | FILE_SHARE_DELETE, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        errno = errnoFor (GetLastError());
        return -1;
    }
    const int fd = ::_open_osfhandle (reinterpret_cast<intptr_t> (handle), flags | _O_BINARY);
    if (fd < 0)
    {
        CloseHandle (handle);
        if (disposition == CREATE_NEW)
            DeleteFileW (path.toWideCharPointer()); // made just now, and empty
        errno = EMFILE;
    }
    return fd;
}

int openForReading (const juce::File& file)
{
    return openDescriptor (file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, _O_RDONLY);
}

int createExclusive (const juce::File& file)
{
    return openDescriptor (file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, 0);
}

long long readSome (int fd, void* data, size_t size)
{
    return ::_read (fd, data, static_cast<unsigned> (std::min<size_t> (size, INT_MAX)));
}
long long writeSome (int fd, const void* data, size_t size)
{
    return ::_write (fd, data, static_cast<unsigned> (std::min<size_t> (size, INT_MAX)));
}
bool seek (int fd, juce::int64 position)
{
    return ::_lseeki64 (fd, position, SEEK_SET) >= 0;
}
int syncToDisk (int fd)
{
    // Called directly: the C library reports every failure here as a bad descriptor.
    if (FlushFileBuffers (reinterpret_cast<HANDLE> (::_get_osfhandle (fd))))
        return 0;
    const auto error = GetLastError();
    // Some drives cannot flush; that is no write error.
    return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ? 0 : errnoFor (error);
}

bool sizeOnDisk (int fd, juce::int64& size)
{
    struct _stat64 info
    {
    };
    if (::_fstat64 (fd, &info) != 0)
        return false;
    size = info.st_size;
    return true;
}

int closeFile (int fd)
{
    return ::_close (fd);
}
void removeFile (const PathChar* path)
{
    ::DeleteFileW (path);
}

// Holds a file or folder open for reading its identity and final path.
struct Handle
{
    explicit Handle (const juce::File& file)
        : handle (CreateFileW (file.getFullPathName().toWideCharPointer(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr))
    {
    }
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle (handle);
    }
    Handle (const Handle&) = delete;
    Handle& operator= (const Handle&) = delete;
    HANDLE handle;
};

std::optional<FileIdentity> identityOfHandle (HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (handle == INVALID_HANDLE_VALUE || ! GetFileInformationByHandle (handle, &info))
        return std::nullopt;
    const auto index = (static_cast<unsigned long long> (info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (index == 0)
        return std::nullopt; // some network drives give none; the path comparison still applies
    return FileIdentity { info.dwVolumeSerialNumber, index };
}

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    const Handle h (file);
    return identityOfHandle (h.handle);
}

std::optional<juce::String> realPath (const juce::File& file)
{
    const Handle h (file);
    if (h.handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<wchar_t> buffer (32768);
    const auto n = GetFinalPathNameByHandleW (h.handle, buffer.data(), static_cast<DWORD> (buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= buffer.size())
        return std::nullopt;
    juce::String path (buffer.data(), n);
    if (path.startsWith ("\\\\?\\UNC\\"))
        return "\\\\" + path.substring (8);
    if (path.startsWith ("\\\\?\\"))
        return path.substring (4);
    return path;
}

// Moves the finished file over the target, or fails if the target exists and may not be
// replaced; either way in one step. (The file's data was flushed before; the rename
// itself is made durable by the file system's journal, as there is no folder to sync.)
void moveIntoPlace (const juce::File& from, const juce::File& to, bool overwrite)
{
    if (MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                     MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0)))
        return;
    const auto error = GetLastError();
    if (! overwrite && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
        throw Failure (pathOf (to) + " exists; use --force to overwrite it");
    throw Failure ("cannot move the finished file into place at " + pathOf (to) + ": " + windowsReason (error));
}

void syncFolder (const juce::File&) {}
#else
constexpr size_t maxPath = PATH_MAX;
using PathChar = char;

Kind kindOf (const juce::File& file, int& error)
{
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return error = errno, Kind::missing;
    if (S_ISDIR (info.st_mode))
        return Kind::folder;
    return S_ISREG (info.st_mode) ? Kind::regular : Kind::other;
}

int readable (const juce::File& file)
{
    return ::access (file.getFullPathName().toRawUTF8(), R_OK) == 0 ? 0 : errno;
}

// Non-blocking, so a FIFO put in place after the check cannot hang the open.
int openForReading (const juce::File& file)
{
    return ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
int createExclusive (const juce::File& file)
{
    return ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
long long readSome (int fd, void* data, size_t size)
{
    return ::read (fd, data, size);
}
long long writeSome (int fd, const void* data, size_t size)
{
    return ::write (fd, data, size);
}
bool seek (int fd, juce::int64 position)
{
    return ::lseek (fd, static_cast<off_t> (position), SEEK_SET) >= 0;
}

int syncToDisk (int fd)
{
    // Some file systems and devices cannot sync; that is no write error.
    return ::fsync (fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

bool sizeOnDisk (int fd, juce::int64& size)
{
    struct stat info
    {
    };
    if (::fstat (fd, &info) != 0)
        return false;
    size = static_cast<juce::int64> (info.st_size);
    return true;
}

int closeFile (int fd)
{
    return ::close (fd);
}
void removeFile (const PathChar* path)
{
    ::unlink (path);
}

FileIdentity identityOf (const struct stat& info)
{
    return { static_cast<unsigned long long> (info.st_dev), static_cast<unsigned long long> (info.st_ino) };
}

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return identityOf (info);
}

std::optional<juce::String> realPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return std::nullopt;
    return juce::String (juce::CharPointer_UTF8 (resolved));
}

void moveIntoPlace (const juce::File& from, const juce::File& to, bool overwrite)
{
    const auto source = from.getFullPathName(), target = to.getFullPathName();
    if (overwrite)
    {
        if (::rename (source.toRawUTF8(), target.toRawUTF8()) != 0)
            throw Failure ("cannot move the finished file into place at " + pathOf (to) + ": " + systemReason (errno));
        return;
    }
    // A file that appeared meanwhile is not replaced: link fails on an existing name.
    // File systems without hard links get a check and a plain rename instead.
    int error = ::link (source.toRawUTF8(), target.toRawUTF8()) == 0 ? 0 : errno;
    if (error == EPERM || error == EOPNOTSUPP || error == EMLINK)
        error = to.exists() ? EEXIST : (::rename (source.toRawUTF8(), target.toRawUTF8()) == 0 ? 0 : errno);
    if (error == EEXIST)
        throw Failure (pathOf (to) + " exists; use --force to overwrite it");
    if (error != 0)
        throw Failure ("cannot move the finished file into place at " + pathOf (to) + ": " + systemReason (error));
    ::unlink (source.toRawUTF8());
}

// The new name is only durable once the folder itself is synced.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}
#endif
} // namespace os
} // namespace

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
    if (fd < 0)
        return nullptr;
#if JUCE_WINDOWS
    auto* stream = ::_fdopen (fd, "rb");
#else
    auto* stream = ::fdopen (fd, "rb");
#endif
    if (stream == nullptr)
        os::closeFile (fd);
    return stream;
}

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    return os::identityOf (file);
}

std::optional<FileIdentity> standardOutputIdentity()
{
#if JUCE_WINDOWS
    const HANDLE out = GetStdHandle (STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr || GetFileType (out) != FILE_TYPE_DISK)
        return std::nullopt;
    if (auto identity = os::identityOfHandle (out))
        return identity;
    // A handle opened for writing only may not read attributes; a second one may.
    const HANDLE reading = ReOpenFile (out, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reading == INVALID_HANDLE_VALUE)
        return std::nullopt;
    auto identity = os::identityOfHandle (reading);
    CloseHandle (reading);
    return identity;
#else
    struct stat out
    {
    };
    if (::fstat (STDOUT_FILENO, &out) != 0 || ! S_ISREG (out.st_mode))
        return std::nullopt;
    return os::identityOf (out);
#endif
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
    const auto real = os::realPath (existing);
    auto result = real ? juce::File (*real) : existing;
    for (const auto& name : rest)
        result = result.getChildFile (name);
#if JUCE_WINDOWS
    return result.getFullPathName().toLowerCase(); // names differing only in case are one file there
#else
    return result.getFullPathName();
#endif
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
#if JUCE_WINDOWS
    const std::wstring path = file.getFullPathName().toWideCharPointer();
#else
    const std::string path = file.getFullPathName().toStdString();
#endif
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
    {
#if JUCE_WINDOWS
        Sleep (1);
#else
        const timespec millisecond { 0, 1000000 };
        ::nanosleep (&millisecond, nullptr); // safe in a signal handler
#endif
    }
    for (int i = 0; i < cleanupSlots; ++i)
        if (slotStates[i].load() == liveSlot)
            os::removeFile (slotPaths[i]);
}

constexpr char interruptedMessage[] = "\nplumpifier: interrupted; unfinished outputs removed\n";

#if JUCE_WINDOWS
// Console events arrive on a thread of their own, where any call is allowed. Ctrl+C and
// Ctrl+Break end the program as an interrupt (130), a closed console as a hang-up (129),
// as the signals do elsewhere.
BOOL WINAPI removeTemporariesAndExit (DWORD event)
{
    removeTemporaries();
    DWORD written = 0;
    WriteFile (GetStdHandle (STD_ERROR_HANDLE), interruptedMessage, sizeof (interruptedMessage) - 1, &written, nullptr);
    // At once, as _exit does: no thread goes on to report the files it lost meanwhile.
    TerminateProcess (GetCurrentProcess(), event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 128 + SIGINT : 129);
    return TRUE;
}
#else
extern "C" void removeTemporariesAndExit (int signal)
{
    removeTemporaries();
    [[maybe_unused]] const auto ignored = ::write (STDERR_FILENO, interruptedMessage, sizeof (interruptedMessage) - 1);
    ::_exit (128 + signal);
}
#endif
} // namespace

void removeTemporaryFilesOnInterrupt()
{
#if JUCE_WINDOWS
    SetConsoleCtrlHandler (removeTemporariesAndExit, TRUE);
#else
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
#endif
}

void useBinaryStandardStreams()
{
#if JUCE_WINDOWS
    // Audio through pipes must not have its bytes translated, and reports keep plain
    // newlines, as on every other system.
    for (auto* stream : { stdin, stdout })
        if (::_get_osfhandle (::_fileno (stream)) >= 0) // a program may be started without them
            ::_setmode (::_fileno (stream), _O_BINARY);
#endif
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
    os::moveIntoPlace (temporary, target, overwrite);
    committed = true;
    os::syncFolder (target.getParentDirectory());
}

void writeFileAtomically (const juce::File& target, const void* data, size_t size, bool overwrite)
{
    AtomicOutputFile file (target, overwrite);
    file.stream().write (data, size);
    file.finish();
    file.commit();
}
} // namespace plumpifier::cli
