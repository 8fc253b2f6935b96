#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plumpifier::platform
{
namespace
{
// A byte that is not part of a UTF-8 sequence is held as U+DC00 + the byte (always 0x80
// or above), written in the tool's UTF-8 as ED B2 xx or ED B3 xx; a real name never holds
// those bytes as UTF-8, which has no surrogates, so the way back is exact.
size_t validSequenceAt (const std::string& s, size_t i)
{
    const auto byte = [&] (size_t k) { return i + k < s.size() ? static_cast<unsigned char> (s[i + k]) : 0u; };
    const auto follows = [&] (size_t k) { return (byte (k) & 0xc0u) == 0x80u; };
    const unsigned lead = byte (0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return follows (1) ? 2 : 0;
    if (lead >= 0xe0 && lead <= 0xef)
    {
        const unsigned second = byte (1);
        if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second > 0x9f))
            return 0; // overlong, or a surrogate
        return follows (1) && follows (2) ? 3 : 0;
    }
    if (lead >= 0xf0 && lead <= 0xf4)
    {
        const unsigned second = byte (1);
        if ((lead == 0xf0 && second < 0x90) || (lead == 0xf4 && second > 0x8f))
            return 0;
        return follows (1) && follows (2) && follows (3) ? 4 : 0;
    }
    return 0;
}

std::string heldFromBytes (const std::string& bytes)
{
    std::string held;
    for (size_t i = 0; i < bytes.size();)
    {
        if (const auto n = validSequenceAt (bytes, i); n > 0)
        {
            held.append (bytes, i, n);
            i += n;
            continue;
        }
        const unsigned codePoint = 0xdc00u + static_cast<unsigned char> (bytes[i++]);
        held += static_cast<char> (0xe0u | (codePoint >> 12));
        held += static_cast<char> (0x80u | ((codePoint >> 6) & 0x3fu));
        held += static_cast<char> (0x80u | (codePoint & 0x3fu));
    }
    return held;
}

// Calls found(byte) for each byte held as a code point, plain(text) for the rest.
template <typename Byte, typename Plain>
void walkHeld (const std::string& held, Byte found, Plain plain)
{
    size_t start = 0;
    for (size_t i = 0; i + 2 < held.size(); ++i)
    {
        const auto b0 = static_cast<unsigned char> (held[i]), b1 = static_cast<unsigned char> (held[i + 1]), b2 = static_cast<unsigned char> (held[i + 2]);
        if (b0 != 0xed || (b1 != 0xb2 && b1 != 0xb3) || (b2 & 0xc0u) != 0x80u)
            continue;
        plain (held.substr (start, i - start));
        found (static_cast<unsigned char> (0x80u | ((b1 & 1u) << 6) | (b2 & 0x3fu)));
        i += 2;
        start = i + 1;
    }
    plain (held.substr (start));
}

std::string bytesFromHeld (const juce::String& name)
{
    std::string bytes;
    walkHeld (
        name.toStdString(), [&] (unsigned char b) { bytes += static_cast<char> (b); }, [&] (const std::string& text) { bytes += text; });
    return bytes;
}

juce::String heldName (const std::string& bytes)
{
    return juce::String (heldFromBytes (bytes));
}
} // namespace

NativePath nativePath (const juce::File& file)
{
    return bytesFromHeld (file.getFullPathName());
}

std::vector<std::string> commandLineArguments (int argc, char** argv)
{
    std::vector<std::string> all;
    for (int i = 1; i < argc; ++i)
        all.push_back (heldFromBytes (argv[i]));
    return all;
}

std::string displayName (const juce::String& name)
{
    std::string shown;
    walkHeld (
        name.toStdString(),
        [&] (unsigned char b) {
        char text[8];
        std::snprintf (text, sizeof (text), "\\x%02X", b);
        shown += text;
        },
        [&] (const std::string& text) { shown += text; });
    return shown;
}

Kind kindOf (const juce::File& file, int& error)
{
    struct stat info
    {
    };
    if (::stat (nativePath (file).c_str(), &info) != 0)
        return error = errno, Kind::missing;
    if (S_ISDIR (info.st_mode))
        return Kind::folder;
    return S_ISREG (info.st_mode) ? Kind::regular : Kind::other;
}

int readable (const juce::File& file)
{
    return ::access (nativePath (file).c_str(), R_OK) == 0 ? 0 : errno;
}

