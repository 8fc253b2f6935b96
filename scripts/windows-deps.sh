#!/usr/bin/env bash
# Builds the static Windows libraries the cross-build needs and Debian does not ship
# for mingw-w64 (Ogg/Vorbis, FLAC, libpng, libjpeg, expat, libebur128, GoogleTest),
# from Debian's own source packages, into one prefix:
#
#   scripts/windows-deps.sh PREFIX
#
# Done once: a finished prefix is marked and kept; run again it returns at once. The
# sources come through apt from the same archive the machine installs from (its own
# source entries with type deb-src, in a private apt folder); each file is checked
# against the SHA-256 of the archive's signed index before it is unpacked.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(mkdir -p "${1:?usage: windows-deps.sh PREFIX}" && cd "$1" && pwd)"
stamp="$prefix/.complete-$(sha256sum "${BASH_SOURCE[0]}" | cut -c1-16)"
[ -e "$stamp" ] && exit 0

work="$prefix/../deps-work"
rm -rf "$work"
mkdir -p "$work/apt/sources.list.d" "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src" "$work/build"
toolchain="$here/cmake/toolchains/windows-x86_64-mingw.cmake"
jobs="$(nproc)"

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

# Fetches a source package's upstream tarball, checks it and unpacks it; prints the folder.
fetch() { # source-package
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
    (cd "$dir" && grep -F "  $orig" <<<"$sums" | sha256sum --check --quiet --strict) ||
        { echo "windows-deps: $orig does not match the archive's checksum" >&2; return 1; }
    mkdir -p "$dir/tree"
    tar -xf "$dir/$orig" -C "$dir/tree" --strip-components=1
    echo "$dir/tree"
}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
export CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1

build() { # name source-folder cmake-options...
    local name="$1" src="$2"; shift 2
    echo "windows-deps: building $name"
    cmake -S "$src" -B "$work/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DPLUMPIFIER_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0074=NEW -DCMAKE_CROSSCOMPILING_EMULATOR= "${launcher[@]}" "$@" \
        >"$work/build/$name.log" 2>&1 || { tail -n 40 "$work/build/$name.log"; return 1; }
    cmake --build "$work/build/$name" -j "$jobs" >>"$work/build/$name.log" 2>&1 &&
        cmake --install "$work/build/$name" >>"$work/build/$name.log" 2>&1 || { tail -n 40 "$work/build/$name.log"; return 1; }
}

build ogg "$(fetch libogg)" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
build vorbis "$(fetch libvorbis)" -DBUILD_TESTING=OFF
build flac "$(fetch flac)" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
    -DINSTALL_MANPAGES=OFF -DBUILD_CXXLIBS=OFF -DWITH_OGG=OFF -DWITH_STACK_PROTECTOR=OFF
# A static FLAC must not be declared as imported from a DLL.
sed -i -E 's/^(Cflags:.*)$/\1 -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"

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
build googletest /usr/src/googletest -Dgtest_force_shared_crt=OFF -DINSTALL_GTEST=ON

touch "$stamp"
rm -rf "$work"
echo "windows-deps: libraries ready in $prefix"
