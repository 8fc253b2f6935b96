#!/usr/bin/env bash
# Builds the releases into dist/ (or PLUMPIFIER_DIST_DIR):
#   plumpifier_VERSION_amd64.deb                  the Debian package (debhelper, CMake), with
#   libplumpifier1_, libplumpifier-dev_VERSION_amd64.deb and python3-plumpifier_VERSION_all.deb
#   plumpifier_VERSION_arm64.deb                  the same for arm64, cross-built (--arm64)
#   Plumpifier-VERSION-windows-x64-setup.exe      the Windows installer (NSIS)
#   Plumpifier-VERSION-windows-x64.zip            the same files, portable
#   SHA256SUMS
# All of them are made from the project's install rules. Builds are kept and reused:
# build-deb/ and build-deb-arm64/ for the packages, build-windows/ for Windows (the
# test script's too).
# Reproducible: file dates and the package's changelog date come from the commit
# (SOURCE_DATE_EPOCH), and build paths are mapped out of the binaries, so the same
# commit packaged in two folders gives the same bytes.
# usage: package.sh [--deb-only] [--arm64]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dist="${PLUMPIFIER_DIST_DIR:-$here/dist}"
windows_dir="${PLUMPIFIER_WINDOWS_BUILD_DIR:-$here/build-windows}"
windows=1
arm64=0
for option in "$@"; do
    case "$option" in
        --deb-only) windows=0 ;;
        --arm64) arm64=1 ;;
        *) echo "usage: package.sh [--deb-only] [--arm64]" >&2; exit 2 ;;
    esac
done
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

"$here/scripts/install-packages.sh" package debhelper dpkg-dev help2man nsis python3 git
# The package's build dependencies, from debian/control.
if ! (cd "$here" && dpkg-checkbuilddeps >/dev/null 2>&1); then
    echo "package: installing the package's build dependencies"
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq "$here" >/dev/null
fi
if ((arm64)); then
    # The cross compilers, qemu for the build's own helpers, and the arm64 builds of
    # the package's build dependencies (multiarch).
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        "${sudo_cmd[@]}" dpkg --add-architecture arm64
        "${sudo_cmd[@]}" apt-get update -qq
    fi
    "$here/scripts/install-packages.sh" package crossbuild-essential-arm64 qemu-user
    if ! (cd "$here" && dpkg-checkbuilddeps -aarm64 >/dev/null 2>&1); then
        echo "package: installing the arm64 package's build dependencies"
        DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq -aarm64 "$here" >/dev/null
    fi
fi

source "$here/scripts/build-env.sh"
: "${SOURCE_DATE_EPOCH:?package: a release is built from a git checkout, dated by its last commit}"
version="$(sed -n 's/^project(Plumpifier VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt's project()" >&2; exit 1; }

# The version lives in CMakeLists.txt alone; the package's changelog is written from it.
cat >"$here/debian/changelog" <<TEXT
plumpifier ($version) unstable; urgency=medium

  * Release $version: VST3, LV2, standalone app, command-line tool, C library
    and Python module.

 -- Orvanic <support@orvanic.example>  $(LC_ALL=C date -u -R -d "@$SOURCE_DATE_EPOCH")
TEXT

rm -rf "$dist"
mkdir -p "$dist"

command -v ccache >/dev/null && export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
debian_package() { # ARCH BUILD_FOLDER
    local arch="$1" folder="$2"
    echo "== Debian package ($arch)"
    # debhelper skips the build when its stamp says an earlier run did it: the package
    # would then ship that earlier build. The stamp goes, so the build folder is brought
    # up to date (incrementally) every time.
    rm -rf "$here/debian/debhelper-build-stamp" "$here/debian/.debhelper" "$here/debian/plumpifier" "$here/debian/libplumpifier1" \
        "$here/debian/libplumpifier-dev" "$here/debian/python3-plumpifier" "$here/debian/tmp" "$here"/debian/*.debhelper.log \
        "$here"/debian/*.substvars "$here/debian/files"
    (cd "$here" && PLUMPIFIER_DEB_BUILDDIR="$folder" PLUMPIFIER_DEB_DESTDIR="$dist" \
        DEB_BUILD_OPTIONS="parallel=$(nproc) noautodbgsym terse" dpkg-architecture -a"$arch" -c debian/rules binary) >"$here/$folder.log" 2>&1 || {
        tail -n 40 "$here/$folder.log"; echo "package: the $arch Debian build failed (whole log: $folder.log)" >&2; exit 1; }
}
# A tree that scripts/setup.sh configured with this package's flags (scripts/test.sh
# names its release tree in PLUMPIFIER_DEB_REUSE_TREE) is where the package is built:
# debhelper configures and builds it as it would a tree of its own, and what its flags
# leave unchanged is not compiled again. Another tree, or one whose flags differ, is
# left alone and build-deb/ is used.
amd64_tree=build-deb
if [ -n "${PLUMPIFIER_DEB_REUSE_TREE:-}" ]; then
    reuse="$(realpath -m --relative-to="$here" "$PLUMPIFIER_DEB_REUSE_TREE")"
    cached() { sed -n "s/^$1:[A-Z]*=//p" "$here/$reuse/CMakeCache.txt" 2>/dev/null | tr -s ' ' | sed 's/ *$//'; }
    matches=1
    [[ "$reuse" != ..* && -e "$here/$reuse/CMakeCache.txt" ]] || matches=0
    while IFS='=' read -r name value; do
        [ "$(cached "$name")" = "$(tr -s ' ' <<<"$value" | sed 's/ *$//')" ] || matches=0
    done < <(cd "$here" && make -s -f debian/rules print-cmake-flags)
    if ((matches)); then
        amd64_tree="$reuse"
    else
        echo "package: $reuse is not built with the package's flags; building in build-deb/"
    fi
fi
debian_package amd64 "$amd64_tree"
if ((arm64)); then
    debian_package arm64 build-deb-arm64
fi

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
