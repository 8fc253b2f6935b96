#!/usr/bin/env bash
# Sets everything up, builds the plug-ins and shows where they are.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${PLUMPIFIER_BUILD_DIR:-$here/build}"

"$here/scripts/setup.sh"

artefacts="$build_dir/PlumpifierCore_artefacts/Release"
echo "Built plug-ins:"
for f in "$artefacts/VST3/Plumpifier.vst3" "$artefacts/LV2/Plumpifier.lv2" "$artefacts/Standalone/Plumpifier"; do
    [ -e "$f" ] && echo "  $f"
done
