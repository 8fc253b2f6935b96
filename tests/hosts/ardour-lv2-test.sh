#!/usr/bin/env bash
# The LV2 in a real DAW: Ardour's Lua session tool on the Dummy backend, in a
# throw-away home, config, cache and session folder, with only our bundle on the LV2
# path. Checks the ports and automatable controls the host lists and the values it
# shows, the track's peak after the plug-in against what the processor gives for the
# same sine (rendered by our tool) at settings set from the host and through a step in
# an automation lane, the settings after save and reopen, and a session saved with the
# 1.0.0 release (fixtures/ardour-lv2-release-1.0.0) opened with this build.
# usage: ardour-lv2-test.sh LV2_BUNDLE PLUMPIFIER_TOOL
set -euo pipefail
bundle="$1"
tool="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$here/ardour-lv2-common.sh"
trap 'ardour_stop; rm -rf "$work"' EXIT
uri="https://orvanic.example/plugins/plumpifier"
expect_line() { echo "$out" | grep -qx -- "$1" || fail "expected '$1'"; }

ardour_setup "$bundle"

# A new session.
fresh_session() { rm -rf "$work/session"; }
ardour_run fresh_session "$work/session" plumped fresh "$uri"
echo "$out" | grep -E "^(PORT|CONTROL|VALUE|PEAK|AUTOMATION|SET|RESTORED)"

# What the host sees: five control ports with the parameters' ranges and defaults,
# then the audio ports; each control automatable and showing its default, which is
# what the plug-in runs at ("fresh" below).
expect_line "PORT 0 control in Input -24 24 0 false"
expect_line "PORT 1 control in Effect 0 100 50 false"
expect_line "PORT 2 control in Curve -50 50 0 false"
expect_line "PORT 3 control in Clip 0 1 0 true"
expect_line "PORT 4 control in Output -24 24 0 false"
for j in 5 6; do echo "$out" | grep -q "^PORT $j audio in " || fail "port $j is not an audio input"; done
for j in 7 8; do echo "$out" | grep -q "^PORT $j audio out " || fail "port $j is not an audio output"; done
[ "$(echo "$out" | grep -c "^PORT ")" = 9 ] || fail "expected 9 ports"
expect_line "CONTROL fresh port input Input -24 24 0 false 0"
expect_line "CONTROL fresh port effect Effect 0 100 50 false 50"
expect_line "CONTROL fresh port curve Curve -50 50 0 false 0"
expect_line "CONTROL fresh port clip Clip 0 1 0 true 0"
expect_line "CONTROL fresh port output Output -24 24 0 false 0"
[ "$(echo "$out" | grep -c "^CONTROL fresh ")" = 5 ] || fail "expected exactly five automatable controls"
j=0
for value in 0 50 0 0 0; do expect_line "VALUE fresh $j $value true"; j=$((j + 1)); done

# Peaks: each must match the processor's own output for a sine of the track's peak
# with the plug-in bypassed, within the meter's precision. Values off the 0.1 grid
# (5.04, 33.33, -7.77, -1.26) sound as the rounded ones.
check_sine
check_peak PEAK fresh
check_peak PEAK dry --effect 0
check_peak PEAK default --input 0 --effect 50 --curve 0 --no-clip --output 0
check_peak PEAK loud --input 6 --effect 100 --curve 50 --no-clip --output 0
check_peak PEAK clipped --input 12 --effect 80 --curve -25 --clip --output 3
check_peak PEAK offgrid --input 5 --effect 33.3 --curve -7.8 --no-clip --output -1.3
[ "$(peak PEAK default)" != "$(peak PEAK loud)" ] || fail "settings made no difference"

# The input's automation lane, a step from 0 dB to -12 dB at 2 s, played back.
check_peak AUTOMATION before --input 0 --effect 100 --curve 50 --no-clip --output 0
check_peak AUTOMATION after --input -12 --effect 100 --curve 50 --no-clip --output 0
echo "$out" | awk '$1 == "AUTOMATION" { print $2, $5 }' | grep -qx "after -12" || fail "the input control does not show -12 after the step"

# The settings through the host's save and reopen.
for j in 0 1 2 3 4; do
    set_value=$(echo "$out" | awk -v j="$j" '$1 == "SET" && $2 == j { print $3 }')
    restored=$(echo "$out" | awk -v j="$j" '$1 == "RESTORED" && $2 == j { print $3 }')
    if [ -z "$restored" ] || [ "$set_value" != "$restored" ]; then fail "control $j: set $set_value, restored $restored"; fi
done
check_peak PEAK remembered --input 6.5 --effect 35.5 --curve -12.3 --clip --output -4.5
check_peak PEAK restored --input 6.5 --effect 35.5 --curve -12.3 --clip --output -4.5

# A session saved with the 1.0.0 release at input 6, effect 80, curve 20, clip on,
# output -3, opened with this build, and saved and reopened once more: it must sound
# at those settings. The values Ardour shows are reported; it keeps a control port's
# value in the session file, which a session of that release does not have.
release_session() { rm -rf "$work/release"; cp -r "$here/fixtures/ardour-lv2-release-1.0.0" "$work/release"; }
rm -f "$work/sine.wav"
ardour_run release_session "$work/release" release reopen
echo "$out" | grep -E "^(PLUGIN|CONTROL|VALUE|PEAK)"
expect_line "PLUGIN $uri"
check_sine
check_peak PEAK reopened --input 6 --effect 80 --curve 20 --clip --output -3
check_peak PEAK resaved --input 6 --effect 80 --curve 20 --clip --output -3
for tag in reopened resaved; do
    shown=$(echo "$out" | awk -v tag="$tag" '$1 == "CONTROL" && $2 == tag && $3 == "port" { printf "%s%s %s", sep, $4, $10; sep = " " }')
    if [ "$shown" = "input 6 effect 80 curve 20 clip 1 output -3" ]; then
        echo "release session $tag: Ardour shows the saved settings: $shown"
    else
        echo "NOTE: release session $tag: sounds at the saved settings, but Ardour shows $shown"
    fi
done
echo "PASS"
