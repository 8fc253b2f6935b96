#!/usr/bin/env bash
# Writes the tool's manual page from its own help: the overview from `plumpifier --help`
# (through help2man) and one section per command from `plumpifier COMMAND --help`.
# usage: make-manpage.sh TOOL OUT.1 [RUNNER...]
# RUNNER is what runs a tool cross-built for another architecture (e.g. qemu-aarch64 -L /).
set -euo pipefail
tool="$1"
out="$2"
shift 2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if (($#)); then
    # help2man runs one program: a script of the tool's name that starts it under the runner.
    mkdir "$work/runner"
    printf '#!/bin/sh\nexec%s %q "$@"\n' "$(printf ' %q' "$@")" "$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")" >"$work/runner/plumpifier"
    chmod +x "$work/runner/plumpifier"
    tool="$work/runner/plumpifier"
fi

# The version alone: the rest of --version names the machine's vector kernel, which
# would make the page differ between build machines.
version="$("$tool" --version | awk 'NR == 1 { print $2 }')"

# roff: a backslash is written \e, and a line may not start with a dot or a quote.
escape() { sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"; }

{
    echo "[COMMANDS]"
    for command in render measure curve preset snapshot; do
        echo ".SS $command"
        echo ".nf"
        "$tool" "$command" --help | escape
        echo ".fi"
    done
    cat <<'TEXT'
[EXIT STATUS]
0 when every file was written, 1 when anything failed (nothing partial is left behind),
2 for a usage error; 129, 130 and 143 when ended by SIGHUP, SIGINT or SIGTERM.
[SEE ALSO]
The README in /usr/share/doc/plumpifier describes the plug-ins (VST3, LV2 and the
standalone app \fBplumpifier-standalone\fR) that run the same processor.
TEXT
} >"$work/include"

help2man --no-info --no-discard-stderr --section=1 \
    --name="render audio through the Plumpifier loudness and density effect" \
    --version-string="$version" --include="$work/include" --output="$work/page" "$tool"
mv "$work/page" "$out"
