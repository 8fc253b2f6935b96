#!/usr/bin/env bash
# The Windows installer and portable zip as a user meets them, under Wine in a fresh
# Windows installation of their own:
#   1. the installer's PATH editing on a table of PATH values: the entry taken out
#      wherever and however it is written, nothing else changed, appending then taking
#      out gives back the value;
#   2. a silent install without /ADDTOPATH puts every file where it belongs and leaves
#      the PATH alone; its silent uninstall leaves nothing behind;
#   3. a silent install with /ADDTOPATH: the same files (each the zip's bytes), the
#      Programs and Features entry, the Start-menu shortcut, the folder on the system
#      PATH (still REG_EXPAND_SZ, the tool found through it), and the installed tool
#      renders the Linux tool's bytes;
#   4. its silent uninstall takes out only its own PATH entry (one added after it stays)
#      and leaves files and registry as before the install;
#   5. the portable zip's layout, no path of this checkout in its programs, and its
#      tool renders the same bytes.
# The uninstaller runs as Programs and Features runs it, but from a copy outside the
# installed folder and with _?= naming that folder: that is what it does by itself, in
# the background and leaving its copy in %TEMP% until the next reboot.
# usage: windows-installer-test.sh DIST_DIR BUILD_WINDOWS_DIR LINUX_BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dist="$(cd "$1" && pwd)"
win="$(cd "$2" && pwd)"
linux="$(cd "$3" && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$win/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $win/CMakeCache.txt"
installer="$dist/Plumpifier-$version-windows-x64-setup.exe"
zip="$dist/Plumpifier-$version-windows-x64.zip"
[ -f "$installer" ] || fail "no $installer"
[ -f "$zip" ] || fail "no $zip"

