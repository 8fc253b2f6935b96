"""Plumpifier: the loudness and density effect, on NumPy arrays and on audio files.

The effect is the processor the plug-ins load (through libplumpifier.so.1), so an array
processed here gives the bits a host or the command-line tool gives at the same settings
and block length::

    import numpy as np, plumpifier
    fx = plumpifier.Plumpifier(input=12.0, effect=80.0, curve=50.0, clip=True, output=-2.0)
    out = fx(audio, 48000)            # float32, (channels, frames) or (frames,)
    fx.effect = 60.0                  # glides there over 20 ms in the next call...
    more = fx(next_chunk, 48000, reset=False)   # ...which continues this one

    report = plumpifier.render("mix.wav", "loud.flac", input=12, target_lufs=-14)
    figures = plumpifier.measure("loud.flac")

Errors: ValueError for a value outside a parameter's range, NaN, or an array of the
wrong shape or type; OSError for files.
"""

import ctypes
import json
import math
import os
import subprocess
import threading
from typing import Any, Dict, List, Optional, Sequence, Union

import numpy as np

from . import _library

__all__ = ["Plumpifier", "render", "render_files", "render_album", "choose_album_level", "measure", "__version__", "PARAMETERS"]

__version__: str = _library.lib.plumpifier_version().decode()

# The parameters, in the plug-in's order: ID -> (lowest, highest, default).
PARAMETERS = {
    "input": (-24.0, 24.0, 0.0),
    "effect": (0.0, 100.0, 50.0),
    "curve": (-50.0, 50.0, 0.0),
    "clip": (0.0, 1.0, 0.0),
    "output": (-24.0, 24.0, 0.0),
}

_lib = _library.lib
_errors = {1: ValueError, 2: ValueError, 3: ValueError, 4: ValueError, 5: MemoryError}


class _Handle:
    """One instance of the C library's processor, freed with this object."""

    def __init__(self, sample_rate: float, channels: int, block_size: int):
        self.pointer = _lib.plumpifier_create(float(sample_rate), int(channels), int(block_size))
        if not self.pointer:
            raise ValueError(_lib.plumpifier_last_error(None).decode())
        self.key = (float(sample_rate), int(channels), int(block_size))
        self.changes = -1  # which settings it holds: none yet

    def check(self, status: int) -> None:
        if status != 0:
            raise _errors.get(status, RuntimeError)(_lib.plumpifier_last_error(self.pointer).decode())

    def __del__(self):
        if getattr(self, "pointer", None):
            _lib.plumpifier_destroy(self.pointer)
            self.pointer = None


