# Cross-builds the Windows (x86_64) plug-in, standalone app, tool and tests on Debian
# with mingw-w64 (its posix-threads compilers, which std::thread needs).
#
#   scripts/windows-build.sh        prepares the libraries and builds everything
#
# Libraries the framework and the tool need that Debian does not ship for Windows are
# built by scripts/windows-deps.sh into PLUMPIFIER_WINDOWS_PREFIX.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
find_program(CMAKE_AR ${triplet}-gcc-ar-posix REQUIRED)
find_program(CMAKE_RANLIB ${triplet}-gcc-ranlib-posix REQUIRED)

if(NOT PLUMPIFIER_WINDOWS_PREFIX)
    set(PLUMPIFIER_WINDOWS_PREFIX "$ENV{PLUMPIFIER_WINDOWS_PREFIX}")
endif()
set(PLUMPIFIER_WINDOWS_PREFIX "${PLUMPIFIER_WINDOWS_PREFIX}" CACHE PATH "Windows libraries built by scripts/windows-deps.sh")
# try_compile projects see the toolchain file again, not the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PLUMPIFIER_WINDOWS_PREFIX)

# Headers and libraries only from the Windows sysroot and our prefix; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${triplet} ${PLUMPIFIER_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the Windows libraries' files, never the build machine's, and
# gives the flags for static linking (dependency order, FLAC's and expat's static defines).
set(ENV{PKG_CONFIG_LIBDIR} "${PLUMPIFIER_WINDOWS_PREFIX}/lib/pkgconfig:${PLUMPIFIER_WINDOWS_PREFIX}/share/pkgconfig:/usr/${triplet}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Debian's JUCE is found through its CMake package in the build machine's library
# folder, which a Windows target does not search; its helper (juceaide) runs here as is.
if(NOT JUCE_DIR)
    file(GLOB juce_configs LIST_DIRECTORIES true /usr/lib/*/cmake/JUCE-*)
    if(juce_configs)
        list(GET juce_configs 0 juce_config)
        set(JUCE_DIR "${juce_config}" CACHE PATH "JUCE's CMake package")
    endif()
endif()

# GCC lets a caller keep values in registers a function it compiled leaves alone. An
# inline function's copies (std::mt19937's refill, say) are merged at link time, and on
# Windows the copy kept may be another file's, built at another optimisation level, that
# uses those registers: a test's loop ran past its buffer so. Callers assume only what
# the calling convention promises.
set(CMAKE_C_FLAGS_INIT "-fno-ipa-ra")
set(CMAKE_CXX_FLAGS_INIT "-fno-ipa-ra")

# One self-contained binary each: no MinGW runtime DLLs to ship beside them.
# No link time in the PE headers, so the same commit links to the same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--no-insert-timestamp")

# Tests and the build's own helpers run under Wine.
find_program(PLUMPIFIER_WINE wine)
if(PLUMPIFIER_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${PLUMPIFIER_WINE}")
endif()
