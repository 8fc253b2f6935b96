#pragma once

#include <juce_core/juce_core.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// What differs between POSIX systems and Windows, and nothing else: the few system calls
// the tool's file handling rests on, its signals and its command line. One implementation
// per system (platform/posix, platform/windows); the rest of the tool has no system code.
//
// On Windows, paths reach the system as UTF-16 (its narrow calls would use the local code
// page), and files are opened in binary mode and without inheritance into child processes.
namespace plumpifier::platform
{
// A path as the system's calls take it.
#if JUCE_WINDOWS
using PathChar = wchar_t;
#else
using PathChar = char;
#endif
using NativePath = std::basic_string<PathChar>;
NativePath nativePath (const juce::File& file);
// Longer paths are refused where they must fit a fixed buffer (a signal handler's).
inline constexpr size_t maxPath = 4096;

// The command line's arguments after the program's name, in UTF-8.
//
// On POSIX a name is bytes, and not every name is UTF-8: the bytes that are not are held
// as the code points U+DC80 to U+DCFF, one each (as Python's file names hold them), so a
// name read from the command line or a folder is opened again by its own bytes, and a
// JSON report gives it as "\udcXX", which Python's os.fsencode turns back into the byte.
std::vector<std::string> commandLineArguments (int argc, char** argv);
// A name for messages: each byte held that way shown as \xXX.
std::string displayName (const juce::String& name);

enum class Kind
{
    missing,
    folder,
    regular,
    other
};
// What is at a path, following links; for a missing path, the error number.
Kind kindOf (const juce::File& file, int& error);
// 0 if the file may be read, otherwise the error number.
int readable (const juce::File& file);

// Descriptors; -1 with errno set on failure. Reading never blocks on a FIFO put in place
// after a check; files are shared so that an interrupt can remove a temporary file that
// is still open.
int openForReading (const juce::File& file);
// An existing file, opened so that its contents can be synced to disk.
int openForSync (const juce::File& file);
// A new file, held as in use (see removeIfAbandoned) until it is closed.
int createExclusive (const juce::File& file);
long long readSome (int fd, void* data, size_t size);
long long writeSome (int fd, const void* data, size_t size);
bool seek (int fd, juce::int64 position);
// 0, or the error number; a drive that cannot sync is no error.
int syncToDisk (int fd);
bool sizeOnDisk (int fd, juce::int64& size);
int closeFile (int fd);
// Safe in a signal handler.
void removeFile (const PathChar* path);
constexpr int standardInput = 0, standardOutput = 1;

// A C stream over a descriptor opened for reading (which it then owns); null on failure.
std::FILE* streamForReading (int fd);
// 64-bit positions in a C stream; false / -1 on failure.
bool seekStream (std::FILE* stream, juce::int64 offset, int whence);
juce::int64 tellStream (std::FILE* stream);

// Identity of a file on disk (device and inode; volume and file index on Windows), following links.
struct FileIdentity
{
    unsigned long long device = 0, inode = 0;
    bool operator== (const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};
std::optional<FileIdentity> identityOf (const juce::File& file);
// Of standard output, when it is redirected to a regular file.
std::optional<FileIdentity> standardOutputIdentity();

// The path with every link resolved, for an existing path.
std::optional<juce::String> realPath (const juce::File& file);
// True where names differing only in case are one file.
bool namesIgnoreCase();

// The working folder, its name held as the command line's are.
juce::File currentFolder();
// A path from the command line (relative to the working folder) where the system finds
// it: on POSIX, "link/../x" is beside the folder the link leads to, not beside the link,
// which is where a path read as text would put it; Windows takes ".." off as text.
juce::File resolvedPath (const juce::String& path);
// A new folder (false if it cannot be made, or exists); an empty folder removed (a folder
// that is not empty is left as it is).
bool makeFolder (const juce::File& folder);
void removeEmptyFolder (const juce::File& folder);
// The names in a folder, as the tool holds names (none if it cannot be read).
std::vector<juce::String> namesInFolder (const juce::File& folder);
// Removes a regular file made by createExclusive whose maker has closed it (ended, or
// killed before it could remove it itself); a file still open there is left, as is
// anything the system cannot tell about. True if it was removed.
bool removeIfAbandoned (const juce::File& file);

// Moves a finished file over the target in one step. Returns 0, EEXIST if the target
// exists and may not be replaced, or another error with the system's reason set.
int moveIntoPlace (const juce::File& from, const juce::File& to, bool overwrite, std::string& reason);
// Makes a new name in the folder durable, where the system needs it.
void syncFolder (const juce::File& folder);

// On an interrupt (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break, a closed
// console) calls cleanUp, which must be safe in a signal handler, writes the message to
// standard error and ends the program at once with 128 + the signal's number. Signals
// the caller chose to ignore stay ignored; a closed pipe becomes a write error.
void onInterrupt (void (*cleanUp)(), const char* message);
// Waits a millisecond; safe in a signal handler.
void pauseOneMillisecond();

// True when standard error is a terminal (a progress line is for a person watching).
bool standardErrorIsTerminal();

// Standard input and output carry bytes as they are (binary mode on Windows).
void useBinaryStandardStreams();

// Puts the null device on standard input, output or error where the program was started
// without them, before anything else can open a file or socket on their numbers (a read
// from "standard input" would then wait on the framework's own socket for ever). Says
// which were missing, so that reading or writing them can be refused.
struct MissingStandardStreams
{
    bool input = false, output = false;
};
MissingStandardStreams fillMissingStandardStreams();
} // namespace plumpifier::platform