// Non-blocking, so a FIFO put in place after the check cannot hang the open.
int openForReading (const juce::File& file)
{
    return ::open (nativePath (file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
int openForSync (const juce::File& file)
{
    return ::open (nativePath (file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}
// Held under a lock while open, which the system lets go when the process ends however
// it ends: a file whose lock can be taken is one its maker left behind.
int createExclusive (const juce::File& file)
{
    const auto path = nativePath (file);
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fd;
    // Locked already: someone is about to remove it as abandoned. (A file system without
    // locks writes unlocked; there nothing is ever taken for abandoned.)
    const bool taken = ::flock (fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    // Or taken for abandoned and removed between the open and the lock.
    struct stat mine
    {
    }, named {};
    if (taken || ::fstat (fd, &mine) != 0 || ::stat (path.c_str(), &named) != 0 || mine.st_ino != named.st_ino || mine.st_dev != named.st_dev)
    {
        ::close (fd);
        errno = EEXIST; // another name, then
        return -1;
    }
    return fd;
}

bool removeIfAbandoned (const juce::File& file)
{
    const auto path = nativePath (file);
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat opened
    {
    }, named {};
    bool removed = false;
    if (::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode) && ::flock (fd, LOCK_EX | LOCK_NB) == 0 && ::lstat (path.c_str(), &named) == 0
        && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
        removed = ::unlink (path.c_str()) == 0;
    ::close (fd);
    return removed;
}

juce::File currentFolder()
{
    std::vector<char> path (PATH_MAX);
    while (::getcwd (path.data(), path.size()) == nullptr && errno == ERANGE)
        path.resize (path.size() * 2);
    return path[0] == '/' ? juce::File (heldName (path.data())) : juce::File::getCurrentWorkingDirectory();
}

juce::File resolvedPath (const juce::String& path)
{
    const auto folder = currentFolder();
    // Up to its last "..", the kernel's walk of the path decides where it leads; after
    // it, the names are taken as they are.
    const auto text = path.toStdString();
    size_t cut = std::string::npos;
    for (auto at = text.find (".."); at != std::string::npos; at = text.find ("..", at + 1))
        if ((at == 0 || text[at - 1] == '/') && (at + 2 == text.size() || text[at + 2] == '/'))
            cut = at + 2;
    if (cut == std::string::npos)
        return folder.getChildFile (path);
    auto prefix = bytesFromHeld (juce::String (text.substr (0, cut)));
    if (prefix[0] != '/')
        prefix = nativePath (folder) + "/" + prefix;
    char resolved[PATH_MAX];
    // A folder that is not there: the path fails when it is opened, whatever it reads.
    if (::realpath (prefix.c_str(), resolved) == nullptr)
        return folder.getChildFile (path);
    return juce::File (heldName (resolved)).getChildFile (juce::String (text.substr (cut)).trimCharactersAtStart ("/"));
}

bool makeFolder (const juce::File& folder)
{
    return ::mkdir (nativePath (folder).c_str(), 0777) == 0;
}

void removeEmptyFolder (const juce::File& folder)
{
    ::rmdir (nativePath (folder).c_str());
}

std::vector<juce::String> namesInFolder (const juce::File& folder)
{
    std::vector<juce::String> names;
    if (auto* dir = ::opendir (nativePath (folder).c_str()))
    {
        while (const auto* entry = ::readdir (dir))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.push_back (heldName (entry->d_name));
        ::closedir (dir);
    }
    return names;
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

std::FILE* streamForReading (int fd)
{
    auto* stream = ::fdopen (fd, "rb");
    if (stream == nullptr)
        ::close (fd);
    return stream;
}
bool seekStream (std::FILE* stream, juce::int64 offset, int whence)
{
    return ::fseeko (stream, static_cast<off_t> (offset), whence) == 0;
}
juce::int64 tellStream (std::FILE* stream)
{
    return static_cast<juce::int64> (::ftello (stream));
}

namespace
{
FileIdentity identityOf (const struct stat& info)
{
    return { static_cast<unsigned long long> (info.st_dev), static_cast<unsigned long long> (info.st_ino) };
}
} // namespace

std::optional<FileIdentity> identityOf (const juce::File& file)
{
    struct stat info
    {
    };
    if (::stat (nativePath (file).c_str(), &info) != 0)
        return std::nullopt;
    return identityOf (info);
}

std::optional<FileIdentity> standardOutputIdentity()
{
    struct stat out
    {
    };
    if (::fstat (STDOUT_FILENO, &out) != 0 || ! S_ISREG (out.st_mode))
        return std::nullopt;
    return identityOf (out);
}

std::optional<juce::String> realPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    if (::realpath (nativePath (file).c_str(), resolved) == nullptr)
        return std::nullopt;
    return heldName (resolved);
}

bool namesIgnoreCase()
{
    return false;
}

int moveIntoPlace (const juce::File& from, const juce::File& to, bool overwrite, std::string& reason)
{
    const auto source = nativePath (from), target = nativePath (to);
    int error = 0;
    if (overwrite)
        error = ::rename (source.c_str(), target.c_str()) == 0 ? 0 : errno;
    else
    {
        // A file that appeared meanwhile is not replaced: link fails on an existing name.
        // File systems without hard links get a check and a plain rename instead.
        error = ::link (source.c_str(), target.c_str()) == 0 ? 0 : errno;
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK)
            error = ::access (target.c_str(), F_OK) == 0 ? EEXIST : (::rename (source.c_str(), target.c_str()) == 0 ? 0 : errno);
        else if (error == 0)
            ::unlink (source.c_str());
    }
    if (error != 0)
        reason = std::strerror (error);
    return error;
}

// The new name is only durable once the folder itself is synced.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (nativePath (folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

namespace
{
void (*interruptCleanUp)() = nullptr;
const char* interruptMessage = "";

extern "C" void cleanUpAndExit (int signal)
{
    interruptCleanUp();
    [[maybe_unused]] const auto ignored = ::write (STDERR_FILENO, interruptMessage, std::strlen (interruptMessage));
    ::_exit (128 + signal);
}
} // namespace

void onInterrupt (void (*cleanUp)(), const char* message)
{
    interruptCleanUp = cleanUp;
    interruptMessage = message;
    struct sigaction action
    {
    };
    action.sa_handler = cleanUpAndExit;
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

void pauseOneMillisecond()
{
    const timespec millisecond { 0, 1000000 };
    ::nanosleep (&millisecond, nullptr); // safe in a signal handler
}

bool standardErrorIsTerminal()
{
    return ::isatty (STDERR_FILENO) != 0;
}

void useBinaryStandardStreams() {}

MissingStandardStreams fillMissingStandardStreams()
{
    MissingStandardStreams missing;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
    {
        if (::fcntl (fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one: those below it are open by now.
        const int opened = ::open ("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
        {
            ::dup2 (opened, fd);
            ::close (opened);
        }
        if (fd == STDIN_FILENO)
            missing.input = true;
        else if (fd == STDOUT_FILENO)
            missing.output = true;
    }
    return missing;
}
} // namespace plumpifier::platform
