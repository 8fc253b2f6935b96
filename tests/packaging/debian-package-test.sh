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
#   4. purged, it leaves nothing behind.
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
    depends="$(dpkg-deb --field "$package" Depends)"
    echo "   Depends: $depends"
    for library in libebur128 libflac libexpat libfreetype libasound; do
        [[ "$depends" == *"$library"* ]] || fail "Depends does not name $library (computed by dpkg-shlibdeps)"
    done
    # apt, told that nothing at all is installed, must find every dependency in the archive
    # (for the arm64 package, its arm64 builds).
    : >"$work/empty-status"
    apt-get install --simulate -o Dir::State::Status="$work/empty-status" -o APT::Architecture="$arch" "$package" >"$work/simulate" 2>&1 \
        || { tail -n 20 "$work/simulate"; fail "the $arch package's dependencies do not resolve on a machine with nothing installed"; }
    echo "   dependencies resolve from scratch ($(grep -c '^Inst ' "$work/simulate") packages)"
done
cp "$work/contents-$native" "$work/contents"
arch_dir="$(dpkg-architecture -qDEB_HOST_GNU_CPU)-linux"

echo "-- 3. installed"
# Output is captured before it is searched: grep -q stops reading at its first match, and
# with pipefail the writer's SIGPIPE would fail a check that passed.
status_of() { dpkg-query -W -f='${Status}' plumpifier 2>/dev/null || true; }
if [ "$(status_of)" = "install ok installed" ]; then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq plumpifier >/dev/null
fi
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" >"$work/install" 2>&1 \
    || { cat "$work/install"; fail "apt-get install of the package failed"; }
trap 'DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq plumpifier >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

version="$(sed -n 's/^project(Plumpifier VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")"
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

echo "-- 4. purged"
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq plumpifier >/dev/null
[ "$(status_of)" = "install ok installed" ] && fail "plumpifier is still installed"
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
