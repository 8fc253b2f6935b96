"""Catalogues rendered on a dask.distributed cluster.

Each track is a task on whichever worker is free; every worker runs the same
``plumpifier`` tool on files all of them can reach (a shared or network file system)::

    from distributed import Client
    import plumpifier.dask

    client = Client("tcp://scheduler:8786")
    reports = plumpifier.dask.render(client, tracks, "/srv/masters/", effect=70, bits=24)
    print(reports.summary)

Outputs are named in the folder as the tool names them there (``<name>.wav``) and are
written complete or not at all. A track whose worker dies is rendered again elsewhere;
the unfinished file it left is swept once every track is in. A rerun skips every track
whose output is there and identical to what it would render (the same input bytes, the
same settings, the same tool), and renders the rest.

With ``album=True`` (and ``target_lufs=`` or ``match_loudness=True``) the album's one
level is chosen first, in rounds: every track is measured where a worker is free (its
gating blocks and peaks, rendered at the level the search asks for), the figures are
taken together here, and the search asks for the next level or chooses. It takes the
steps ``plumpifier render --album`` takes on one machine, so it chooses the same level.
Every track is then rendered at it as a task of its own.
"""

import functools
import hashlib
import json
import os
import subprocess
import time
from typing import Any, Callable, Dict, List, Optional, Sequence

from . import _ANOTHER_ROUND, _library, _options, _path

__all__ = ["render", "Catalogue"]

# The folder, inside the output folder, holding what each finished track was made from.
RECORDS = ".plumpifier-catalogue"


class Catalogue(list):
    """The tool's report for every track, in the inputs' order, and a summary in
    ``.summary``: tracks, rendered, skipped (identical already), seconds, workers and
    swept (unfinished files left by workers that died)."""

    summary: Dict[str, Any]


def _sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            digest.update(chunk)
    return digest.hexdigest()


@functools.lru_cache(maxsize=None)
def _tool_version() -> str:
    # "plumpifier 1.0.0 (JUCE ..., avx2 kernel)": the release, not the kernel the
    # processor picked (every kernel renders the same bits).
    done = subprocess.run([_library.tool(), "--version"], stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, check=True)
    return done.stdout.decode().split(" (", 1)[0].strip()


def _run_tool(command: List[str], another_round: bool = False) -> bytes:
    """The tool's standard output; its error as ValueError (usage) or OSError."""
    done = subprocess.run([_library.tool(), *command], stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    if done.returncode != 0 and not (another_round and done.returncode == _ANOTHER_ROUND):
        message = done.stderr.decode(errors="replace").strip()
        raise (ValueError if done.returncode == 2 else OSError)(message or f"the tool stopped with status {done.returncode}")
    return done.stdout


def _record_path(output: str) -> str:
    folder, name = os.path.split(output)
    return os.path.join(folder, RECORDS, name + ".json")


def _render_track(command: List[str], source: str, output: str) -> Dict[str, Any]:
    """One track, on a worker: skipped when its record says the output on disk is what
    this command would write; else rendered by the tool, and recorded."""
    # Where the files are does not matter, what is in them does: a catalogue moved or
    # mounted elsewhere is still done.
    made_from = {
        "command": [os.path.basename(a) if os.path.isabs(a) else a for a in command],
        "input": _sha256(source),
        "tool": _tool_version(),
    }
    record_file = _record_path(output)
    try:
        with open(record_file, encoding="utf-8") as f:
            record = json.load(f)
        if record["madeFrom"] == made_from and os.path.isfile(output) and record["output"] == _sha256(output):
            return dict(record["report"], skipped=True)
    except (OSError, ValueError, KeyError, TypeError):
        pass

    report = json.loads(_run_tool(command))[0]
    record = {"madeFrom": made_from, "output": _sha256(output), "report": report}
    os.makedirs(os.path.dirname(record_file), exist_ok=True)
    temporary = f"{record_file}.{os.getpid()}.{time.monotonic_ns()}.partial"
    with open(temporary, "w", encoding="utf-8") as f:
        json.dump(record, f)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, record_file)
    return dict(report, skipped=False)




def _sweep(folder: str, outputs: Sequence[str], state: Optional[str] = None) -> int:
    """Removes the unfinished files a killed worker leaves behind, for this catalogue's
    outputs only: the tool's (".<name>.<random>.partial" beside the output), the
    records' ("<name>.json.<pid>.<time>.partial") and those of an album's state and of
    its tracks' measurements (".<state>.<random>.partial", ".<state>.<K>-of-<N>...")."""
    names = {os.path.basename(o) for o in outputs}
    state_name = "." + os.path.basename(state) + "." if state else None
    swept = 0
    for place, unfinished in (
        (folder, lambda e: e.startswith(".") and e[1:].rsplit(".", 2)[0] in names),
        (os.path.join(folder, RECORDS), lambda e: e.split(".json.", 1)[0] in names or bool(state_name and e.startswith(state_name))),
    ):
        try:
            entries = os.listdir(place)
        except OSError:
            continue
        for entry in entries:
            if entry.endswith(".partial") and unfinished(entry):
                try:
                    os.remove(os.path.join(place, entry))
                    swept += 1
                except OSError:
                    pass
    return swept


