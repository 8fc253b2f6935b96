#!/usr/bin/env bash
# Drives the standalone app in a real X window (Xvfb) with xdotool: drags the EFFECT
# fader, double-clicks it back to its default, clicks CLIP, and checks what the window
# shows against the same editor rendered off-screen by the command-line tool.
# Needs Xvfb, xdotool and ImageMagick (scripts/setup.sh installs them).
# usage: standalone-window-test.sh STANDALONE_APP PLUMPIFIER_TOOL OUTPUT_DIR
set -euo pipefail

app="$1"
tool="$2"
out="$3"
mkdir -p "$out"
work="$(mktemp -d)"
pids=()

cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A display of our own.
source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
start_xvfb "$work/xvfb.log" -screen 0 1024x768x24 -nolisten tcp || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
pids+=("$xvfb_pid")

# A throw-away home, so the app's settings never touch the user's.
export HOME="$work/home"
mkdir -p "$HOME"
"$app" >"$work/app.log" 2>&1 &
pids+=($!)

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Plumpifier$' | head -n 1) || fail "no Plumpifier window"
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"   # X, Y, WIDTH, HEIGHT

shot() { import -window root "$1"; }
rgb_at() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\{6\}' | head -n 1; }

# The editor sits under the app's title and notification bars: find its first row of
# background colour, 5 pixels in from the window's left edge.
shot "$work/start.png"
editor_x=$((X + (WIDTH - 520) / 2))
editor_y=""
for ((row = Y; row < Y + HEIGHT - 440; row++)); do
    if [ "$(rgb_at "$work/start.png" $((editor_x + 5)) "$row")" = "#1F1F22" ]; then editor_y=$row; break; fi
done
[ -n "$editor_y" ] || fail "editor not found in the window"
echo "editor at $editor_x,$editor_y"

# Regions in editor coordinates, as laid out at 520 x 440.
effect_box="64x18+167+372"     # EFFECT value box: slider (142, 94) + box (25, 278)
clip_region="90x24+215+398"
crop_screen() { convert "$1" -crop "$2" +repage "$3"; }
screen_region() { # shot, region in editor coordinates, result
    local size=${2%%+*} rest=${2#*+}
    local x=${rest%%+*} y=${rest#*+}
    convert "$1" -crop "${size}+$((editor_x + x))+$((editor_y + y))" +repage "$3"
}
same() { [ "$(compare -metric AE -fuzz 2% "$1" "$2" null: 2>&1 || true)" = "0" ]; }

"$tool" snapshot -o "$work/default.png" --force
"$tool" snapshot -o "$work/clip.png" --clip --force
crop_screen "$work/default.png" "$effect_box" "$work/box-default.png"
crop_screen "$work/default.png" "$clip_region" "$work/clip-off.png"
crop_screen "$work/clip.png" "$clip_region" "$work/clip-on.png"

park_mouse() { xdotool mousemove $((editor_x + 5)) $((editor_y + 5)); sleep 0.5; }

park_mouse
shot "$work/s0.png"
screen_region "$work/s0.png" "$effect_box" "$work/box0.png"
same "$work/box0.png" "$work/box-default.png" || fail "EFFECT does not read 50.0 at start"

# Drag the EFFECT thumb (centre at editor 199, 233) up by 100 pixels.
thumb_x=$((editor_x + 199)); thumb_y=$((editor_y + 233))
xdotool mousemove "$thumb_x" "$thumb_y" mousedown 1
for step in 20 40 60 80 100; do xdotool mousemove "$thumb_x" $((thumb_y - step)); sleep 0.05; done
xdotool mouseup 1
park_mouse
shot "$work/s1.png"
screen_region "$work/s1.png" "$effect_box" "$work/box1.png"
same "$work/box1.png" "$work/box-default.png" && fail "EFFECT value box did not change after the drag"
echo "drag changed the EFFECT value"

# Double-click the fader: back to the default, 50.0.
xdotool mousemove "$thumb_x" $((thumb_y - 100)) click --repeat 2 --delay 60 1
park_mouse
shot "$work/s2.png"
screen_region "$work/s2.png" "$effect_box" "$work/box2.png"
same "$work/box2.png" "$work/box-default.png" || fail "double-click did not return EFFECT to 50.0"
echo "double-click returned EFFECT to 50.0"

# CLIP: off at start, on after one click.
screen_region "$work/s2.png" "$clip_region" "$work/clip0.png"
same "$work/clip0.png" "$work/clip-off.png" || fail "CLIP does not start off"
xdotool mousemove $((editor_x + 240)) $((editor_y + 410)) click 1
park_mouse
shot "$work/s3.png"
screen_region "$work/s3.png" "$clip_region" "$work/clip1.png"
same "$work/clip1.png" "$work/clip-on.png" || fail "CLIP did not switch on"
echo "CLIP switched on"

convert "$work/s3.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/standalone-window.png"
echo "screenshot: $out/standalone-window.png"
echo "PASS"
