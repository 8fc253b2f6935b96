#!/usr/bin/env bash
# The Debian packages as a user meets them:
#   1. lintian finds no error and no warning, in each package (this machine's, and the
#      arm64 one when scripts/package.sh --arm64 made it);
#   2. each holds what ships (plug-ins where hosts look, tool, manual page, completion,
#      desktop entry, icons, docs), built for its architecture, and nothing from the
#      build machine, and its dependencies resolve against the archive alone, as on a
#      plain Debian 12;
#   3. this machine's package installed with apt: the installed tool renders the same
#      bytes as the build's tool, lilv finds the LV2 in /usr/lib/lv2, the hosting
#      test loads the installed VST3 and LV2, and the lilv host test the installed LV2;
#      With it, the library's packages and the Python module's: a C program builds
#      against the installed libplumpifier-dev through pkg-config and passes its checks,
#      and the installed module processes an array and renders a file as the tool does;
#   4. purged, they leave nothing behind.
# usage: debian-package-test.sh DIST_DIR LINUX_BUILD_DIR   (as root, or with sudo)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="$(cd "$1" && pwd)"
build="$(cd "$2" && pwd)"
uri="https://orvanic.example/plugins/plumpifier"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
fail() { echo "FAIL: $*" >&2; exit 1; }

native="$(dpkg --print-architecture)"
deb="$dist/plumpifier_$(sed -n 's/^project(Plumpifier VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")_$native.deb"
[ -f "$deb" ] || fail "no $(basename "$deb") in $dist"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for package in "$dist"/plumpifier_*.deb; do
    arch="$(dpkg-deb --field "$package" Architecture)"
    echo "-- 1. lintian ($arch)"
    lintian --fail-on error,warning --display-info --tag-display-limit 0 "$package" || fail "lintian reported errors or warnings on $(basename "$package")"

    echo "-- 2. contents and dependencies ($arch)"
    dpkg-deb --contents "$package" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/contents-$arch"
    arch_dir="$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)-linux"
    for path in \
        /usr/bin/plumpifier /usr/bin/plumpifier-standalone \
        "/usr/lib/vst3/Plumpifier.vst3/Contents/$arch_dir/Plumpifier.so" \
        /usr/lib/lv2/Plumpifier.lv2/manifest.ttl /usr/lib/lv2/Plumpifier.lv2/dsp.ttl /usr/lib/lv2/Plumpifier.lv2/libPlumpifier.so \
        /usr/share/man/man1/plumpifier.1.gz /usr/share/bash-completion/completions/plumpifier \
        /usr/share/applications/com.orvanic.plumpifier.desktop \
        /usr/share/icons/hicolor/48x48/apps/com.orvanic.plumpifier.png /usr/share/icons/hicolor/256x256/apps/com.orvanic.plumpifier.png \
        /usr/share/doc/plumpifier/copyright /usr/share/doc/plumpifier/changelog.gz; do
        grep -qxF "$path" "$work/contents-$arch" || fail "the $arch package has no $path"
    done
    grep -qE '^/usr/share/doc/plumpifier/README\.md(\.gz)?$' "$work/contents-$arch" || fail "the $arch package has no README"
    if grep -vE '^/usr(/(bin|lib|share)(/.*)?)?$' "$work/contents-$arch"; then fail "files outside /usr/{bin,lib,share}"; fi
    machine="$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_CPU 2>/dev/null | sed 's/_/-/')"
    for binary in usr/bin/plumpifier usr/bin/plumpifier-standalone "usr/lib/vst3/Plumpifier.vst3/Contents/$arch_dir/Plumpifier.so" \
        usr/lib/lv2/Plumpifier.lv2/libPlumpifier.so; do
        dpkg-deb --fsys-tarfile "$package" | tar -xO "./$binary" >"$work/binary"
        if grep -qaF "$here" "$work/binary"; then fail "$binary holds the build folder's path ($here)"; fi
        file -b "$work/binary" | grep -qi "ELF 64-bit.*${machine}" || fail "$arch package: $binary is not a $machine binary ($(file -b "$work/binary"))"
    done
    # The release's version, as apt and the package managers read it.
    [ "$(dpkg-deb --field "$package" Version)" = "$(sed -n 's/^project(Plumpifier VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")" ] \
        || fail "the $arch package says version $(dpkg-deb --field "$package" Version)"
    depends="$(dpkg-deb --field "$package" Depends)"
    echo "   Depends: $depends"
    for library in libsoxr libavformat libflac libexpat libfreetype libasound; do
        [[ "$depends" == *"$library"* ]] || fail "Depends does not name $library (computed by dpkg-shlibdeps)"
    done
    # apt, told that nothing at all is installed, must find every dependency in the archive
    # (for the arm64 package, its arm64 builds).
    : >"$work/empty-status"
    apt-get install --simulate -o Dir::State::Status="$work/empty-status" -o APT::Architecture="$arch" "$package" >"$work/simulate" 2>&1 \
        || { tail -n 20 "$work/simulate"; fail "the $arch package's dependencies do not resolve on a machine with nothing installed"; }
    echo "   dependencies resolve from scratch ($(grep -c '^Inst ' "$work/simulate") packages)"
