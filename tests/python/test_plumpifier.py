"""The Python module: the same bits as the tool, chunks that add up to the whole, its
errors, its threads, and the tool's file functions."""

import os
import threading

import numpy as np
import pytest

import plumpifier
from conftest import music, read_wav, tool, write_wav

SETTINGS = dict(input=12.0, effect=80.0, curve=50.0, clip=True, output=-2.0)


def tool_options(settings, block):
    options = ["--input", str(settings["input"]), "--effect", str(settings["effect"]), "--curve", str(settings["curve"]),
               "--output", str(settings["output"]), "--clip" if settings["clip"] else "--no-clip", "--block", str(block)]
    return options


@pytest.mark.parametrize(
    "channels, rate, block, settings",
    [
        (2, 48000, 512, SETTINGS),
        (1, 44100, 64, dict(input=-3.3, effect=100.0, curve=-50.0, clip=False, output=6.0)),
        (2, 96000, 4096, dict(input=24.0, effect=33.3, curve=12.5, clip=True, output=-24.0)),
        (6, 48000, 256, SETTINGS),  # surround: each channel its own mono chain, as the tool renders it
    ],
)
def test_same_bits_as_the_tool(folder, channels, rate, block, settings):
    audio = music(channels, rate * 2, rate)
    write_wav(folder / "in.wav", audio, rate)
    tool("render", str(folder / "in.wav"), "-o", str(folder / "out.wav"), "-q", *tool_options(settings, block))
    expected = read_wav(folder / "out.wav")

    fx = plumpifier.Plumpifier(**settings, block_size=block)
    given = audio[0] if channels == 1 else audio
    result = fx(given, rate)
    assert result.dtype == np.float32 and result.shape == given.shape
    assert np.array_equal(result.reshape(channels, -1), expected)
    # float64 in gives the same: the samples are the same once in float32.
    assert np.array_equal(fx(given.astype(np.float64), rate), result)
    # The input array is left as it was.
    assert np.array_equal(given, audio[0] if channels == 1 else audio)


def test_chunks_of_any_length_add_up_to_the_whole():
    rate = 48000
    audio = music(2, rate * 3, rate, seed=7)
    fx = plumpifier.Plumpifier(**SETTINGS)
    whole = fx(audio, rate)

    rng = np.random.default_rng(3)
    pieces, start = [], 0
    for length in [1, 7, 511, 512, 513, 0, 4096, 100000]:
        pieces.append(fx(audio[:, start : start + length], rate, reset=start == 0))
        start += length
    while start < audio.shape[1]:
        length = int(rng.integers(1, 20000))
        pieces.append(fx(audio[:, start : start + length], rate, reset=False))
        start += length
    assert np.array_equal(np.concatenate(pieces, axis=1), whole)


def test_a_change_glides_across_calls_as_within_one():
    # A setting changed between calls glides over 20 ms (960 frames at 48 kHz) from the
    # next call, sample by sample, however that glide is cut into calls.
    rate = 48000
    audio = music(2, 4800, rate, seed=2)
    a = plumpifier.Plumpifier(**SETTINGS)
    b = plumpifier.Plumpifier(**SETTINGS)
    a(audio[:, :1000], rate)
    b(audio[:, :1000], rate)
    a.output = b.output = 4.0
    one = a(audio[:, 1000:], rate, reset=False)
    split = np.concatenate([b(audio[:, 1000:1300], rate, reset=False), b(audio[:, 1300:], rate, reset=False)], axis=1)
    assert np.array_equal(one, split)
    # It did glide: the first samples after the change are not yet at the new level.
    held = plumpifier.Plumpifier(**{**SETTINGS, "output": 4.0})(audio, rate)[:, 1000:]
    assert not np.array_equal(one[:, :960], held[:, :960])
    assert np.array_equal(one[:, 960:], held[:, 960:])


def test_parameters_keywords_properties_and_state(folder):
    fx = plumpifier.Plumpifier()
    assert (fx.input, fx.effect, fx.curve, fx.clip, fx.output) == (0.0, 50.0, 0.0, False, 0.0)
    fx.input = 3.14159
    assert fx.input == pytest.approx(3.1)  # the parameter's 0.1 step
    fx.clip = True
    assert fx.clip is True

    # The state is the plug-ins' own: the tool's preset for the same settings, byte for byte.
    fx = plumpifier.Plumpifier(**SETTINGS)
    tool("preset", "save", str(folder / "p.plumpifier"), *tool_options(SETTINGS, 512)[:-2])
    assert fx.state == (folder / "p.plumpifier").read_bytes()
    other = plumpifier.Plumpifier()
    other.state = fx.state
    assert repr(other) == repr(fx)
    with pytest.raises(ValueError, match="not a Plumpifier state"):
        other.state = b"VC2!" + fx.state[4:20]
    assert repr(other) == repr(fx)


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: plumpifier.Plumpifier(input=24.5), "input must be -24.0 to 24.0"),
        (lambda: plumpifier.Plumpifier(effect=float("nan")), "effect must be 0.0 to 100.0"),
        (lambda: plumpifier.Plumpifier(curve="loud"), "curve must be a number"),
        (lambda: setattr(plumpifier.Plumpifier(), "output", -30), "output must be -24.0 to 24.0"),
        (lambda: plumpifier.Plumpifier(block_size=0), "block_size must be 1 to 65536"),
        (lambda: plumpifier.Plumpifier()(np.zeros(10, dtype=np.int16), 48000), "float32 or float64"),
        (lambda: plumpifier.Plumpifier()(np.zeros((2, 2, 10), dtype=np.float32), 48000), "shaped"),
        (lambda: plumpifier.Plumpifier()(np.zeros((0, 10), dtype=np.float32), 48000), "1 to 64 channels"),
        (lambda: plumpifier.Plumpifier()(np.zeros((2, 10), dtype=np.float32), 0), "sample_rate"),
        (lambda: plumpifier.Plumpifier()(np.zeros((2, 10), dtype=np.float32), float("inf")), "sample_rate"),
    ],
)
def test_errors_are_value_errors_with_the_reason(make, message):
    with pytest.raises(ValueError, match=message):
        make()


