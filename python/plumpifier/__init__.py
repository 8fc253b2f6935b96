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

Errors name the arguments as given here (``effect=170``, ``force=True``), never the
tool's options: ValueError for a value outside a parameter's range, NaN, a switch that
is not True or False, or an array of the wrong shape or type; AttributeError for an
attribute an instance does not have; OSError for files: FileNotFoundError for a missing
one, FileExistsError for an output already there (without ``force=True``).

An instance pickles (its settings, block size and where its ramps are), so it can be
sent to a worker process; the copy continues as the original would.
"""

import ctypes
import errno
import inspect
import json
import math
import operator
import os
import re
import subprocess
import threading
from typing import Any, Dict, List, Optional, Sequence, Union

import numpy as np

from . import _library

__all__ = ["Plumpifier", "Reports", "render", "render_files", "render_album", "choose_album_level", "measure", "__version__", "PARAMETERS"]

__version__: str = _library.lib.plumpifier_version().decode()

# The parameters, in the plug-in's order, as the library describes them: ID -> (lowest,
# highest, default).
PARAMETERS = {p.id.decode(): (p.minimum, p.maximum, p.default_value) for p in _library.parameters()}
# The switches (on or off), and the decimals of the finest step of the others: a value is
# held on that grid (the library holds a step of 0.1 in single precision, 0.1000000015).
_SWITCHES = frozenset(p.id.decode() for p in _library.parameters() if p.kind == _library.PARAMETER_TOGGLE)
_GRID_DECIMALS = max(round(-math.log10(p.step)) for p in _library.parameters() if p.kind != _library.PARAMETER_TOGGLE)
# What each parameter does, for the docstrings (one without a line here reads by its name).
_MEANINGS = {
    "input": "input gain",
    "effect": "share of the shaped signal",
    "curve": "shape of the transfer curve",
    "clip": "limit the output to full scale",
    "output": "output gain",
}


def _number_text(value: float) -> str:
    return f"{value:g}"


def _parameter_lines() -> str:
    """One docstring line per parameter, from the library's table."""
    lines = []
    width = max(len(p.id) for p in _library.parameters()) + 2
    for p in _library.parameters():
        name, unit = p.id.decode(), p.unit.decode()
        meaning = _MEANINGS.get(name, p.name.decode())
        if p.kind == _library.PARAMETER_TOGGLE:
            text = f"{meaning} (default {p.default_value >= 0.5}); True or False, or 1 or 0"
        else:
            text = f"{meaning}{' in ' + unit if unit else ''}, {_number_text(p.minimum)} to {_number_text(p.maximum)} (default {_number_text(p.default_value)})"
        lines.append(f"    {(name + ':').ljust(width)}{text}")
    return "\n".join(lines)

# The library takes at most this many frames a call (its count is a C int); a longer
# array goes through in several calls, each a whole number of blocks, so the blocks and
# the ramps fall where one call would put them.
_PIECE_FRAMES = 2**31 - 1
# The library's limit, and the most channels an audio file the tool renders has (7.1).
_MOST_CHANNELS = 64
_LAYOUT_CHANNELS = 8
# The plug-in's ramps glide for 20 ms: once the settings have held that long, the ramps
# are at rest, and what came before makes no difference to what follows.
_RAMP_SECONDS = 0.02
# A copy replays the settings the ramps went through since they last rested; past this
# many changes without a rest, it cannot (and says so rather than guess).
_HISTORY_LIMIT = 16384

_lib = _library.lib
_errors = {1: ValueError, 2: ValueError, 3: ValueError, 4: ValueError, 5: MemoryError}


def _switch(name: str, value: Any) -> bool:
    """A switch's value: True or False, or 1 or 0 (NumPy's alike); anything else would
    say on or off only by accident."""
    if isinstance(value, (bool, np.bool_, int, float, np.integer, np.floating)) and value in (0, 1):
        return bool(value)
    raise ValueError(f"{name} must be True or False (or 1 or 0), not {value!r}")


def _whole(name: str, value: Any) -> int:
    """A count: an int, a NumPy integer, or a float holding a whole number."""
    if not isinstance(value, (bool, np.bool_)):
        try:
            return operator.index(value)
        except TypeError:
            try:
                number = float(value)
            except (TypeError, ValueError):
                number = math.nan
            if number.is_integer():
                return int(number)
    raise ValueError(f"{name} must be a whole number, not {value!r}")


