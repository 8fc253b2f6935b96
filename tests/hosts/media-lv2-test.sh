#!/usr/bin/env bash
# The LV2 in the media pipelines and on the desktop audio server, set through its
# control ports: ffmpeg's lv2 filter and GStreamer's lv2 element render a file offline,
# PipeWire's filter-chain runs the plug-in in real time in a private daemon. Each host
# renders at a few settings and must give the command-line tool's render at the same
# settings bit for bit (offline: the whole file, same length; real time: every sample
# recorded, once the start is aligned). The daemon must survive every render.
# usage: media-lv2-test.sh LV2_BUNDLE PLUMPIFIER_TOOL URI
set -euo pipefail
bundle="$(cd "$1" && pwd)"
tool="$2"
uri="$3"
work="$(mktemp -d)"
pids=()
stop() { # pid: asks it to end, waits up to 5 s, then kills it
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
forget() { # pid: one that has ended, no longer to be stopped at exit
    local kept=() pid
    for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    pids=("${kept[@]}")
}
cleanup() {
    for pid in "${pids[@]}"; do stop "$pid"; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
for cmd in ffmpeg gst-launch-1.0 gst-inspect-1.0 pipewire pw-cat pw-record pw-link pw-cli python3; do
    command -v "$cmd" >/dev/null || fail "$cmd not installed (scripts/setup.sh installs it)"
done

# Every host finds the plug-in through lilv with only our bundle on its path.
LV2_PATH="$(dirname "$bundle")"
export LV2_PATH

# The settings, each as control port values for the hosts and as the tool's options.
# The third is off the parameters' 0.1 grid in the hosts and on it for the tool: the
# plug-in rounds a port's value to the grid (-6.04 to -6.0, 0.06 to 0.1).
settings=(
    "defaults||"
    "driven|input=12 effect=80 curve=50 clip=1 output=-2|--input 12 --effect 80 --curve 50 --clip --output -2"
    "off-grid|input=-6.04 effect=33.33 curve=-19.96 output=0.06|--input -6 --effect 33.3 --curve -20 --output 0.1"
)

# Two and a half seconds of a music-like stereo signal (a chord under noise bursts, from
# -30 dBFS up to -1 dBFS, so the curve is crossed at every level and the clip has work
# to do), then silence to a whole number of 1024-frame blocks plus some: pw-cat
# drops a last partial block, and the real-time path needs a tail to flush.
signal_frames=120000
python3 - "$work/in.wav" "$signal_frames" <<'PY'
import math, random, struct, sys
rate, signal = 48000, int(sys.argv[2])
total = -(-(signal + 12000) // 1024) * 1024
rng = random.Random(11)
frames = bytearray()
for i in range(total):
    if i >= signal:
        frames += struct.pack('<ff', 0.0, 0.0)
        continue
    t = i / rate
    level = 10 ** ((-30 + 29 * i / signal) / 20)
    burst = math.exp(-12 * (t % 0.25))
    chord = sum(math.sin(2 * math.pi * f * t) for f in (110.0, 138.6, 164.8)) / 3
    l = level * (0.6 * chord + 0.4 * burst * rng.uniform(-1, 1))
    r = level * (0.6 * chord * math.cos(2 * math.pi * 0.5 * t) + 0.4 * burst * rng.uniform(-1, 1))
    frames += struct.pack('<ff', l, r)
with open(sys.argv[1], 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVE')
    f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32))
    f.write(b'data' + struct.pack('<I', len(frames)) + frames)
PY

# The comparison: "exact" for an offline render (the whole file, the same length),
# "aligned" for a real-time recording, which starts somewhere after silence.
cat >"$work/compare.py" <<'PY'
import array, struct, sys

def samples(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit('FAIL: %s is not a WAV file' % path)
    pos, fmt, raw = 12, None, None
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if kind == b'fmt ':
            tag, channels, rate, _, _, bits = struct.unpack('<HHIIHH', body[:16])
            if tag == 0xFFFE:
                tag = struct.unpack('<H', body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif kind == b'data':
            raw = body
            break
        pos += 8 + size + (size & 1)
    if fmt != (3, 2, 48000, 32) or raw is None:
        sys.exit('FAIL: %s is not 32-bit float stereo 48 kHz audio (format tag, channels, rate, bits: %s)' % (path, fmt))
    bits = array.array('I', raw[:len(raw) // 4 * 4])
    if sys.byteorder != 'little':
        bits.byteswap()
    return bits

def value(b):
    return struct.unpack('<f', struct.pack('<I', b))[0]

mode, label, got_path, want_path = sys.argv[1:5]
got, want = samples(got_path), samples(want_path)
failed = False
if mode == 'exact':
    if len(got) != len(want):
        print('FAIL: %s: %d samples, the tool wrote %d' % (label, len(got), len(want)), flush=True)
        failed = True
    offset = 0
else:
    # Samples from the middle of the render whose values occur once in it (a clipped
    # output repeats its ceiling), all found at one and the same whole-frame offset in
    # the recording, give the start.
    where, count = {}, {}
    for i, b in enumerate(got):
        where.setdefault(b, i)
    for b in want:
        count[b] = count.get(b, 0) + 1
    probes = [i for i in range(len(want) // 2, len(want)) if count[want[i]] == 1][:16]
    offsets = {where.get(want[i], -1) - i for i in probes}
    if len(probes) == 16 and len(offsets) == 1 and min(offsets) >= 0 and min(offsets) % 2 == 0:
        offset = offsets.pop()
    else:
        # Nothing lines up: the output differs throughout. The first sound in each then
        # places the recording, so the report can still name the first difference.
        def first_sound(s):
            return next((i for i, b in enumerate(s) if b & 0x7FFFFFFF), len(s)) // 2 * 2
        offset = max(0, first_sound(got) - first_sound(want))
        print('%s: the recording does not line up with the render by its values; placed by its first sound' % label, flush=True)
    signal = int(sys.argv[5]) * 2
    if len(got) - offset < signal:
        sys.exit('FAIL: %s: the recording holds %d of the %d samples with signal' % (label, len(got) - offset, signal))
    got = got[offset:offset + len(want)]
got, want = got[:len(want)], want[:len(got)]
differ = [i for i in range(len(want)) if got[i] != want[i]]
line = '%s: %d samples compared, %d differ' % (label, len(want), len(differ))
if mode != 'exact':
    line += ' (recording starts %d frames in)' % (offset // 2)
print(line, flush=True)
if differ:
    i = differ[0]
    sys.exit('FAIL: %s: first difference at frame %d channel %d: %r, the tool gives %r' % (label, i // 2, i % 2 + 1, value(got[i]), value(want[i])))
if failed:
    sys.exit(1)
PY
compare() { python3 "$work/compare.py" "$@"; }

for setting in "${settings[@]}"; do
    IFS='|' read -r name controls options <<<"$setting"
    # shellcheck disable=SC2086 # the options are words
    "$tool" render "$work/in.wav" -o "$work/expected-$name.wav" --force $options >/dev/null \
        || fail "the tool cannot render the $name setting"
done

# ffmpeg: the URI's colons escaped twice (once for the filter graph, once for the
# filter's options); the controls as symbol=value separated by |.
for setting in "${settings[@]}"; do
    IFS='|' read -r name controls options <<<"$setting"
    filter="lv2=p=${uri//:/'\\:'}"
    [ -z "$controls" ] || filter+=":c=${controls// /|}"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/in.wav" -af "$filter" -c:a pcm_f32le \
        "$work/ffmpeg-$name.wav" >"$work/ffmpeg.log" 2>&1 || fail "ffmpeg ($name): $(tail -n 8 "$work/ffmpeg.log")"
    compare exact "ffmpeg $name" "$work/ffmpeg-$name.wav" "$work/expected-$name.wav"
done

# GStreamer: a registry of our own, scanned with only our bundle on the LV2 path. The
# element's name comes from the URI; it is the one element the lv2 plug-in offers here.
export GST_REGISTRY="$work/gst-registry.bin"
gst-inspect-1.0 lv2 >"$work/gst-inspect.log" 2>&1 || fail "gst-inspect-1.0 cannot load the lv2 plug-in: $(tail -n 3 "$work/gst-inspect.log")"
elements=$(sed -n 's/^  \([A-Za-z0-9+-]*\): .*/\1/p' "$work/gst-inspect.log")
[ "$(echo "$elements" | grep -c .)" = 1 ] || fail "GStreamer offers no single element for the bundle: $(cat "$work/gst-inspect.log")"
element="$elements"
for setting in "${settings[@]}"; do
    IFS='|' read -r name controls options <<<"$setting"
    # shellcheck disable=SC2086 # one property per control
    gst-launch-1.0 -q filesrc location="$work/in.wav" ! wavparse ! audioconvert \
        ! audio/x-raw,format=F32LE,channels=2,rate=48000,layout=interleaved ! "$element" $controls \
        ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location="$work/gst-$name.wav" \
        >"$work/gst.log" 2>&1 || fail "GStreamer ($name): $(tail -n 8 "$work/gst.log")"
    compare exact "GStreamer $name" "$work/gst-$name.wav" "$work/expected-$name.wav"
done

# PipeWire: a daemon of our own (its own configuration, runtime folder and socket, no
# session manager, no D-Bus, no devices) on the dummy driver in real time, the plug-in
# in a filter chain. Nodes get ports only with adapter.auto-port-config and the chain's
# explicit rate; nothing links anything by itself.
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR PIPEWIRE_CONFIG_DIR
export XDG_RUNTIME_DIR="$work/pw-run" XDG_CONFIG_HOME="$work/pw-config"
mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME" "$work/pw-daemon"
chmod 700 "$XDG_RUNTIME_DIR"
ports='adapter.auto-port-config = { mode = dsp monitor = false control = false position = preserve }'
daemon_pid=""
pipewire_conf() { # controls: the daemon's configuration, with the chain at those settings
    local control="" pair
    for pair in $1; do control+=" ${pair%%=*} = ${pair#*=}"; done
    cat <<EOF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    mem.allow-mlock = false
    link.max-buffers = 16
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum = 1024
    default.clock.min-quantum = 1024
    default.clock.max-quantum = 1024
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-filter-chain
        args = {
            node.description = "Plumpifier chain"
            audio.rate = 48000
            audio.channels = 2
            filter.graph = {
                nodes = [
                    { type = lv2 name = plump plugin = "$uri" control = {$control } }
                ]
                inputs = [ "plump:audio_in_1" "plump:audio_in_2" ]
                outputs = [ "plump:audio_out_1" "plump:audio_out_2" ]
            }
            capture.props = { node.name = chain.in media.class = Audio/Sink node.autoconnect = false $ports }
            playback.props = { node.name = chain.out media.class = Audio/Source node.autoconnect = false $ports }
        }
    }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            node.group      = pipewire.dummy
            priority.driver = 20000
        }
    }
]
EOF
}
ports_up() { # port names that must all be listed
    local listed
    listed="$(pw-link -o 2>/dev/null; pw-link -i 2>/dev/null)"
    for port in "$@"; do grep -qx "$port" <<<"$listed" || return 1; done
}
wait_for_ports() {
    for _ in $(seq 1 100); do ports_up "$@" && return 0; sleep 0.1; done
    return 1
}
connect() { pw-link "$@" >/dev/null 2>&1 || fail "PipeWire: pw-link $* failed"; }
daemon_alive() { kill -0 "$daemon_pid" 2>/dev/null && timeout 5 pw-cli info 0 >/dev/null 2>&1; }

# One real-time pass at one setting, in a fresh daemon (a fresh plug-in instance).
realtime() { # name controls
    pipewire_conf "$2" >"$work/pw-daemon/pipewire.conf"
    rm -f "$XDG_RUNTIME_DIR"/pipewire-0*
    PIPEWIRE_CONFIG_DIR="$work/pw-daemon" pipewire -c pipewire.conf >"$work/pipewire-$1.log" 2>&1 &
    daemon_pid=$!
    pids+=("$daemon_pid")
    wait_for_ports chain.in:playback_2 chain.out:capture_2 \
        || fail "PipeWire ($1): the daemon did not bring up the chain: $(tail -n 20 "$work/pipewire-$1.log")"

    rm -f "$work/pw-$1.wav"
    pw-record --target 0 --rate 48000 --channels 2 --format f32 -P "{ node.name = rec node.autoconnect = false $ports }" \
        "$work/pw-$1.wav" >"$work/pw-record.log" 2>&1 &
    local record_pid=$!
    pids+=("$record_pid")
    timeout 30 pw-cat --playback --target 0 -P "{ node.name = play node.autoconnect = false $ports }" \
        "$work/in.wav" >"$work/pw-cat.log" 2>&1 &
    local play_pid=$!
    pids+=("$play_pid")
    wait_for_ports play:output_FR rec:input_FR || fail "PipeWire ($1): pw-cat and pw-record did not appear: $(tail -n 20 "$work/pipewire-$1.log")"
    # Passive links first: nothing runs until the last, normal one, so both channels
    # and the recorder start in the same cycle.
    connect -P play:output_FL chain.in:playback_1
    connect -P play:output_FR chain.in:playback_2
    connect -P chain.out:capture_1 rec:input_FL
    connect chain.out:capture_2 rec:input_FR
    local played=0
    wait "$play_pid" || played=$?
    forget "$play_pid"
    sleep 0.3
    kill -INT "$record_pid" 2>/dev/null || true
    wait "$record_pid" || true
    forget "$record_pid"
    if ! daemon_alive; then
        local status=0
        wait "$daemon_pid" 2>/dev/null || status=$?
        fail "PipeWire ($1): the daemon died while the plug-in ran (exit status $status$( [ "$status" -gt 128 ] && echo ", signal $(kill -l "$status")")); its log ends: $(tail -n 20 "$work/pipewire-$1.log")"
    fi
    [ "$played" = 0 ] || fail "PipeWire ($1): pw-cat failed (exit $played): $(cat "$work/pw-cat.log")"
    stop "$daemon_pid"
    forget "$daemon_pid"
}
# A shared machine can drop a cycle now and then (a dropout, not a processing fault), so a
# mismatch is tried again in a fresh daemon; a fault in the plug-in fails every attempt.
for setting in "${settings[@]}"; do
    IFS='|' read -r name controls options <<<"$setting"
    passed=""
    for try in 1 2 3; do
        realtime "$name" "$controls"
        if compare aligned "PipeWire $name" "$work/pw-$name.wav" "$work/expected-$name.wav" "$signal_frames"; then
            passed=yes
            break
        fi
        echo "attempt $try did not match"
    done
    [ -n "$passed" ] || fail "PipeWire ($name): the LV2 does not match the tool in three attempts"
done
echo "PASS"
