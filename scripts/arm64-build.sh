#!/usr/bin/env bash
# The Linux arm64 build, cross-compiled on Debian x86_64: the VST3, the LV2, the
# standalone app, the command-line tool and the unit tests, into build-arm64/ (or
# PLUMPIFIER_ARM64_BUILD_DIR). Installs the cross compilers, qemu and the arm64 builds
# of the libraries (adding the arm64 architecture to dpkg first), then configures and
# builds. Run the results under qemu, e.g.
#   qemu-aarch64 -L / build-arm64/tools/plumpifier/plumpifier --help
#   ctest --test-dir build-arm64 -L unit        (ctest runs them through qemu itself)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_ARM64_BUILD_DIR:-$here/build-arm64}"

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    echo "arm64-build: adding the arm64 architecture to dpkg"
    "${sudo_cmd[@]}" dpkg --add-architecture arm64
fi

# The build machine's programs, then the arm64 libraries (the same list as a native
# build's, plus GoogleTest and lilv for the tests); pkgconf:arm64 brings aarch64-linux-gnu-pkg-config.
packages=(crossbuild-essential-arm64 qemu-user cmake ninja-build ccache pkgconf juce-modules-source fonts-dejavu-core
    libc6:arm64 pkgconf:arm64
    libflac-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64
    libfreetype-dev:arm64 libfontconfig1-dev:arm64
    libasound2-dev:arm64 libjack-jackd2-dev:arm64 libx11-dev:arm64 libxrandr-dev:arm64 libxinerama-dev:arm64 libxcursor-dev:arm64 libxext-dev:arm64 libxcomposite-dev:arm64
    libebur128-dev:arm64 libexpat1-dev:arm64 libsndfile1-dev:arm64 libsoxr-dev:arm64 libtag1-dev:arm64 libavformat-dev:arm64 libavcodec-dev:arm64 libavutil-dev:arm64 libgtest-dev:arm64 liblilv-dev:arm64)
"$here/scripts/install-packages.sh" arm64-build "${packages[@]}"
# PLUMPIFIER_ARM64_PACKAGES_ONLY=1: only that (scripts/test.sh installs first, then
# builds beside other stages, as apt runs one at a time).
[ -z "${PLUMPIFIER_ARM64_PACKAGES_ONLY:-}" ] || exit 0

source "$here/scripts/build-env.sh"

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchains/linux-arm64.cmake" \
    -DPLUMPIFIER_BUILD_TESTS=ON -DPLUMPIFIER_BUILD_BENCHMARKS=OFF "$@" >/dev/null
# PLUMPIFIER_ARM64_TARGETS builds some targets only (scripts/test.sh leaves out the
# hosting test); unset, everything.
read -r -a targets <<<"${PLUMPIFIER_ARM64_TARGETS:-all}"
cmake --build "$build_dir" --target "${targets[@]}"
