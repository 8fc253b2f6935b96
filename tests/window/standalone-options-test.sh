#!/usr/bin/env bash
# The standalone app from a terminal, on a display of its own (Xvfb): --help and
# --version print and exit without a window, and beside a JACK server (the dummy driver,
# under a name of our own) JACK is among its device types; with no sound card for ALSA,
# the app itself then plays through JACK.
# usage: standalone-options-test.sh STANDALONE_APP VERSION
set -euo pipefail

app="$1"
version="$2"
work="$(mktemp -d)"
app_pid="" jackd_pid="" xvfb_pid=""

stop() { # pid: asks it to end, waits up to 5 s, then kills it
    [ -n "$1" ] || return 0
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 1 50); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
# The app first, then the server, which must exit cleanly: a killed JACK server leaves
# its entry in the shared registry, and JACK allows only a few of them.
cleanup() {
    stop "$app_pid"
    stop "$jackd_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
start_xvfb "$work/xvfb.log" -screen 0 1024x768x24 -nolisten tcp || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
# A throw-away home, so the app's settings never touch the user's.
export HOME="$work/home"
mkdir -p "$HOME"

# Printed and done: an app that opened its window instead runs until the timeout ends it.
for option in --help -h; do
    status=0
    timeout 20 "$app" "$option" >"$work/help.txt" 2>"$work/help.err" || status=$?
    [ "$status" = 0 ] || fail "$option exited with $status: $(cat "$work/help.err")"
    grep -q "^Usage: Plumpifier" "$work/help.txt" || fail "$option printed: $(cat "$work/help.txt")"
    grep -q -- "--list-devices" "$work/help.txt" || fail "$option does not name --list-devices"
done
echo "--help: $(head -n 1 "$work/help.txt")"
[ "$(timeout 20 "$app" --version)" = "Plumpifier $version" ] || fail "--version printed: $(timeout 20 "$app" --version 2>&1)"
echo "--version: Plumpifier $version"
status=0
timeout 20 "$app" --no-such-option >/dev/null 2>"$work/bad.err" || status=$?
[ "$status" = 2 ] && grep -q "unknown option '--no-such-option'" "$work/bad.err" || fail "an unknown option: status $status, $(cat "$work/bad.err")"

# A JACK client shares the server's memory and structures, which a build for another
# processor run under an emulator (the arm64 build under qemu) cannot do with this
# machine's server: there the device types are checked natively only.
elf_machine() { od -An -tx2 -j18 -N2 "$1" | tr -d ' '; }
if [ "$(elf_machine "$app")" != "$(elf_machine "$(command -v jackd)")" ]; then
    echo "JACK device type: not checked (the app is built for another processor than this machine's JACK server)"
    exit 0
fi

# A JACK server of our own, under a name no user's server or other test has; it ends by
# itself should this script be killed before its cleanup.
export JACK_DEFAULT_SERVER="plumpifier-standalone-$$"
if ! pgrep -x jackd >/dev/null && ! pgrep -x jackdbus >/dev/null; then
    rm -f /dev/shm/jack-shm-registry /dev/shm/jack_sem.*plumpifier-standalone* /dev/shm/jack_plumpifier-standalone* 2>/dev/null || true
fi
timeout 100 jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
for _ in $(seq 1 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
jack_lsp >/dev/null 2>&1 || fail "jackd did not start: $(tail -n 3 "$work/jackd.log")"

timeout 20 "$app" --list-devices >"$work/devices.txt" 2>"$work/devices.err" || fail "--list-devices: $(tail -n 3 "$work/devices.err")"
echo "device types: $(grep -v '^ ' "$work/devices.txt" | tr '\n' ' ')"
grep -q "^ALSA$" "$work/devices.txt" || fail "no ALSA device type: $(cat "$work/devices.txt")"
# The server's own ports, as JACK's device names them.
sed -n '/^JACK$/,/^[^ ]/p' "$work/devices.txt" | grep -q "^  output: system$" || fail "no JACK device beside the server: $(cat "$work/devices.txt")"

# The app takes the first device type with devices: without a sound card, JACK, where it
# shows up as a client with the effect's ports.
if sed -n '/^ALSA$/,/^[^ ]/p' "$work/devices.txt" | grep -q "^  "; then
    echo "ALSA has devices here: the app's own JACK client is not checked"
    exit 0
fi
"$app" >"$work/app.log" 2>&1 &
app_pid=$!
for _ in $(seq 1 150); do
    jack_lsp 2>/dev/null | grep -q "^Plumpifier:" && break
    kill -0 "$app_pid" 2>/dev/null || fail "the app exited: $(tail -n 5 "$work/app.log")"
    sleep 0.1
done
jack_lsp 2>/dev/null | grep -q "^Plumpifier:" || fail "the app is no JACK client: $(jack_lsp 2>&1 | tr '\n' ' ')"
echo "the app plays through JACK: $(jack_lsp 2>/dev/null | grep '^Plumpifier:' | tr '\n' ' ')"