def _parameter(name: str, value: Any) -> float:
    """A parameter's value as the library takes it, checked against its range."""
    if name in _SWITCHES:
        return 1.0 if _switch(name, value) else 0.0
    try:
        number = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a number, not {value!r}") from None
    lowest, highest, _ = PARAMETERS[name]
    if not lowest <= number <= highest:
        raise ValueError(f"{name} must be {lowest:.1f} to {highest:.1f}, not {value}")
    return number


class _Handle:
    """One instance of the C library's processor, freed with this object."""

    def __init__(self, sample_rate: float, channels: int, block_size: int):
        self.pointer = _lib.plumpifier_create(float(sample_rate), int(channels), int(block_size))
        if not self.pointer:
            raise ValueError(_lib.plumpifier_last_error(None).decode())
        self.key = (float(sample_rate), int(channels), int(block_size))
        self.changes = -1  # which settings it holds: none yet
        self.values: tuple = ()
        self.rest = self.rest_of(self.key[0])

    @staticmethod
    def rest_of(sample_rate: float) -> int:
        """Frames after which settings that held that long leave the ramps at rest."""
        return int(sample_rate * _RAMP_SECONDS) + 2

    def check(self, status: int) -> None:
        if status != 0:
            raise _errors.get(status, RuntimeError)(_lib.plumpifier_last_error(self.pointer).decode())

    def process(self, data: np.ndarray) -> None:
        """Processes a C-ordered float32 (channels, frames) array in place, in calls the
        library's frame count holds."""
        channels, frames = data.shape
        start, stride = data.ctypes.data, data.strides[0]
        if frames <= _PIECE_FRAMES:
            pointers = (ctypes.c_void_p * channels)(*[start + c * stride for c in range(channels)])
            # The interpreter lock is released for the call (ctypes does so for every call).
            self.check(_lib.plumpifier_process(self.pointer, pointers, frames))
            return
        piece = max(_PIECE_FRAMES // self.key[2], 1) * self.key[2]
        for offset in range(0, frames, piece):
            at = start + offset * data.itemsize
            pointers = (ctypes.c_void_p * channels)(*[at + c * stride for c in range(channels)])
            self.check(_lib.plumpifier_process(self.pointer, pointers, min(piece, frames - offset)))

    def __del__(self):
        if getattr(self, "pointer", None):
            _lib.plumpifier_destroy(self.pointer)
            self.pointer = None


class Plumpifier:
    """The effect, with the plug-in's parameters as keyword arguments and properties.

{parameters}

    Values are rounded to the parameters' 0.1 step, as a host's are, and read back as
    the value on that step (``fx.input = 12.34`` reads 12.3, the level processed).
    block_size is the length of the processor's blocks (the command-line tool's --block;
    512 there too): an int or a NumPy integer. Setting any other attribute is an
    AttributeError.

    An instance keeps its processor between calls: call it from one thread at a time,
    and give each thread its own instance (the calls release the interpreter lock while
    the effect works, so threads run in parallel). It pickles (and copies) with its
    settings, block size and the state of its ramps: a copy given the same next call
    with reset=False returns the same bits as the original.
    """

    __slots__ = ("_block_size", "_settings", "_processor", "_lock", "_changes", "_history", "_history_lost", "__weakref__")

    def __init__(self, *args: Any, **kwargs: Any):
        # The parameters, in the table's order, then block_size by keyword (the signature
        # help() shows is _INIT_SIGNATURE).
        try:
            bound = _INIT_ARGUMENTS.bind(*args, **kwargs)
        except TypeError as error:
            raise TypeError(f"{type(self).__name__}.__init__() {error}") from None
        bound.apply_defaults()
        settings = dict(bound.arguments)
        self._start(settings.pop("block_size"), settings)

    def _start(self, block_size: Any, settings: Dict[str, Any]) -> None:
        try:
            block = _whole("block_size", block_size)
        except ValueError:
            block = 0
        if not 1 <= block <= 65536:
            raise ValueError(f"block_size must be 1 to 65536 (a whole number), not {block_size!r}")
        self._block_size = block
        # Holds the settings (and checks them, through the library) between renders.
        self._settings = _Handle(48000.0, 1, 1)
        self._processor: Optional[_Handle] = None
        self._lock = threading.Lock()
        # Counts changes of the settings, so a call passes them on only after one.
        self._changes = 0
        # The settings each call since the ramps last rested processed, and for how
        # many frames: [[values, frames], ...] (what a copy replays).
        self._history: List[list] = []
        self._history_lost = False
        for name in PARAMETERS:
            self._set(name, settings[name])

    def _set(self, name: str, value: Any) -> None:
        number = _parameter(name, value)
        self._settings.check(_lib.plumpifier_set_parameter(self._settings.pointer, name.encode(), number))
        self._changes += 1

    def _get(self, name: str) -> float:
        value = ctypes.c_double()
        self._settings.check(_lib.plumpifier_get_parameter(self._settings.pointer, name.encode(), ctypes.byref(value)))
        # The library holds the step's value in single precision; the step itself is
        # the decimal (+ 0.0 keeps -0.0 from reading back).
        return round(value.value, _GRID_DECIMALS) + 0.0

    def __setattr__(self, name: str, value: Any) -> None:
        try:
            object.__setattr__(self, name, value)
        except AttributeError:
            if hasattr(type(self), name):  # a read-only property
                raise
            raise AttributeError(
                f"{type(self).__name__} has no attribute {name!r}; its parameters are {', '.join(PARAMETERS)} (and state, block_size)",
                name=name,
                obj=self,
            ) from None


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
        values = (f"{name}={getattr(self, name)}" if name in _SWITCHES else f"{name}={getattr(self, name):.{_GRID_DECIMALS}f}" for name in PARAMETERS)
        return f"Plumpifier({', '.join(values)})"

    def process(self, audio: np.ndarray, sample_rate: float, reset: bool = True) -> np.ndarray:
        """The effect on `audio`: float32 or float64, shaped (channels, frames) or (frames,)
        for mono. Returns a new float32 array of the same shape. One or two channels run
        as the mono or stereo plug-in; more (up to 64), each channel through its own mono
        processor. An array with more than 8 rows and fewer columns than rows is refused
        as one laid out (frames, channels): pass its ``.T``. Any length: an array longer
        than a C int holds goes through whole, and zero frames give an empty array.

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
        # More rows than columns, past any audio file's channels, is an array laid out
        # (frames, channels); up to 8 rows it may be a short chunk of a stream.
        if channels > frames and channels > _LAYOUT_CHANNELS:
            raise ValueError(
                f"audio shaped {array.shape} reads as {channels} channels of {frames} frames: it is taken as "
                "(channels, frames); for an array laid out (frames, channels), pass audio.T"
            )
        if not 1 <= channels <= _MOST_CHANNELS:
            raise ValueError(f"audio must have 1 to {_MOST_CHANNELS} channels (shaped (channels, frames)), not {channels}")
        try:
            rate = float(sample_rate)
        except (TypeError, ValueError):
            raise ValueError(f"sample_rate must be a number, not {sample_rate!r}") from None
        if not (math.isfinite(rate) and rate > 0):
            raise ValueError(f"sample_rate must be a positive number, not {sample_rate!r}")

        key = (rate, channels, self._block_size)
        if frames == 0:
            with self._lock:
                if not reset:
                    self._check_continuation(key)
                else:
                    self._processor = None
                    self._history, self._history_lost = [], False
            return np.zeros(array.shape, dtype=np.float32)

        result = np.array(planar, dtype=np.float32, order="C", copy=True)
        with self._lock:
            processor = self._processor
            if processor is None or processor.key != key:
                if not reset:
                    self._check_continuation(key)
                processor = self._processor = _Handle(*key)
                self._history, self._history_lost = [], False
            if processor.changes != self._changes:
                values = tuple(self._get(name) for name in PARAMETERS)
                for name, value in zip(PARAMETERS, values):
                    processor.check(_lib.plumpifier_set_parameter(processor.pointer, name.encode(), value))
                processor.changes, processor.values = self._changes, values
            if reset:
                processor.check(_lib.plumpifier_reset(processor.pointer))
                self._history, self._history_lost = [], False
            processor.process(result)
            self._remember(processor, frames)
        return result.reshape(array.shape)

    __call__ = process

    def _check_continuation(self, key: tuple) -> None:
        if self._processor is not None and self._processor.key != key:
            raise ValueError("reset=False continues the last call, which had another sample rate or channel count")
        if self._processor is None and self._history_lost:
            raise ValueError(
                "reset=False continues the last call, which this copy cannot: the instance it was copied from changed its "
                f"settings more than {_HISTORY_LIMIT} times without 20 ms between changes (call with reset=True)"
            )

    def _remember(self, processor: _Handle, frames: int) -> None:
        history = self._history
        if history and history[-1][0] is processor.values:
            last = history[-1]
            last[1] += frames
        else:
            last = [processor.values, frames]
            history.append(last)
        if last[1] >= processor.rest:
            last[1] = processor.rest
            if len(history) > 1 or self._history_lost:
                self._history, self._history_lost = [last], False
        elif len(history) > _HISTORY_LIMIT:
            del history[:-1]
            self._history_lost = True

    def reset(self) -> None:
        """Forget the last call: the next starts afresh whatever its reset argument."""
        with self._lock:
            self._processor = None
            self._history, self._history_lost = [], False

    def __getstate__(self) -> Dict[str, Any]:
        with self._lock:
            stream = None
            if self._processor is not None:
                rate, channels, _ = self._processor.key
                history = None if self._history_lost else [[list(values), frames] for values, frames in self._history]
                stream = {"sample_rate": rate, "channels": channels, "history": history}
            return {"settings": {name: self._get(name) for name in PARAMETERS}, "block_size": self._block_size, "stream": stream}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        # Only values are read from the state, each checked as an argument is: a state
        # makes an instance, never anything else.
        if not isinstance(state, dict) or not isinstance(state.get("settings"), dict):
            raise ValueError("not the state of a pickled Plumpifier")
        settings = state["settings"]
        self._start(state.get("block_size"), {name: settings.get(name) for name in PARAMETERS})
        stream = state.get("stream")
        if stream is None:
            return
        if not isinstance(stream, dict):
            raise ValueError("not the state of a pickled Plumpifier")
        rate, channels, history = stream.get("sample_rate"), stream.get("channels"), stream.get("history")
        if history is None:
            self._history_lost = True
            return
        try:
            key = (float(rate), _whole("channels", channels), self._block_size)
            valid = math.isfinite(key[0]) and key[0] > 0 and 1 <= key[1] <= _MOST_CHANNELS and isinstance(history, list)
            entries = [(tuple(values), _whole("frames", frames)) for values, frames in history] if valid else []
        except (TypeError, ValueError):
            valid = False
        rest = _Handle.rest_of(key[0]) if valid else 0
        if not valid or len(entries) > _HISTORY_LIMIT or any(len(v) != len(PARAMETERS) or not 1 <= n <= rest for v, n in entries):
            raise ValueError("not the state of a pickled Plumpifier")
        # The ramps are a function of the settings each call found and of its length
        # alone (not of the samples), so silence in calls of those lengths puts a new
        # processor's ramps where the original's are.
        processor = _Handle(*key)
        replayed: List[list] = []
        for i, (values, frames) in enumerate(entries):
            values = tuple(_parameter(name, value) for name, value in zip(PARAMETERS, values))
            for name, value in zip(PARAMETERS, values):
                processor.check(_lib.plumpifier_set_parameter(processor.pointer, name.encode(), value))
            if i == 0:
                processor.check(_lib.plumpifier_reset(processor.pointer))
            processor.process(np.zeros((key[1], frames), dtype=np.float32))
            replayed.append([values, frames])
        if replayed:
            processor.values = replayed[-1][0]
            self._processor, self._history = processor, replayed


def _install_parameters() -> None:
    """Each parameter of the library's table a property of Plumpifier and a keyword of
    its constructor, in the table's order, with the docstrings that describe them."""
    arguments = []
    for p in _library.parameters():
        name, unit = p.id.decode(), p.unit.decode()
        switch = p.kind == _library.PARAMETER_TOGGLE
        if switch:
            getter = lambda self, name=name: self._get(name) >= 0.5  # noqa: E731
            doc = f"{_MEANINGS.get(name, p.name.decode()).capitalize()} (True or False)."
        else:
            getter = lambda self, name=name: self._get(name)  # noqa: E731
            doc = f"{_MEANINGS.get(name, p.name.decode()).capitalize()}{', ' + unit if unit else ''} ({_number_text(p.minimum)} to {_number_text(p.maximum)})."
        setattr(Plumpifier, name, property(getter, lambda self, value, name=name: self._set(name, value), doc=doc))
        default = p.default_value >= 0.5 if switch else p.default_value
        arguments.append(inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD, default=default, annotation=bool if switch else float))
    arguments.append(inspect.Parameter("block_size", inspect.Parameter.KEYWORD_ONLY, default=512, annotation=int))
    global _INIT_ARGUMENTS
    _INIT_ARGUMENTS = inspect.Signature(arguments)
    self_argument = inspect.Parameter("self", inspect.Parameter.POSITIONAL_OR_KEYWORD)
    Plumpifier.__init__.__signature__ = _INIT_ARGUMENTS.replace(parameters=[self_argument, *arguments])  # type: ignore[attr-defined]
    if Plumpifier.__doc__:  # not under python -OO
        Plumpifier.__doc__ = Plumpifier.__doc__.format(parameters=_parameter_lines())


