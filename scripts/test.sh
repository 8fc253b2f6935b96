#!/usr/bin/env bash
# Sets everything up and passes every test stage:
#   1. the release build: unit, editor, tool, real-window and third-party host tests,
#      and the manual's examples (README.md and docs/ against what the build prints);
#   2. the whole suite again built with AddressSanitizer, UndefinedBehaviorSanitizer
#      and LeakSanitizer (clang), then the state fuzzer and the audio input fuzzer for
#      a fixed number of runs each (open-ended fuzzing is scripts/fuzz.sh);
#   3. the concurrency stress test built with ThreadSanitizer;
#   4. the Windows build (cross-compiled with mingw-w64) under Wine: its unit tests, its
#      VST3 in a host, the tool's renders and the editor's picture against the Linux
#      build's, the standalone app (tests/windows/wine-stage.sh);
#   5. the releases (scripts/package.sh): the Debian package linted, installed (its tool
#      rendering, its LV2 found by lilv, its plug-ins loaded by the hosting test) and
#      purged; the Windows installer run silently under Wine, its tool rendering, and
#      its uninstaller leaving nothing;
#   6. the Linux arm64 build (cross-compiled with Debian's aarch64 compilers) under qemu:
#      its NEON kernel, its unit, tool and window tests but the two slowest, its LV2
#      through lilv, and the demo
#      rendered byte for byte as the x86_64 tool renders it (tests/arm64/qemu-stage.sh).
# Each build is made once and reused by its stages; ccache keeps rebuilds cheap. The
# Windows libraries are built beside stages 1 to 3, the arm64 stage runs beside 4 and 5.
# Every stage reports its time, and a table of them ends the run (a failed one too).
#
# scripts/test.sh --quick: the release build's own tests only (unit, tool, editor,
# window and the manual's examples; not the third-party hosts, sanitizers, Windows,
# releases or arm64), building
# only what they run: a contributor's check before a commit.
set -euo pipefail
quick=0
case "${1:-}" in
    --quick) quick=1 ;;
    "") ;;
    *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"
asan_dir="$here/build-asan"
tsan_dir="$here/build-tsan"
windows_dir="$here/build-windows"
arm64_dir="$here/build-arm64"
fuzz_runs="${PLUMPIFIER_FUZZ_RUNS:-60000}"
audio_fuzz_runs="${PLUMPIFIER_AUDIO_FUZZ_RUNS:-30000}"
c_library_fuzz_runs="${PLUMPIFIER_C_LIBRARY_FUZZ_RUNS:-30000}"
supp="$here/tests/sanitizers"
jobs="$(nproc)"

# Stage times, for the table printed at the end: the clock's, and the processor time of
# everything the stage ran (user and system, all cores; twice the clock's at best here).
stage_names=()
stage_times=()
stage_cpus=()
stage_name=""
stage_started=$SECONDS
times_file="$(mktemp)"
# Whole seconds of user and system time of finished children, from what `times` prints.
children_seconds='NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, p, "m"); t += p[1] * 60 + p[2] } printf "%d", t }'
cpu_now() { # sets cpu: the processor time of this script's finished children so far
    times >"$times_file" # in this shell: a subshell's own count would start at nothing
    cpu="$(awk "$children_seconds" "$times_file")"
}
cpu_now
stage_cpu_started=$cpu
end_stage() {
    [ -n "$stage_name" ] || return 0
    local took=$((SECONDS - stage_started)) cpu
    cpu_now
    cpu=$((cpu - stage_cpu_started))
    stage_names+=("$stage_name")
    stage_times+=("$took")
    stage_cpus+=("$cpu")
    printf -- '-- %s: %dm%02ds (processor %dm%02ds)\n' "$stage_name" $((took / 60)) $((took % 60)) $((cpu / 60)) $((cpu % 60))
    stage_name=""
}
stage() { # name: ends the stage before, starts this one
    end_stage
    stage_name="$1"
    stage_started=$SECONDS
    cpu_now
    stage_cpu_started=$cpu
    echo "== $1"
}
# Work that runs beside the stages that follow it: in a process group of its own, its
# output in a log of its own (printed when it fails), its clock and processor time
# recorded for the table when it is joined. It is not this shell's child (the shell
# would take in its processor time in whichever stage it happened to end), so its end
# is the record it writes.
declare -A beside_pid beside_name
beside_cpu=0
beside() { # name log command arguments...
    local name="$1" log="$2"
    shift 2
    echo "== $name: started (log: ${log#"$here/"})"
    rm -f "$log.time"
    (
        setsid bash -c '
            record="$1" children_seconds="$2"
            shift 2
            started=$SECONDS
            "$@"
            status=$?
            times >"$record.times"
            echo "$((SECONDS - started)) $(awk "$children_seconds" "$record.times") $status" >"$record.part"
            rm -f "$record.times"
            mv "$record.part" "$record"' beside "$log.time" "$children_seconds" "$@" >"$log" 2>&1 &
        echo $! >"$log.pid"
    )
    beside_pid[$log]="$(cat "$log.pid")"
    rm -f "$log.pid"
    beside_name[$log]="$name"
}
join_beside() { # log: waits for that work; its row joins the table, or the run fails
    local log="$1" pid="${beside_pid[$1]}" name="${beside_name[$1]}" seconds work_cpu status=1
    while [ ! -e "$log.time" ] && kill -0 "$pid" 2>/dev/null; do
        sleep 2
    done
    unset 'beside_pid[$log]'
    [ ! -e "$log.time" ] || read -r seconds work_cpu status <"$log.time"
    rm -f "$log.time"
    if [ "$status" != 0 ]; then
        tail -n 80 "$log"
        echo "$name: failed (whole log: $log)"
        exit 1
    fi
    grep -E "^(-- |   |[0-9]+% tests passed|windows-deps: )" "$log" || true
    stage_names+=("$name")
    stage_times+=("$seconds")
    stage_cpus+=("$work_cpu")
    beside_cpu=$((beside_cpu + work_cpu))
}

