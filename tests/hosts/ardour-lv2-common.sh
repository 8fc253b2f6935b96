# Sourced by the Ardour LV2 scripts (ardour-lv2-test.sh, ardour-lv2-make-fixture.sh),
# which define $here (this folder), $work (their throw-away folder) and fail.

# A throw-away home, config and cache, and an LV2 path holding only our bundle.
ardour_setup() { # LV2_BUNDLE
    command -v ardour7-lua >/dev/null || fail "ardour7-lua not installed (scripts/setup.sh installs it)"
    [ -f "$1/manifest.ttl" ] || fail "no LV2 bundle at $1"
    export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" LV2_PATH="$work/lv2"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$LV2_PATH"
    ln -s "$(cd "$1" && pwd)" "$LV2_PATH/Plumpifier.lv2"
}

# Runs ardour-lv2-session.lua with the given arguments in the background until it
# prints DONE (or 120 s pass), then stops it; its output is left in $out. PREPARE (a
# command) puts the session folder in place before each attempt. An error raised by
# the script fails at once. Ardour's Lua tool has crashed (segmentation fault) a few
# times in many runs while saving, closing and reopening a session, with no sign of
# which code failed; one more attempt is made then, and the first attempt's output is
# shown. A fault that comes every time still fails.
ardour_run() { # PREPARE LUA_ARGS...
    local prepare="$1"; shift
    local attempt
    for attempt in 1 2; do
        $prepare
        PATH="/usr/lib/ardour7:$PATH" setsid ardour7-lua "$here/ardour-lv2-session.lua" "$@" >"$work/ardour.log" 2>&1 &
        ardour_pid=$!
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
        ardour_pid=""
        out=$(cat "$work/ardour.log")
        echo "$out" | grep -q "^DONE" && return 0
        # A failed assertion in the script is no crash: it would fail again.
        if echo "$out" | grep -q "^Error: "; then
            echo "$out" | grep -v "^\(MIDI\|MTC\|lua/\)" | tail -n 20
            fail "the session script stopped: $(echo "$out" | grep -m1 "^Error: ")"
        fi
        if [ "$attempt" = 1 ]; then
            echo "first attempt did not finish; its output:"
            echo "$out" | tail -n 20
        fi
    done
    echo "$out" | tail -n 20
    fail "the session script did not finish"
}
# For the callers' EXIT traps: the process group of a run still going.
ardour_pid=""
ardour_stop() { [ -z "$ardour_pid" ] || kill -KILL -- -"$ardour_pid" 2>/dev/null || true; }

# The left channel's peak on a PEAK or AUTOMATION line of $out: peak KIND TAG.
peak() { echo "$out" | awk -v kind="$1" -v tag="$2" '$1 == kind && $2 == tag { print $3 }'; }

# The track hears the Dummy backend's 1 kHz sine at -18 dBFS alone.
check_sine() {
    local bypassed
    bypassed=$(peak PEAK bypassed)
    [ -n "$bypassed" ] || fail "no PEAK bypassed line"
    python3 -c "import sys; sys.exit(0 if abs($bypassed + 18) <= 0.01 else 1)" \
        || fail "the track's peak with the plug-in bypassed is $bypassed dBFS, not the sine's -18 dBFS"
}

# What our tool gives for the sine the track heard, at the given settings: the sine's
# peak is the track's peak with the plug-in bypassed (PEAK bypassed).
predict() { # TOOL_OPTIONS...
    [ -f "$work/sine.wav" ] || python3 "$here/write-sine.py" "$work/sine.wav" \
        "$(python3 -c "print(10 ** ($(peak PEAK bypassed) / 20))")"
    "$tool" render "$work/sine.wav" -o "$work/predicted.wav" --force --json "$@" \
        | python3 -c "import json, sys; print('%.4f' % json.load(sys.stdin)[0]['after']['samplePeakDbfs'])"
}

# Compares a peak with the tool's, within the meter's precision.
check_peak() { # KIND TAG TOOL_OPTIONS...
    local kind="$1" tag="$2"; shift 2
    local measured predicted
    measured=$(peak "$kind" "$tag")
    [ -n "$measured" ] || fail "no $kind $tag line"
    predicted=$(predict "$@")
    echo "peak $tag: Ardour $measured dBFS, processor $predicted dBFS (${*:-defaults})"
    python3 -c "import sys; sys.exit(0 if abs($measured - $predicted) <= 0.02 else 1)" || fail "$tag: Ardour $measured dBFS, processor $predicted dBFS"
}