_INIT_ARGUMENTS: inspect.Signature
_install_parameters()


class Reports(list):
    """What a batch returns: the reports (dicts) of the files rendered, in order, and in
    ``failures`` one exception per file that failed (an OSError; its ``filename`` the
    input, ``str()`` the reason), in order. The files rendered are written whatever
    others did; ``check()`` raises the first failure, as the batch did before it
    returned them."""

    failures: List[OSError]

    def __init__(self, reports: Sequence[Dict[str, Any]] = (), failures: Sequence[OSError] = ()):
        super().__init__(reports)
        self.failures = list(failures)

    def check(self) -> "Reports":
        """Raises the first failure, if any; returns the reports otherwise."""
        if self.failures:
            raise self.failures[0]
        return self

    def __repr__(self) -> str:
        return f"Reports({list.__repr__(self)}, failures={self.failures!r})"


# Keyword arguments of render() and render_album() -> the tool's options.
_VALUE_OPTIONS = {
    **{name: f"--{name}" for name in PARAMETERS if name not in _SWITCHES},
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
    "format": "--format",
}
_FLAG_OPTIONS = {"match_loudness": "--match-loudness", "replaygain": "--replaygain", "force": "--force", "skip_existing": "--skip-existing"}
_WHOLE_SETTINGS = {"block_size", "bits", "quality", "oversample", "rate", "jobs"}
_NUMBER_SETTINGS = {"target_lufs", "ceiling"}
_PATH_SETTINGS = {"preset", "album_state"}

