#!/usr/bin/env bash
# Builds the static Windows libraries the cross-build needs and Debian does not ship
# for mingw-w64 (Ogg/Vorbis, FLAC, Opus, mpg123, LAME, libsndfile, libpng, libjpeg,
# expat, libebur128, libsoxr, FFmpeg's libavformat, libavcodec and libavutil, TagLib,
# GoogleTest), from Debian's own source packages, into a cache kept outside any
# checkout, and points LINK at them:
#
#   scripts/windows-deps.sh CACHE_DIR LINK
#
# Built once per set of versions: the cache's folder is named by a hash of this script,
# the toolchain (file and compilers), and the exact source packages the archive offers
# now. A later run, in this clone or another, finds it finished and only makes the link;
# a new package version or compiler builds a new folder. The sources come through apt
# from the same archive the machine installs from (its own source entries with type
# deb-src, in a private apt folder); each file is checked against the SHA-256 of the
# archive's signed index before it is unpacked.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$(mkdir -p "${1:?usage: windows-deps.sh CACHE_DIR LINK}" && cd "$1" && pwd)"
link="${2:?usage: windows-deps.sh CACHE_DIR LINK}"
toolchain="$here/cmake/toolchains/windows-x86_64-mingw.cmake"
jobs="$(nproc)"
source_packages=(libogg libvorbis flac opus mpg123 lame libsndfile libpng1.6 libjpeg-turbo expat libebur128 libsoxr ffmpeg taglib)

# One run at a time builds in this cache; another waits for it and then reuses its work.
exec 9>"$cache/.lock"
flock 9

work="$(mktemp -d "$cache/work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src" "$work/build"

# --- sources -------------------------------------------------------------------
# The machine's own entries, as source entries: same addresses, suites and keys.
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] && sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$work/apt/sources.list.d/$(basename "$f")"
done
: > "$work/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$f" ] && sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >> "$work/apt/sources.list"
done
apt_options=(-o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts="$work/apt/sources.list.d"
    -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
echo "windows-deps: reading the archive's source index"
apt-get "${apt_options[@]}" -qq update

# What the libraries are made of and with: the source packages' files by name (their
# versions; no address), GoogleTest's installed version, the compilers and this script.
key="$(
    for pkg in "${source_packages[@]}"; do
        apt-get "${apt_options[@]}" -qq --print-uris source "$pkg" 2>/dev/null | awk '{print $2, $4}'
    done
    dpkg-query -W -f='${Package} ${Version}\n' googletest
    x86_64-w64-mingw32-gcc-posix --version | head -n1
    x86_64-w64-mingw32-g++-posix --version | head -n1
    x86_64-w64-mingw32-ld --version | head -n1
    cmake --version | head -n1
    nasm --version | head -n1
    gcc --version | head -n1
    sha256sum "${BASH_SOURCE[0]}" "$toolchain" | cut -d' ' -f1
)"
prefix="$cache/$(sha256sum <<<"$key" | cut -c1-16)"
point_link() { # a build tree of an older layout kept the libraries in the tree itself
    [ -L "$link" ] || rm -rf "$link"
    ln -sfn "$prefix" "$link"
}
if [ -e "$prefix/.complete" ]; then
    point_link
    echo "windows-deps: libraries of these versions already built in $prefix"
    exit 0
fi
rm -rf "$prefix"
mkdir -p "$prefix"
printf '%s\n' "$key" >"$prefix/versions.txt"

# Fetches a source package's upstream tarball, checks it and unpacks it; prints the folder.
fetch() { # source-package [security-fixes]
    local pkg="$1" dir="$work/src/$1"
    mkdir -p "$dir"
    # The archive sometimes lacks a package's small Debian tarball; the upstream one is all we need.
    (cd "$dir" && apt-get "${apt_options[@]}" -qq source --download-only "$pkg" >/dev/null 2>&1) || true
    local sums
    sums="$(apt-cache "${apt_options[@]}" showsrc --only-source "$pkg" |
        awk '/^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0} on && NF==3 {print $1 "  " $3}')"
    local orig
    orig="$(cd "$dir" && ls ./*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1)"
    [ -n "$orig" ] || { echo "windows-deps: no upstream tarball for $pkg arrived" >&2; return 1; }
    orig="${orig#./}"
    # Exactly its line: a signature (.asc) listed beside it may be missing from the archive.
    (cd "$dir" && awk -v f="$orig" '$2 == f' <<<"$sums" | sha256sum --check --quiet --strict) ||
        { echo "windows-deps: $orig does not match the archive's checksum" >&2; return 1; }
    mkdir -p "$dir/tree"
    tar -xf "$dir/$orig" -C "$dir/tree" --strip-components=1
    if [ "${2:-}" = security-fixes ]; then
        # The security fixes Debian carries for this release (its CVE patches, in its
        # order), from its own checked tarball: these libraries parse untrusted files.
        local debian
        debian="$(cd "$dir" && ls ./*.debian.tar.* 2>/dev/null | head -n1)"
        debian="${debian#./}"
        [ -n "$debian" ] && (cd "$dir" && awk -v f="$debian" '$2 == f' <<<"$sums" | sha256sum --check --quiet --strict) ||
            { echo "windows-deps: no checked Debian tarball for $pkg" >&2; return 1; }
        tar -xf "$dir/$debian" -C "$dir/tree" debian/patches
        local patch
        for patch in $(grep -E '^CVE-[0-9-]+\.patch$' "$dir/tree/debian/patches/series"); do
            patch -d "$dir/tree" -p1 --quiet --forward <"$dir/tree/debian/patches/$patch" >&2 ||
                { echo "windows-deps: $patch does not apply to $pkg" >&2; return 1; }
        done
    fi
    echo "$dir/tree"
}

