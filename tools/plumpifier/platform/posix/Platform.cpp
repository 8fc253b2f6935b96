#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plumpifier::platform
{
NativePath nativePath (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

std::vector<std::string> commandLineArguments (int argc, char** argv)
{
    return { argv + 1, argv + argc };
}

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
int openForSync (const juce::File& file)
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
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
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
    if (::realpath (file.getFullPathName().toRawUTF8(), resolved) == nullptr)
        return std::nullopt;
    return juce::String (juce::CharPointer_UTF8 (resolved));
}

bool namesIgnoreCase()
{
    return false;
}

int moveIntoPlace (const juce::File& from, const juce::File& to, bool overwrite, std::string& reason)
{
    const auto source = from.getFullPathName(), target = to.getFullPathName();
    int error = 0;
    if (overwrite)
        error = ::rename (source.toRawUTF8(), target.toRawUTF8()) == 0 ? 0 : errno;
    else
    {
        // A file that appeared meanwhile is not replaced: link fails on an existing name.
        // File systems without hard links get a check and a plain rename instead.
        error = ::link (source.toRawUTF8(), target.toRawUTF8()) == 0 ? 0 : errno;
        if (error == EPERM || error == EOPNOTSUPP || error == EMLINK)
            error = to.exists() ? EEXIST : (::rename (source.toRawUTF8(), target.toRawUTF8()) == 0 ? 0 : errno);
        else if (error == 0)
            ::unlink (source.toRawUTF8());
    }
    if (error != 0)
        reason = std::strerror (error);
    return error;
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