done
# The library's, development and Python packages: lint-free, and what each must hold.
version="$(sed -n 's/^project(Plumpifier VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
declare -A holds=(
    [libplumpifier1_${version}_$native.deb]="/usr/lib/$multiarch/libplumpifier.so.1 /usr/lib/$multiarch/libplumpifier.so.$version"
    [libplumpifier-dev_${version}_$native.deb]="/usr/include/plumpifier.h /usr/lib/$multiarch/libplumpifier.so /usr/lib/$multiarch/pkgconfig/plumpifier.pc"
    [python3-plumpifier_${version}_all.deb]="/usr/lib/python3/dist-packages/plumpifier/__init__.py /usr/lib/python3/dist-packages/plumpifier/__init__.pyi"
)
library_debs=()
cp "$work/contents-$native" "$work/contents"
for name in "${!holds[@]}"; do
    package="$dist/$name"
    [ -f "$package" ] || fail "no $name in $dist"
    library_debs+=("$package")
    echo "-- 1. lintian ($name)"
    lintian --fail-on error,warning --display-info --tag-display-limit 0 "$package" || fail "lintian reported errors or warnings on $name"
    dpkg-deb --contents "$package" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/contents-$name"
    for path in ${holds[$name]}; do
        grep -qxF "$path" "$work/contents-$name" || fail "$name has no $path"
    done
    [ "$(dpkg-deb --field "$package" Version)" = "$version" ] || fail "$name says version $(dpkg-deb --field "$package" Version), not $version"
    cat "$work/contents-$name" >>"$work/contents"
done
arch_dir="$(dpkg-architecture -qDEB_HOST_GNU_CPU)-linux"