work="$(mktemp -d)"
# The prefix is made without a display, and its shortcuts stay inside it (no menu
# entries written to this machine's desktop).
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
unset DISPLAY
cleanup() {
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
# Away from any plumpifier.exe in the caller's folder, which cmd would find before the PATH.
cd "$work"

drive_c="$WINEPREFIX/drive_c"
instdir='C:\Program Files\Plumpifier'
instdir_unix="$drive_c/Program Files/Plumpifier"
vst3_unix="$drive_c/Program Files/Common Files/VST3/Plumpifier.vst3"
shortcut_unix="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Plumpifier.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Plumpifier'
environment_key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'

# "TYPE DATA" of a registry value, nothing when it is missing.
reg_value() {
    { wine reg query "$1" /v "$2" 2>/dev/null || true; } | tr -d '\r' | sed -n -E "s/^ {4}[^ ].* {4}(REG_[A-Z_]+) {4}(.*)$/\1 \2/p"
}
# Files in drive_c and every line of Wine's registry files that names us; the
# registry files are current once Wine's server has stopped.
snapshot() {
    wineserver -w
    (cd "$drive_c" && find . | LC_ALL=C sort) >"$1.files"
    cat "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" | sed -E 's/^(\[.*\]) [0-9]+$/\1/' | grep -iE 'plumpifier|orvanic' >"$1.registry" || true
    reg_value "$environment_key" Path >"$1.path"
}
same_as_before() { # STATE-NAME
    snapshot "$work/$1"
    diff "$work/before.files" "$work/$1.files" >&2 || fail "$1: files in drive_c differ from before the install"
    diff "$work/before.registry" "$work/$1.registry" >&2 || fail "$1: registry entries naming the product differ from before the install"
    cmp -s "$work/before.path" "$work/$1.path" || fail "$1: the system PATH is '$(cat "$work/$1.path")', before it was '$(cat "$work/before.path")'"
}

echo "-- making a Wine prefix"
env -u DISPLAY WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d" wine wineboot --init >/dev/null 2>&1
snapshot "$work/before"
[[ "$(cat "$work/before.path")" == "REG_EXPAND_SZ "?* ]] || fail "the fresh prefix's system PATH is '$(cat "$work/before.path")', not REG_EXPAND_SZ"
[ -s "$work/before.registry" ] && fail "the fresh prefix already names the product: $(head -n 3 "$work/before.registry")"

echo "-- 1. PATH editing"
# value | the value without the folder | 1 if it named the folder
F="$instdir"
cases=(
    '%SystemRoot%\system32;%SystemRoot%|%SystemRoot%\system32;%SystemRoot%|0'
    "a;$F;b|a;b|1"
    "$F;a|a|1"
    "a;$F|a|1"
    "$F||1"
    'a;c:\PROGRAM FILES\plumpifier\;b|a;b|1'
    "a;$F;b;$F|a;b|1"
    'a;;b;|a;;b;|0'
    "a;${F}2;b|a;${F}2;b|0"
    "||0"
)
{
    cat <<EOF
Unicode true
Target amd64-unicode
OutFile "$work/path-test.exe"
RequestExecutionLevel user
SilentInstall silent
!include "$here/packaging/windows/path.nsh"
!insertmacro PLUMPIFIER_PATH_WITHOUT ""
!insertmacro PLUMPIFIER_PATH_APPEND
Section
    FileOpen \$9 "\$EXEDIR\\path-test.txt" w
    StrCpy \$1 "$F"
EOF
    # Per value: the value without the folder, whether it was there, the value with the
    # folder appended, whether it was there, and that one without the folder again.
    for case in "${cases[@]}"; do
        echo "    StrCpy \$0 \"${case%%|*}\""
        cat <<'EOF'
    Call PathWithout
    FileWrite $9 "$2|$3|"
    Call PathAppend
    FileWrite $9 "$2|$3|"
    StrCpy $0 $2
    Call PathWithout
    FileWrite $9 "$2$\n"
EOF
    done
    printf '    FileClose $9\nSectionEnd\n'
} >"$work/path-test.nsi"
makensis -NOCD -V2 -WX "$work/path-test.nsi" >"$work/path-test.log" 2>&1 || { cat "$work/path-test.log" >&2; fail "the PATH test does not compile"; }
(cd "$work" && wine ./path-test.exe) || fail "the PATH test exited with $?"
i=0
while IFS= read -r line; do
    IFS="|" read -r value without found <<<"${cases[i]}"
    if [ "$found" = 1 ]; then appended="$value"; elif [ -z "$value" ]; then appended="$F"; else appended="$value;$F"; fi
    expected="$without|$found|$appended|$found|$without"
    [ "$line" = "$expected" ] || fail "PATH editing of '$value': got '$line', expected '$expected' (without|found|appended|found|appended without)"
    i=$((i + 1))
done <"$work/path-test.txt"
[ "$i" -eq "${#cases[@]}" ] || fail "the PATH test wrote $i results for ${#cases[@]} values"
echo "   ${#cases[@]} values edited as expected"

# What the installer must add, taken from the zip: its two folders plus the uninstaller,
# the icon and the shortcut.
python3 -m zipfile -e "$zip" "$work/portable"
portable="$work/portable/Plumpifier-$version"
[ -f "$portable/Plumpifier/plumpifier.exe" ] && [ -f "$portable/VST3/Plumpifier.vst3/Contents/x86_64-win/Plumpifier.vst3" ] \
    || fail "the zip does not hold Plumpifier-$version/{Plumpifier/plumpifier.exe,VST3/Plumpifier.vst3/Contents/x86_64-win/Plumpifier.vst3}"
[ "$(ls "$work/portable")" = "Plumpifier-$version" ] || fail "the zip holds more than one top folder: $(ls "$work/portable" | tr '\n' ' ')"
{
    (cd "$portable/Plumpifier" && find . -mindepth 1) | sed 's|^\.|./Program Files/Plumpifier|'
    (cd "$portable/VST3" && find . -mindepth 1) | sed 's|^\.|./Program Files/Common Files/VST3|'
    printf '%s\n' "./Program Files/Plumpifier" "./Program Files/Plumpifier/Uninstall.exe" "./Program Files/Plumpifier/plumpifier.ico" \
        "./ProgramData/Microsoft/Windows/Start Menu/Programs/Plumpifier.lnk"
    # The shared plug-in folder, when the fresh prefix has none.
    grep -qxF "./Program Files/Common Files/VST3" "$work/before.files" || echo "./Program Files/Common Files/VST3"
} | LC_ALL=C sort >"$work/added.expected"

install_silently() { # round, extra installer options...
    local round="$1"
    shift
    wine "$installer" /S "$@" || fail "$round: the installer exited with $?"
    snapshot "$work/$round"
    LC_ALL=C comm -13 "$work/before.files" "$work/$round.files" >"$work/$round.added"
    LC_ALL=C comm -23 "$work/before.files" "$work/$round.files" >"$work/$round.removed"
    diff "$work/added.expected" "$work/$round.added" >&2 || fail "$round: the installed files are not the zip's plus uninstaller, icon and shortcut (< missing, > extra)"
    [ -s "$work/$round.removed" ] && fail "$round: the installer removed $(head -n 3 "$work/$round.removed")"
    for file in plumpifier.exe plumpifier-standalone.exe README.md LICENSE; do
        cmp -s "$portable/Plumpifier/$file" "$instdir_unix/$file" || fail "$round: the installed $file is not the zip's"
    done
    cmp -s "$portable/VST3/Plumpifier.vst3/Contents/x86_64-win/Plumpifier.vst3" "$vst3_unix/Contents/x86_64-win/Plumpifier.vst3" \
        || fail "$round: the installed VST3 binary is not the zip's"
}
uninstall_silently() { # round
    # Programs and Features runs what QuietUninstallString says.
    [ "$(reg_value "$uninstall_key" QuietUninstallString)" = "REG_SZ \"$instdir\\Uninstall.exe\" /S" ] \
        || fail "$1: QuietUninstallString is '$(reg_value "$uninstall_key" QuietUninstallString)'"
    cp "$instdir_unix/Uninstall.exe" "$work/uninstall.exe"
    # _?= takes the rest of the command line and must not be quoted, which Wine does to
    # an argument holding spaces; given word by word, Wine joins them with single spaces.
    local words
    read -ra words <<<"_?=$instdir"
    wine "$work/uninstall.exe" /S "${words[@]}" || fail "$1: the uninstaller exited with $?"
    rm "$work/uninstall.exe"
}

echo "-- 2. silent install without /ADDTOPATH, then uninstall"
install_silently plain
cmp -s "$work/before.path" "$work/plain.path" || fail "plain: the PATH changed without /ADDTOPATH: $(cat "$work/plain.path")"
[ -z "$(reg_value "$uninstall_key" PathEntry)" ] || fail "plain: the uninstaller was told of a PATH entry"
uninstall_silently plain
same_as_before "plain-uninstalled"
echo "   files in place, PATH untouched, nothing left after uninstalling"

echo "-- 3. silent install with /ADDTOPATH"
install_silently with-path /ADDTOPATH
for check in "DisplayName=REG_SZ Plumpifier" "DisplayVersion=REG_SZ $version" "Publisher=REG_SZ Orvanic" \
    "URLInfoAbout=REG_SZ https://orvanic.example" "InstallLocation=REG_SZ $instdir" "UninstallString=REG_SZ \"$instdir\\Uninstall.exe\"" \
    "DisplayIcon=REG_SZ $instdir\\plumpifier.ico" "NoModify=REG_DWORD 0x1" "NoRepair=REG_DWORD 0x1"; do
    name="${check%%=*}" expected="${check#*=}"
    actual="$(reg_value "$uninstall_key" "$name")"
    [ "$actual" = "$expected" ] || fail "uninstall entry: $name is '$actual', expected '$expected'"
done
size="$(reg_value "$uninstall_key" EstimatedSize)"
installed_kb="$(du -s --apparent-size -k "$instdir_unix" "$vst3_unix" | awk '{ s += $1 } END { print s }')"
# In KB, as Programs and Features reads it.
[[ "$size" =~ ^REG_DWORD\ 0x[0-9a-f]+$ ]] && size_kb=$((${size#REG_DWORD })) && ((size_kb * 2 > installed_kb && size_kb < installed_kb * 2)) \
    || fail "uninstall entry: EstimatedSize is '$size' for $installed_kb KB installed"
# Both ways a PATH entry could break the system: another entry changed, or the value
# turned from REG_EXPAND_SZ into REG_SZ (then %SystemRoot% is no longer expanded).
[ "$(cat "$work/with-path.path")" = "$(cat "$work/before.path");$instdir" ] \
    || fail "the system PATH is '$(cat "$work/with-path.path")', expected the old one and ;$instdir"
python3 - "$shortcut_unix" "$instdir\\plumpifier-standalone.exe" <<'EOF' || fail "the shortcut does not point to the standalone app"
import sys
data, target = open(sys.argv[1], "rb").read(), sys.argv[2]
sys.exit(0 if target.encode() in data or target.encode("utf-16-le") in data else 1)
EOF
# A new process takes its environment from the registry, as a new console on Windows does.
wine cmd /c plumpifier --version >"$work/on-path.txt" 2>&1 || fail "the tool is not found through the PATH: $(tr -d '\r' <"$work/on-path.txt")"
on_path="$(tr -d '\r' <"$work/on-path.txt")"
grep -q "^plumpifier $version " <<<"$on_path" || fail "plumpifier --version through the PATH printed '$on_path'"
echo "   files, uninstall entry, shortcut and PATH in place; the tool found through the PATH"

python3 "$here/scripts/make-demo-signal.py" "$work/in.wav"
settings=(--effect 70 -q)
"$linux/tools/plumpifier/plumpifier" render "$work/in.wav" -o "$work/linux.wav" "${settings[@]}"
wine "$instdir\\plumpifier.exe" render "$work/in.wav" -o "$work/installed.wav" "${settings[@]}"
cmp "$work/linux.wav" "$work/installed.wav" || fail "the installed tool's render differs from the Linux tool's"
echo "   the installed tool renders the Linux tool's bytes"

echo "-- 4. silent uninstall"
# Another program's entry after ours must stay where it is.
other='C:\Other Program'
wine reg add "$environment_key" /v Path /t REG_EXPAND_SZ /d "$(cut -d' ' -f2- "$work/with-path.path");$other" /f >/dev/null
uninstall_silently with-path
path_after="$(reg_value "$environment_key" Path)"
[ "$path_after" = "$(cat "$work/before.path");$other" ] || fail "after uninstalling, the system PATH is '$path_after', expected the old one and ;$other"
wine reg add "$environment_key" /v Path /t REG_EXPAND_SZ /d "$(cut -d' ' -f2- "$work/before.path")" /f >/dev/null
same_as_before "uninstalled"
echo "   only its own PATH entry taken out; files and registry as before the install"

echo "-- 5. the portable zip"
# A path of this checkout in a program would make another checkout's package differ.
for binary in "$portable/Plumpifier/plumpifier.exe" "$portable/Plumpifier/plumpifier-standalone.exe" \
    "$portable/VST3/Plumpifier.vst3/Contents/x86_64-win/Plumpifier.vst3"; do
    if grep -qaF -e "$here" -e "$win" "$binary"; then fail "${binary#"$portable/"} holds the path of this checkout or build"; fi
done
wine "$portable/Plumpifier/plumpifier.exe" render "$work/in.wav" -o "$work/portable.wav" "${settings[@]}"
cmp "$work/linux.wav" "$work/portable.wav" || fail "the portable tool's render differs from the Linux tool's"
echo "   Plumpifier-$version/{Plumpifier,VST3}, no checkout paths in its programs; its tool renders the Linux tool's bytes"
echo "-- Windows installer and zip: passed"
