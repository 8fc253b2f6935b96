#!/usr/bin/env bash
# The LV2 in a real LV2 host: jalv on a JACK server with the dummy driver, a known
# file played through it with jack-play and recorded with jack-record, compared with
# the processor's own output (our tool) once the start offset is aligned. Also reads
# the bundle's parameters with lilv and serd, and runs lv2_validate.
# usage: jalv-lv2-test.sh LV2_BUNDLE PLUMPIFIER_TOOL URI
set -euo pipefail
bundle="$(cd "$1" && pwd)"
tool="$2"
uri="$3"
work="$(mktemp -d)"
clients=()
jackd_pid=""
stop() { # pid: asks it to end, waits up to 5 s, then kills it
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
# Clients first, then the server, which must exit cleanly: a killed JACK server
# leaves its entry in the shared registry, and JACK allows only a few of them.
cleanup() {
    for pid in "${clients[@]}"; do stop "$pid"; done
    [ -n "$jackd_pid" ] && stop "$jackd_pid"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for cmd in jackd jalv jack-play jack-record lv2info sordi lv2_validate; do command -v "$cmd" >/dev/null || fail "$cmd not installed (scripts/setup.sh installs it)"; done

# lv2info with only our bundle on the path: lilv must find the plug-in by its absolute URI.
export LV2_PATH="$(dirname "$bundle")"
info=$(lv2info "$uri" 2>&1) || fail "lv2info cannot load $uri: $info"
echo "$info" | grep -q "Name: *Plumpifier" || fail "lv2info: no plug-in named Plumpifier"
for port in audio_in_1 audio_in_2 audio_out_1 audio_out_2; do
    echo "$info" | grep -q "Symbol: *$port" || fail "lv2info: no port $port"
done

# The parameters are LV2 patch parameters, which this lv2info does not print; serd's
# own reader lists them from the bundle's data.
triples=$(sordi -i turtle -o ntriples "$bundle/dsp.ttl" "file://$bundle/dsp.ttl")
param() { # symbol label min max default unit (LV2 units extension name, or "-" for none)
    local subject="<$uri:$1>" unit="$6"
    echo "$triples" | grep -F "$subject <http://www.w3.org/2000/01/rdf-schema#label> \"$2\"" >/dev/null || fail "parameter $1: label"
    for pair in "minimum $3" "maximum $4" "default $5"; do
        set -- $pair
        echo "$triples" | grep -F "$subject <http://lv2plug.in/ns/lv2core#$1> \"$2\"^^" >/dev/null || fail "parameter $subject: $1 $2"
    done
    local units="$(echo "$triples" | grep -F "$subject <http://lv2plug.in/ns/extensions/units#unit> " || true)"
    if [ "$unit" = "-" ]; then
        [ -z "$units" ] || fail "parameter $subject: unexpected unit $units"
    else
        [ "$units" = "$subject <http://lv2plug.in/ns/extensions/units#unit> <http://lv2plug.in/ns/extensions/units#$unit> ." ] \
            || fail "parameter $subject: unit is not units:$unit ($units)"
    fi
}
param input Input -24 24 0 db
param effect Effect 0 100 50 pc
param curve Curve -50 50 0 -
param clip Clip 0 1 0 -
param output Output -24 24 0 db
echo "lilv and serd read the plug-in and its five parameters, with their units"

# The build fixes the framework's data (cmake/patches/juce-lv2-client.patch). What stays:
# the framework marks the Clip parameter toggled and enumerated with lv2:portProperty,
# which the schema allows on ports only, but hosts (JUCE's among them) read a patch
# parameter's toggle from it, so it is kept. Any other error fails.
lv2_validate "$bundle"/*.ttl >"$work/validate.log" 2>&1 || true
grep -q "among [0-9]* files" "$work/validate.log" || fail "lv2_validate did not run: $(tail -n 3 "$work/validate.log")"
# One line per error: the message, then its subject, predicate and object.
errors=$(awk '/^error/ { line = $0; n = 3; next } n > 0 && NF { line = line " " $1; if (--n == 0) print line }' "$work/validate.log")
known="error: Subject not in domain <http://lv2plug.in/ns/lv2core#Port> $uri:clip http://lv2plug.in/ns/lv2core#portProperty"
unexpected=$(echo "$errors" | grep -v -F "$known" | grep . || true)
[ -z "$unexpected" ] || fail "lv2_validate: $unexpected"
[ "$(echo "$errors" | grep -c -F "$known" || true)" -le 2 ] || fail "lv2_validate: more port properties on parameters than Clip's two"
echo "lv2_validate: $(echo "$errors" | grep -c . || true) known findings (Clip's port properties), nothing else"

# A JACK server of our own with the dummy driver, under a name no user server has.
export JACK_DEFAULT_SERVER="plumpifier-test"
# With no JACK server running at all, registry entries left by killed servers are stale;
# they are cleared, or JACK eventually refuses to start another server.
if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.*plumpifier-test* /dev/shm/jack_plumpifier-test* 2>/dev/null || true
fi
jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 1 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(tail -n 3 "$work/jackd.log")"

# jalv reads commands from stdin and quits at its end: keep it open.
mkfifo "$work/jalv.in"
jalv -x -n plump "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
clients+=($!)
exec {keep_open}>"$work/jalv.in"
for _ in $(seq 1 100); do jack_lsp 2>/dev/null | grep -q "plump:audio_out_2" && break; sleep 0.1; done
jack_lsp | grep -q "plump:audio_out_2" || fail "jalv did not start: $(cat "$work/jalv.log")"

# Two seconds of noise, then a second of silence (jack-play leaves its last ring
# buffer unplayed; the silence is what gets cut).
python3 - "$work/in.wav" <<'PY'
import random, struct, sys
rate, signal, silence = 48000, 96000, 48000
rng = random.Random(7)
frames = bytearray()
for i in range(signal + silence):
    l, r = (rng.uniform(-0.9, 0.9), rng.uniform(-0.9, 0.9)) if i < signal else (0.0, 0.0)
    frames += struct.pack('<ff', l, r)
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVE')
    f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32))
    f.write(b'data' + struct.pack('<I', len(frames)) + frames)
PY

"$tool" render "$work/in.wav" -o "$work/expected.wav" --force >/dev/null

# The comparison, kept in a file so each attempt can run it.
cat >"$work/compare.py" <<'PY'
import struct, sys

def samples(path):
    data = open(path, 'rb').read()
    at = data.find(b'data')
    raw = data[at + 8:]
    return struct.unpack('<%df' % (len(raw) // 4), raw[:len(raw) // 4 * 4])

recorded, expected = samples(sys.argv[1]), samples(sys.argv[2])
signal = 96000 * 2
# The real-time path starts late (jack-play's converter repeats its first frame and
# the first periods may pass before everything is connected), so the offset is found
# from a run of samples well inside the noise, unique there, and compared from there on.
skip = 2 * 4800
where = {}
for i, v in enumerate(recorded):
    where.setdefault(v, i)
offsets = {where.get(expected[skip + k], -1) - (skip + k) for k in range(0, 16, 2)}
if len(offsets) != 1 or min(offsets) < 0 or min(offsets) % 2:
    sys.exit('FAIL: the recording does not line up with the processor output (%s)' % sorted(offsets)[:4])
offset = offsets.pop()
got = recorded[offset + skip:offset + signal]
want = expected[skip:signal]
if len(got) < len(want):
    sys.exit('FAIL: the recording holds %d of %d samples' % (len(got), len(want)))
mismatches = sum(1 for a, b in zip(got, want) if a != b)
worst = max(abs(a - b) for a, b in zip(got, want))
print('jalv: offset %d frames, %d samples compared, %d differ, largest difference %g' % (offset // 2, len(want), mismatches, worst))
if mismatches:
    sys.exit('FAIL: the LV2 in jalv does not match the processor')
PY

# One real-time pass: play the file through jalv and record it. A machine shared with
# other work can drop a period now and then (a dropout, not a processing fault), so a
# mismatch is tried again; a fault in the plug-in fails every attempt.
attempt() {
    rm -f "$work/rec.wav"
    jack-record -b 262144 -p 'plump:audio_out_%d' -t 6 "$work/rec.wav" >"$work/record.log" 2>&1 &
    local record_pid=$!
    clients+=($record_pid)
    sleep 0.5
    JACK_PLAY_CONNECT_TO='plump:audio_in_%d' timeout 20 jack-play -c 3 -b 16384 "$work/in.wav" >"$work/play.log" 2>&1 || fail "jack-play failed: $(cat "$work/play.log")"
    wait "$record_pid" || true
    python3 "$work/compare.py" "$work/rec.wav" "$work/expected.wav"
}
passed=""
for try in 1 2 3; do
    if attempt; then passed=yes; break; fi
    echo "attempt $try did not match; jackd reported: $(grep -ci xrun "$work/jackd.log" || true) xruns so far"
done
[ -n "$passed" ] || fail "the LV2 in jalv does not match the processor in three attempts"
echo "PASS"
