#!/usr/bin/env bash
# Builds the C test program as a user's program is built, through pkg-config, and runs
# it: against the build tree's library (its folder of plumpifier-uninstalled.pc on
# PKG_CONFIG_PATH) or the installed libplumpifier-dev.
#   build-and-run.sh WORKDIR VERSION [compiler flags...]   (CC picks the compiler)
set -euo pipefail
work="$1" version="$2"
shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$work"
pkg-config --exists --print-errors plumpifier
read -r -a cflags <<<"$(pkg-config --cflags plumpifier)"
read -r -a libs <<<"$(pkg-config --libs plumpifier)"
rpath=()
# Uninstalled, the program finds the library where it was built.
if pkg-config --exists plumpifier-uninstalled 2>/dev/null && [ -n "${PKG_CONFIG_PATH:-}" ]; then
    rpath=("-Wl,-rpath,$(pkg-config --variable=libdir plumpifier)")
fi
# The extra flags (a sanitizer's) come last, so that libraries among them follow the program.
"${CC:-cc}" -std=c99 -D_DEFAULT_SOURCE -Wall -Wextra -Werror -pedantic "${cflags[@]}" "$here/capi-test.c" -o "$work/capi-test" "${libs[@]}" "${rpath[@]}" -lm "$@"
"$work/capi-test" "$version"
