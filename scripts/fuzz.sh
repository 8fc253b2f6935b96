#!/usr/bin/env bash
# Open-ended fuzzing of the saved-state reader, the tool's audio input and the C library
# (checked against the tests' reference), side by side (one core each), for as long as
# you like:
#   scripts/fuzz.sh [SECONDS]   (default 600)
# Builds the AddressSanitizer/UndefinedBehaviorSanitizer fuzzers if needed, starts
# from the committed seeds (and the audio seeds fuzz/make-audio-seeds.sh makes) with a
# random seed, under the project's sanitizer suppressions, and keeps what they learn in
# build-asan/fuzz-corpus and build-asan/audio-fuzz-corpus between runs. Audio inputs
# may be up to a megabyte, room for nesting deep enough to matter. A failing input is
# left in build-asan/fuzz-artifacts; add it to fuzz/make-seeds.py (or the audio
# fuzzer's fuzz/corpus/audio) once it is fixed.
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
cmake --build "$asan_dir" --target PlumpifierStateFuzzer PlumpifierAudioInputFuzzer PlumpifierCLibraryFuzzer

mkdir -p "$asan_dir/fuzz-corpus" "$asan_dir/audio-fuzz-corpus" "$asan_dir/c-library-fuzz-corpus" "$asan_dir/fuzz-artifacts"
"$here/fuzz/make-audio-seeds.sh" "$asan_dir/audio-fuzz-seeds"
scratch="$(mktemp -d)" # the audio fuzzer's scratch files
trap 'rm -rf "$scratch"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$here/tests/sanitizers/ubsan.supp"
export LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp"
common=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$asan_dir/fuzz-artifacts/")
"$asan_dir/fuzz/PlumpifierStateFuzzer" "${common[@]}" -max_len=65536 "$asan_dir/fuzz-corpus" "$here/fuzz/corpus/state" \
    2>"$asan_dir/state-fuzz.log" &
state=$!
"$asan_dir/fuzz/PlumpifierCLibraryFuzzer" "${common[@]}" -max_len=4096 "$asan_dir/c-library-fuzz-corpus" 2>"$asan_dir/c-library-fuzz.log" &
c_library=$!
status=0
TMPDIR="$scratch" "$asan_dir/fuzz/PlumpifierAudioInputFuzzer" "${common[@]}" -max_len=1048576 \
    "$asan_dir/audio-fuzz-corpus" "$asan_dir/audio-fuzz-seeds" "$here/fuzz/corpus/audio" 2>"$asan_dir/audio-fuzz.log" || status=1
wait "$state" || status=1
wait "$c_library" || status=1
for log in state-fuzz audio-fuzz c-library-fuzz; do
    echo "== $log ($asan_dir/$log.log)"
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|stat::peak_rss_mb)|cov: ' "$asan_dir/$log.log" | tail -n 4
done
exit "$status"
