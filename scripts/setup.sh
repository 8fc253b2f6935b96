#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, idempotent), then configures
# and builds everything into build/: plug-ins, tool, tests and benchmarks (or only the
# targets PLUMPIFIER_BUILD_TARGETS names, space-separated). Safe to run again: packages
# already present are skipped and the build is incremental.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"
build_type="${PLUMPIFIER_BUILD_TYPE:-Release}"

source "$here/scripts/packages.sh"
"$here/scripts/install-packages.sh" setup "${build_packages[@]}" "${test_packages[@]}"

source "$here/scripts/build-env.sh"

# Compiled and linked with the Debian package's flags (debian/rules: hardening, build
# paths mapped out, no debugging information), so that the release stage builds the
# package in this tree rather than compiling everything again.
package_flags=()
while IFS= read -r flag; do
    package_flags+=("-D$flag")
done < <(cd "$here" && make -s -f debian/rules print-cmake-flags)

# Tests and benchmarks on explicitly: the demo configures the same folder without them.
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" "${launcher[@]}" "${package_flags[@]}" \
    -DPLUMPIFIER_BUILD_TESTS=ON -DPLUMPIFIER_BUILD_BENCHMARKS=ON "$@" >/dev/null
targets=()
for target in ${PLUMPIFIER_BUILD_TARGETS:-}; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" "${targets[@]}"
