#pragma once

#include "io/Failure.h"
#include "platform/Platform.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Files as the tool touches them: outputs that are complete or absent, inputs that are
// regular files and never written, and temporary files that an interrupt removes.
namespace plumpifier::cli
{
// The system's reason for the last failed call, as a user reads it.
std::string systemReason (int error);

// A path or a name as messages and the text report give it (bytes of a name that are
// not UTF-8 escaped as \xXX; JSON reports give the name as it is held).
std::string pathOf (const juce::File& file);
std::string displayName (const juce::String& name);

// A folder made for a batch (and the folders it goes in), and taken away again if nothing
// went into it.
bool makeFolder (const juce::File& folder);
void removeIfEmptyFolder (const juce::File& folder);

// What is at a path, following links, as the system holds its name.
bool exists (const juce::File& file);
bool isFolder (const juce::File& file);

// Refuses (with the path and the reason) anything that is not an existing regular
// file: a missing path, a folder, a FIFO, a device, an unreadable file.
void requireRegularFile (const juce::File& file);

// Opens a file for reading as a C stream (for libraries that read one), with its name as
// the system holds it and, on Windows, shared so that an interrupt can still remove it.
// Null with errno set on failure.
std::FILE* openStreamForReading (const juce::File& file);

// Reads a whole regular file of at most maxBytes bytes.
juce::MemoryBlock readSmallFile (const juce::File& file, size_t maxBytes, const std::string& what);

using FileIdentity = platform::FileIdentity;
std::optional<FileIdentity> identityOf (const juce::File& file);

// Identity of standard output when it is redirected to a regular file.
std::optional<FileIdentity> standardOutputIdentity();

// The path with every component resolved (links, "..", "."); a path that does not
// exist yet is resolved as far as it exists. For comparing paths: on Windows, where
// names differing only in case are one file, it is in lower case.
juce::String resolvedPath (const juce::File& file);

// True if writing to output could change input: the same file by device and inode (hard
// links, links to it, linked folders) or by fully resolved path.
bool couldOverwrite (const juce::File& output, const juce::File& input);

// Standard input and output carry bytes as they are (binary mode on Windows).
void useBinaryStandardStreams();

// Signals SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl+C, Ctrl+Break, a closed console) remove every temporary output still being written
// and end the program with 128 + the signal's number. Earlier outputs stay as they were.
void removeTemporaryFilesOnInterrupt();

// An output written under a hidden temporary name in the target's folder and moved
// over the target only by commit(), once every write, the flush, the sync to disk and
// the close succeeded and the file's size on disk was compared with what was written.
// Destroyed before commit(), it removes the temporary file and leaves the target as it was.
class AtomicOutputFile
{
public:
    AtomicOutputFile (const juce::File& target, bool overwrite);
    ~AtomicOutputFile();

    AtomicOutputFile (const AtomicOutputFile&) = delete;
    AtomicOutputFile& operator= (const AtomicOutputFile&) = delete;

    // Where to write. A failed write is remembered and fails finish().
    juce::OutputStream& stream();

    // A stream that writes here, for writers that insist on owning their stream.
    std::unique_ptr<juce::OutputStream> streamForWriter();

    // Flushes, syncs and closes the temporary file and checks its size; fails with the
    // target's path and the system's reason.
    void finish();

    const juce::File& temporaryFile() const { return temporary; }

    // The system's reason for the first failed write, or empty.
    std::string failureReason() const;

    // Moves the finished file over the target (never over an existing file without
    // overwrite) and syncs the folder. A temporary file of the same target that an
    // earlier run was killed before removing is removed then.
    void commit();

private:
    class Writer;
    class WriterView;
    juce::File target, temporary;
    bool overwrite;
    std::unique_ptr<Writer> writer;
    std::unique_ptr<WriterView> view;
    int cleanupSlot = -1;
    bool committed = false;
};

// Makes a finished file's contents durable after another library has changed it.
void syncFinishedFile (const juce::File& file);

// Writes a complete small file (preset, picture) through an AtomicOutputFile.
void writeFileAtomically (const juce::File& target, const void* data, size_t size, bool overwrite);

// Copies a finished file to standard output (which cannot be sought back to finish a
// header, so what goes there is finished in a temporary file first).
void copyToStandardOutput (const juce::File& file);
} // namespace plumpifier::cli
