"""The Python module: the same bits as the tool, chunks that add up to the whole, its
errors, its arguments as NumPy users pass them, copies, its threads, and the tool's file
functions."""

import copy
import os
import pickle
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
    assert fx.input == 3.1  # the parameter's 0.1 step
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


def test_the_parameter_table_comes_from_the_library():
    # Written out here, so that a changed range or order fails; the module reads it from
    # the library at import, and each property takes its whole range.
    assert plumpifier.PARAMETERS == {
        "input": (-24.0, 24.0, 0.0),
        "effect": (0.0, 100.0, 50.0),
        "curve": (-50.0, 50.0, 0.0),
        "clip": (0.0, 1.0, 0.0),
        "output": (-24.0, 24.0, 0.0),
    }
    assert list(plumpifier.PARAMETERS) == ["input", "effect", "curve", "clip", "output"]
    fx = plumpifier.Plumpifier()
    for name, (lowest, highest, default) in plumpifier.PARAMETERS.items():
        assert getattr(fx, name) == default
        setattr(fx, name, highest)
        assert getattr(fx, name) == highest
        setattr(fx, name, lowest)
        assert getattr(fx, name) == lowest
        with pytest.raises(ValueError):
            setattr(fx, name, highest + 1)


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
        (lambda: plumpifier.Plumpifier()(np.zeros((65, 1000), dtype=np.float32), 48000), "1 to 64 channels"),
        # Laid out (frames, channels): a short array, and one past the library's channels.
        (lambda: plumpifier.Plumpifier()(np.zeros((40, 2)), 48000), r"40 channels of 2 frames.*audio\.T"),
        (lambda: plumpifier.Plumpifier()(np.zeros((48000, 2)), 48000), r"audio\.T"),
        (lambda: plumpifier.Plumpifier(block_size=256.5), "block_size must be 1 to 65536"),
        (lambda: plumpifier.Plumpifier(block_size=True), "block_size must be 1 to 65536"),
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
        (lambda f: plumpifier.render(f / "missing.wav", f / "out.wav"), FileNotFoundError, "missing.wav"),
        (lambda f: plumpifier.measure(f / "missing.wav"), FileNotFoundError, "missing.wav"),
        (lambda f: plumpifier.render_files([f / "in.wav", f / "missing.wav"], f / "out"), FileNotFoundError, "missing.wav"),
        (lambda f: plumpifier.render(f / "in.wav", f / "old.wav"), FileExistsError, "force=True"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", effect=170), ValueError, "effect must be 0.0 to 100.0, not 170"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", loudness=3), TypeError, "unknown setting"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.m4a", codec="mp3"), ValueError, "codec must be aac or alac"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", bits=20), ValueError, "bits must be 16, 24 or 32"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", block_size=0), ValueError, "block_size must be"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", target_lufs=-14, output=3), ValueError, "target_lufs chooses output"),
        (lambda f: plumpifier.render(f / "in.wav", f / "out.wav", rate=44100.5), ValueError, "rate must be a whole number"),
    ],
)
def test_file_errors(folder, call, error, message):
    write_wav(folder / "in.wav", music(1, 4800, 48000), 48000)
    (folder / "old.wav").write_bytes(b"kept")
    with pytest.raises(error, match=message) as raised:
        call(folder)
    # Named as this module's arguments, never as the tool's options.
    assert "--" not in str(raised.value)
    if isinstance(raised.value, OSError):
        assert raised.value.filename.endswith(("missing.wav", "old.wav"))
    assert (folder / "old.wav").read_bytes() == b"kept"


def test_help_reads():
    import pydoc

    text = pydoc.render_doc(plumpifier, renderer=pydoc.plaintext)
    for name in ("Plumpifier", "render", "render_album", "measure", "reset=False"):
        assert name in text


