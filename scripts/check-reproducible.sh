#!/usr/bin/env bash
# Packages the current commit from two fresh clones in different folders and checks
# that every release file is byte for byte the same. Slow (two full package builds;
# ccache makes the second cheap), so it is run by hand before a release, not by CI.
# usage: check-reproducible.sh [WORK_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-$(mktemp -d)}"
commit="$(git -C "$here" rev-parse HEAD)"
[ -z "$(git -C "$here" status --porcelain --untracked-files=no)" ] ||
    echo "note: uncommitted changes are not packaged; checking $commit"

for clone in first second-clone-elsewhere; do
    rm -rf "${work:?}/$clone"
    git clone -q --no-hardlinks "$here" "$work/$clone"
    git -C "$work/$clone" checkout -q "$commit"
    echo "== packaging in $work/$clone"
    "$work/$clone/scripts/package.sh" >"$work/$clone.log" 2>&1 || { tail -n 30 "$work/$clone.log"; exit 1; }
done
if diff "$work/first/dist/SHA256SUMS" "$work/second-clone-elsewhere/dist/SHA256SUMS"; then
    echo "reproducible: the two clones' releases are identical"
    cat "$work/first/dist/SHA256SUMS"
else
    echo "NOT reproducible: the releases above differ (diffoscope shows where)" >&2
    exit 1
fi