fuzz_work=""
on_exit() {
    local status=$?
    [ -z "$fuzz_work" ] || rm -rf "$fuzz_work"
    # Work running beside a failed stage is stopped with everything it started.
    local pid
    for pid in "${beside_pid[@]}"; do
        kill -- -"$pid" 2>/dev/null || true
    done
    end_stage
    echo "== stage times ($([ "$status" -eq 0 ] && echo passed || echo "FAILED in the last stage"))"
    local i
    printf '  %-72s %7s %10s\n' "" clock processor
    for i in "${!stage_names[@]}"; do
        printf '  %-72s %4dm%02ds %7dm%02ds\n' "${stage_names[$i]}" $((stage_times[i] / 60)) $((stage_times[i] % 60)) \
            $((stage_cpus[i] / 60)) $((stage_cpus[i] % 60))
    done
    # Stages that ran beside others overlap: the whole is the clock's.
    local cpu
    cpu_now
    cpu=$((cpu + beside_cpu))
    rm -f "$times_file"
    printf '  %-72s %4dm%02ds %7dm%02ds\n' "whole run" $((SECONDS / 60)) $((SECONDS % 60)) $((cpu / 60)) $((cpu % 60))
}
trap on_exit EXIT

if ((quick)); then
    stage "setup: packages, release build of the tests' targets"
    PLUMPIFIER_BUILD_TARGETS="PlumpifierTests PlumpifierRealtimeTests PlumpifierCLibraryRealtimeTests PlumpifierCLibraryConcurrencyTests plumpifier plumpifier_python PlumpifierCore_VST3 PlumpifierCore_LV2 PlumpifierCore_Standalone PlumpifierLv2HostTests" \
        "$here/scripts/setup.sh"
else
    stage "setup: packages, release build"
    "$here/scripts/setup.sh"
fi

source "$here/scripts/build-env.sh"
clang_build() { # dir, extra cmake options...
    local dir="$1"; shift
    # Line tables are all a sanitizer's report needs (functions, files and lines), at a
    # fraction of full debugging information's compile time; -O1 as the sanitizers' own
    # documentation advises.
    CC=clang CXX=clang++ cmake -S "$here" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
        "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
        -DPLUMPIFIER_WERROR=OFF -DPLUMPIFIER_BUILD_BENCHMARKS=OFF "$@" >/dev/null
}

stage "0. format: every C++ file as .clang-format says"
(cd "$here" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror) || {
    echo "format check failed: run  git ls-files '*.cpp' '*.h' | xargs clang-format -i"; exit 1; }

if ((quick)); then
    stage "1. release build: unit, editor, tool, window and docs tests"
    ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600 -LE hosts
    exit 0
fi

# The Windows and arm64 stages' packages go in now, before anything runs beside the
# stages (apt runs one at a time).
PLUMPIFIER_WINDOWS_PACKAGES_ONLY=1 "$here/scripts/windows-build.sh"
PLUMPIFIER_ARM64_PACKAGES_ONLY=1 "$here/scripts/arm64-build.sh"
# The Windows libraries do not depend on our code, and the release tests leave a core
# idle much of the time (the host tests run one at a time): they are built beside the
# stages from here to the Windows stage (or found already built, once per version).
windows_deps_log="$here/build-windows-deps.log"
beside "4a. the Windows libraries (beside 1 to 3)" "$windows_deps_log" \
    env PLUMPIFIER_WINDOWS_BUILD_DIR="$windows_dir" PLUMPIFIER_WINDOWS_DEPS_ONLY=1 "$here/scripts/windows-build.sh"

stage "1. release build: unit, editor, tool, window, host and docs tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" --timeout 600

stage "2. AddressSanitizer, UndefinedBehaviorSanitizer, LeakSanitizer"
clang_build "$asan_dir" -DPLUMPIFIER_SANITIZERS=address,undefined -DPLUMPIFIER_FUZZ=ON
cmake --build "$asan_dir" --target PlumpifierTests PlumpifierCLibraryConcurrencyTests plumpifier plumpifier_python PlumpifierStateFuzzer PlumpifierAudioInputFuzzer PlumpifierCLibraryFuzzer
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp"
ctest --test-dir "$asan_dir" --output-on-failure -j "$jobs" --timeout 900