# The tool's options as the keyword arguments that give them, for its messages.
_PYTHON_NAMES = {
    **{option: name for name, option in _VALUE_OPTIONS.items()},
    **{option: f"{name}=True" for name, option in _FLAG_OPTIONS.items()},
    **{f"--{name}": f"{name}=True" for name in _SWITCHES},
    **{f"--no-{name}": f"{name}=False" for name in _SWITCHES},
    "--no-metadata": "metadata=False",
}
_OPTION_IN_TEXT = re.compile(r"(?<![\w./-])(--[a-z][a-z0-9-]*)(?: (-?[0-9][0-9.]*(?<!\.)))?(?=[\s;,:)?]|$)")


def _python_names(text: str) -> str:
    """The tool's message with its options named as this module's arguments
    ("--effect 170 is out of range" -> "effect=170 is out of range")."""

    def name(match: "re.Match[str]") -> str:
        option, value = match.group(1), match.group(2)
        python = _PYTHON_NAMES.get(option)
        if python is None:
            return match.group(0)
        if value is None:
            return python
        return f"{python}={value}" if option in _VALUE_OPTIONS.values() else f"{python} {value}"

    return _OPTION_IN_TEXT.sub(name, text)


# The tool's messages about a file, by the system error they are.
_FILE_ERRORS = [
    (re.compile(r"(?P<path>.+): no such file"), errno.ENOENT, "no such file"),
    (re.compile(r"(?P<path>.+) exists; use --force to overwrite it(?:, or --skip-existing to leave it and render the rest)?"), errno.EEXIST,
     "exists (force=True overwrites it; in a batch, skip_existing=True leaves it)"),
    (re.compile(r"(?P<path>.+): is a folder"), errno.EISDIR, "is a folder"),
    (re.compile(r"cannot write .+: the folder (?P<path>.+) does not exist"), errno.ENOENT, "no such folder"),
]
_REASONS = {os.strerror(code).lower(): code for code in (errno.EACCES, errno.EPERM, errno.ENOSPC, errno.EROFS, errno.ENOTDIR, errno.EISDIR)}


