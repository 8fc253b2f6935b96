#!/usr/bin/env bash
# The VST3 in a real DAW: Ardour's Lua session tool on the Dummy backend, in a
# throw-away config, cache and session folder. Checks the track's peak after the
# plug-in against what the processor gives for the same sine (rendered by our tool),
# the parameters and buses the host sees, and the state after save and reopen.
# usage: ardour-vst3-test.sh VST3_BUNDLE PLUMPIFIER_TOOL
set -euo pipefail
bundle="$1"
tool="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

command -v ardour7-lua >/dev/null || fail "ardour7-lua not installed (scripts/setup.sh installs it)"
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7" "$work/vst3"
ln -s "$(cd "$bundle" && pwd)" "$work/vst3/Plumpifier.vst3"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour><Config>
  <Option name="discover-plugins-on-start" value="1"/>
  <Option name="plugin-path-vst3" value="$work/vst3"/>
</Config></Ardour>
XML

# Ardour reads VST3 plug-ins from its scanner's cache; scan first, and check the
# output, since the scanner exits 0 even for a broken module.
scan=$(LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner "$work/vst3/Plumpifier.vst3" 2>&1) || true
echo "$scan" | grep -q "Found Plugin: Plumpifier" || fail "scanner did not find the plug-in: $scan"
echo "$scan" | grep -q "\[ERROR\]" && fail "scanner reported an error: $scan"

# Ardour runs in the background until it prints DONE (or 120 s pass), then is stopped.
run_session() {
    rm -rf "$work/session"
    PATH="/usr/lib/ardour7:$PATH" setsid ardour7-lua "$here/ardour-session.lua" "$work/session" plumped >"$work/ardour.log" 2>&1 &
    ardour_pid=$!
    trap 'kill -KILL -- -$ardour_pid 2>/dev/null || true; rm -rf "$work"' EXIT
    for _ in $(seq 1 240); do
        grep -q "^DONE" "$work/ardour.log" && break
        kill -0 "$ardour_pid" 2>/dev/null || break
        sleep 0.5
    done
    sleep 1
    kill -TERM -- -"$ardour_pid" 2>/dev/null || true
    sleep 1
    kill -KILL -- -"$ardour_pid" 2>/dev/null || true
    wait "$ardour_pid" 2>/dev/null || true
    out=$(cat "$work/ardour.log")
}
# Ardour's Lua tool has crashed (segmentation fault) a few times in many runs while
# saving, closing and reopening the session, with no sign of which code failed; one
# more attempt is made then, and the first attempt's output is shown. A fault that
# comes every time still fails.
run_session
if ! echo "$out" | grep -q "^DONE"; then
    echo "first attempt did not finish; its output:"
    echo "$out" | tail -n 20
    run_session
fi
echo "$out" | grep -E "^(PARAM|IO|PEAK|SET|RESTORED|DONE)"
echo "$out" | grep -q "^DONE" || fail "the session script did not finish"

# What the host sees.
expect_line() { echo "$out" | grep -qx "$1" || fail "expected '$1'"; }
expect_line "PARAM 0 Input 0 1 0.5 true"
expect_line "PARAM 1 Effect 0 1 0.5 true"
expect_line "PARAM 2 Curve 0 1 0.5 true"
expect_line "PARAM 3 Clip 0 1 0 true"
expect_line "PARAM 4 Output 0 1 0.5 true"
expect_line "IO 2 2 0 0"

# Peaks: the dry setting measures the sine itself; the others must match the
# processor's own output for a sine of that peak, within the meter's precision.
peak() { echo "$out" | awk -v n="$1" '$1 == "PEAK" && $2 == n { print $3 }'; }
dry=$(peak dry)
amplitude=$(python3 -c "print(10 ** ($dry / 20))")
python3 "$here/write-sine.py" "$work/sine.wav" "$amplitude"
predict() {
    "$tool" render "$work/sine.wav" -o "$work/out.wav" --force --json "$@" \
        | python3 -c "import json, sys; print('%.4f' % json.load(sys.stdin)[0]['after']['samplePeakDbfs'])"
}
check() {
    local name="$1"; shift
    local measured predicted
    measured=$(peak "$name")
    predicted=$(predict "$@")
    echo "peak $name: Ardour $measured dBFS, processor $predicted dBFS"
    python3 -c "import sys; sys.exit(0 if abs($measured - $predicted) <= 0.02 else 1)" || fail "$name: $measured vs $predicted"
}
check default
check loud --input 6 --effect 100 --curve 50 --no-clip --output 0
check clipped --input 12 --effect 80 --curve -25 --clip --output 3
[ "$(peak default)" != "$(peak loud)" ] || fail "settings made no difference"

# The state through the host's save and reopen.
for j in 0 1 2 3 4; do
    set_value=$(echo "$out" | awk -v j="$j" '$1 == "SET" && $2 == j { print $3 }')
    restored=$(echo "$out" | awk -v j="$j" '$1 == "RESTORED" && $2 == j { print $3 }')
    [ -n "$restored" ] && [ "$set_value" = "$restored" ] || fail "parameter $j: set $set_value, restored $restored"
done
echo "PASS"