# Each step says when it started, so the slow ones show.
elapsed() { printf '[%dm%02ds]' $((SECONDS / 60)) $((SECONDS % 60)); }

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1

build() { # name source-folder cmake-options...
    local name="$1" src="$2"; shift 2
    echo "windows-deps: $(elapsed) building $name"
    cmake -S "$src" -B "$work/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DPLUMPIFIER_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW -DCMAKE_CROSSCOMPILING_EMULATOR= "${launcher[@]}" "$@" \
        >"$work/build/$name.log" 2>&1 || { tail -n 40 "$work/build/$name.log"; return 1; }
    cmake --build "$work/build/$name" -j "$jobs" >>"$work/build/$name.log" 2>&1 &&
        cmake --install "$work/build/$name" >>"$work/build/$name.log" 2>&1 || { tail -n 40 "$work/build/$name.log"; return 1; }
}

# Upstream trees without a usable CMake build are configured with autotools: static
# only, in a build folder of their own, with the toolchain file's compilers, built once
# (no dependency tracking, whose files ccache would replay with another tree's paths),
# as release builds are (no assertions, no build folder's path in what ships). The build
# machine is named, so configure knows it cross-compiles and never runs what it built
# (Wine could).
host_cc=x86_64-w64-mingw32-gcc-posix
command -v ccache >/dev/null && host_cc="ccache $host_cc"
autoconfigure() { # name source-folder configure-options...
    local name="$1" src="$2"; shift 2
    echo "windows-deps: $(elapsed) building $name"
    mkdir -p "$work/build/$name"
    (cd "$work/build/$name" && PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
        "$src/configure" --build="$(gcc -dumpmachine)" --host=x86_64-w64-mingw32 CC="$host_cc" \
        CFLAGS="-O2 -DNDEBUG -ffile-prefix-map=$work=deps-work" \
        --prefix="$prefix" --disable-shared --enable-static --disable-dependency-tracking "$@") \
        >"$work/build/$name.log" 2>&1 || { tail -n 40 "$work/build/$name.log"; return 1; }
}
automake_run() { # name make-arguments...
    local name="$1"; shift
    make -C "$work/build/$name" -j "$jobs" "$@" >>"$work/build/$name.log" 2>&1 ||
        { tail -n 40 "$work/build/$name.log"; return 1; }
}

build ogg "$(fetch libogg)" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
build vorbis "$(fetch libvorbis)" -DBUILD_TESTING=OFF
build flac "$(fetch flac)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
    -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF
# A static FLAC must not be declared as imported from a DLL.
sed -i -E 's/^(Cflags:.*)$/\1 -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"

# Opus 1.3.1's release tarball lacks a file its CMake build includes; autotools is its
# complete build (and Debian's). Neither stack protector nor _FORTIFY_SOURCE: with this
# mingw-w64 both call into libssp, which no consumer's link line names.
autoconfigure opus "$(fetch opus)" --disable-doc --disable-extra-programs --disable-stack-protector \
    CPPFLAGS=-D_FORTIFY_SOURCE=0
automake_run opus
automake_run opus install

