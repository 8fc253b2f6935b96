#!/usr/bin/env bash
# No codec is in a binary twice: a symbol of FLAC, Ogg, Vorbis, PNG, JPEG or zlib that a
# binary defines itself must not also come from a shared library it loads. Two copies of
# one C library in a process (one compiled into the framework, one from the system)
# bind calls across each other and crash on the first mismatched structure.
# usage: codec-symbols-once.sh BINARY...
set -euo pipefail
codec='^(FLAC__|ogg_|oggpack_|vorbis_|vorbis_info|ov_|png_|jpeg_|jinit_|inflate|deflate|crc32|adler32|zlibVersion|compress|uncompress)'
status=0
for binary in "$@"; do
    own="$(nm --defined-only "$binary" 2>/dev/null | awk 'NF == 3 && $2 ~ /[TDBR]/ { print $3 }' | grep -E "$codec" | sort -u || true)"
    [ -n "$own" ] || { echo "   $(basename "$binary"): defines no codec symbol itself"; continue; }
    loaded=""
    while read -r library; do
        loaded+="$(nm -D --defined-only "$library" 2>/dev/null | awk 'NF == 3 { print $3 }' | sed 's/@.*//')"$'\n'
    done < <(ldd "$binary" | awk '/=> \// { print $3 }')
    twice="$(comm -12 <(echo "$own") <(echo "$loaded" | grep -E "$codec" | sort -u))"
    if [ -n "$twice" ]; then
        echo "FAIL: $(basename "$binary") defines $(echo "$twice" | wc -l) codec symbols that its shared libraries define too, e.g. $(echo "$twice" | head -n 3 | tr '\n' ' ')" >&2
        status=1
    else
        echo "   $(basename "$binary"): $(echo "$own" | wc -l) codec symbols of its own, none also loaded from a library"
    fi
done
exit $status