@pytest.mark.parametrize("on, off", [(True, False), (1, 0), (np.bool_(True), np.bool_(False)), (np.int64(1), np.int64(0)), (1.0, 0.0)])
def test_a_switch_is_read_alike_everywhere(folder, on, off):
    assert plumpifier.Plumpifier(clip=on).clip is True and plumpifier.Plumpifier(clip=off).clip is False
    fx = plumpifier.Plumpifier()
    fx.clip = on
    assert fx.clip is True
    write_wav(folder / "in.wav", music(1, 4800, 48000), 48000)
    report = plumpifier.render(folder / "in.wav", folder / "out.wav", clip=on, metadata=off)
    assert report["settings"]["clip"] is True and report["metadata"] is False


@pytest.mark.parametrize("value", [0.3, 2, -1, "yes", None, [1]])
def test_a_switch_refuses_what_is_neither_on_nor_off(folder, value):
    fx = plumpifier.Plumpifier(clip=True)
    for attempt in (lambda: plumpifier.Plumpifier(clip=value), lambda: setattr(fx, "clip", value)):
        with pytest.raises(ValueError, match="clip must be True or False"):
            attempt()
    assert fx.clip is True
    if value is not None:  # None leaves a file function's setting to the tool
        with pytest.raises(ValueError, match="clip must be True or False"):
            plumpifier.render(folder / "in.wav", folder / "out.wav", clip=value)
        with pytest.raises(ValueError, match="force must be True or False"):
            plumpifier.render(folder / "in.wav", folder / "out.wav", force=value)


def test_numpy_numbers_are_taken_where_python_ones_are(folder):
    rate = 48000
    audio = music(2, 6000, rate)
    fx = plumpifier.Plumpifier(input=np.float32(3.0), effect=np.int64(70), block_size=np.int64(256))
    assert fx.block_size == 256 and type(fx.block_size) is int
    assert np.array_equal(fx(audio, np.int32(rate)), plumpifier.Plumpifier(input=3.0, effect=70.0, block_size=256)(audio, rate))
    write_wav(folder / "in.wav", audio, rate)
    report = plumpifier.render(folder / "in.wav", folder / "out.wav", bits=np.int64(24), block_size=np.uint16(256), rate=np.float64(44100))
    assert (report["bits"], report["outputSampleRate"]) == (24, 44100)


@pytest.mark.parametrize("name, given, reads", [("input", 12.3, "12.3"), ("input", 12.34, "12.3"), ("effect", 33.33, "33.3"),
                                                ("curve", -0.04, "0.0"), ("output", -23.94, "-23.9"), ("output", np.float32(0.7), "0.7")])
def test_a_value_reads_back_as_its_step(name, given, reads):
    fx = plumpifier.Plumpifier()
    setattr(fx, name, given)
    assert repr(getattr(fx, name)) == reads
    # What reads back is what is processed.
    audio = music(2, 4800, 48000)
    assert np.array_equal(fx(audio, 48000), plumpifier.Plumpifier(**{name: float(reads)})(audio, 48000))


def test_an_unknown_attribute_is_an_error():
    fx = plumpifier.Plumpifier(effect=20)
    with pytest.raises(AttributeError, match=r"'efect'.*input, effect, curve, clip, output"):
        fx.efect = 80
    assert fx.effect == 20.0 and not hasattr(fx, "efect")
    with pytest.raises(AttributeError):
        fx.block_size = 64


def test_zero_frames_are_an_empty_result_without_a_call(monkeypatch):
    audio = music(2, 3000, 48000)
    whole = plumpifier.Plumpifier(**SETTINGS)(audio, 48000)
    calls = []
    real = plumpifier._lib.plumpifier_process
    monkeypatch.setattr(plumpifier._lib, "plumpifier_process", lambda *a: calls.append(a[2]) or real(*a))
    fx = plumpifier.Plumpifier(**SETTINGS)
    for shape in [(0,), (2, 0), (6, 0)]:
        out = fx(np.zeros(shape, dtype=np.float64), 48000)
        assert out.shape == shape and out.dtype == np.float32
    pieces = [fx(audio[:, :1000], 48000), fx(audio[:, 1000:1000], 48000, reset=False), fx(audio[:, 1000:], 48000, reset=False)]
    assert calls == [1000, 2000]
    assert np.array_equal(np.concatenate(pieces, axis=1), whole)
    # Nothing to continue at another rate, even for nothing.
    with pytest.raises(ValueError, match="reset=False continues"):
        fx(np.zeros((2, 0), dtype=np.float32), 44100, reset=False)