def _error(text: str, status: int) -> Exception:
    """The exception for one of the tool's error messages: OSError's subclass for the
    system error a file's is, ValueError for a usage error (status 2)."""
    for pattern, code, reason in _FILE_ERRORS:
        match = pattern.fullmatch(text)
        if match:
            return OSError(code, reason, match.group("path"))
    path, _, reason = text.rpartition(": ")
    if path and reason.lower() in _REASONS:
        return OSError(_REASONS[reason.lower()], reason, path)
    return (ValueError if status == 2 else OSError)(_python_names(text))


def _options(settings: Dict[str, Any]) -> List[str]:
    options: List[str] = []
    for name, value in settings.items():
        if value is None:
            continue
        if name in _SWITCHES:
            options.append(f"--{name}" if _switch(name, value) else f"--no-{name}")
        elif name == "metadata":
            if not _switch(name, value):
                options.append("--no-metadata")
        elif name in _FLAG_OPTIONS:
            if _switch(name, value):
                options.append(_FLAG_OPTIONS[name])
        elif name in PARAMETERS:
            options += [_VALUE_OPTIONS[name], repr(_parameter(name, value))]
        elif name in _WHOLE_SETTINGS:
            options += [_VALUE_OPTIONS[name], str(_whole(name, value))]
        elif name in _NUMBER_SETTINGS:
            try:
                number = float(value)
            except (TypeError, ValueError):
                number = math.nan
            if not math.isfinite(number):
                raise ValueError(f"{name} must be a finite number, not {value!r}")
            options += [_VALUE_OPTIONS[name], repr(number)]
        elif name in _PATH_SETTINGS:
            options += [_VALUE_OPTIONS[name], os.fsdecode(os.fspath(value))]
        elif name in _VALUE_OPTIONS:
            options += [_VALUE_OPTIONS[name], str(value)]
        else:
            raise TypeError(f"unknown setting {name!r} (the settings: {', '.join(sorted([*_VALUE_OPTIONS, *_FLAG_OPTIONS, *_SWITCHES, 'metadata']))})")
    return options


