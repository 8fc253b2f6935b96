#!/usr/bin/env bash
# The Windows build checked under Wine against the Linux build:
#   1. the kernel the Windows build renders with on this CPU;
#   2. its unit tests, and its VST3 loaded by the framework's Windows host (audio bit for
#      bit against the reference), on an X display of their own;
#   3. the demo material rendered by the Windows tool, byte for byte the Linux tool's
#      output, as WAV, FLAC and AIFF; as MP3, Ogg Vorbis and Opus, each tool reading
#      what the other encoded;
#   4. the editor's picture drawn by each: the fader area pixel for pixel the same, and
#      background, panel, groove, fill and thumb at fixed points (the text is drawn with
#      GDI on Windows, so its antialiasing may differ);
#   5. the standalone app opening its window.
# usage: wine-stage.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
win="$(cd "$1" && pwd)"
linux="$(cd "$2" && pwd)"
jobs="$(nproc)"

export WINEPREFIX="$win/wine" WINEDEBUG=-all
work="$(mktemp -d)"
xvfb_pid=""
cleanup() {
    # Wine's server is stopped and waited for, so a later run never meets it going away.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -rf "$work"
}
trap cleanup EXIT

# Wine's own Windows installation, made once and without a display (no installer dialogs).
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    echo "-- making the Wine prefix $WINEPREFIX"
    env -u DISPLAY WINEDLLOVERRIDES="mscoree=;mshtml=" wine wineboot --init >/dev/null 2>&1
    wineserver -w
fi

tool_win=(wine "$win/tools/plumpifier/plumpifier.exe")
tool_linux="$linux/tools/plumpifier/plumpifier"

echo "-- 1. kernel"
"${tool_win[@]}" --version | tr -d '\r'