# MP3 decoding: only libmpg123 (not the player, libout123 or libsyn123), in plain C, so
# it decodes the same samples on every processor.
autoconfigure mpg123 "$(fetch mpg123 security-fixes)" --with-cpu=generic_fpu --with-audio=dummy --disable-modules --disable-network
mpg123_library=(lib_LTLIBRARIES=src/libmpg123/libmpg123.la nodist_include_HEADERS=src/libmpg123/mpg123.h pkgconfig_DATA=libmpg123.pc)
automake_run mpg123 "${mpg123_library[@]}" src/libmpg123/libmpg123.la
automake_run mpg123 "${mpg123_library[@]}" install-libLTLIBRARIES install-includeHEADERS install-nodist_includeHEADERS install-pkgconfigDATA

# MP3 encoding: libmp3lame alone (libsndfile decodes with mpg123, so no decoder of LAME's).
autoconfigure lame "$(fetch lame)" --disable-frontend --disable-decoder --disable-gtktest --disable-rpath
automake_run lame
automake_run lame install
# The autotools builds keep debugging information, which the CMake Release builds do not.
x86_64-w64-mingw32-strip --strip-debug "$prefix"/lib/lib{opus,mpg123,mp3lame}.a

# libsndfile finds the codecs through its own modules (pkg-config and the prefix); its
# FLAC module does not pass on FLAC's static define, so it is given here.
build sndfile "$(fetch libsndfile security-fixes)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_REGTEST=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DENABLE_EXPERIMENTAL=OFF -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF \
    -DCMAKE_C_FLAGS=-DFLAC__NO_DLL
# It quietly leaves out codecs it cannot find; the project needs all of them.
grep -Eq '^Requires.private:.*flac.*vorbisenc.*opus.*libmpg123' "$prefix/lib/pkgconfig/sndfile.pc" &&
    grep -Eq '^Libs.private:.*-lmp3lame' "$prefix/lib/pkgconfig/sndfile.pc" ||
    { echo "windows-deps: libsndfile was built without some of its codecs" >&2; cat "$prefix/lib/pkgconfig/sndfile.pc" >&2; exit 1; }
for library in opus mpg123 mp3lame sndfile; do
    if x86_64-w64-mingw32-nm -u "$prefix/lib/lib$library.a" | grep -E '__[a-z]+_chk$|__stack_chk'; then
        echo "windows-deps: lib$library.a needs libssp" >&2
        exit 1
    fi
done

build png "$(fetch libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON \
    -DZLIB_ROOT=/usr/x86_64-w64-mingw32
jpeg_src="$(fetch libjpeg-turbo)"
build jpeg "$jpeg_src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
# The framework's JPEG code reads the library's internals and names its boolean type,
# which mingw's rpcndr.h would otherwise hide behind its own.
cp "$jpeg_src/jpegint.h" "$prefix/include/"
sed -i -E "s/^#ifndef __RPCNDR_H__.*$/#if 1 \/* boolean declared here even after rpcndr.h *\//" "$prefix/include/jconfig.h"

build expat "$(fetch expat)/expat" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
grep -q XML_STATIC "$prefix/lib/pkgconfig/expat.pc" || sed -i -E 's/^(Cflags:.*)$/\1 -DXML_STATIC/' "$prefix/lib/pkgconfig/expat.pc"

build ebur128 "$(fetch libebur128)" -DBUILD_STATIC_LIBS=ON -DENABLE_TESTS=OFF
# Sample-rate conversion: libsoxr, without OpenMP (the tool converts on one thread) or
# its libsamplerate-compatible interface.
build soxr "$(fetch libsoxr)" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
# Its build writes a pkg-config file for a shared library only; the static one's is
# written here, with the version its header declares.
soxr_version="$(sed -n 's/^#define SOXR_THIS_VERSION_STR *"\(.*\)"/\1/p' "$prefix/include/soxr.h")"
[ -n "$soxr_version" ] && [ -e "$prefix/lib/libsoxr.a" ] || { echo "windows-deps: libsoxr was not installed" >&2; exit 1; }
cat >"$prefix/lib/pkgconfig/soxr.pc" <<PC
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: $soxr_version
Libs: -L\${libdir} -lsoxr
Libs.private: -lm
Cflags: -I\${includedir}
PC
# MP4 audio (AAC and ALAC in .m4a): FFmpeg's libavformat, libavcodec and libavutil, with
# nothing in them but the MP4 demuxer, the MP4 and iPod muxers (and the MOV muxer they
# are made of, with the two bitstream filters and the AC-3 parser it names) and the two
# codecs both ways. The tool reads and writes through its own I/O, so no protocols; and
# no zlib, so not the compressed movie headers of old QuickTime files either. The
# configure script is FFmpeg's own, not autotools; with other libraries' detection off it
# still finds Windows' threads and bcrypt. Its x86 assembly stays (nasm), as in Debian's
# libavcodec; and the tables it can take ready-made (the FFT's cosines, the sine windows,
# the cube roots, parametric stereo's) are computed here, on the build machine, with
# glibc, by the code Debian's libavcodec runs when it starts, not at start-up with
# mingw-w64's sin, cos and cbrt, which differ from glibc's in the last bit: so AAC
# decodes to the very samples it decodes to on Linux. Neither stack protector nor
# _FORTIFY_SOURCE (its default toolchain sets neither; checked below, as for Opus).
ffmpeg_src="$(fetch ffmpeg security-fixes)"
echo "windows-deps: $(elapsed) building ffmpeg"
mkdir -p "$work/build/ffmpeg"
(cd "$work/build/ffmpeg" && PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= "$ffmpeg_src/configure" \
    --enable-cross-compile --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- --cc="$host_cc" \
    --host-cc=gcc --x86asmexe=nasm --pkg-config=pkg-config --pkg-config-flags=--static --prefix="$prefix" \
    --enable-static --disable-shared --disable-programs --disable-doc --disable-network --disable-autodetect \
    --disable-debug --enable-hardcoded-tables --disable-everything \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample --disable-postproc \
    --enable-demuxer=mov --enable-muxer=ipod,mp4 --enable-decoder=aac,alac --enable-encoder=aac,alac) \
    >"$work/build/ffmpeg.log" 2>&1 || { tail -n 40 "$work/build/ffmpeg.log"; exit 1; }