# The tool's exit status after an album's round that the search needs another after.
_ANOTHER_ROUND = 3


def _tool(arguments: Sequence[str]) -> "tuple[subprocess.CompletedProcess, Any]":
    """Runs the tool (never through a shell): its exit and its JSON report, if any."""
    command = [_library.tool(), *arguments]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    try:
        report = json.loads(done.stdout) if done.stdout.strip() else None
    except ValueError:
        report = None
    return done, report


def _failure(done: subprocess.CompletedProcess) -> Exception:
    message = done.stderr.decode(errors="replace").strip().splitlines()
    errors = [line.split("error: ", 1)[1] for line in message if "error: " in line]
    if len(errors) == 1:
        return _error(errors[0], done.returncode)
    text = "; ".join(errors) or (message[-1] if message else f"the tool stopped with status {done.returncode}")
    return (ValueError if done.returncode == 2 else OSError)(_python_names(text))


def _run(arguments: Sequence[str], also_ok: Sequence[int] = ()) -> Any:
    """The tool's JSON report, or its error raised."""
    done, report = _tool(arguments)
    if (done.returncode == 0 or done.returncode in also_ok) and report is not None:
        return report
    raise _failure(done)


def _batch(arguments: Sequence[str]) -> Reports:
    """A batch's reports: every file rendered, and every file that failed."""
    done, report = _tool(arguments)
    # Each file is reported, rendered or failed, once every file has been tried; an
    # error before any render (a missing input, a usage error) leaves no report.
    if done.returncode not in (0, 1) or not isinstance(report, list):
        raise _failure(done)
    reports, failures = [], []
    for entry in report:
        if "error" in entry:
            failure = _error(str(entry["error"]), 1)
            if not isinstance(failure, OSError) or failure.filename is None:
                failure = OSError(str(failure))
                failure.filename = entry.get("input")
            failures.append(failure)
        else:
            reports.append(entry)
    if done.returncode != 0 and not failures:
        raise _failure(done)
    return Reports(reports, failures)