class Plumpifier:
    """The effect, with the plug-in's five parameters as keyword arguments and properties.

    input:  input gain in dB, -24 to 24 (default 0)
    effect: share of the shaped signal in %, 0 to 100 (default 50)
    curve:  shape of the transfer curve, -50 to 50 (default 0)
    clip:   limit the output to full scale (default False)
    output: output gain in dB, -24 to 24 (default 0)

    Values are rounded to the parameters' 0.1 step, as a host's are. block_size is the
    length of the processor's blocks (the command-line tool's --block; 512 there too).

    An instance keeps its processor between calls: call it from one thread at a time,
    and give each thread its own instance (the calls release the interpreter lock while
    the effect works, so threads run in parallel).
    """

    def __init__(
        self,
        input: float = 0.0,
        effect: float = 50.0,
        curve: float = 0.0,
        clip: bool = False,
        output: float = 0.0,
        *,
        block_size: int = 512,
    ):
        if not isinstance(block_size, int) or not 1 <= block_size <= 65536:
            raise ValueError(f"block_size must be 1 to 65536, not {block_size!r}")
        self._block_size = block_size
        # Holds the settings (and checks them, through the library) between renders.
        self._settings = _Handle(48000.0, 1, 1)
        self._processor: Optional[_Handle] = None
        self._lock = threading.Lock()
        # Counts changes of the settings, so a call passes them on only after one.
        self._changes = 0
        for name, value in (("input", input), ("effect", effect), ("curve", curve), ("clip", clip), ("output", output)):
            self._set(name, value)

    def _set(self, name: str, value: Any) -> None:
        if isinstance(value, (bool, np.bool_)):
            value = 1.0 if value else 0.0
        try:
            number = float(value)
        except (TypeError, ValueError):
            raise ValueError(f"{name} must be a number, not {value!r}") from None
        self._settings.check(_lib.plumpifier_set_parameter(self._settings.pointer, name.encode(), number))
        self._changes += 1

    def _get(self, name: str) -> float:
        value = ctypes.c_double()
        self._settings.check(_lib.plumpifier_get_parameter(self._settings.pointer, name.encode(), ctypes.byref(value)))
        return value.value

    input = property(lambda self: self._get("input"), lambda self, v: self._set("input", v), doc="Input gain, dB (-24 to 24).")
    effect = property(lambda self: self._get("effect"), lambda self, v: self._set("effect", v), doc="Effect share, % (0 to 100).")
    curve = property(lambda self: self._get("curve"), lambda self, v: self._set("curve", v), doc="Curve shape (-50 to 50).")
    clip = property(lambda self: self._get("clip") >= 0.5, lambda self, v: self._set("clip", v), doc="Clip at full scale.")
    output = property(lambda self: self._get("output"), lambda self, v: self._set("output", v), doc="Output gain, dB (-24 to 24).")

    @property
    def block_size(self) -> int:
        """Frames per processor block."""
        return self._block_size

    @property
    def state(self) -> bytes:
        """The settings as the plug-ins save them (a host or the tool's --preset loads them)."""
        size = _lib.plumpifier_get_state(self._settings.pointer, None, 0)
        buffer = ctypes.create_string_buffer(size)
        _lib.plumpifier_get_state(self._settings.pointer, buffer, size)
        return buffer.raw

    @state.setter
    def state(self, blob: bytes) -> None:
        blob = bytes(blob)
        self._settings.check(_lib.plumpifier_set_state(self._settings.pointer, blob, len(blob)))
        self._changes += 1

    def __repr__(self) -> str:
        return (
            f"Plumpifier(input={self.input:.1f}, effect={self.effect:.1f}, curve={self.curve:.1f}, "
            f"clip={self.clip}, output={self.output:.1f})"
        )

    def process(self, audio: np.ndarray, sample_rate: float, reset: bool = True) -> np.ndarray:
        """The effect on `audio`: float32 or float64, shaped (channels, frames) or (frames,)
        for mono. Returns a new float32 array of the same shape. One or two channels run
        as the mono or stereo plug-in; more, each channel through its own mono processor.

        reset=True starts afresh: the settings hold from the first sample. reset=False
        continues the last call (same rate and channel count): settings changed since then
        glide over 20 ms, and a long signal processed in pieces of any length gives what
        one call on the whole gives.
        """
        array = np.asarray(audio)
        if array.dtype not in (np.float32, np.float64):
            raise ValueError(f"audio must be float32 or float64, not {array.dtype}")
        if array.ndim == 1:
            planar = array[np.newaxis, :]
        elif array.ndim == 2:
            planar = array
        else:
            raise ValueError(f"audio must be shaped (channels, frames) or (frames,), not {array.shape}")
        channels, frames = planar.shape
        if not 1 <= channels <= 64:
            raise ValueError(f"audio must have 1 to 64 channels (shaped (channels, frames)), not {channels}")
        try:
            rate = float(sample_rate)
        except (TypeError, ValueError):
            raise ValueError(f"sample_rate must be a number, not {sample_rate!r}") from None
        if not (math.isfinite(rate) and rate > 0):
            raise ValueError(f"sample_rate must be a positive number, not {sample_rate!r}")

        result = np.array(planar, dtype=np.float32, order="C", copy=True)
        start, stride = result.ctypes.data, result.strides[0]
        pointers = (ctypes.c_void_p * channels)(*[start + c * stride for c in range(channels)])
        with self._lock:
            key = (rate, channels, self._block_size)
            processor = self._processor
            if processor is None or processor.key != key:
                if not reset and processor is not None:
                    raise ValueError("reset=False continues the last call, which had another sample rate or channel count")
                processor = self._processor = _Handle(rate, channels, self._block_size)
            if processor.changes != self._changes:
                for name in PARAMETERS:
                    processor.check(_lib.plumpifier_set_parameter(processor.pointer, name.encode(), self._get(name)))
                processor.changes = self._changes
            if reset:
                processor.check(_lib.plumpifier_reset(processor.pointer))
            # The interpreter lock is released for the call (ctypes does so for every call).
            processor.check(_lib.plumpifier_process(processor.pointer, pointers, frames))
        return result.reshape(array.shape)

    __call__ = process

    def reset(self) -> None:
        """Forget the last call: the next starts afresh whatever its reset argument."""
        with self._lock:
            self._processor = None


# Keyword arguments of render() and render_album() -> the tool's options.
_VALUE_OPTIONS = {
    "input": "--input",
    "effect": "--effect",
    "curve": "--curve",
    "output": "--output",
    "preset": "--preset",
    "block_size": "--block",
    "bits": "--bits",
    "dither": "--dither",
    "quality": "--quality",
    "codec": "--codec",
    "oversample": "--oversample",
    "rate": "--rate",
    "target_lufs": "--target-lufs",
    "ceiling": "--ceiling",
    "jobs": "--jobs",
    "shard": "--shard",
    "album_state": "--album-state",
}
_FLAG_OPTIONS = {"match_loudness": "--match-loudness", "replaygain": "--replaygain", "force": "--force"}