# The libraries keep the configure options, to report (av*_configuration()); the
# cache's folder is left out of them. Sources are compiled through the build folder's
# link to the tree (src/...), so no other path of this machine's is kept.
sed -i "s|$prefix|deps|g" "$work/build/ffmpeg/config.h"
automake_run ffmpeg
automake_run ffmpeg install
# No debugging information (--disable-debug), which is checked here rather than
# stripped: strip refuses these archives, whose assembly files for 32-bit x86 only
# assemble to objects without sections.
# libavutil's random seed comes from BCryptGenRandom: what links it must be told to
# link bcrypt too (a static-only build puts the system libraries in Libs itself).
for library in avformat avcodec avutil; do
    sections="$(x86_64-w64-mingw32-objdump -h "$prefix/lib/lib$library.a")"
    undefined="$(x86_64-w64-mingw32-nm -u "$prefix/lib/lib$library.a")"
    if grep -q '\.debug' <<<"$sections"; then
        echo "windows-deps: lib$library.a keeps debugging information" >&2
        exit 1
    fi
    if grep -E '__[a-z]+_chk$|__stack_chk' <<<"$undefined"; then
        echo "windows-deps: lib$library.a needs libssp" >&2
        exit 1
    fi
    if grep -q BCryptGenRandom <<<"$undefined" &&
        ! grep -q -- '-lbcrypt\b' <<<"$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --static --libs "lib$library")"; then
        echo "windows-deps: lib$library.pc does not name bcrypt, which lib$library.a needs" >&2
        exit 1
    fi
done

# Tags and pictures: TagLib, without zlib (compressed ID3v2 frames are kept as they are).
# Its hundred files are compiled eight to a unit (a third of the processor time of
# one by one), but for five that use names made ambiguous by a neighbour's
# using-directive.
cat >"$work/taglib-unity.cmake" <<'EOF'
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL set_source_files_properties
    "${CMAKE_SOURCE_DIR}/taglib/fileref.cpp" "${CMAKE_SOURCE_DIR}/taglib/mpeg/mpegheader.cpp"
    "${CMAKE_SOURCE_DIR}/taglib/mpeg/id3v2/id3v2tag.cpp" "${CMAKE_SOURCE_DIR}/taglib/mp4/mp4atom.cpp"
    "${CMAKE_SOURCE_DIR}/taglib/mp4/mp4tag.cpp"
    DIRECTORY "${CMAKE_SOURCE_DIR}/taglib" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
EOF
build taglib "$(fetch taglib)" -DBUILD_SHARED_LIBS=OFF -DWITH_ZLIB=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF \
    -DCMAKE_UNITY_BUILD=ON -DCMAKE_PROJECT_INCLUDE="$work/taglib-unity.cmake"
grep -q TAGLIB_STATIC "$prefix/lib/pkgconfig/taglib.pc" || sed -i -E 's/^(Cflags:.*)$/\1 -DTAGLIB_STATIC/' "$prefix/lib/pkgconfig/taglib.pc"
build googletest /usr/src/googletest -Dgtest_force_shared_crt=OFF -DINSTALL_GTEST=ON

touch "$prefix/.complete"
point_link
echo "windows-deps: $(elapsed) libraries ready in $prefix"