source "$here/tests/xvfb.sh"
start_xvfb "$work/xvfb.log" -screen 0 1280x1024x24 -nolisten tcp -noreset || { echo "FAIL: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }

# Wine's server and its own background programs start with the first Windows program
# and outlive it, keeping its output open: started by a test, they kept that test
# running in ctest's eyes until the last test ended (one of the two test slots taken
# for the whole run). They start here instead, on no output of ours, and stay until
# the end of the stage (cleanup stops them).
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

echo "-- 2. unit tests and the hosted VST3 under Wine"
# Under load Wine now and then fails to start a program at all (the test then fails at
# once with no output of its own); a test that fails is run once more, so one that
# fails twice is a real failure.
ctest --test-dir "$win" --output-on-failure -j "$jobs" --timeout 600 --repeat until-pass:2

echo "-- 3. the demo rendered by both tools"
python3 "$here/scripts/make-demo-signal.py" "$work/demo-in.wav"
settings=(--input 12 --effect 80 --curve 50 --output -2 --clip)
for out in demo.wav "demo.flac --bits 24" "demo.aiff --bits 16" "demo-alac.m4a --codec alac"; do
    read -r name extra <<<"$out"
    # shellcheck disable=SC2086 # extra is an option and its value
    "$tool_linux" render "$work/demo-in.wav" -o "$work/linux-$name" "${settings[@]}" $extra -q
    # shellcheck disable=SC2086
    "${tool_win[@]}" render "$work/demo-in.wav" -o "$work/windows-$name" "${settings[@]}" $extra -q
    cmp "$work/linux-$name" "$work/windows-$name" || { echo "FAIL: the Windows tool's $name differs from the Linux tool's" >&2; exit 1; }
    echo "   $name: identical ($(stat -c %s "$work/windows-$name") bytes)"
done
# The lossy encoders (Ogg streams carry a random serial number, so no two runs match
# byte for byte): what the Windows tool encodes, the Linux tool reads back whole, and
# what the Linux tool encodes, the Windows tool reads, each to the input's length.
frames_of() { python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["frames"])'; }
expected="$("$tool_linux" render "$work/demo-in.wav" -o "$work/expected.wav" --json | frames_of)"
for name in demo.mp3 demo.ogg demo.opus demo.m4a; do
    "${tool_win[@]}" render "$work/demo-in.wav" -o "$work/windows-$name" "${settings[@]}" -q
    "$tool_linux" render "$work/demo-in.wav" -o "$work/linux-$name" "${settings[@]}" -q
    read_linux="$("$tool_linux" render "$work/windows-$name" -o "$work/back-linux-$name.wav" --json | frames_of)"
    read_windows="$("${tool_win[@]}" render "$work/linux-$name" -o "$work/back-windows-$name.wav" --json | tr -d '\r' | frames_of)"
    for frames in "$read_linux" "$read_windows"; do
        [ "$frames" = "$expected" ] || { echo "FAIL: $name reads back as $frames frames of $expected" >&2; exit 1; }
    done
    echo "   $name: each tool reads the other's ($read_linux and $read_windows of $expected frames)"
done
# AAC decodes to the same samples on both (FFmpeg's tables are computed as on Linux), so
# an AAC input renders to the same bytes.
"$tool_linux" render "$work/linux-demo.m4a" -o "$work/aac-linux.wav" "${settings[@]}" -q
"${tool_win[@]}" render "$work/linux-demo.m4a" -o "$work/aac-windows.wav" "${settings[@]}" -q
cmp "$work/aac-linux.wav" "$work/aac-windows.wav" || { echo "FAIL: the Windows tool decodes AAC to other samples than the Linux tool" >&2; exit 1; }
echo "   an AAC input: both renders identical"

echo "-- 4. the editor's picture on both"
"$tool_linux" snapshot -o "$work/linux.png" "${settings[@]}" >/dev/null
"${tool_win[@]}" snapshot -o "$work/windows.png" "${settings[@]}" >/dev/null
pixel() { convert "$1" -format "%[pixel:p{$2}]" info:; }
# background, panel, groove above a thumb, fill below it, a thumb's face
for point in 2,2 12,300 77,120 443,130 77,300 443,300 60,170; do
    a="$(pixel "$work/linux.png" "$point")" b="$(pixel "$work/windows.png" "$point")"
    [ "$a" = "$b" ] || { echo "FAIL: pixel $point is $b on Windows, $a on Linux" >&2; exit 1; }
done
# The fader area between the captions and the value boxes holds no text.
convert "$work/linux.png" -crop 520x276+0+92 +repage "$work/linux-faders.png"
convert "$work/windows.png" -crop 520x276+0+92 +repage "$work/windows-faders.png"
differing="$(compare -metric AE "$work/linux-faders.png" "$work/windows-faders.png" null: 2>&1 || true)"
[ "$differing" = "0" ] || { echo "FAIL: $differing pixels of the fader area differ between Windows and Linux" >&2; exit 1; }
echo "   fader area and points: identical"

echo "-- 5. the standalone app"
# Started from a subshell, so that this shell does not report its end when Wine is stopped.
(wine "$win/PlumpifierCore_artefacts/Release/Standalone/Plumpifier.exe" >"$work/standalone.log" 2>&1 &)
# Its main window, once laid out around the 520-pixel-wide editor.
width=0
for _ in $(seq 1 60); do
    window="$(xdotool search --name '^Plumpifier$' 2>/dev/null | head -n1 || true)"
    # A window may go away between the search and the query (the app replaces its first one).
    [ -n "$window" ] && width="$( (xdotool getwindowgeometry "$window" 2>/dev/null || true) | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')"
    [ "${width:-0}" -ge 520 ] && break
    sleep 0.5
done
[ "${width:-0}" -ge 520 ] || { echo "FAIL: the standalone app opened no window of the editor's width (${width:-0})" >&2; tail -n 20 "$work/standalone.log" >&2; exit 1; }
echo "   window $( (xdotool getwindowgeometry "$window" 2>/dev/null || true) | sed -n 's/.*Geometry: //p')"
wineserver -k
echo "-- Windows build under Wine: passed"
