#!/usr/bin/env bash
# Packages the current commit from two fresh clones at different depths and under
# different names, by the two routes a release takes, and checks that every release file
# (the .deb, the Windows installer and zip) is byte for byte the same:
#   - the first clone as scripts/test.sh packages it: the release tree built by
#     scripts/setup.sh (with the package's flags) and the Windows tree by
#     scripts/windows-build.sh, both reused by scripts/package.sh (its stages without
#     running the tests);
#   - the second clone through scripts/package.sh alone, in trees of its own.
# Slow (two full sets of builds), so it is run by hand before a release, not by CI.
# usage: check-reproducible.sh [WORK_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="${1:-}"
[ -n "$work" ] || work="$(mktemp -d)"
work="$(mkdir -p "$work" && cd "$work" && pwd)"
commit="$(git -C "$here" rev-parse HEAD)"
[ -z "$(git -C "$here" status --porcelain --untracked-files=no)" ] ||
    echo "note: uncommitted changes are not packaged; checking $commit"

first="$work/first"
second="$work/another/folder/deeper/second-clone-elsewhere"
for clone in "$first" "$second"; do
    rm -rf "$clone"
    mkdir -p "$(dirname "$clone")"
    git clone -q --no-hardlinks "$here" "$clone"
    git -C "$clone" checkout -q "$commit"
done

echo "== $first: the test script's route (release and Windows trees reused)"
(
    "$first/scripts/setup.sh"
    "$first/scripts/windows-build.sh"
    PLUMPIFIER_DEB_REUSE_TREE="$first/build" "$first/scripts/package.sh"
) >"$work/first.log" 2>&1 || { tail -n 30 "$work/first.log"; exit 1; }
grep -q "is not built with the package's flags" "$work/first.log" &&
    { echo "the release tree was not reused: the first route is not the test script's" >&2; exit 1; }

echo "== $second: scripts/package.sh alone"
"$second/scripts/package.sh" >"$work/second.log" 2>&1 || { tail -n 30 "$work/second.log"; exit 1; }

if diff "$first/dist/SHA256SUMS" "$second/dist/SHA256SUMS"; then
    echo "reproducible: the two routes' releases are identical"
    cat "$first/dist/SHA256SUMS"
else
    echo "NOT reproducible: the releases above differ (diffoscope shows where)" >&2
    exit 1
fi
