#include "platform/Platform.h"

#ifndef NOMINMAX
 #define NOMINMAX
#endif
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <shellapi.h>

namespace plumpifier::platform
{
namespace
{
std::string windowsReason (DWORD error)
{
    wchar_t* text = nullptr;
    FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                    reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    auto reason = text != nullptr ? juce::String (text).trim().trimCharactersAtEnd (".").toStdString() : "error " + std::to_string (error);
    LocalFree (text);
    return reason;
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
} // namespace

NativePath nativePath (const juce::File& file)
{
    return file.getFullPathName().toWideCharPointer();
}

std::vector<std::string> commandLineArguments (int argc, char** argv)
{
    // argv is in the local code page here; file names are read as the system holds them.
    std::vector<std::string> all (argv + 1, argv + argc);
    int count = 0;
    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        all.clear();
        for (int i = 1; i < count; ++i)
            all.push_back (juce::String (wide[i]).toStdString());
        LocalFree (wide);
    }
    return all;
}

// Names are UTF-16 here, and held as they are.
std::string displayName (const juce::String& name)
{
    return name.toStdString();
}

bool makeFolder (const juce::File& folder)
{
    return CreateDirectoryW (folder.getFullPathName().toWideCharPointer(), nullptr) != 0;
}

void removeEmptyFolder (const juce::File& folder)
{
    RemoveDirectoryW (folder.getFullPathName().toWideCharPointer());
}

std::vector<juce::String> namesInFolder (const juce::File& folder)
{
    std::vector<juce::String> names;
    WIN32_FIND_DATAW found {};
    const HANDLE search = FindFirstFileW ((folder.getFullPathName() + "\\*").toWideCharPointer(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        const juce::String name (found.cFileName);
        if (name != "." && name != "..")
            names.push_back (name);
    } while (FindNextFileW (search, &found));
    FindClose (search);
    return names;
}

// Its maker holds it open without sharing it for writing, so it can be opened unshared
// only once every handle on it is closed; it goes when this handle is closed.
bool removeIfAbandoned (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto attributes = GetFileAttributesW (path.toWideCharPointer());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    const HANDLE handle =
        CreateFileW (path.toWideCharPointer(), DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle (handle);
    return true;
}

juce::File currentFolder()
{
    return juce::File::getCurrentWorkingDirectory();
}

juce::File resolvedPath (const juce::String& path)
{
    return currentFolder().getChildFile (path);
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

int openForReading (const juce::File& file)
{
    return openDescriptor (file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, _O_RDONLY);
}

// FlushFileBuffers needs a handle that may write.
int openForSync (const juce::File& file)
{
    return openDescriptor (file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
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

// One step either way. (The file's data was flushed before; the rename itself is made
// durable by the file system's journal, as there is no folder to sync.)
int moveIntoPlace (const juce::File& from, const juce::File& to, bool overwrite, std::string& reason)
{
    if (MoveFileExW (from.getFullPathName().toWideCharPointer(), to.getFullPathName().toWideCharPointer(),
                     MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0)))
        return 0;
    const auto error = GetLastError();
    if (! overwrite && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS))
        return EEXIST;
    reason = windowsReason (error);
    return errnoFor (error);
}

void syncFolder (const juce::File&) {}

std::FILE* streamForReading (int fd)
{
    auto* stream = ::_fdopen (fd, "rb");
    if (stream == nullptr)
        ::_close (fd);
    return stream;
}
bool seekStream (std::FILE* stream, juce::int64 offset, int whence)
{
    return ::_fseeki64 (stream, offset, whence) == 0;
}
juce::int64 tellStream (std::FILE* stream)
{
    return ::_ftelli64 (stream);
}

std::optional<FileIdentity> standardOutputIdentity()
{
    const HANDLE out = GetStdHandle (STD_OUTPUT_HANDLE);
    if (out == INVALID_HANDLE_VALUE || out == nullptr || GetFileType (out) != FILE_TYPE_DISK)
        return std::nullopt;
    if (auto identity = identityOfHandle (out))
        return identity;
    // A handle opened for writing only may not read attributes; a second one may.
    const HANDLE reading = ReOpenFile (out, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (reading == INVALID_HANDLE_VALUE)
        return std::nullopt;
    auto identity = identityOfHandle (reading);
    CloseHandle (reading);
    return identity;
}

bool namesIgnoreCase()
{
    return true;
}

namespace
{
void (*interruptCleanUp)() = nullptr;
const char* interruptMessage = "";

// Console events arrive on a thread of their own, where any call is allowed. Ctrl+C and
// Ctrl+Break end the program as an interrupt (130), a closed console as a hang-up (129),
// as the signals do elsewhere.
BOOL WINAPI cleanUpAndExit (DWORD event)
{
    interruptCleanUp();
    DWORD written = 0;
    WriteFile (GetStdHandle (STD_ERROR_HANDLE), interruptMessage, static_cast<DWORD> (std::strlen (interruptMessage)), &written, nullptr);
    // At once, as _exit does: no thread goes on to report the files it lost meanwhile.
    TerminateProcess (GetCurrentProcess(), event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 128 + SIGINT : 129);
    return TRUE;
}
} // namespace

void onInterrupt (void (*cleanUp)(), const char* message)
{
    interruptCleanUp = cleanUp;
    interruptMessage = message;
    SetConsoleCtrlHandler (cleanUpAndExit, TRUE);
}

void pauseOneMillisecond()
{
    Sleep (1);
}

bool standardErrorIsTerminal()
{
    return ::_isatty (::_fileno (stderr)) != 0;
}

void useBinaryStandardStreams()
{
    // Audio through pipes must not have its bytes translated, and reports keep plain
    // newlines, as on every other system.
    for (auto* stream : { stdin, stdout })
        if (::_get_osfhandle (::_fileno (stream)) >= 0) // a program may be started without them
            ::_setmode (::_fileno (stream), _O_BINARY);
}

MissingStandardStreams fillMissingStandardStreams()
{
    MissingStandardStreams missing;
    for (int fd = 0; fd <= 2; ++fd)
    {
        if (::_get_osfhandle (fd) >= 0)
            continue;
        const int opened = ::_open ("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
        if (opened >= 0 && opened != fd)
        {
            ::_dup2 (opened, fd);
            ::_close (opened);
        }
        if (fd == 0)
            missing.input = true;
        else if (fd == 1)
            missing.output = true;
    }
    return missing;
}
} // namespace plumpifier::platform