def _choose_album_level(client: Any, sources: Sequence[str], folder: str, album_options: List[str]) -> int:
    """The album's level, chosen into its state in rounds: each track measured as a task
    of its own (a shard of one), the round taken together here. Returns the rounds
    measured: none when the state holds the level for these tracks and settings already."""
    measure = ["measure", *album_options, "--force", "-q", "-o", folder + os.sep]
    combine = ["measure", *album_options, "--force", "--json", "-o", folder + os.sep, "--combine", str(len(sources)), "--", *sources]

    def chosen() -> bool:
        return bool(json.loads(_run_tool(combine, another_round=True))["complete"])

    state = album_options[-1]
    if os.path.isfile(state):
        try:
            if chosen():
                return 0  # chosen before
        except OSError:
            pass  # a search left unfinished: it goes on from the round it asks for
    rounds = 0
    while True:
        tracks = [
            client.submit(_run_tool, [*measure, "--shard", f"{i + 1}/{len(sources)}", "--", *sources], pure=False) for i in range(len(sources))
        ]
        failures = [f.exception() for f in tracks]
        errors = [e for e in failures if e is not None]
        if errors:
            raise errors[0]
        rounds += 1
        if chosen():
            return rounds


def render(
    client: Any,
    inputs: Sequence,
    output_folder,
    /,
    *,
    progress: Optional[Callable[[int, int], None]] = None,
    **settings: Any,
) -> Catalogue:
    """Renders a catalogue on the cluster behind ``client`` (a ``distributed.Client``) into
    ``output_folder``, with the settings ``plumpifier.render`` takes (``effect=``,
    ``oversample=``, ``target_lufs=``, ``bits=`` ...) plus ``album=True``. Returns the
    tool's report for every track in the inputs' order (each with ``skipped``), and a
    summary. ``progress(done, total)`` is called on this machine as tracks finish. A track
    that fails raises its error here (ValueError for settings, OSError for files) once the
    others are done."""
    from distributed import as_completed  # only a catalogue's user needs it installed

    sources = [os.path.abspath(_path(s)) for s in inputs]
    folder = os.path.abspath(os.fspath(output_folder))
    album = bool(settings.pop("album", False))
    if "shard" in settings or "album_state" in settings or "jobs" in settings:
        raise TypeError("the cluster spreads the tracks itself: shard, album_state and jobs are not settings here")
    outputs = [os.path.join(folder, os.path.splitext(os.path.basename(s))[0] + ".wav") for s in sources]
    seen = set()
    for output in outputs:
        if output in seen:
            raise ValueError(f"two inputs would both render to {output}")
        seen.add(output)
    options = _options(settings)
    os.makedirs(folder, exist_ok=True)
    started = time.monotonic()

    state = None
    rounds = 0
    if album:
        # The album's level, kept where every worker reads it.
        state = os.path.join(folder, RECORDS, "album-" + hashlib.sha256(json.dumps([sources, options]).encode()).hexdigest()[:16] + ".json")
        os.makedirs(os.path.dirname(state), exist_ok=True)
        album_options = [*options, "--album", "--album-state", state]
        rounds = _choose_album_level(client, sources, folder, album_options)
        commands = [
            ["render", "--json", "--force", *album_options, "--shard", f"{i + 1}/{len(sources)}", "-o", folder + os.sep, "--", *sources]
            for i in range(len(sources))
        ]
    else:
        commands = [["render", "--json", "--force", *options, "-o", output, "--", source] for source, output in zip(sources, outputs)]

    futures = [client.submit(_render_track, command, source, output, pure=False) for command, source, output in zip(commands, sources, outputs)]
    index = {future.key: i for i, future in enumerate(futures)}
    reports: List[Optional[Dict[str, Any]]] = [None] * len(futures)
    failure: Optional[BaseException] = None
    done = 0
    for future in as_completed(futures):
        try:
            reports[index[future.key]] = future.result()
        except Exception as error:  # reported once every other track is in
            failure = failure or error
        done += 1
        if progress is not None:
            progress(done, len(futures))
    swept = _sweep(folder, outputs, state)
    if failure is not None:
        raise failure

    catalogue = Catalogue(reports)
    catalogue.summary = {
        "tracks": len(reports),
        "rendered": sum(1 for r in reports if r and not r["skipped"]),
        "skipped": sum(1 for r in reports if r and r["skipped"]),
        "seconds": round(time.monotonic() - started, 3),
        "workers": len(client.scheduler_info().get("workers", {})),
        "swept": swept,
        "album_rounds": rounds,
    }
    return catalogue
