/*
 * Lets the tool call FFmpeg through a table of typed function pointers, so that a call is written
 * the same way whether the libraries are opened at run time or linked in. One list of function
 * names drives both halves: it is expanded here to declare a pointer for each name, and again in
 * FfmpegLibraries.cpp to fill that pointer, by symbol lookup or by taking the function's address.
 * The headers are needed at build time either way, for types, constants and signatures. Callers
 * get the table from ffmpeg(), which fills it on the first call that succeeds and returns the same
 * const object afterwards.
 */
#pragma once

// FFmpeg's libraries, for M4A only. On Linux they are loaded the first time an M4A is
// read or written, not with the tool: loading them and the codec libraries they bring
// (more than a hundred) costs every run of the tool some 30 ms and 27 MB of memory,
// where most renders never touch an MP4. Elsewhere they are linked in (the Windows
// build carries them as static libraries).

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace plumpifier::cli
{
// Every function of the libraries the tool calls.
#define PLUMPIFIER_FFMPEG_FUNCTIONS(X)                                                                                                                         \
 X (av_channel_layout_copy)                                                                                                                                    \
 X (av_channel_layout_default)                                                                                                                                 \
 X (av_find_input_format)                                                                                                                                      \
 X (av_frame_alloc)                                                                                                                                            \
 X (av_frame_free)                                                                                                                                             \
 X (av_frame_get_buffer)                                                                                                                                       \
 X (av_frame_make_writable)                                                                                                                                    \
 X (av_frame_unref)                                                                                                                                            \
 X (av_free)                                                                                                                                                   \
 X (av_freep)                                                                                                                                                  \
 X (av_guess_format)                                                                                                                                           \
 X (av_log_format_line2)                                                                                                                                       \
 X (av_log_set_callback)                                                                                                                                       \
 X (av_malloc)                                                                                                                                                 \
 X (av_opt_set_int)                                                                                                                                            \
 X (av_packet_alloc)                                                                                                                                           \
 X (av_packet_free)                                                                                                                                            \
 X (av_packet_rescale_ts)                                                                                                                                      \
 X (av_packet_unref)                                                                                                                                           \
 X (av_read_frame)                                                                                                                                             \
 X (av_rescale_q)                                                                                                                                              \
 X (av_strdup)                                                                                                                                                 \
 X (av_strerror)                                                                                                                                               \
 X (av_write_frame)                                                                                                                                            \
 X (av_write_trailer)                                                                                                                                          \
 X (avcodec_alloc_context3)                                                                                                                                    \
 X (avcodec_descriptor_get)                                                                                                                                    \
 X (avcodec_find_decoder_by_name)                                                                                                                              \
 X (avcodec_find_encoder_by_name)                                                                                                                              \
 X (avcodec_free_context)                                                                                                                                      \
 X (avcodec_open2)                                                                                                                                             \
 X (avcodec_parameters_from_context)                                                                                                                           \
 X (avcodec_parameters_to_context)                                                                                                                             \
 X (avcodec_receive_frame)                                                                                                                                     \
 X (avcodec_receive_packet)                                                                                                                                    \
 X (avcodec_send_frame)                                                                                                                                        \
 X (avcodec_send_packet)                                                                                                                                       \
 X (avformat_alloc_context)                                                                                                                                    \
 X (avformat_alloc_output_context2)                                                                                                                            \
 X (avformat_close_input)                                                                                                                                      \
 X (avformat_free_context)                                                                                                                                     \
 X (avformat_new_stream)                                                                                                                                       \
 X (avformat_open_input)                                                                                                                                       \
 X (avformat_write_header)                                                                                                                                     \
 X (avio_alloc_context)                                                                                                                                        \
 X (avio_context_free)                                                                                                                                         \
 X (avio_flush)

// The table that ffmpeg() hands out. Each member has the name of the function it points to, so a
// call reads ffmpeg().av_frame_alloc(). The members start out null, but no caller of ffmpeg() sees
// one that way: when the libraries are loaded on demand, a symbol that cannot be found throws
// before the table is returned. The pointers stay valid for the rest of the run because the
// library handles are never closed. The struct holds only addresses and owns nothing, so load()
// can return it by value. To use another FFmpeg function, add its name to the list above; the
// member and its loading both follow from that.
struct FfmpegLibraries
{
// Declares one member from one name: av_frame_alloc becomes "decltype (&::av_frame_alloc)
// av_frame_alloc = nullptr;". The type is taken from FFmpeg's own header, so a signature that
// differs in another FFmpeg version is picked up at the next build, with no prototype to keep in
// step by hand. The leading :: is needed because the member has the same name as the function, and
// the type must come from the global one. The operand of decltype is not evaluated, so this line
// does not make the program need the symbol at link time. The semicolon belongs here because the
// list puts nothing between its entries.
#define PLUMPIFIER_FFMPEG_POINTER(name) decltype (&::name) name = nullptr;
    // Hands the macro above to the list, which applies it to each name in turn, from
    // av_channel_layout_copy to avio_flush. The order of the entries does not matter, since the
    // loading code assigns each pointer by its name and not by its place; a name entered twice
    // would declare the same member twice and stop the build. The helper macro is undefined
    // straight afterwards, as it has no use outside the struct, while the list stays defined
    // because FfmpegLibraries.cpp expands it again with macros of its own.
    PLUMPIFIER_FFMPEG_FUNCTIONS (PLUMPIFIER_FFMPEG_POINTER)
#undef PLUMPIFIER_FFMPEG_POINTER
};

// The libraries, loaded once (from any thread); fails, naming what is missing, where
// they cannot be loaded.
const FfmpegLibraries& ffmpeg();
} // namespace plumpifier::cli
