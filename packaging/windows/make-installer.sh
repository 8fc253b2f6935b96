#!/usr/bin/env bash
# The Windows installer and the portable zip, made from a Windows build (scripts/windows-build.sh)
# through `cmake --install` into a fresh staging folder:
#   DIST_DIR/Plumpifier-<version>-windows-x64-setup.exe   (packaging/windows/plumpifier.nsi)
#   DIST_DIR/Plumpifier-<version>-windows-x64.zip, which holds
#       Plumpifier-<version>/Plumpifier/   plumpifier.exe, plumpifier-standalone.exe, README.md, LICENSE
#       Plumpifier-<version>/VST3/Plumpifier.vst3/...   (to be copied into C:\Program Files\Common Files\VST3)
# Both are reproducible: the same commit gives the same bytes wherever and whenever it is
# packaged. Every date in them is SOURCE_DATE_EPOCH (set it from the commit,
# `git log -1 --format=%ct`; without it this checkout's last commit is used).
# usage: make-installer.sh BUILD_WINDOWS_DIR DIST_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[ $# -eq 2 ] || { echo "usage: $0 BUILD_WINDOWS_DIR DIST_DIR" >&2; exit 2; }
build="$(cd "$1" && pwd)"
mkdir -p "$2"
dist="$(cd "$2" && pwd)"

"$here/scripts/install-packages.sh" windows-installer nsis cmake python3

cache="$build/CMakeCache.txt"
grep -qsF 'set(CMAKE_SYSTEM_NAME "Windows")' "$build"/CMakeFiles/*/CMakeSystem.cmake || { echo "make-installer: $build is not a Windows build" >&2; exit 1; }
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$cache")"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "make-installer: no x.y.z version in $cache (found '$version')" >&2; exit 1; }

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH="$(git -C "$here" log -1 --format=%ct 2>/dev/null)" ||
        { echo "make-installer: set SOURCE_DATE_EPOCH (not a git checkout)" >&2; exit 1; }
fi
[[ "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]] || { echo "make-installer: SOURCE_DATE_EPOCH is '$SOURCE_DATE_EPOCH', not seconds since 1970" >&2; exit 1; }
export SOURCE_DATE_EPOCH

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
# Only our own components: anything a bundled dependency might install stays out.
for component in plugins standalone tool docs; do
    cmake --install "$build" --prefix "$stage/root" --component "$component" >/dev/null
done
root="$stage/root"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

name="Plumpifier-$version-windows-x64"
installer="$dist/$name-setup.exe"
zip="$dist/$name.zip"
rm -f "$installer" "$zip"

# The installer names each file it installs and removes, so a file the build starts
# installing must be added there (and here) before it can ship.
python3 - "$root" "$zip" "$version" "$SOURCE_DATE_EPOCH" "$stage/size-kb" <<'EOF'
import os, sys, time, zipfile

root, zip_path, version, epoch, size_file = sys.argv[1:]
top = f"Plumpifier-{version}/"
folders = {"bin/": "Plumpifier/", "share/doc/plumpifier/": "Plumpifier/", "lib/vst3/": "VST3/"}
expected = {"bin/plumpifier.exe", "bin/plumpifier-standalone.exe",
            "share/doc/plumpifier/README.md", "share/doc/plumpifier/LICENSE"}

entries = {}  # name in the zip -> staged file, or None for a folder
for dirpath, dirnames, filenames in os.walk(root):
    for filename in filenames:
        path = os.path.join(dirpath, filename)
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        if not (rel in expected or rel.startswith("lib/vst3/Plumpifier.vst3/")):
            sys.exit(f"make-installer: the build installs {rel}, which neither the installer nor the zip ships")
        expected.discard(rel)
        prefix = next(p for p in folders if rel.startswith(p))
        name = top + folders[prefix] + rel[len(prefix):]
        entries[name] = path
        parts = name.split("/")
        for i in range(1, len(parts)):
            entries.setdefault("/".join(parts[:i]) + "/", None)
if expected:
    sys.exit("make-installer: the build did not install " + ", ".join(sorted(expected)))

# Zip dates are local wall-clock fields from 1980 on; the commit's UTC time, no earlier.
stamp = time.gmtime(max(int(epoch), 315532800))[:6]
with zipfile.ZipFile(zip_path, "w") as zf:
    for name in sorted(entries):
        info = zipfile.ZipInfo(name, stamp)
        info.create_system = 3  # Unix, so the modes below are read by unzip
        path = entries[name]
        if path is None:
            info.external_attr = (0o40755 << 16) | 0x10
            zf.writestr(info, b"")
        else:
            mode = 0o755 if name.endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                zf.writestr(info, f.read(), compresslevel=9)

# The packages can only be as reproducible as the programs in them: GNU ld writes the
# link time into each PE header unless told not to.
stamped = []
for name, path in entries.items():
    if path and name.endswith((".exe", ".vst3")):
        with open(path, "rb") as f:
            head = f.read(4096)
        pe = int.from_bytes(head[0x3C:0x40], "little")
        if head[pe:pe + 4] == b"PE\0\0" and head[pe + 8:pe + 12] != b"\0\0\0\0":
            stamped.append(name.rsplit("/", 1)[1])
if stamped:
    print("make-installer: warning: " + ", ".join(sorted(stamped)) + " carry their link time, so another build packages"
          " to different bytes (link with -Wl,--no-insert-timestamp)", file=sys.stderr)

total = sum(os.path.getsize(p) for p in entries.values() if p)
with open(size_file, "w") as f:
    f.write(str((total + 1023) // 1024))
EOF

makensis -NOCD -V2 -WX -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DSTAGE=$root" "-DICON=$here/resources/icons/plumpifier.ico" \
    "-DSIZE_KB=$(cat "$stage/size-kb")" "-DOUTFILE=$stage/${installer##*/}" \
    "$here/packaging/windows/plumpifier.nsi" >"$stage/makensis.log" 2>&1 ||
    { cat "$stage/makensis.log" >&2; rm -f "$zip"; echo "make-installer: makensis failed" >&2; exit 1; }
mv "$stage/${installer##*/}" "$installer"

echo "make-installer: $installer"
echo "make-installer: $zip"