echo "-- 3. installed"
# Output is captured before it is searched: grep -q stops reading at its first match, and
# with pipefail the writer's SIGPIPE would fail a check that passed.
status_of() { dpkg-query -W -f='${Status}' "${1:-plumpifier}" 2>/dev/null || true; }
ours=(plumpifier libplumpifier1 libplumpifier-dev python3-plumpifier)
purge_ours() {
    local installed=() package
    for package in "${ours[@]}"; do
        [ "$(status_of "$package")" = "install ok installed" ] && installed+=("$package")
    done
    ((${#installed[@]} == 0)) || DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq "${installed[@]}" >/dev/null
}
purge_ours
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" "${library_debs[@]}" >"$work/install" 2>&1 \
    || { cat "$work/install"; fail "apt-get install of the packages failed"; }
trap 'purge_ours >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

installed_version="$(/usr/bin/plumpifier --version)"
[[ "$installed_version" == "plumpifier $version "* ]] || fail "the installed tool's version is not $version: $installed_version"
man -w plumpifier >/dev/null || fail "man does not find plumpifier(1)"
python3 "$here/scripts/make-demo-signal.py" "$work/in.wav"
settings=(--input 12 --effect 80 --curve 50 --output -2 --clip -q)
/usr/bin/plumpifier render "$work/in.wav" -o "$work/installed.wav" "${settings[@]}"
"$build/tools/plumpifier/plumpifier" render "$work/in.wav" -o "$work/built.wav" "${settings[@]}"
cmp "$work/installed.wav" "$work/built.wav" || fail "the installed tool's render differs from the build's"
echo "   the installed tool renders the build's bytes"

listed="$(env -u LV2_PATH lv2ls)"
grep -qxF "$uri" <<<"$listed" || fail "lv2ls does not list $uri"
described="$(env -u LV2_PATH lv2info "$uri")"
grep -qF "/usr/lib/lv2/Plumpifier.lv2/" <<<"$described" || fail "lv2info does not find the plug-in in /usr/lib/lv2"
echo "   lilv finds $uri in /usr/lib/lv2"

PLUMPIFIER_VST3_BINARY="/usr/lib/vst3/Plumpifier.vst3/Contents/$arch_dir/Plumpifier.so" \
PLUMPIFIER_LV2_BUNDLE=/usr/lib/lv2/Plumpifier.lv2 PLUMPIFIER_LV2_BINARY=/usr/lib/lv2/Plumpifier.lv2/libPlumpifier.so \
    "$here/tests/hosting/with-display.sh" "$build/tests/PlumpifierHostingTests_artefacts/Release/PlumpifierHostingTests" \
    --gtest_brief=1 >"$work/hosting" 2>&1 || { cat "$work/hosting"; fail "the hosting test failed on the installed plug-ins"; }
grep -E "^\[  (PASSED|FAILED)" "$work/hosting" | sed 's/^/   hosting test on the installed plug-ins: /'
PLUMPIFIER_LV2_BUNDLE=/usr/lib/lv2/Plumpifier.lv2 "$build/tests/PlumpifierLv2HostTests" --gtest_brief=1 >"$work/lv2host" 2>&1 \
    || { cat "$work/lv2host"; fail "the lilv host test failed on the installed LV2"; }
grep -E "^\[  (PASSED|FAILED)" "$work/lv2host" | sed 's/^/   lilv host test on the installed LV2: /'

# The C library as a user's program links it: the installed header, pkg-config file and
# library, nothing from the build tree.
(cd "$work" && env -u PKG_CONFIG_PATH -u LD_LIBRARY_PATH "$here/tests/capi/build-and-run.sh" "$work/capi" "$version") >"$work/capi.out" 2>&1 \
    || { cat "$work/capi.out"; fail "the C test program failed against the installed libplumpifier-dev"; }
echo "   the C test program, built through pkg-config against the installed packages: $(tail -n 1 "$work/capi.out")"
# The installed module, in Debian's interpreter, from a folder that holds no copy of it.
(cd "$work" && env -u PYTHONPATH -u PLUMPIFIER_LIBRARY -u PLUMPIFIER_TOOL /usr/bin/python3 -c '
import sys, numpy as np, plumpifier
assert plumpifier.__file__.startswith("/usr/lib/python3/dist-packages/"), plumpifier.__file__
fx = plumpifier.Plumpifier(input=12, effect=80, curve=50, clip=True, output=-2)
out = fx(np.full((2, 4800), 0.5, dtype=np.float32), 48000)
assert out.dtype == np.float32 and out.shape == (2, 4800) and float(out.max()) == 1.0
report = plumpifier.render("in.wav", "module.wav", input=12, effect=80, curve=50, clip=True, output=-2)
print(plumpifier.__version__, report["after"]["integratedLufs"])
') >"$work/python.out" 2>&1 || { cat "$work/python.out"; fail "the installed Python module failed"; }
cmp "$work/module.wav" "$work/built.wav" || fail "the installed Python module's render differs from the build's tool"
echo "   the installed Python module $(cut -d" " -f1 "$work/python.out") processes an array and renders the build's bytes"

echo "-- 4. purged"
purge_ours
for package in "${ours[@]}"; do
    [ "$(status_of "$package")" = "install ok installed" ] && fail "$package is still installed"
done
[ -n "$(dpkg-query -W -f='${Conffiles}' plumpifier 2>/dev/null || true)" ] && fail "plumpifier left configuration files behind"
left=()
while read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder stays when another package owns it or something else is in it.
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        [ -n "$(dpkg-query -S "$path" 2>/dev/null)" ] && continue
        [ -n "$(ls -A "$path")" ] && continue
    fi
    left+=("$path")
done <"$work/contents"
for path in /usr/lib/vst3/Plumpifier.vst3 /usr/lib/lv2/Plumpifier.lv2 /usr/share/doc/plumpifier /usr/bin/plumpifier; do
    [ -e "$path" ] && left+=("$path")
done
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "   nothing left behind"
