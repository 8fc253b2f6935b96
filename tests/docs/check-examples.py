#!/usr/bin/env python3
"""Runs the examples of README.md and docs/*.md and compares what they show with what
the build prints today, and the pictures in docs/ with the ones the build draws.

usage: check-examples.py SOURCE_DIR BUILD_DIR [PAGE.md...]

What is run, page by page, in a scratch folder of its own that looks like a checkout
after scripts/demo.sh (`build` is the build tree, `out/demo-in.wav` the demo's signal),
with build/env.sh sourced and a home folder of its own:
- a fenced block whose lines start with "$ " is a session: each command runs in bash
  (a line ending in a backslash continues on the next), and the lines up to the next
  command are what it prints: its standard output, then its standard error;
- a fenced block whose info string names a file after its language ("```c app.c") is
  written to that file first, for the commands after it to build or run.
A picture a command writes under docs/ in the scratch folder is compared pixel for pixel
with the committed one of that name (within what antialiasing moves: no channel by more
than PIXEL_TOLERANCE), and every picture in docs/ must be drawn so, so the
manual's pictures are the build's.

What a shown output must match: every word, every figure as printed and every line, in
order. Runs of spaces count as one (columns may move), the scratch folder's path is left
out of what is printed (the tool names outputs by their full path), "..." on a line of
its own stands for any number of lines, "…" within a line for any text there, and "≈N"
for a number within 5 % of N (what an encoder makes of a signal may move a little with
the processor it runs on).
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

COMMAND_TIMEOUT = 300
PIXEL_TOLERANCE = 96  # of 255, in any channel: what antialiasing may move a pixel by


class Block:
    def __init__(self, page, line, info, lines):
        self.page, self.line, self.info, self.lines = page, line, info, lines

    def where(self):
        return f"{self.page}:{self.line}"


def fenced_blocks(page, text):
    """The fenced code blocks of a Markdown page: (line of the fence, info string, lines)."""
    blocks, lines = [], text.split("\n")
    i = 0
    while i < len(lines):
        opening = re.match(r"^(\s*)(```+|~~~+)\s*(.*)$", lines[i])
        if not opening:
            i += 1
            continue
        indent, fence, info = opening.group(1), opening.group(2), opening.group(3).strip()
        body, j = [], i + 1
        while j < len(lines) and not re.match(r"^\s*" + re.escape(fence[0]) + "{" + str(len(fence)) + r",}\s*$", lines[j]):
            body.append(lines[j][len(indent):] if lines[j].startswith(indent) else lines[j].lstrip())
            j += 1
        blocks.append(Block(page, i + 1, info, body))
        i = j + 1
    return blocks


def session(block):
    """[(line of the command in the page, command, shown output lines)] of a block of "$ " lines, or None."""
    if not block.lines or not block.lines[0].startswith("$ "):
        return None
    steps, i = [], 0
    while i < len(block.lines):
        line = block.lines[i]
        if not line.startswith("$ "):
            raise ValueError(f"{block.where()}: a line before the first command: {line!r}")
        command, line_number = line[2:], block.line + 1 + i
        while command.endswith("\\") and i + 1 < len(block.lines):
            i += 1
            command = command + "\n" + block.lines[i]
        shown = []
        i += 1
        while i < len(block.lines) and not block.lines[i].startswith("$ "):
            shown.append(block.lines[i])
            i += 1
        while shown and not shown[-1].strip():
            shown.pop()
        steps.append((line_number, command, shown))
    return steps


def normalise(line):
    return " ".join(line.split())


APPROXIMATE = re.compile(r"≈(-?[0-9]+(?:\.[0-9]+)?)")
NUMBER = r"(-?[0-9]+(?:\.[0-9]+)?)"


def line_matches(shown, printed):
    """Whether a printed line is the shown one: "…" is any text, "≈N" a number within 5 % of N."""
    shown, printed = normalise(shown), normalise(printed)
    if "…" not in shown and "≈" not in shown:
        return shown == printed
    pattern, targets, pos = "", [], 0
    for approximate in APPROXIMATE.finditer(shown):
        pattern += ".*".join(re.escape(part) for part in shown[pos:approximate.start()].split("…")) + NUMBER
        targets.append(float(approximate.group(1)))
        pos = approximate.end()
    pattern += ".*".join(re.escape(part) for part in shown[pos:].split("…"))
    match = re.fullmatch(pattern, printed)
    return match is not None and all(
        abs(float(value) - target) <= 0.05 * abs(target) for value, target in zip(match.groups(), targets))


def lines_match(shown, printed):
    """Whether the printed lines are the shown ones ("..." for any number of lines)."""
    if not shown:
        return not printed
    if shown[0].strip() in ("...", "…"):
        return any(lines_match(shown[1:], printed[k:]) for k in range(len(printed) + 1))
    return bool(printed) and line_matches(shown[0], printed[0]) and lines_match(shown[1:], printed[1:])


def first_difference(shown, printed):
    """A line to point at when the lines do not match: the first that differs in order."""
    for k, line in enumerate(shown):
        if line.strip() in ("...", "…"):
            return None
        if k >= len(printed):
            return f"shown line {k + 1} is missing: {line!r}"
        if not line_matches(line, printed[k]):
            return f"line {k + 1} differs:\n    shown:   {line!r}\n    printed: {printed[k]!r}"
    if len(printed) > len(shown):
        return f"printed more lines than shown, from line {len(shown) + 1}: {printed[len(shown)]!r}"
    return None


def png_pixels(path):
    """(width, height, colour type, bytes of the unfiltered rows) of an 8-bit PNG."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace:
        raise ValueError(f"{path}: only 8-bit, non-interlaced pictures are compared")
    channels = {0: 1, 2: 3, 4: 2, 6: 4}[colour]
    raw, stride, rows = zlib.decompress(idat), width * channels, []
    previous = bytearray(stride)
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = row[x - channels] if x >= channels else 0
            b = previous[x]
            c = previous[x - channels] if x >= channels else 0
            if kind == 1:
                row[x] = (row[x] + a) & 255
            elif kind == 2:
                row[x] = (row[x] + b) & 255
            elif kind == 3:
                row[x] = (row[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[x] = (row[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(row))
        previous = row
    return width, height, colour, b"".join(rows)


def compare_picture(made, committed):
    """None when the two pictures have the same pixels, else what differs."""
    if not os.path.exists(committed):
        return f"{os.path.basename(made)} is drawn by the example but not committed in docs/"
    a, b = png_pixels(made), png_pixels(committed)
    if a[:3] != b[:3]:
        return f"the size or colour type differs: drawn {a[0]}x{a[1]}, committed {b[0]}x{b[1]}"
    if a[3] == b[3]:
        return None
    # JUCE 7 and JUCE 8 antialias text a little differently (no channel moved by more than
    # 72 of 255 here); a changed word, figure or line moves its pixels by far more.
    channels = len(a[3]) // (a[0] * a[1])
    differing = [k for k in range(0, len(a[3]), channels) if a[3][k:k + channels] != b[3][k:k + channels]]
    changed = sum(1 for k in differing if max(abs(x - y) for x, y in zip(a[3][k:k + channels], b[3][k:k + channels])) > PIXEL_TOLERANCE)
    if changed:
        return f"{changed} of {a[0] * a[1]} pixels differ by more than {PIXEL_TOLERANCE} of 255 ({len(differing)} differ at all)"
    return None


def environment(scratch, build_dir):
    """The environment after `source build/env.sh`, with python3 the interpreter running this."""
    shims = os.path.join(scratch, ".bin")
    os.makedirs(shims, exist_ok=True)
    os.symlink(sys.executable, os.path.join(shims, "python3"))
    home = os.path.join(scratch, "home")  # what an example links or caches stays in the scratch folder
    os.makedirs(home)
    env = dict(os.environ, PATH=shims + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C.UTF-8", HOME=home,
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_CONFIG_HOME=os.path.join(home, ".config"))
    env.pop("LV2_PATH", None)
    listed = subprocess.run(["bash", "-c", 'source build/env.sh 2>/dev/null && env -0'], cwd=scratch, env=env,
                            stdout=subprocess.PIPE, check=True).stdout
    return dict(item.split("=", 1) for item in listed.decode().split("\0") if "=" in item)


def check_page(source_dir, build_dir, page, demo_signal, drawn_pictures):
    with open(os.path.join(source_dir, page), encoding="utf-8") as f:
        blocks = fenced_blocks(page, f.read())
    sessions = [(block, session(block)) for block in blocks]
    if not any(steps for _, steps in sessions):
        return 0, []
    failures, run = [], 0
    scratch = tempfile.mkdtemp(prefix="plumpifier-docs-")
    try:
        os.symlink(build_dir, os.path.join(scratch, "build"))
        os.makedirs(os.path.join(scratch, "out"))
        os.makedirs(os.path.join(scratch, "docs"))
        shutil.copy(demo_signal, os.path.join(scratch, "out", "demo-in.wav"))
        env = environment(scratch, build_dir)
        real = os.path.realpath(scratch)
        for block, steps in sessions:
            words = block.info.split()
            if steps is None:
                if len(words) >= 2:  # a file for the commands after it
                    with open(os.path.join(scratch, words[1]), "w", encoding="utf-8") as f:
                        f.write("\n".join(block.lines) + "\n")
                continue
            for line_number, command, shown in steps:
                run += 1
                result = subprocess.run(["bash", "-c", command], cwd=scratch, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, timeout=COMMAND_TIMEOUT)
                printed = (result.stdout + result.stderr).decode("utf-8", "replace")
                for prefix in (real + "/", scratch + "/"):
                    printed = printed.replace(prefix, "")
                printed = printed.replace(os.path.realpath(build_dir), "build")
                printed_lines = [line.rstrip() for line in printed.rstrip("\n").split("\n")] if printed.strip() else []
                if not lines_match(shown, printed_lines):
                    first = command.split("\n")[0]
                    why = first_difference(shown, printed_lines) or "the lines do not match"
                    failures.append(f"{block.page}:{line_number}: `$ {first}` shows other output than it prints "
                                    f"(exit status {result.returncode}); {why}\n  it prints today:\n"
                                    + "".join(f"    {line}\n" for line in printed_lines))
        drawn = os.path.join(scratch, "docs")
        for name in sorted(os.listdir(drawn)):
            if name.endswith(".png"):
                drawn_pictures.add(name)
                why = compare_picture(os.path.join(drawn, name), os.path.join(source_dir, "docs", name))
                if why:
                    failures.append(f"{page}: docs/{name} is not what its example draws today: {why} "
                                    f"(run the example's command in the checkout to draw it again)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return run, failures


def main():
    if len(sys.argv) < 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    source_dir, build_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pages = sys.argv[3:] or ["README.md"] + sorted(
        os.path.join("docs", name) for name in os.listdir(os.path.join(source_dir, "docs")) if name.endswith(".md"))
    with tempfile.TemporaryDirectory(prefix="plumpifier-docs-signal-") as signal_dir:
        demo_signal = os.path.join(signal_dir, "demo-in.wav")
        subprocess.run([sys.executable, os.path.join(source_dir, "scripts", "make-demo-signal.py"), demo_signal],
                       check=True, stdout=subprocess.DEVNULL)
        total, failures, drawn = 0, [], set()
        for page in pages:
            run, page_failures = check_page(source_dir, build_dir, page, demo_signal, drawn)
            print(f"{page}: {run} commands run, {len(page_failures)} differ")
            total += run
            failures += page_failures
    if not sys.argv[3:]:  # every page: every committed picture must be one an example draws
        for name in sorted(os.listdir(os.path.join(source_dir, "docs"))):
            if name.endswith(".png") and name not in drawn:
                failures.append(f"docs/{name} is drawn by no example: add the command that draws it to a page")
    for failure in failures:
        print("\n" + failure, file=sys.stderr)
    if failures:
        print(f"\n{len(failures)} examples differ from what the build prints: update the blocks named above.",
              file=sys.stderr)
        return 1
    if total == 0:
        print("no example with shown output was found", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
