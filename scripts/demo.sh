#!/usr/bin/env bash
# The main job: installs what building the tool needs, builds the tool alone, then
# renders a demo signal of our own (synthesised drums and bass) through the effect,
# printing the loudness figures before and after, and draws the transfer curve and
# the plug-in window. The plug-ins and the tests are built by scripts/setup.sh and
# scripts/test.sh; installable releases by scripts/package.sh.
set -euo pipefail
started=$SECONDS
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"
out="${PLUMPIFIER_DEMO_DIR:-$here/out}"

source "$here/scripts/packages.sh"
"$here/scripts/install-packages.sh" demo "${build_packages[@]}"

source "$here/scripts/build-env.sh"
cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
    -DPLUMPIFIER_BUILD_TESTS=OFF -DPLUMPIFIER_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --target plumpifier

tool="$build_dir/tools/plumpifier/plumpifier"
settings=(--input 12 --effect 80 --curve 50 --output -2 --clip)
mkdir -p "$out"

python3 "$here/scripts/make-demo-signal.py" "$out/demo-in.wav"
"$tool" render "$out/demo-in.wav" -o "$out/demo-out.wav" "${settings[@]}" --force
echo "(first rendered file $((SECONDS - started)) s after starting the demo)"
"$tool" curve -o "$out/curve.png" "${settings[@]}" --force
"$tool" snapshot -o "$out/editor.png" "${settings[@]}" --force

echo
echo "Wrote $out/demo-out.wav, the curve plot $out/curve.png and the window $out/editor.png"
echo "The plug-ins: scripts/package.sh makes an installable package; see the README's Install section."
