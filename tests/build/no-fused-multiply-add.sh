#!/usr/bin/env bash
# The signal path's float operations run in the order the source gives them: no product
# and sum fused into one multiply-add, which rounds once where the definition rounds
# twice. The compilers fuse on their own where allowed (GCC does by default on arm64
# and for x86 code built with FMA), so the built objects are checked, not the flags.
# usage: no-fused-multiply-add.sh OBJDUMP OBJECT_OR_ARCHIVE...
set -euo pipefail
objdump="$1"
shift
fused='\b(v?fn?m(add|sub)[0-9]*[sp]s|v?fn?m(add|sub)(132|213|231)[sp]s|vfmaddsub[0-9]+ps|vfmsubadd[0-9]+ps|fml[as]|fn?madd|fn?msub)\b'
status=0
for object in "$@"; do
    found="$("$objdump" -d --no-show-raw-insn "$object" | grep -E "$fused" || true)"
    if [ -n "$found" ]; then
        echo "FAIL: $(basename "$object") holds $(echo "$found" | wc -l) fused multiply-adds, e.g.:" >&2
        echo "$found" | head -n 3 >&2
        status=1
    else
        echo "   $(basename "$object"): $("$objdump" -d --no-show-raw-insn "$object" | grep -cE '^\s+[0-9a-f]+:') instructions, no fused multiply-add"
    fi
done
exit $status