def test_continuing_needs_the_same_rate_and_channels():
    fx = plumpifier.Plumpifier()
    fx(np.zeros((2, 100), dtype=np.float32), 48000)
    with pytest.raises(ValueError, match="reset=False continues"):
        fx(np.zeros((2, 100), dtype=np.float32), 44100, reset=False)
    assert fx(np.zeros((1, 100), dtype=np.float32), 44100).shape == (1, 100)


def test_threads_each_with_an_instance_give_what_one_thread_gives():
    rate = 48000
    inputs = [music(2, rate, rate, seed=s) for s in range(4)]
    expected = [plumpifier.Plumpifier(**SETTINGS)(x, rate) for x in inputs]
    results = [None] * 4

    def work(i):
        fx = plumpifier.Plumpifier(**SETTINGS)
        for _ in range(5):
            results[i] = fx(inputs[i], rate)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert np.array_equal(got, want)


def test_render_and_measure_are_the_tools(folder):
    rate = 48000
    audio = music(2, rate * 4, rate)
    write_wav(folder / "in.wav", audio, rate)
    settings = {**SETTINGS, "output": None}  # the target chooses it
    report = plumpifier.render(folder / "in.wav", folder / "out.flac", **settings, bits=24, target_lufs=-14.0)
    assert report["outputFormat"] == "FLAC" and report["bits"] == 24
    assert report["after"]["integratedLufs"] == pytest.approx(-14.0, abs=0.05)

    tool("render", str(folder / "in.wav"), "-o", str(folder / "tool.flac"), "-q", "--bits", "24", "--target-lufs", "-14",
         "--input", "12", "--effect", "80", "--curve", "50", "--clip")
    assert (folder / "out.flac").read_bytes() == (folder / "tool.flac").read_bytes()

    figures = plumpifier.measure(folder / "in.wav")
    assert figures["frames"] == rate * 4 and figures["channels"] == 2
    assert figures["figures"] == report["before"]

    # A file named like an option is a file.
    os.rename(folder / "in.wav", folder / "-in.wav")
    os.chdir(folder)
    assert plumpifier.measure("-in.wav")["figures"] == report["before"]


def test_an_album_at_the_tools_one_level(folder):
    rate = 44100
    for i, gain in enumerate([1.0, 0.3]):
        write_wav(folder / f"t{i}.wav", music(2, rate * 3, rate, seed=i) * gain, rate)
    tracks = [folder / "t0.wav", folder / "t1.wav"]
    reports = plumpifier.render_album(tracks, folder / "album", target_lufs=-16.0, effect=70.0)
    tool("render", "--album", "--target-lufs", "-16", "--effect", "70", "-q", "-o", str(folder / "tool") + "/", *map(str, tracks))
    assert [r["level"]["output"] for r in reports] == [reports[0]["level"]["output"]] * 2
    for i in range(2):
        assert (folder / "album" / f"t{i}.wav").read_bytes() == (folder / "tool" / f"t{i}.wav").read_bytes()

    # Chosen at once, or in rounds with each track a shard measured apart: one level.
    settings = dict(target_lufs=-14.0, effect=70.0, clip=True)
    at_once = plumpifier.choose_album_level(tracks, folder / "out", folder / "once.json", **settings)
    rounds = []
    while not rounds or not rounds[-1]["complete"]:
        for shard in ("1/2", "2/2"):
            plumpifier.choose_album_level(tracks, folder / "out", folder / "rounds.json", shard=shard, **settings)
        rounds.append(plumpifier.choose_album_level(tracks, folder / "out", folder / "rounds.json", combine=2, **settings))
        assert len(rounds) < 40
    assert at_once["complete"] and len(rounds) > 2 and all(r["outputs"] for r in rounds[:-1])
    assert {k: rounds[-1][k] for k in at_once if k != "albumState"} == {k: v for k, v in at_once.items() if k != "albumState"}


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda f: plumpifier.render(f / "missing.wav", f / "out.wav"), OSError, "missing.wav"),
        (lambda f: plumpifier.measure(f / "missing.wav"), OSError, "missing.wav"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", effect=150), ValueError, "effect"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", loudness=3), TypeError, "unknown setting"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.m4a", codec="mp3"), ValueError, "--codec must be aac or alac"),
    ],
)
def test_file_errors(folder, call, error, message):
    write_wav(folder / "in.wav", music(1, 4800, 48000), 48000)
    with pytest.raises(error, match=message):
        call(folder)


def test_help_reads():
    import pydoc

    text = pydoc.render_doc(plumpifier, renderer=pydoc.plaintext)
    for name in ("Plumpifier", "render", "render_album", "measure", "reset=False"):
        assert name in text