def _path(value: Union[str, "os.PathLike[str]"]) -> str:
    text = os.fspath(value)
    if not isinstance(text, str):
        text = os.fsdecode(text)
    # A name starting with '-' would read as an option (and '-' as a pipe).
    return os.path.join(".", text) if text.startswith("-") else text


def _folder(value: Any) -> str:
    folder = _path(value)
    return folder if folder.endswith(os.sep) else folder + os.sep


def render(source, destination, /, **settings: Any) -> Dict[str, Any]:
    """Renders one audio file through the effect, as `plumpifier render` does (its formats,
    tags, dither, oversampling and loudness targets), and returns the tool's JSON report
    as a dict. Settings: {parameters} (the effect's), preset,
    block_size, bits, dither, quality, codec ("aac" or "alac" for an .m4a), oversample, rate,
    target_lufs, ceiling, match_loudness, replaygain, metadata (False leaves tags out), force
    (overwrite). Switches ({switches}, metadata, match_loudness, replaygain, force) take True or
    False, or 1 or 0; None leaves a setting to the tool (or the preset).

    Raises FileNotFoundError for a missing input, FileExistsError for an output already
    there without force=True, ValueError for a setting the tool refuses (named as the
    argument here) and OSError for what else stops the render."""
    done, report = _tool(["render", "--json", *_options(settings), "-o", _path(destination), "--", _path(source)])
    if done.returncode == 0 and isinstance(report, list) and report and "error" not in report[0]:
        return report[0]
    if isinstance(report, list) and report and "error" in report[0]:
        raise _error(str(report[0]["error"]), done.returncode)
    raise _failure(done)


if render.__doc__:  # the parameters as the library lists them
    render.__doc__ = render.__doc__.format(parameters=", ".join(PARAMETERS), switches=", ".join(name for name in PARAMETERS if name in _SWITCHES))


def render_album(sources: Sequence, destination_folder, /, **settings: Any) -> Reports:
    """Renders an album: one output level for all the tracks, chosen from their loudness
    together (target_lufs= or match_loudness=True), into a folder. ``format="flac"`` (or
    any extension the tool writes) sets the files' format: WAV by default. Returns a
    Reports list: one dict per track rendered, in order, and in ``failures`` the tracks
    that failed (a failed track used to raise OSError; ``.check()`` still does)."""
    return _batch(["render", "--album", "--json", *_options(settings), "-o", _folder(destination_folder), "--", *(_path(s) for s in sources)])


def render_files(sources: Sequence, destination_folder, /, **settings: Any) -> Reports:
    """Renders several files into a folder, as ``plumpifier render IN... -o FOLDER/`` does
    (each ``<name>.wav``, or with ``format="flac"`` (any extension the tool writes)
    ``<name>.flac``; ``jobs=`` files at a time). ``shard="K/N"`` renders only the
    K-th of N shards of the list, so N machines given the same list render it once.

    Every file is tried, whatever the others do. Returns a Reports list: one dict per
    file rendered, in order, and in its ``failures`` attribute one OSError per file that
    failed (``filename`` the input). A failed file used to raise OSError after the batch,
    its reports lost; ``render_files(...).check()`` raises it still. An error before any
    render (a missing input, a setting refused) raises as before. ``skip_existing=True``
    leaves an output already there as it is and renders the rest (its report says
    ``skipped``), to resume a batch."""
    return _batch(["render", "--json", *_options(settings), "-o", _folder(destination_folder), "--", *(_path(s) for s in sources)])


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
    extra = [] if combine is None else ["--combine", str(_whole("combine", combine))]
    result = _run(["measure", "--album-state", _path(state_file), "--album", "--json", "--force", *_options(settings), *extra, "-o",
                   _folder(destination_folder), "--", *(_path(s) for s in sources)], also_ok=(_ANOTHER_ROUND,) if combine is not None else ())
    return result


def measure(path) -> Dict[str, Any]:
    """The loudness and peak figures of an audio file as it is (the tool's meter: sample
    and true peak, integrated loudness, loudness range, max momentary and short-term
    loudness, crest factor), as the tool's `measure --json` reports them. Raises
    FileNotFoundError for a missing file."""
    return _run(["measure", "--json", "--", _path(path)])[0]
