# Cross-builds the Linux arm64 (aarch64) plug-ins, standalone app, tool and tests on a
# Debian x86_64 machine, with Debian's cross compilers and its multiarch arm64 libraries
# (dpkg --add-architecture arm64); the results run here under qemu's user-mode emulator.
#
#   scripts/arm64-build.sh        installs what it needs and builds everything
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
find_program(CMAKE_AR ${triplet}-gcc-ar REQUIRED)
find_program(CMAKE_RANLIB ${triplet}-gcc-ranlib REQUIRED)

# The arm64 libraries are the multiarch packages (libsndfile1-dev:arm64 …) in
# /usr/lib/aarch64-linux-gnu, beside the build machine's own in /usr/lib/x86_64-linux-gnu;
# CMake searches only the folder of this architecture, whatever the compiler reports.
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})

# pkg-config reads only the arm64 libraries' files: the build machine's (and anything in
# /usr/local) would hand this build x86_64 libraries. The triplet's own pkg-config also
# knows /usr/lib/aarch64-linux-gnu as a system folder, so it adds no -L for it.
find_program(PKG_CONFIG_EXECUTABLE NAMES ${triplet}-pkg-config pkg-config)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Debian's JUCE is found through its CMake package in a library folder, which an arm64
# target searches only for arm64 packages. The build machine's is the one to use: the
# modules are sources, and its helper (juceaide) is an x86_64 program that runs here as
# is (the package's build-dependency names it juce-modules-source:native). A folder
# remembered from a package since removed is looked for again.
if(NOT EXISTS "${JUCE_DIR}/JUCEConfig.cmake")
    file(GLOB juce_configs LIST_DIRECTORIES true /usr/lib/*/cmake/JUCE-*)
    set(juce_target_configs ${juce_configs})
    list(FILTER juce_configs EXCLUDE REGEX "/${triplet}/")
    list(FILTER juce_target_configs INCLUDE REGEX "/${triplet}/")
    list(APPEND juce_configs ${juce_target_configs})
    if(juce_configs)
        list(GET juce_configs 0 juce_config)
        set(JUCE_DIR "${juce_config}" CACHE PATH "JUCE's CMake package" FORCE)
    endif()
endif()

# Tests and the build's own arm64 helpers (the LV2 manifest dumper, the test listing)
# run under qemu. Its root is the machine's own: the loader and libc then both come
# from libc6:arm64, the package the multiarch libraries were built against. The cross
# compiler's copy in /usr/aarch64-linux-gnu is another build of glibc, and qemu -L
# there would pair its loader with the multiarch libc. The explicit -L also keeps a
# /etc/qemu-binfmt/aarch64 of the machine's from choosing another root.
find_program(PLUMPIFIER_QEMU qemu-aarch64)
if(PLUMPIFIER_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${PLUMPIFIER_QEMU};-L;/")
endif()
