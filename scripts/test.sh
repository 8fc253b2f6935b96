#!/usr/bin/env bash
# Sets everything up, builds once and runs every test stage against that build.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"

echo "== unit tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 600
