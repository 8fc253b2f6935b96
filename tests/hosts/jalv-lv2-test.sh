#!/usr/bin/env bash
# The LV2 in a real LV2 host: jalv on a JACK server with the dummy driver, its control
# ports set on the command line (-c), a known file played through it with jack-play and
# recorded with jack-record, compared bit for bit with the processor's own output (our
# tool at the same settings) once the start offset is aligned; then the controls changed
# on jalv's command input while it runs, and compared again. Also reads the bundle's
# ports with lilv (lv2info) and checks its data with lv2_validate, which must find no error.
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
for cmd in jackd jalv jack-play jack-record lv2info lv2_validate; do command -v "$cmd" >/dev/null || fail "$cmd not installed (scripts/setup.sh installs it)"; done

# lv2info with only our bundle on the path: lilv must find the plug-in by its absolute URI.
export LV2_PATH="$(dirname "$bundle")"
info=$(lv2info "$uri" 2>&1) || fail "lv2info cannot load $uri: $info"
echo "$info" | grep -q "Name: *Plumpifier" || fail "lv2info: no plug-in named Plumpifier"
# Each port as lilv reads it: index, symbol, kind, and for the controls their range,
# default and properties. Indices and symbols are keyed into hosts' sessions.
echo "$info" | python3 -c '
import re, sys
text = sys.stdin.read()
ports = {}
for number, body in re.findall(r"\n\tPort (\d+):\n(.*?)(?=\n\tPort \d+:|\Z)", text, re.S):
    fields, key = {}, None
    for line in body.splitlines():
        m = re.match(r"\t\t(?:(\w[\w ]*):)?\s+(\S.*)$", line)
        if m:
            key = m.group(1) or key
            fields.setdefault(key, []).append(m.group(2).strip())
    ports[int(number)] = fields
lv2 = "http://lv2plug.in/ns/lv2core#"
#         symbol         kind                   minimum  maximum  default  toggled
expected = [("input",       "ControlPort InputPort",  -24.0,  24.0,  0.0, False),
            ("effect",      "ControlPort InputPort",    0.0, 100.0, 50.0, False),
            ("curve",       "ControlPort InputPort",  -50.0,  50.0,  0.0, False),
            ("clip",        "ControlPort InputPort",    0.0,   1.0,  0.0, True),
            ("output",      "ControlPort InputPort",  -24.0,  24.0,  0.0, False),
            ("audio_in_1",  "AudioPort InputPort",   None, None, None, False),
            ("audio_in_2",  "AudioPort InputPort",   None, None, None, False),
            ("audio_out_1", "AudioPort OutputPort",  None, None, None, False),
            ("audio_out_2", "AudioPort OutputPort",  None, None, None, False)]
problems = []
if sorted(ports) != list(range(len(expected))):
    problems.append("ports %s instead of 0 to %d" % (sorted(ports), len(expected) - 1))
for index, (symbol, kind, lo, hi, default, toggled) in enumerate(expected):
    port = ports.get(index, {})
    if port.get("Symbol") != [symbol]:
        problems.append("port %d: symbol %s instead of %s" % (index, port.get("Symbol"), symbol))
    if sorted(port.get("Type", [])) != sorted(lv2 + k for k in kind.split()):
        problems.append("port %d (%s): types %s" % (index, symbol, port.get("Type")))
    properties = set(port.get("Properties", []))
    if lo is None:
        continue
    for name, want in (("Minimum", lo), ("Maximum", hi), ("Default", default)):
        got = port.get(name, ["missing"])[0]
        if got == "missing" or float(got) != want:
            problems.append("port %d (%s): %s %s instead of %g" % (index, symbol, name.lower(), got, want))
    if (lv2 + "toggled" in properties) != toggled:
        problems.append("port %d (%s): toggled is %s" % (index, symbol, not toggled))
    if lv2 + "connectionOptional" not in properties:
        problems.append("port %d (%s): not lv2:connectionOptional" % (index, symbol))
if problems:
    sys.exit("FAIL: lv2info: " + "; ".join(problems))
' || exit 1
echo "lilv reads the plug-in's five control ports and four audio ports as published"

