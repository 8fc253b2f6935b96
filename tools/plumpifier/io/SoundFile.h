#pragma once

// libsndfile as the tool uses it: always through its virtual I/O, over files the tool
// opened itself (so its checks on what is opened and where is written stay in one place).

#include "io/Metadata.h"

#include <juce_core/juce_core.h>
#include <sndfile.h>

#include <cstdio>
#include <memory>
#include <string>

namespace plumpifier::cli::soundfile
{
// A file opened for reading; the stream is owned and closed here.
struct ReadSource
{
    explicit ReadSource (std::FILE* f);
    ~ReadSource();
    ReadSource (const ReadSource&) = delete;
    ReadSource& operator= (const ReadSource&) = delete;

    std::FILE* file;
    juce::int64 length = 0;
};
SF_VIRTUAL_IO* readingIo();

// Writes go to a stream that can seek back (headers are finished at the end).
struct WriteTarget
{
    juce::OutputStream& stream;
    juce::int64 length = 0;
};
SF_VIRTUAL_IO* writingIo();

struct Closer
{
    void operator() (SNDFILE* file) const { sf_close (file); }
};
using Handle = std::unique_ptr<SNDFILE, Closer>;

// A broadcast extension with room for a long coding history (the library keeps 16 KiB).
using Broadcast = SF_BROADCAST_INFO_VAR (16384);

// The library's message for the last error on a file (or on opening one).
std::string errorText (SNDFILE* file);

Metadata readMetadata (SNDFILE* file);
} // namespace plumpifier::cli::soundfile