def _options(settings: Dict[str, Any]) -> List[str]:
    options: List[str] = []
    for name, value in settings.items():
        if value is None:
            continue
        if name == "clip":
            options.append("--clip" if value else "--no-clip")
        elif name == "metadata":
            if not value:
                options.append("--no-metadata")
        elif name in _FLAG_OPTIONS:
            if value:
                options.append(_FLAG_OPTIONS[name])
        elif name in _VALUE_OPTIONS:
            if isinstance(value, float) and not math.isfinite(value):
                raise ValueError(f"{name} must be a finite number, not {value!r}")
            options += [_VALUE_OPTIONS[name], str(value)]
        else:
            raise TypeError(f"unknown setting {name!r}")
    return options


# The tool's exit status after an album's round that the search needs another after.
_ANOTHER_ROUND = 3


def _run(arguments: Sequence[str], also_ok: Sequence[int] = ()) -> Any:
    """Runs the tool (never through a shell) and returns its JSON report."""
    command = [_library.tool(), *arguments]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    report = None
    try:
        report = json.loads(done.stdout) if done.stdout.strip() else None
    except ValueError:
        pass
    if (done.returncode == 0 or done.returncode in also_ok) and report is not None:
        return report
    message = done.stderr.decode(errors="replace").strip().splitlines()
    errors = [line.split("error: ", 1)[1] for line in message if "error: " in line]
    text = "; ".join(errors) or (message[-1] if message else f"the tool stopped with status {done.returncode}")
    if done.returncode == 2:
        raise ValueError(text)
    raise OSError(text)


def _path(value: Union[str, "os.PathLike[str]"]) -> str:
    text = os.fspath(value)
    if not isinstance(text, str):
        text = os.fsdecode(text)
    # A name starting with '-' would read as an option (and '-' as a pipe).
    return os.path.join(".", text) if text.startswith("-") else text


def render(source, destination, /, **settings: Any) -> Dict[str, Any]:
    """Renders one audio file through the effect, as `plumpifier render` does (its formats,
    tags, dither, oversampling and loudness targets), and returns the tool's JSON report
    as a dict. Settings: input, effect, curve, clip, output (the effect's), preset,
    block_size, bits, dither, quality, codec ("aac" or "alac" for an .m4a), oversample, rate,
    target_lufs, ceiling, match_loudness, replaygain, metadata (False leaves tags out), force
    (overwrite)."""
    reports = _run(["render", "--json", *_options(settings), "-o", _path(destination), "--", _path(source)])
    return reports[0]


def render_album(sources: Sequence, destination_folder, /, **settings: Any) -> List[Dict[str, Any]]:
    """Renders an album: one output level for all the tracks, chosen from their loudness
    together (target_lufs= or match_loudness=True), into a folder. Returns the tool's
    reports, one dict per track in order."""
    folder = _path(destination_folder)
    if not folder.endswith(os.sep):
        folder += os.sep
    return _run(["render", "--album", "--json", *_options(settings), "-o", folder, "--", *(_path(s) for s in sources)])


def render_files(sources: Sequence, destination_folder, /, **settings: Any) -> List[Dict[str, Any]]:
    """Renders several files into a folder, as ``plumpifier render IN... -o FOLDER/`` does
    (each ``<name>.wav``; ``jobs=`` files at a time). ``shard="K/N"`` renders only the
    K-th of N shards of the list, so N machines given the same list render it once.
    Returns the tool's reports, one dict per file rendered, in order."""
    folder = _path(destination_folder)
    if not folder.endswith(os.sep):
        folder += os.sep
    return _run(["render", "--json", *_options(settings), "-o", folder, "--", *(_path(s) for s in sources)])


def choose_album_level(sources: Sequence, destination_folder, state_file, /, *, combine: Optional[int] = None, **settings: Any) -> Dict[str, Any]:
    """Chooses an album's one output level as ``render_album`` would with the same
    sources and settings, and keeps it in ``state_file`` (``plumpifier measure
    --album-state``): shards of the album, ``render_album(..., shard="K/N",
    album_state=state_file)`` on any machine, then render at it. Returns the level and the
    album's figures, with ``complete`` True.

    Or in rounds, with the tracks measured where they are: ``shard="K/N"`` measures the
    K-th shard's tracks for the round the state asks for (beside it, in
    ``<state_file>.K-of-N``), and once every shard has, ``combine=N`` takes them together.
    Its result's ``complete`` says whether the level is chosen; if not, ``outputs`` names
    the levels the shards measure next. The same level as on one machine, in every case."""
    folder = _path(destination_folder)
    if not folder.endswith(os.sep):
        folder += os.sep
    extra = [] if combine is None else ["--combine", str(int(combine))]
    result = _run(["measure", "--album-state", _path(state_file), "--album", "--json", "--force", *_options(settings), *extra, "-o", folder, "--",
                   *(_path(s) for s in sources)], also_ok=(_ANOTHER_ROUND,) if combine is not None else ())
    return result


def measure(path) -> Dict[str, Any]:
    """The loudness and peak figures of an audio file as it is (the tool's meter: sample
    and true peak, integrated loudness, loudness range, max momentary and short-term
    loudness, crest factor), as the tool's `measure --json` reports them."""
    return _run(["measure", "--json", _path(path)])[0]