stage "2b. the fuzzers: state ${fuzz_runs} runs and audio input ${audio_fuzz_runs} runs side by side (one core each), then the C library ${c_library_fuzz_runs} runs"
fuzz_work="$(mktemp -d)"
mkdir -p "$fuzz_work/corpus" "$fuzz_work/audio-corpus" "$fuzz_work/c-library-corpus" "$fuzz_work/artifacts"
"$here/fuzz/make-audio-seeds.sh" "$fuzz_work/audio-seeds"
# A fixed seed and run count keep this stage repeatable; new inputs go to scratch
# folders and the committed seeds are only read. Each fuzzer logs apart. Audio inputs
# may grow to a megabyte, as in scripts/fuzz.sh: nesting deep enough to matter does not
# fit in less (libFuzzer lengthens its inputs step by step, so this costs no time).
fuzz() { # name log max_len fuzzer arguments...
    local name="$1" log="$2" max_len="$3"
    shift 3
    if "$@" -seed=1 -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$fuzz_work/artifacts/" 2>"$log"; then
        echo "$name:"
        grep -E "^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb)" "$log"
    else
        tail -n 60 "$log"
        echo "the $name found a failing input (kept in $fuzz_work/artifacts)"
        return 1
    fi
}
fuzz "state fuzzer" "$fuzz_work/state-fuzz.log" 65536 "$asan_dir/fuzz/PlumpifierStateFuzzer" -runs="$fuzz_runs" "$fuzz_work/corpus" "$here/fuzz/corpus/state" &
state_fuzzer=$!
fuzzers_passed=1
TMPDIR="$fuzz_work" fuzz "audio input fuzzer" "$fuzz_work/audio-fuzz.log" 1048576 "$asan_dir/fuzz/PlumpifierAudioInputFuzzer" -runs="$audio_fuzz_runs" \
    "$fuzz_work/audio-corpus" "$fuzz_work/audio-seeds" "$here/fuzz/corpus/audio" || fuzzers_passed=0
wait "$state_fuzzer" || fuzzers_passed=0
# The C library against the reference: a few seconds, once the others are done.
fuzz "C library fuzzer" "$fuzz_work/c-library-fuzz.log" 4096 "$asan_dir/fuzz/PlumpifierCLibraryFuzzer" -runs="$c_library_fuzz_runs" \
    "$fuzz_work/c-library-corpus" || fuzzers_passed=0
((fuzzers_passed)) || { fuzz_work=""; exit 1; }

stage "3. ThreadSanitizer: concurrency stress"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
clang_build "$tsan_dir" -DPLUMPIFIER_SANITIZERS=thread -DPLUMPIFIER_BUILD_TOOLS=OFF
cmake --build "$tsan_dir" --target PlumpifierConcurrencyTests PlumpifierCLibraryConcurrencyTests
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" PLUMPIFIER_STRESS_SECONDS="${PLUMPIFIER_STRESS_SECONDS:-10}" \
    "$tsan_dir/tests/PlumpifierConcurrencyTests"
# The C library: instances on four threads at once, made and destroyed as they go.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" PLUMPIFIER_STRESS_SECONDS="${PLUMPIFIER_STRESS_SECONDS:-10}" \
    "$tsan_dir/tests/PlumpifierCLibraryConcurrencyTests"

stage "4. Windows build under Wine"
join_beside "$windows_deps_log"
# The arm64 stage runs beside stages 4 and 5: much of each is one core busy (links, Wine
# and qemu starting programs, lintian), and the two together keep both cores at work.
# The plug-ins, the tool and the tests (the LV2 through lilv too), not the hosting test
# (a second framework build).
arm64_log="$here/build-arm64.log"
beside "6. Linux arm64 under qemu (beside 4 and 5)" "$arm64_log" bash -c '
    PLUMPIFIER_ARM64_BUILD_DIR="$1" \
        PLUMPIFIER_ARM64_TARGETS="PlumpifierCore_VST3 PlumpifierCore_LV2 PlumpifierCore_Standalone plumpifier PlumpifierTests PlumpifierRealtimeTests PlumpifierLv2HostTests" \
        "$3/scripts/arm64-build.sh" && "$3/tests/arm64/qemu-stage.sh" "$1" "$2"' arm64-stage "$arm64_dir" "$build_dir" "$here"

PLUMPIFIER_WINDOWS_BUILD_DIR="$windows_dir" "$here/scripts/windows-build.sh"
"$here/tests/windows/wine-stage.sh" "$windows_dir" "$build_dir"

stage "5. releases: the Debian package and the Windows installer"
# The package is built in the release tree, which has its flags (scripts/setup.sh).
PLUMPIFIER_WINDOWS_BUILD_DIR="$windows_dir" PLUMPIFIER_DEB_REUSE_TREE="$build_dir" "$here/scripts/package.sh"
"$here/tests/packaging/debian-package-test.sh" "$here/dist" "$build_dir"
"$here/tests/packaging/windows-installer-test.sh" "$here/dist" "$windows_dir" "$build_dir"

stage "6. waiting for the arm64 stage"
join_beside "$arm64_log"

end_stage
echo "== all test stages passed"
