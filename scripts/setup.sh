#!/usr/bin/env bash
# Installs what the build needs (Debian 12, idempotent), then configures and builds
# everything into build/. Safe to run again: packages already present are skipped
# and the build is incremental.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"
build_type="${PLUMPIFIER_BUILD_TYPE:-Release}"

packages=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev
    libfreetype-dev libfontconfig1-dev fonts-dejavu-core
    libasound2-dev libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libgtest-dev libbenchmark-dev libebur128-dev libexpat1-dev
    xvfb x11-utils xdotool imagemagick python3 parallel
    ardour jalv jackd2 jack-tools lilv-utils lv2-dev sordi
    clang libclang-rt-14-dev clang-format
)

"$here/scripts/install-packages.sh" setup "${packages[@]}"

# Cache hits across clones in other folders: paths relative to the checkout.
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" "$@" >/dev/null
cmake --build "$build_dir"
