#!/usr/bin/env bash
# Builds the releases into dist/ (or PLUMPIFIER_DIST_DIR):
#   plumpifier_VERSION_ARCH.deb                   the Debian package (debhelper, CMake)
#   Plumpifier-VERSION-windows-x64-setup.exe      the Windows installer (NSIS)
#   Plumpifier-VERSION-windows-x64.zip            the same files, portable
#   SHA256SUMS
# All of them are made from the project's install rules. Builds are kept and reused:
# build-deb/ for the package, build-windows/ for Windows (the test script's too).
# Reproducible: file dates and the package's changelog date come from the commit
# (SOURCE_DATE_EPOCH), and build paths are mapped out of the binaries, so the same
# commit packaged in two folders gives the same bytes.
# usage: package.sh [--deb-only]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="${PLUMPIFIER_DIST_DIR:-$here/dist}"
windows_dir="${PLUMPIFIER_WINDOWS_BUILD_DIR:-$here/build-windows}"
windows=1
[ "${1:-}" = "--deb-only" ] && windows=0

"$here/scripts/install-packages.sh" package debhelper dpkg-dev help2man nsis python3 git
# The package's build dependencies, from debian/control.
if ! (cd "$here" && dpkg-checkbuilddeps >/dev/null 2>&1); then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    echo "package: installing the package's build dependencies"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq "$here" >/dev/null
fi

export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$here" log -1 --format=%ct)}"
version="$(sed -n 's/^project(Plumpifier VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt's project()" >&2; exit 1; }

# The version lives in CMakeLists.txt alone; the package's changelog is written from it.
cat >"$here/debian/changelog" <<TEXT
plumpifier ($version) unstable; urgency=medium

  * Release $version: VST3, LV2, standalone app and command-line tool.

 -- Orvanic <support@orvanic.example>  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")
TEXT

rm -rf "$dist"
mkdir -p "$dist"

echo "== Debian package"
# debhelper skips the build when its stamp says an earlier run did it: the package would
# then ship that earlier build. The stamp goes, so the build folder is brought up to date
# (incrementally) every time.
rm -rf "$here/debian/debhelper-build-stamp" "$here/debian/.debhelper" "$here/debian/plumpifier" "$here"/debian/*.debhelper.log
export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
command -v ccache >/dev/null && export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
(cd "$here" && PLUMPIFIER_DEB_BUILDDIR=build-deb PLUMPIFIER_DEB_DESTDIR="$dist" \
    DEB_BUILD_OPTIONS="parallel=$(nproc) noautodbgsym terse" debian/rules binary) >"$here/build-deb.log" 2>&1 || {
    tail -n 40 "$here/build-deb.log"; echo "package: the Debian build failed (whole log: build-deb.log)" >&2; exit 1; }

if ((windows)); then
    echo "== Windows installer and zip"
    PLUMPIFIER_WINDOWS_BUILD_DIR="$windows_dir" "$here/scripts/windows-build.sh"
    "$here/packaging/windows/make-installer.sh" "$windows_dir" "$dist"
fi

(
    cd "$dist"
    releases=(*.deb)
    if ((windows)); then releases+=(*.exe *.zip); fi
    sha256sum -- "${releases[@]}" >SHA256SUMS
)
echo "== dist/"
(cd "$dist" && ls -l --time-style=+ -- * | awk '{ printf "  %10s  %s\n", $5, $NF }')