@pytest.mark.parametrize("block, piece", [(256, 1000), (512, 512), (64, 100)])
def test_an_array_past_a_calls_frame_count_goes_through_in_whole_blocks(monkeypatch, block, piece):
    # The library's frame count is a C int: past it, an array goes through in several
    # calls, which give the bits one call gives (here with the limit lowered, and a
    # glide under way across the calls).
    rate = 48000
    audio = music(2, 5000, rate, seed=4)

    def run():
        fx = plumpifier.Plumpifier(**SETTINGS, block_size=block)
        head = fx(audio[:, :300], rate)
        fx.effect, fx.output = 20.0, 6.0
        return np.concatenate([head, fx(audio[:, 300:], rate, reset=False)], axis=1)

    one = run()
    calls = []
    real = plumpifier._lib.plumpifier_process
    monkeypatch.setattr(plumpifier._lib, "plumpifier_process", lambda *a: calls.append(a[2]) or real(*a))
    monkeypatch.setattr(plumpifier, "_PIECE_FRAMES", piece)
    assert np.array_equal(run(), one)
    size = piece // block * block
    pieces = lambda part: [part] if part <= piece else [size] * (part // size) + [part % size] * (part % size > 0)
    assert calls == pieces(300) + pieces(4700)


def test_a_copy_continues_as_the_original_would():
    rate = 48000
    audio = music(2, 6000, rate, seed=5)

    def started():
        fx = plumpifier.Plumpifier(**SETTINGS, block_size=128)
        fx(audio[:, :1000], rate)
        fx.effect = 10.0
        fx(audio[:, 1000:1200], rate, reset=False)  # a glide under way
        fx.input, fx.clip = -6.0, False  # and changes the next call finds
        return fx

    expected = started()(audio[:, 1200:], rate, reset=False)
    # The glides matter: the settings alone do not give it.
    held = plumpifier.Plumpifier(**{**SETTINGS, "effect": 10.0, "input": -6.0, "clip": False}, block_size=128)
    assert not np.array_equal(held(audio[:, 1200:], rate), expected)
    fx = started()
    for other in (pickle.loads(pickle.dumps(fx)), copy.deepcopy(fx)):
        assert repr(other) == repr(fx) and other.block_size == 128 and other.state == fx.state
        assert np.array_equal(other(audio[:, 1200:], rate, reset=False), expected)
    # A copy of one whose ramps came to rest, and of one that never processed.
    again = pickle.loads(pickle.dumps(other))
    assert np.array_equal(again(audio[:, :500], rate, reset=False), other(audio[:, :500], rate, reset=False))
    fresh = pickle.loads(pickle.dumps(plumpifier.Plumpifier(effect=70.0, block_size=64)))
    assert np.array_equal(fresh(audio, rate, reset=False), plumpifier.Plumpifier(effect=70.0, block_size=64)(audio, rate))


def test_a_copy_that_cannot_continue_says_so(monkeypatch):
    monkeypatch.setattr(plumpifier, "_HISTORY_LIMIT", 3)
    fx = plumpifier.Plumpifier()
    for effect in (10.0, 20.0, 30.0, 40.0, 50.0):  # each call a change, none 20 ms long
        fx.effect = effect
        fx(np.zeros((1, 100), dtype=np.float32), 48000, reset=False)
    other = pickle.loads(pickle.dumps(fx))
    with pytest.raises(ValueError, match="cannot"):
        other(np.zeros((1, 100), dtype=np.float32), 48000, reset=False)
    assert other(np.zeros((1, 100), dtype=np.float32), 48000).shape == (1, 100)
    assert other.effect == 50.0


@pytest.mark.parametrize("state", [
    None,
    {"settings": {"effect": 170.0}, "block_size": 512, "stream": None},
    {"settings": {}, "block_size": 0, "stream": None},
    {"settings": {}, "block_size": 512, "stream": {"sample_rate": 48000.0, "channels": 2, "history": [[[0.0, 50.0, 0.0, 0.0, 0.0], 10**9]]}},
    {"settings": {}, "block_size": 512, "stream": {"sample_rate": 48000.0, "channels": 99, "history": []}},
    {"settings": {}, "block_size": 512, "stream": {"sample_rate": 48000.0, "channels": 2, "history": [[[0.0, 50.0], 10]]}},
])
def test_a_damaged_copy_is_refused(state):
    # Every value a pickle brings is checked as an argument is.
    full = None if state is None else {**state, "settings": {**dict(input=0.0, effect=50.0, curve=0.0, clip=False, output=0.0), **state["settings"]}}
    with pytest.raises(ValueError):
        plumpifier.Plumpifier.__new__(plumpifier.Plumpifier).__setstate__(full)


def test_a_batch_returns_every_report_and_every_failure(folder):
    rate = 48000
    write_wav(folder / "a.wav", music(2, rate * 2, rate), rate)
    write_wav(folder / "silent.wav", np.zeros((2, rate * 2), dtype=np.float32), rate)
    write_wav(folder / "b.wav", music(1, rate * 2, rate, seed=2), rate)
    sources = [folder / "a.wav", folder / "silent.wav", folder / "b.wav"]
    reports = plumpifier.render_files(sources, folder / "out", target_lufs=-16.0, jobs=2)
    assert isinstance(reports, list) and [r["input"] for r in reports] == [str(folder / "a.wav"), str(folder / "b.wav")]
    assert all(r["after"]["integratedLufs"] == pytest.approx(-16.0, abs=0.1) for r in reports)
    [failure] = reports.failures
    assert isinstance(failure, OSError) and failure.filename == str(folder / "silent.wav") and "silent" in str(failure)
    assert sorted(os.listdir(folder / "out")) == ["a.wav", "b.wav"]
    with pytest.raises(OSError, match="silent"):
        reports.check()
    # A batch with nothing failed is the list of reports it always was.
    again = plumpifier.render_files([folder / "a.wav"], folder / "again")
    assert again.failures == [] and again.check() == again and again[0]["outputFormat"] == "WAV"
    # Resuming: an output already there stops the batch, or is left as it is when asked.
    both = [folder / "a.wav", folder / "b.wav"]
    with pytest.raises(FileExistsError, match="skip_existing=True"):
        plumpifier.render_files(both, folder / "again")
    resumed = plumpifier.render_files(both, folder / "again", skip_existing=True)
    assert [("skipped" in r, r["input"]) for r in resumed] == [(True, str(both[0])), (False, str(both[1]))]
    assert sorted(os.listdir(folder / "again")) == ["a.wav", "b.wav"]


def test_a_batch_and_an_album_write_the_format_asked(folder):
    rate = 44100
    for i in range(2):
        write_wav(folder / f"t{i}.wav", music(2, rate * 2, rate, seed=i), rate)
    tracks = [folder / "t0.wav", folder / "t1.wav"]
    files = plumpifier.render_files(tracks, folder / "files", format="flac", bits=24)
    album = plumpifier.render_album(tracks, folder / "album", format="flac", target_lufs=-16.0)
    for reports, where in ((files, "files"), (album, "album")):
        assert [r["outputFormat"] for r in reports] == ["FLAC", "FLAC"] and reports.failures == []
        assert sorted(os.listdir(folder / where)) == ["t0.flac", "t1.flac"]
        assert plumpifier.measure(folder / where / "t1.flac")["frames"] == rate * 2
