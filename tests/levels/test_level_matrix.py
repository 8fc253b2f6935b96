"""Loudness targets and ceilings held on the files the tool writes, judged by others.

A covering table of material (plucks, a fade to silence, speech-like bursts with pauses,
a track half silent, dense music, steady noise; band-limited as recordings are), channels (mono, stereo, 5.1), rates
(44.1 and 48 kHz), targets from -23 to -9 LUFS, outputs (float, 16- and 24-bit, every
lossy format), the clip on and off, and one file, an album or an album's rounds across
shards. Every value of every dimension is in it, and the pairs that matter (lossy
outputs under a ceiling, the clip into integers, gated material in every mode), not the
whole product. For every row:

- a target the tool reaches is met within half the output's 0.1 dB grid step by
  FFmpeg's ebur128 on the written file (decoded, for a lossy one);
- a ceiling holds on the decoded file against a 16-times band-limited interpolation
  made here (the spectrum padded with zeros), and the true peak the report gives is
  within 0.05 dB of it and not under it;
- a target refused names the nearest level, and a render at that level measures what
  the refusal says, while the grid steps either side of it do not reach the target.
"""

import json
import os
import re
import subprocess
import tempfile
from pathlib import Path

import numpy as np
import pytest

TOOL = os.environ.get("PLUMPIFIER_TOOL", "plumpifier")
GRID = 0.1
# The tool takes a step within half the grid (plus its own rounding, 0.005) as a target
# met; FFmpeg's meter and decoders agree with its own within 0.01 dB.
LOUDNESS_TOLERANCE = GRID / 2 + 0.005 + 0.01
PEAK_TOLERANCE = 0.01  # FFmpeg's decoders against the tool's, for the same file


def write_wav(path, audio, rate):
    """A 32-bit float WAV (WAVE_FORMAT_EXTENSIBLE for 5.1) of planar audio."""
    channels = audio.shape[0]
    data = np.ascontiguousarray(audio.T, dtype="<f4").tobytes()
    if channels > 2:
        mask = 0x3F  # L R C LFE Ls Rs
        fmt = (np.array([0xFFFE, channels], "<u2").tobytes() + np.array([rate, rate * channels * 4], "<u4").tobytes()
               + np.array([channels * 4, 32, 22, 32], "<u2").tobytes() + np.array([mask], "<u4").tobytes()
               + bytes.fromhex("0300000000001000800000aa00389b71"))
    else:
        fmt = np.array([3, channels], "<u2").tobytes() + np.array([rate, rate * channels * 4], "<u4").tobytes() + np.array([channels * 4, 32], "<u2").tobytes()
    with open(path, "wb") as f:
        f.write(b"RIFF" + np.array([4 + 8 + len(fmt) + 8 + len(data)], "<u4").tobytes() + b"WAVE")
        f.write(b"fmt " + np.array([len(fmt)], "<u4").tobytes() + fmt)
        f.write(b"data" + np.array([len(data)], "<u4").tobytes() + data)


def band_limited(x):
    """Below 0.45 of the rate, as a recording's converters leave it: a signal with its full
    power up to the Nyquist frequency has no true peak that a finite interpolator and the
    ideal one agree on."""
    taps = np.arange(-64, 65)
    return np.convolve(x, 0.9 * np.sinc(0.9 * taps) * np.kaiser(len(taps), 9.0), mode="same")


