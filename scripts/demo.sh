#!/usr/bin/env bash
# The main job: sets everything up, builds, then renders a demo signal of our own
# (synthesised drums and bass) through the effect, printing the loudness figures
# before and after, and draws the transfer curve and the plug-in window.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"
out="${PLUMPIFIER_DEMO_DIR:-$here/out}"

"$here/scripts/setup.sh"

tool="$build_dir/tools/plumpifier/plumpifier"
settings=(--input 12 --effect 80 --curve 50 --output -2 --clip)
mkdir -p "$out"

python3 "$here/scripts/make-demo-signal.py" "$out/demo-in.wav"
"$tool" render "$out/demo-in.wav" -o "$out/demo-out.wav" "${settings[@]}" --force
"$tool" curve -o "$out/curve.png" "${settings[@]}" --force
"$tool" snapshot -o "$out/editor.png" "${settings[@]}" --force

artefacts="$build_dir/PlumpifierCore_artefacts/Release"
echo
echo "Wrote $out/demo-out.wav, the curve plot $out/curve.png and the window $out/editor.png"
echo "Plug-ins: $artefacts/VST3/Plumpifier.vst3, $artefacts/LV2/Plumpifier.lv2, $artefacts/Standalone/Plumpifier"
