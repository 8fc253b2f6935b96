#include "io/FfmpegLibraries.h"

#include "io/Failure.h"

#if PLUMPIFIER_FFMPEG_ON_DEMAND
 #include <dlfcn.h>
#endif

#include <string>

namespace plumpifier::cli
{
namespace
{
#if PLUMPIFIER_FFMPEG_ON_DEMAND
 #define PLUMPIFIER_STRING(x) #x
 #define PLUMPIFIER_SONAME(library, major) "lib" library ".so." PLUMPIFIER_STRING (major)

FfmpegLibraries load()
{
    // The versions the tool was built against, by the names the system gives them;
    // each library brings the ones it needs. Kept open for the rest of the run.
    const char* const names[] = { PLUMPIFIER_SONAME ("avutil", LIBAVUTIL_VERSION_MAJOR), PLUMPIFIER_SONAME ("avcodec", LIBAVCODEC_VERSION_MAJOR),
                                  PLUMPIFIER_SONAME ("avformat", LIBAVFORMAT_VERSION_MAJOR) };
    void* handles[3] = {};
    for (size_t i = 0; i < 3; ++i)
        if ((handles[i] = ::dlopen (names[i], RTLD_NOW | RTLD_LOCAL)) == nullptr)
        {
            const char* reason = ::dlerror();
            throw Failure (std::string ("M4A needs FFmpeg's ") + names[i] + ", which cannot be loaded"
                           + (reason != nullptr ? std::string (" (") + reason + ")" : ""));
        }
    FfmpegLibraries libraries;
    const auto find = [&] (const char* name) -> void* {
        for (void* handle : handles)
            if (void* symbol = ::dlsym (handle, name))
                return symbol;
        throw Failure (std::string ("M4A needs FFmpeg's ") + name + ", which its libraries lack");
    };
 #define PLUMPIFIER_FFMPEG_FIND(name) libraries.name = reinterpret_cast<decltype (libraries.name)> (find (#name));
    PLUMPIFIER_FFMPEG_FUNCTIONS (PLUMPIFIER_FFMPEG_FIND)
 #undef PLUMPIFIER_FFMPEG_FIND
    return libraries;
}
#else
FfmpegLibraries load()
{
    FfmpegLibraries libraries;
 #define PLUMPIFIER_FFMPEG_LINKED(name) libraries.name = &::name;
    PLUMPIFIER_FFMPEG_FUNCTIONS (PLUMPIFIER_FFMPEG_LINKED)
 #undef PLUMPIFIER_FFMPEG_LINKED
    return libraries;
}
#endif
} // namespace

const FfmpegLibraries& ffmpeg()
{
    // A failed load is tried again by the next M4A, and fails the same way.
    static const FfmpegLibraries libraries = load();
    return libraries;
}
} // namespace plumpifier::cli
