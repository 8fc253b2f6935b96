"""Catalogues rendered on a dask.distributed cluster.

Each track is a task on whichever worker is free; every worker runs the same
``plumpifier`` tool on files all of them can reach (a shared or network file system)::

    from distributed import Client
    import plumpifier.dask

    client = Client("tcp://scheduler:8786")
    reports = plumpifier.dask.render(client, tracks, "/srv/masters/", effect=70, bits=24)
    print(reports.summary)
    for failure in reports.failures:
        print(failure["input"], failure["error"])

Outputs are named in the folder as the tool names them there (``<name>.wav``, or another
of the tool's formats with ``format="flac"``) and are written complete or not at all. A
track whose worker dies is rendered again elsewhere; the unfinished file it left is swept
once every track is in. A track that fails is reported with its error and the others are
rendered all the same. A rerun skips every track whose output is there and identical to
what it would render (the same input bytes, the same settings in force, a preset's values
rather than its name, the same album level, the same tool), and renders the rest.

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

from . import _ANOTHER_ROUND, _SWITCHES, PARAMETERS, _library, _options, _path

__all__ = ["render", "Catalogue"]

# The folder, inside the output folder, holding what each finished track was made from.
RECORDS = ".plumpifier-catalogue"


class Catalogue(list):
    """The tool's report for every track, in the inputs' order (``None`` for a track that
    failed), a summary in ``.summary``: tracks, rendered, skipped (identical already),
    failed, seconds, workers, swept (unfinished files left by workers that died) and
    album_rounds; and in ``.failures`` one dict per failed track, in the inputs' order:
    ``input`` and ``output`` (paths), ``error`` (the tool's message) and ``type``
    (``"ValueError"`` for settings, ``"OSError"`` for files, or the cluster's own error
    such as ``"KilledWorker"``)."""

    summary: Dict[str, Any]
    failures: List[Dict[str, str]]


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


def _parameters_in_force(settings: Dict[str, Any]) -> Dict[str, Any]:
    """The effect's values a render with these settings starts from: the preset's
    (read now, so a preset saved over since the last run is another render), then the
    values given. Read through the library, which loads a preset as the tool does."""
    from . import Plumpifier

    effect = Plumpifier()
    if settings.get("preset") is not None:
        with open(os.fspath(settings["preset"]), "rb") as f:
            effect.state = f.read()
    for name in PARAMETERS:
        if settings.get(name) is not None:
            setattr(effect, name, bool(settings[name]) if name in _SWITCHES else settings[name])
    return {name: getattr(effect, name) for name in PARAMETERS}


def _record_path(output: str) -> str:
    folder, name = os.path.split(output)
    return os.path.join(folder, RECORDS, name + ".json")


def _render_track(command: List[str], source: str, output: str, parameters: Dict[str, Any], album_state: Optional[str]) -> Dict[str, Any]:
    """One track, on a worker: skipped when its record says the output on disk is what
    this command would write; else rendered by the tool, and recorded."""
    # Where the files are does not matter, what is in them does: a catalogue moved or
    # mounted elsewhere is still done. A preset counts by the values it holds (in
    # ``parameters``), an album by the level and figures its state holds (its hash).
    named = [os.path.basename(a) if os.path.isabs(a) else a for a in command]
    if "--preset" in named:
        at = named.index("--preset")
        del named[at : at + 2]
    made_from = {
        "command": named,
        "parameters": parameters,
        "albumState": album_state,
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
    measured: none when the state holds the level for these tracks and settings already.

    Each task checks its track against the state (by content) before it measures: on a
    state chosen before, a round measures nothing unless a track has changed since, and
    then the search starts over."""
    measure = ["measure", *album_options, "--force", "--json", "-o", folder + os.sep]
    combine = ["measure", *album_options, "--force", "--json", "-o", folder + os.sep, "--combine", str(len(sources)), "--", *sources]
    rounds = 0
    while True:
        tracks = [
            client.submit(_run_tool, [*measure, "--shard", f"{i + 1}/{len(sources)}", "--", *sources], pure=False) for i in range(len(sources))
        ]
        failures = [f.exception() for f in tracks]
        errors = [e for e in failures if e is not None]
        if errors:
            raise errors[0]
        if not all(json.loads(f.result())["complete"] for f in tracks):
            rounds += 1
        if json.loads(_run_tool(combine, another_round=True))["complete"]:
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
    ``preset=``, ``oversample=``, ``target_lufs=``, ``bits=`` ...) plus ``album=True`` and
    ``format=`` (the outputs' format as the tool names it, ``"flac"``, ``"mp3"``,
    ``"m4a"`` ...; ``"wav"`` by default). Returns a ``Catalogue``: the tool's report for
    every track in the inputs' order (each with ``skipped``; ``None`` for a track that
    failed), a summary, and every failed track with its error in ``.failures``: a track
    that fails does not stop the others. ``progress(done, total)`` is called on this
    machine as tracks finish. A parameter out of its range raises ValueError and a preset
    that cannot be read OSError before anything is rendered; an album whose tracks cannot
    all be measured raises the first track's error (its level needs every track)."""
    from distributed import as_completed  # only a catalogue's user needs it installed

    sources = [os.path.abspath(_path(s)) for s in inputs]
    folder = os.path.abspath(os.fspath(output_folder))
    album = bool(settings.pop("album", False))
    if "shard" in settings or "album_state" in settings or "jobs" in settings:
        raise TypeError("the cluster spreads the tracks itself: shard, album_state and jobs are not settings here")
    extension = settings.pop("format", None)
    extension = "wav" if extension is None else str(extension).lower().lstrip(".")
    if not extension.isalnum():
        raise ValueError(f"format must name one of the tool's formats (such as \"flac\"), not {extension!r}")
    outputs = [os.path.join(folder, os.path.splitext(os.path.basename(s))[0] + "." + extension) for s in sources]
    seen = set()
    for output in outputs:
        if output in seen:
            raise ValueError(f"two inputs would both render to {output}")
        seen.add(output)
    if settings.get("preset") is not None:
        settings["preset"] = os.path.abspath(os.fspath(settings["preset"]))  # as the inputs: the workers' folder is not ours
    options = _options(settings)
    parameters = _parameters_in_force(settings)
    os.makedirs(folder, exist_ok=True)
    started = time.monotonic()

    state = None
    rounds = 0
    if album:
        # The album's level, kept where every worker reads it. A folder's outputs are
        # WAV unless the tool is told otherwise (a track's own output below is named with
        # its extension, which the tool goes by).
        formats = ["--format", extension] if extension != "wav" else []
        state = os.path.join(folder, RECORDS, "album-" + hashlib.sha256(json.dumps([sources, options + formats]).encode()).hexdigest()[:16] + ".json")
        os.makedirs(os.path.dirname(state), exist_ok=True)
        album_options = [*options, *formats, "--album", "--album-state", state]
        rounds = _choose_album_level(client, sources, folder, album_options)
        state_hash: Optional[str] = _sha256(state)
        commands = [
            ["render", "--json", "--force", *album_options, "--shard", f"{i + 1}/{len(sources)}", "-o", folder + os.sep, "--", *sources]
            for i in range(len(sources))
        ]
    else:
        commands = [["render", "--json", "--force", *options, "-o", output, "--", source] for source, output in zip(sources, outputs)]
        state_hash = None

    futures = [
        client.submit(_render_track, command, source, output, parameters, state_hash, pure=False)
        for command, source, output in zip(commands, sources, outputs)
    ]
    index = {future.key: i for i, future in enumerate(futures)}
    reports: List[Optional[Dict[str, Any]]] = [None] * len(futures)
    errors: Dict[int, BaseException] = {}
    done = 0
    for future in as_completed(futures):
        try:
            reports[index[future.key]] = future.result()
        except Exception as error:  # the track's own failure: the others go on
            errors[index[future.key]] = error
        done += 1
        if progress is not None:
            progress(done, len(futures))
    swept = _sweep(folder, outputs, state)

    catalogue = Catalogue(reports)
    catalogue.failures = [
        {"input": sources[i], "output": outputs[i], "error": str(errors[i]), "type": type(errors[i]).__name__} for i in sorted(errors)
    ]
    catalogue.summary = {
        "tracks": len(reports),
        "rendered": sum(1 for r in reports if r and not r["skipped"]),
        "skipped": sum(1 for r in reports if r and r["skipped"]),
        "failed": len(errors),
        "seconds": round(time.monotonic() - started, 3),
        "workers": len(client.scheduler_info().get("workers", {})),
        "swept": swept,
        "album_rounds": rounds,
    }
    return catalogue
