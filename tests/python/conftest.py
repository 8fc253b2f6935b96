"""What the module's tests share: the tool beside the module, and float WAV files."""

import os
import struct
import subprocess

import numpy as np
import pytest

import plumpifier
from plumpifier import _library

# Under a sanitizer build, the sanitizer's runtime is preloaded into this interpreter
# (which is not built with it); the tool the module runs carries its own, and must not
# be handed a second.
os.environ.pop("LD_PRELOAD", None)


def write_wav(path, audio: np.ndarray, rate: int) -> None:
    """A 32-bit float WAV of planar audio (channels, frames)."""
    data = np.ascontiguousarray(audio.T, dtype="<f4").tobytes()
    channels = audio.shape[0]
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path) -> np.ndarray:
    """The samples of a 32-bit float WAV (plain or extensible), planar."""
    blob = open(path, "rb").read()
    assert blob[:4] in (b"RIFF", b"RF64") and blob[8:12] == b"WAVE"
    position, channels, samples = 12, None, None
    while position + 8 <= len(blob):
        kind, size = blob[position : position + 4], struct.unpack("<I", blob[position + 4 : position + 8])[0]
        body = blob[position + 8 : position + 8 + size]
        if kind == b"fmt ":
            tag, channels, _, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            assert bits == 32 and (tag == 3 or (tag == 0xFFFE and body[24:26] == b"\x03\x00")), "not 32-bit float"
        elif kind == b"data":
            samples = np.frombuffer(body, dtype="<f4")
        position += 8 + size + (size & 1)
    return samples.reshape(-1, channels).T.copy()


def tool(*arguments: str) -> subprocess.CompletedProcess:
    return subprocess.run([_library.tool(), *arguments], check=True, capture_output=True)


def music(channels: int, frames: int, rate: int, seed: int = 1) -> np.ndarray:
    """Tones and noise with a swell, up to about -3 dBFS: every part of the curve is used."""
    rng = np.random.default_rng(seed)
    t = np.arange(frames) / rate
    swell = 0.2 + 0.5 * np.sin(2 * np.pi * 0.7 * t) ** 2
    out = np.empty((channels, frames), dtype=np.float32)
    for c in range(channels):
        tone = np.sin(2 * np.pi * (110.0 * (c + 1)) * t) + 0.3 * rng.standard_normal(frames)
        out[c] = (swell * tone / 1.3).astype(np.float32)
    return out


@pytest.fixture
def folder(tmp_path):
    return tmp_path