def material(kind, channels, rate, seed, seconds=4.0):
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    out = np.zeros((channels, n))
    for ch in range(channels):
        if kind == "plucks":  # a quiet note that decays slowly to nothing, 16 dB a second
            f = 220.0 * 2 ** (rng.integers(0, 12) / 12)
            x = sum(np.sin(2 * np.pi * f * h * t + ch) / h for h in range(1, 12)) * np.exp(-t * 1.9) * 0.5
        elif kind == "fade":  # a tone faded out to silence over the whole file
            x = 0.1 * np.sin(2 * np.pi * 440 * t + ch) * (1 - t / seconds)
        elif kind == "speech":  # syllables of shaped noise, with pauses
            noise = band_limited(np.convolve(rng.standard_normal(n), np.ones(6) / 6, mode="same"))
            syllables = np.clip(np.sin(2 * np.pi * 4 * t), 0, None) ** 2
            pauses = (np.floor(t / 0.75) % 3 != 2).astype(float)
            x = 0.3 * noise * syllables * pauses
        elif kind == "half":  # music, then silence
            x = 0.2 * (np.sin(2 * np.pi * 330 * t) + 0.5 * np.sin(2 * np.pi * 495 * t + ch)) * (t < seconds / 2)
        elif kind == "dense":  # loud, saturated chords and noise
            x = sum(np.sin(2 * np.pi * f * t + ch) for f in (110, 138.6, 164.8, 220, 277.2)) + 0.3 * rng.standard_normal(n)
            x = band_limited(0.7 * np.tanh(1.5 * x))
        elif kind == "noise":  # steady
            x = 0.1 * band_limited(rng.standard_normal(n))
        out[ch] = x
    if channels == 6:
        out[3] *= 0.3  # the LFE, which the loudness leaves out
    return out.astype(np.float32)


def ffmpeg_blocks(path):
    """FFmpeg's momentary loudness every 100 ms: the 400 ms gating blocks, once the first
    whole one is in."""
    out = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", str(path), "-af", "ebur128=metadata=1,ametadata=print:key=lavfi.r128.M:file=-",
                          "-f", "null", "-"], capture_output=True, text=True, check=True).stdout
    return [float(v) for v in re.findall(r"lavfi\.r128\.M=(-?[\d.]+|-inf)", out)][3:]


def ffmpeg_loudness(paths):
    """FFmpeg's integrated loudness of one file; of several, an album's (EBU R 128 over
    every file's gating blocks together, as FFmpeg measures them)."""
    if len(paths) == 1:
        out = subprocess.run(["ffmpeg", "-nostats", "-hide_banner", "-i", str(paths[0]), "-af",
                              "ebur128=metadata=1,ametadata=print:key=lavfi.r128.I:file=-", "-f", "null", "-"],
                             capture_output=True, text=True, check=True).stdout
        return float(re.findall(r"lavfi\.r128\.I=(-?[\d.]+|-inf)", out)[-1])
    energies = np.array([10 ** ((m + 0.691) / 10) for p in paths for m in ffmpeg_blocks(p) if m >= -70.0])
    relative = 10 * np.log10(energies.mean()) - 0.691 - 10.0
    return 10 * np.log10(energies[10 * np.log10(energies) - 0.691 >= relative].mean()) - 0.691


