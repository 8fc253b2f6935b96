#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

// An MP3's gapless length: its first frame's Info (or Xing) header counts the frames, the
// LAME tag after it the encoder's delay and padding, which decoders that trim (ffmpeg,
// mpg123, players) take off.
namespace plumpifier::cli::mp3
{
// The frames the stream decodes to, from the header at the start of the file (after an
// ID3v2 tag); nothing when it has none.
std::optional<std::int64_t> gaplessLength (std::FILE* file);

// An empty stream: the encoder's smallest, one sample of silence, written with one more
// sample of padding in its LAME tag (and the tag's checksum made anew), so it decodes to
// nothing. Nothing when the stream has no LAME tag to say so.
std::optional<std::vector<unsigned char>> withoutItsOneSample (const std::vector<unsigned char>& stream);
} // namespace plumpifier::cli::mp3
