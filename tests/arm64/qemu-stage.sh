#!/usr/bin/env bash
# The Linux arm64 build (scripts/arm64-build.sh) checked under qemu against the x86_64 build:
#   1. the kernel the arm64 build renders with;
#   2. its tests, which ctest runs through qemu: the unit tests, the standalone app in an
#      X window, its LV2 through lilv, and (when the build has them) its VST3 and LV2
#      loaded by the framework's host (audio bit for bit against the reference). Two
#      tests are left to the native, sanitizer and Windows runs: the progress display's
#      time left (240 s of audio 8x oversampled) and the memory bound over 10- and
#      20-minute renders. They check timing and memory, nothing an architecture
#      computes differently, and take three quarters of the time under qemu (12
#      minutes of 16);
#   3. the demo material rendered by the arm64 tool, byte for byte the x86_64 tool's
#      output, as WAV, FLAC and AIFF, oversampled and aimed at a loudness target too; as
#      MP3, Ogg Vorbis and Opus (whose encoders round differently on each architecture),
#      each tool reading what the other encoded;
#   4. the editor's picture and the curve plot drawn by each, byte for byte.
# usage: qemu-stage.sh ARM64_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
arm="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
jobs="$(nproc)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The root qemu finds the arm64 loader and libraries in, as in the toolchain file.
tool_arm=(qemu-aarch64 -L / "$arm/tools/plumpifier/plumpifier")
tool_linux="$linux/tools/plumpifier/plumpifier"

echo "-- 1. kernel"
"${tool_arm[@]}" --version

echo "-- 2. the tests under qemu"
slow='^(Tool\.ProgressAndTimeLeftOnATerminalOnly|ToolMastering\.LoudnessTargetsHoldNoWholeFile)$'
ctest_args=(-E "$slow")
# scripts/test.sh builds this tree without the hosting test, which compiles a second
# copy of the framework (with plug-in hosting on), to keep the stage short; the test
# runs here when the tree has it (scripts/arm64-build.sh builds everything).
# The LV2 through lilv runs here too (arm64 lilv loading the arm64 bundle under qemu).
[ -x "$arm/tests/PlumpifierHostingTests_artefacts/Release/PlumpifierHostingTests" ] || ctest_args=(-E "$slow|^HostedPlugins\$")
ctest --test-dir "$arm" --output-on-failure -j "$jobs" --timeout 1800 "${ctest_args[@]}"

echo "-- 3. the demo rendered by both tools"
python3 "$here/scripts/make-demo-signal.py" "$work/demo-in.wav"
settings=(--input 12 --effect 80 --curve 50 --output -2 --clip)
target=(--input 18 --effect 100 --curve 50 --clip --target-lufs -16 --ceiling -1)
for out in demo.wav "demo.flac --bits 24" "demo.aiff --bits 16" "oversampled.wav --oversample 4" "oversampled.flac --oversample 8 --bits 16"; do
    read -r name extra <<<"$out"
    # shellcheck disable=SC2086 # extra is options and their values
    "$tool_linux" render "$work/demo-in.wav" -o "$work/linux-$name" "${settings[@]}" $extra -q
    # shellcheck disable=SC2086
    "${tool_arm[@]}" render "$work/demo-in.wav" -o "$work/arm64-$name" "${settings[@]}" $extra -q
    cmp "$work/linux-$name" "$work/arm64-$name" || { echo "FAIL: the arm64 tool's $name differs from the x86_64 tool's" >&2; exit 1; }
    echo "   $name: identical ($(stat -c %s "$work/arm64-$name") bytes)"
done
for name in target.wav target.flac; do
    "$tool_linux" render "$work/demo-in.wav" -o "$work/linux-$name" "${target[@]}" -q
    "${tool_arm[@]}" render "$work/demo-in.wav" -o "$work/arm64-$name" "${target[@]}" -q
    cmp "$work/linux-$name" "$work/arm64-$name" || { echo "FAIL: the arm64 tool's $name (at -16 LUFS) differs from the x86_64 tool's" >&2; exit 1; }
    echo "   $name at -16 LUFS: identical ($(stat -c %s "$work/arm64-$name") bytes)"
done
frames_of() { python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["frames"])'; }
expected="$("$tool_linux" render "$work/demo-in.wav" -o "$work/expected.wav" --json | frames_of)"
for name in demo.mp3 demo.ogg demo.opus; do
    "${tool_arm[@]}" render "$work/demo-in.wav" -o "$work/arm64-$name" "${settings[@]}" -q
    "$tool_linux" render "$work/demo-in.wav" -o "$work/linux-$name" "${settings[@]}" -q
    read_linux="$("$tool_linux" render "$work/arm64-$name" -o "$work/back-linux-$name.wav" --json | frames_of)"
    read_arm="$("${tool_arm[@]}" render "$work/linux-$name" -o "$work/back-arm64-$name.wav" --json | frames_of)"
    for frames in "$read_linux" "$read_arm"; do
        [ $((frames - expected)) -le 2048 ] && [ $((expected - frames)) -le 2048 ] ||
            { echo "FAIL: $name reads back as $frames frames of $expected" >&2; exit 1; }
    done
    echo "   $name: each tool reads the other's ($read_linux and $read_arm of $expected frames)"
done

echo "-- 4. the editor's picture and the curve plot on both"
for picture in snapshot curve; do
    "$tool_linux" "$picture" -o "$work/linux-$picture.png" "${settings[@]}" >/dev/null
    "${tool_arm[@]}" "$picture" -o "$work/arm64-$picture.png" "${settings[@]}" >/dev/null
    cmp "$work/linux-$picture.png" "$work/arm64-$picture.png" || { echo "FAIL: the arm64 tool's $picture picture differs from the x86_64 tool's" >&2; exit 1; }
    echo "   $picture: identical"
done
echo "-- Linux arm64 build under qemu: passed"
