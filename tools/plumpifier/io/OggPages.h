#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// Ogg pages (RFC 3533) as far as the tool needs them: to finish a stream the codec
// library leaves in a form some decoders misread, and to tell an empty stream from one
// cut short.
namespace plumpifier::cli::ogg
{
// A short Vorbis or Opus stream as every decoder reads it, or nothing when it needs no
// change. An empty Opus stream gets the end-of-stream page the library leaves out. A
// Vorbis stream whose audio is all on its last page gets its first audio packet on a page
// of its own: decoders that find the end's trimming on the stream's first audio page
// (ffmpeg's) trim nothing there, and a one-frame file decodes as 576 frames.
std::optional<std::vector<unsigned char>> finishShortStream (const std::vector<unsigned char>& stream, bool opus);

// Whether the last page of the file ends the stream (it is whole, not cut short).
bool lastPageEndsStream (std::FILE* file);
} // namespace plumpifier::cli::ogg