# The bundle's data against the LV2 schema: no error at all.
lv2_validate "$bundle"/*.ttl >"$work/validate.log" 2>&1 || true
grep -q "among [0-9]* files" "$work/validate.log" || fail "lv2_validate did not run: $(tail -n 3 "$work/validate.log")"
grep -q "^Found 0 errors " "$work/validate.log" || fail "lv2_validate: $(grep -v '^Skipping' "$work/validate.log")"
echo "lv2_validate: $(grep "^Found" "$work/validate.log")"

# A JACK server of our own with the dummy driver, under a name no user server has, nor
# another run of this test (two builds tested at once on one machine would otherwise
# share one server, and the first to finish would shut it down under the other).
export JACK_DEFAULT_SERVER="plumpifier-test-$$"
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
# The settings as control ports, on the command line; its replies line by line into the log.
stdbuf -oL jalv -x -n plump -c input=12 -c effect=80 -c curve=50 -c clip=1 -c output=-2 "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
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

"$tool" render "$work/in.wav" -o "$work/expected.wav" --force --input 12 --effect 80 --curve 50 --output -2 --clip -q
# What jalv's command input changes them to while it runs (below).
"$tool" render "$work/in.wav" -o "$work/expected-changed.wav" --force --input 6.5 --effect 30 --curve -20 --output 1.5 --no-clip -q

# The comparison, kept in a file so each attempt can run it.
cat >"$work/compare.py" <<'PY'
import struct, sys
from collections import Counter

def samples(path):
    data = open(path, 'rb').read()
    at = data.find(b'data')
    raw = data[at + 8:]
    return struct.unpack('<%df' % (len(raw) // 4), raw[:len(raw) // 4 * 4])

recorded, expected = samples(sys.argv[1]), samples(sys.argv[2])
signal = 96000 * 2
# The real-time path starts late (jack-play's converter repeats its first frame and
# the first periods may pass before everything is connected), so the offset is found
# from samples well inside the noise whose values occur once in each signal (the clip
# makes many samples exactly full scale), and compared from there on.
skip = 2 * 4800
in_recording, in_expected = Counter(recorded), Counter(expected)
where = {v: i for i, v in enumerate(recorded) if in_recording[v] == 1}
marks = [i for i in range(skip, signal) if in_expected[expected[i]] == 1 and expected[i] in where][:8]
offsets = {where[expected[i]] - i for i in marks}
if len(marks) < 8 or len(offsets) != 1 or min(offsets) < 0 or min(offsets) % 2:
    sys.exit('FAIL: the recording does not line up with the processor output (%d marks, offsets %s)' % (len(marks), sorted(offsets)[:4]))
offset = offsets.pop()
got = recorded[offset + skip:offset + signal]
want = expected[skip:signal]
if len(got) < len(want):
    sys.exit('FAIL: the recording holds %d of %d samples' % (len(got), len(want)))
mismatches = sum(1 for a, b in zip(got, want) if a != b)
worst = max(abs(a - b) for a, b in zip(got, want))
print('jalv (%s): offset %d frames, %d samples compared, %d differ, largest difference %g' % (sys.argv[3], offset // 2, len(want), mismatches, worst))
if mismatches:
    sys.exit('FAIL: the LV2 in jalv does not match the processor')
PY

# One real-time pass: play the file through jalv and record it, then compare with the
# expected file ($1, described by $2). A machine shared with other work can drop a
# period now and then (a dropout, not a processing fault), so a mismatch is tried again;
# a fault in the plug-in fails every attempt.
attempt() {
    rm -f "$work/rec.wav"
    jack-record -b 262144 -p 'plump:audio_out_%d' -t 6 "$work/rec.wav" >"$work/record.log" 2>&1 &
    local record_pid=$!
    clients+=($record_pid)
    sleep 0.5
    JACK_PLAY_CONNECT_TO='plump:audio_in_%d' timeout 20 jack-play -c 3 -b 16384 "$work/in.wav" >"$work/play.log" 2>&1 || fail "jack-play failed: $(cat "$work/play.log")"
    wait "$record_pid" || true
    python3 "$work/compare.py" "$work/rec.wav" "$1" "$2"
}
passes() { # expected-file description
    for try in 1 2 3; do
        if attempt "$1" "$2"; then return 0; fi
        echo "attempt $try did not match; jackd reported: $(grep -ci xrun "$work/jackd.log" || true) xruns so far"
    done
    return 1
}
passes "$work/expected.wav" "-c input=12 -c effect=80 -c curve=50 -c clip=1 -c output=-2" \
    || fail "the LV2 in jalv, set with -c, does not match the processor in three attempts"

# The controls changed on jalv's command input while it runs (between passes, so the
# 20 ms glide ends in the silence before the next pass plays), then played again.
for command in "set input 6.5" "set effect 30" "set curve -20" "set clip 0" "set output 1.5" "controls"; do
    echo "$command" >&"$keep_open"
done
for _ in $(seq 1 50); do grep -q "^output = 1.5" "$work/jalv.log" && break; sleep 0.1; done
grep -q "^output = 1.5" "$work/jalv.log" || fail "jalv did not take the set commands: $(tail -n 12 "$work/jalv.log")"
passes "$work/expected-changed.wav" "set input 6.5, effect 30, curve -20, clip 0, output 1.5 at run time" \
    || fail "the LV2 in jalv, changed with set, does not match the processor in three attempts"
echo "PASS"
