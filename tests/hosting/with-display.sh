#!/usr/bin/env bash
# Runs a program on an X display of its own (Xvfb), so a test can open plug-in editors
# on a machine with no screen.
# usage: with-display.sh PROGRAM [ARGS...]
set -euo pipefail
for cmd in Xvfb xprop xdpyinfo; do
    command -v "$cmd" >/dev/null || { echo "FAIL: $cmd not installed (scripts/setup.sh installs it)" >&2; exit 1; }
done
log="$(mktemp)"
xvfb_pid=""
cleanup() {
    [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; }
    rm -f "$log"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
start_xvfb "$log" -screen 0 1024x768x24 -nolisten tcp -noreset || { echo "FAIL: Xvfb did not start: $(cat "$log")" >&2; exit 1; }
# A desktop's window manager interns the window-manager atoms. On a bare server they do
# not exist, and the framework's X11 code, which looks them up without creating them,
# then sets property 0 on its windows: a fatal X error. So they are made here, by
# setting and removing a root property of each name (the server keeps atoms only while
# it does not reset, hence -noreset).
for atom in WM_PROTOCOLS WM_TAKE_FOCUS WM_DELETE_WINDOW WM_CHANGE_STATE WM_STATE _NET_WM_PING \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_WINDOW_TYPE_DIALOG _NET_WM_STATE _NET_WM_STATE_HIDDEN; do
    xprop -root -f "$atom" 32c -set "$atom" 0 && xprop -root -remove "$atom"
done
"$@"
