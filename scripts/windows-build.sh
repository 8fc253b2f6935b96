#!/usr/bin/env bash
# The Windows build, cross-compiled on Debian: the VST3, the standalone app, the
# command-line tool and the unit tests, into build-windows/ (or PLUMPIFIER_WINDOWS_BUILD_DIR).
# Installs the cross compilers and Wine, builds the libraries Debian has no Windows
# builds of (once per set of versions, into PLUMPIFIER_CACHE_DIR, by default
# ~/.cache/plumpifier, shared by every clone), then configures and builds. Run the
# results under Wine, e.g.
#   WINEPREFIX=$PWD/build-windows/wine wine build-windows/tools/plumpifier/plumpifier.exe --help
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_WINDOWS_BUILD_DIR:-$here/build-windows}"

packages=(mingw-w64 gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    wine wine64 googletest dpkg-dev cmake ninja-build ccache pkg-config nasm juce-modules-source)
"$here/scripts/install-packages.sh" windows-build "${packages[@]}"
# PLUMPIFIER_WINDOWS_PACKAGES_ONLY=1: only that; PLUMPIFIER_WINDOWS_DEPS_ONLY=1: that and
# the libraries (scripts/test.sh builds them beside other stages, after apt is done).
[ -z "${PLUMPIFIER_WINDOWS_PACKAGES_ONLY:-}" ] || exit 0

cache_dir="${PLUMPIFIER_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/plumpifier}"
mkdir -p "$build_dir"
"$here/scripts/windows-deps.sh" "$cache_dir/windows-deps" "$build_dir/deps"
[ -z "${PLUMPIFIER_WINDOWS_DEPS_ONLY:-}" ] || exit 0

# Wine keeps its own Windows installation in the build tree, quiet.
export WINEPREFIX="$build_dir/wine" WINEDEBUG=-all
source "$here/scripts/build-env.sh"

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/windows-x86_64-mingw.cmake" -DPLUMPIFIER_WINDOWS_PREFIX="$build_dir/deps" \
    -DPLUMPIFIER_BUILD_BENCHMARKS=OFF "$@" >/dev/null
cmake --build "$build_dir"
