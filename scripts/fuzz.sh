#!/usr/bin/env bash
# Open-ended fuzzing of the saved-state reader, for as long as you like:
#   scripts/fuzz.sh [SECONDS]   (default 600)
# Builds the AddressSanitizer/UndefinedBehaviorSanitizer fuzzer if needed, starts
# from the committed seeds with a random seed, and keeps what it learns in
# build-asan/fuzz-corpus between runs. A failing input is left in
# build-asan/fuzz-artifacts; add it to fuzz/make-seeds.py once it is fixed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-600}"
asan_dir="$here/build-asan"

source "$here/scripts/build-env.sh"
if [ ! -f "$asan_dir/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
        -DPLUMPIFIER_WERROR=OFF -DPLUMPIFIER_BUILD_BENCHMARKS=OFF \
        -DPLUMPIFIER_SANITIZERS=address,undefined -DPLUMPIFIER_FUZZ=ON >/dev/null
fi
cmake --build "$asan_dir" --target PlumpifierStateFuzzer

mkdir -p "$asan_dir/fuzz-corpus" "$asan_dir/fuzz-artifacts"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/tests/sanitizers/ubsan.supp"
exec "$asan_dir/fuzz/PlumpifierStateFuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$asan_dir/fuzz-artifacts/" "$asan_dir/fuzz-corpus" "$here/fuzz/corpus/state"
