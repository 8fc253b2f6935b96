#!/usr/bin/env bash
# The main job: installs what building needs, builds the tool, then renders a demo
# signal of our own (synthesised drums and bass) through the effect, printing the
# loudness figures before and after; then builds the plug-ins, the C library and the
# Python module (`source build/env.sh` puts all of them where they are looked for),
# draws the transfer curve and the plug-in window, and prints what to try next. The
# tests are scripts/test.sh's, installable releases scripts/package.sh's.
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
# The rest after the first render, which they would only delay.
cmake --build "$build_dir" --target plumpifier_plugins PlumpifierC plumpifier_python
"$tool" curve -o "$out/curve.png" "${settings[@]}" --force
"$tool" snapshot -o "$out/editor.png" "${settings[@]}" --force

echo
echo "Wrote $out/demo-out.wav, the curve plot $out/curve.png and the window $out/editor.png ($((SECONDS - started)) s in all)."
shown_build="${build_dir/#"$PWD/"/}"
vst3="$build_dir/PlumpifierCore_artefacts/Release/VST3/Plumpifier.vst3"
echo "Next:"
echo "  source $shown_build/env.sh    # the tool, the C library, the Python module and the LV2, as if installed"
echo "  plumpifier render YOUR.wav -o loud.wav --input 12 --effect 80 --clip"
echo "  mkdir -p ~/.vst3 && ln -sfn '$vst3' ~/.vst3/    # where VST3 hosts look"
