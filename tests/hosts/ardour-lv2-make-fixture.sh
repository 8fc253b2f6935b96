#!/usr/bin/env bash
# Makes an Ardour session with the Plumpifier LV2 on one stereo track at non-default
# settings, saved and reopened by Ardour's Lua session tool on the Dummy backend,
# checks that the reopened session sounds as our tool does at those settings, and
# copies the files needed to open it again into OUT_DIR: the session file and the
# plug-in state it names (plugins/ID/stateN/state.ttl; no audio, history, backups,
# or the state folder's manifest, which Ardour does not read). The settings are set
# through whatever controls the plug-in offers (control ports, or the property
# controls of patch parameters), so any release's bundle can make one.
# tests/hosts/fixtures/ardour-lv2-release-1.0.0 was made by this script from the
# 1.0.0 release's LV2.
# usage: ardour-lv2-make-fixture.sh LV2_BUNDLE PLUMPIFIER_TOOL OUT_DIR
set -euo pipefail
bundle="$1"
tool="$2"
dest="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$here/ardour-lv2-common.sh"
trap 'ardour_stop; rm -rf "$work"' EXIT

uri="https://orvanic.example/plugins/plumpifier"
name="release"
ardour_setup "$bundle"
fresh_session() { rm -rf "$work/session"; }
ardour_run fresh_session "$work/session" "$name" make "$uri" input=6 effect=80 curve=20 clip=1 output=-3
echo "$out" | grep -E "^(SET|CONTROL|PEAK)"
check_sine
for tag in saved reopened; do
    check_peak PEAK "$tag" --input 6 --effect 80 --curve 20 --clip --output -3
done

# The session file names the state folder (state-dir="stateN") under plugins/ID/.
session="$work/session"
processor=$(grep -o '<Processor id="[0-9]*" name="Plumpifier"' "$session/$name.ardour" | grep -o '[0-9][0-9]*') \
    || fail "no Plumpifier processor in the session file"
state=$(grep -o 'state-dir="state[0-9]*"' "$session/$name.ardour" | cut -d'"' -f2) \
    || fail "no plug-in state folder in the session file"
[ -f "$session/plugins/$processor/$state/state.ttl" ] || fail "no plugins/$processor/$state/state.ttl"
if grep -q "$work" "$session/$name.ardour" "$session/plugins/$processor/$state/"*; then
    fail "the session holds a path in the work folder"
fi

rm -rf "$dest/plugins" "$dest/$name.ardour"
mkdir -p "$dest/plugins/$processor/$state"
cp "$session/$name.ardour" "$dest/"
cp "$session/plugins/$processor/$state/state.ttl" "$dest/plugins/$processor/$state/"
echo "wrote $dest/$name.ardour and $dest/plugins/$processor/$state/state.ttl"
echo "PASS"