def decode(path):
    channels = int(subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=channels", "-of", "csv=p=0", str(path)],
                                  capture_output=True, text=True, check=True).stdout.strip().strip(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-f", "f32le", "-acodec", "pcm_f32le", "-"], capture_output=True, check=True).stdout
    return np.frombuffer(raw, "<f4").reshape(-1, channels).T.astype(np.float64)


def true_peak_16x(path):
    """The largest magnitude of the decoded file interpolated 16 times, band-limited by
    padding its spectrum with zeros (silence around it, so nothing wraps)."""
    largest = 0.0
    for x in decode(path):
        padded = np.concatenate([np.zeros(256), x, np.zeros(256)])
        n = len(padded) + len(padded) % 2
        spectrum = np.fft.rfft(padded, n)
        spectrum[-1] *= 0.5  # the Nyquist bin, shared between its two images
        fine = np.fft.irfft(spectrum, n * 16) * 16
        largest = max(largest, np.abs(fine).max(), np.abs(x).max())
    return 20 * np.log10(largest) if largest > 0 else -np.inf


FORMATS = {"f32": ("wav", []), "s16": ("wav", ["--bits", "16"]), "s24": ("flac", ["--bits", "24"]),
           "mp3": ("mp3", []), "ogg": ("ogg", []), "opus": ("opus", []), "m4a": ("m4a", [])}

# material, channels, rate, target, output, clip, mode, ceiling
ROWS = [
    ("plucks", 2, 48000, -14.0, "f32", False, "file", None),
    ("fade", 2, 48000, -14.0, "f32", False, "file", None),
    ("plucks", 1, 44100, -23.0, "s16", True, "file", None),
    ("speech", 2, 44100, -18.0, "s24", False, "file", -1.0),
    ("half", 6, 48000, -16.3, "f32", True, "file", None),
    ("dense", 2, 44100, -9.0, "m4a", False, "file", -1.0),
    ("dense", 2, 48000, -10.5, "mp3", True, "file", -1.0),
    ("noise", 1, 48000, -12.0, "ogg", False, "file", -1.0),
    ("noise", 6, 44100, -20.0, "opus", True, "file", None),
    ("speech", 6, 48000, -23.0, "m4a", False, "file", None),
    ("fade", 1, 44100, -9.0, "mp3", False, "file", None),
    ("speech", 2, 48000, -9.0, "ogg", True, "file", -1.0),
    ("plucks", 2, 44100, -11.7, "opus", False, "file", -1.0),
    ("half", 1, 44100, -21.0, "m4a", True, "file", -2.0),
    ("fade", 6, 44100, -18.0, "s24", True, "file", None),
    ("dense", 6, 48000, -14.0, "s16", False, "file", -1.0),
    ("half", 2, 44100, -14.0, "s16", False, "album", None),
    ("plucks", 6, 44100, -11.7, "s24", True, "album", -1.0),
    ("noise", 2, 48000, -18.0, "f32", False, "album", -1.0),
    ("dense", 1, 48000, -9.0, "s24", True, "album", None),
    ("plucks", 1, 48000, -10.0, "f32", False, "album", None),
    ("fade", 1, 48000, -14.0, "s16", False, "album", None),
    ("speech", 1, 44100, -20.0, "f32", True, "album", None),
    ("dense", 2, 48000, -12.0, "opus", True, "album", -1.0),
    ("plucks", 2, 48000, -14.0, "mp3", False, "album", None),
    ("speech", 1, 48000, -16.0, "f32", False, "shards", None),
    ("fade", 2, 44100, -20.0, "s24", True, "shards", -1.0),
    ("half", 6, 48000, -9.0, "s16", True, "shards", None),
    ("plucks", 2, 48000, -10.0, "f32", False, "shards", None),
    ("fade", 2, 48000, -12.0, "f32", False, "shards", None),
    ("noise", 1, 44100, -23.0, "s24", False, "shards", None),
    ("dense", 2, 44100, -12.0, "s16", True, "shards", -1.0),
    ("speech", 2, 44100, -16.0, "m4a", False, "shards", -1.0),
    ("fade", 1, 44100, -18.0, "ogg", True, "shards", None),
]


def run(args):
    return subprocess.run([TOOL] + [str(a) for a in args], capture_output=True, text=True)


def settings_of(row):
    _, _, _, target, fmt, clip, _, ceiling = row
    args = ["--effect", "60", "--target-lufs", target] + FORMATS[fmt][1]
    if clip:
        args += ["--clip", "--input", "6"]
    if ceiling is not None:
        args += ["--ceiling", ceiling]
    return args


def at_level(args, level):
    """The settings with the level given instead of searched for."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("--target-lufs", "--ceiling"):
            skip = True
        else:
            out.append(a)
    return out + ["--output", f"{level:.1f}"]


REFUSAL = re.compile(r"(the nearest is|the most under it is) (-?[\d.]+) LUFS \(--output (-?[\d.]+)\)")


@pytest.mark.parametrize("row", ROWS, ids=["-".join(str(v) for v in r) for r in ROWS])
def test_targets_and_ceilings_hold_on_the_written_files(row):
    kind, channels, rate, target, fmt, clip, mode, ceiling = row
    extension = FORMATS[fmt][0]
    with tempfile.TemporaryDirectory() as folder:
        folder = Path(folder)
        tracks = []
        for i in range(1 if mode == "file" else 2):
            audio = material(kind, channels, rate, seed=i + 7) * (10 ** (-6 / 20) if i else 1.0)
            tracks.append(folder / f"in{i}.wav")
            write_wav(tracks[-1], audio, rate)
        settings = settings_of(row)

        def render(args, name):
            """Renders the tracks with these settings; returns (result, outputs)."""
            if mode == "file":
                output = folder / f"{name}.{extension}"
                return run(["render", tracks[0], "-o", output, "--json", "--force"] + args), [output]
            out = folder / name
            outputs = [out / f"{t.stem}.{extension}" for t in tracks]
            args = args + ["--format", extension]
            if mode == "album" or "--output" in args:
                album = ["--album"] if "--output" not in args else []
                return run(["render", *tracks, "-o", f"{out}/", "--json", "--force"] + album + args), outputs
            state = folder / f"{name}.json"
            common = [*tracks, "-o", f"{out}/", "--album", "--album-state", state] + args
            for _ in range(30):
                for shard in ("1/2", "2/2"):
                    measured = run(["measure", "--shard", shard] + common)
                    assert measured.returncode == 0, measured.stderr
                combined = run(["measure", "--combine", "2"] + common)
                if combined.returncode != 3:
                    break
            if combined.returncode != 0:
                return combined, outputs
            for shard in ("1/2", "2/2"):
                rendered = run(["render", "--shard", shard, "--json"] + common)
                assert rendered.returncode == 0, rendered.stderr
            return rendered, outputs

        result, outputs = render(settings, "out")
        if result.returncode == 0:
            loudness = ffmpeg_loudness(outputs)
            assert abs(loudness - target) <= LOUDNESS_TOLERANCE, f"{loudness} LUFS for a target of {target}"
            if ceiling is not None:
                for output in outputs:
                    assert true_peak_16x(output) <= ceiling + PEAK_TOLERANCE, output
            if mode == "file":
                reported = json.loads(result.stdout)[0]["after"]["truePeakDbtp"]
                reference = true_peak_16x(outputs[0])
                assert reference - PEAK_TOLERANCE <= reported <= reference + 0.05 + PEAK_TOLERANCE
            return

        refusal = REFUSAL.search(result.stderr + result.stdout)
        assert refusal, result.stderr + result.stdout
        said, level = float(refusal.group(2)), float(refusal.group(3))
        rendered, outputs = render(at_level(settings, level), "nearest")
        assert rendered.returncode == 0, rendered.stderr
        # The refusal's figure, printed to a tenth, is what that level measures.
        nearest = ffmpeg_loudness(outputs)
        assert abs(nearest - said) <= 0.05 + 0.01
        if refusal.group(1) == "the nearest is":
            # Out of reach: at an end of the range, or the next step towards the target
            # jumps past it, reaching it no better.
            toward = level + (GRID if nearest < target else -GRID)
            if -24.0 <= toward <= 24.0:
                rendered, outputs = render(at_level(settings, toward), "toward")
                assert rendered.returncode == 0, rendered.stderr
                beyond = ffmpeg_loudness(outputs)
                assert (beyond - target) * (nearest - target) < 0, f"--output {toward:.1f} measures {beyond}, short of {target} too"
                assert abs(beyond - target) > GRID / 2 - 0.01, f"--output {toward:.1f} reaches {target}"
        else:
            # Under the ceiling at that level; over it one step up (a lossy encoder's peaks
            # need not rise with the level: it is held where it is measured).
            assert max(true_peak_16x(o) for o in outputs) <= ceiling + PEAK_TOLERANCE
            if level + GRID <= 24.0 and extension in ("wav", "flac"):
                rendered, outputs = render(at_level(settings, level + GRID), "above")
                assert rendered.returncode == 0, rendered.stderr
                assert max(true_peak_16x(o) for o in outputs) > ceiling - PEAK_TOLERANCE


@pytest.mark.parametrize("seconds, level, said", [(0.3, 0.2, "shorter than the 400 ms"), (2.0, 0.0, "the input is silent")])
def test_a_target_without_a_gating_block_says_why(seconds, level, said):
    with tempfile.TemporaryDirectory() as folder:
        source = Path(folder) / "in.wav"
        write_wav(source, (level * material("noise", 2, 48000, 1, seconds) / 0.1).astype(np.float32), 48000)
        result = run(["render", source, "-o", Path(folder) / "out.wav", "--target-lufs", "-14"])
        assert result.returncode == 1 and said in result.stderr, result.stderr
