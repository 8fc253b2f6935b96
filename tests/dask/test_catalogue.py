"""Catalogues on a real dask.distributed cluster: a scheduler and two workers started
here as processes of their own, on 127.0.0.1, each worker running the tool.

Every output must be byte for byte what the tool writes alone; a rerun skips what is
done, and only that (a preset saved over and a track rewritten in place are not done); an
album gets the level one --album run chooses; a failed track is reported and the others
written; and a worker killed mid-write (its whole process group, as when a machine dies)
loses, doubles and leaves nothing."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python"))
from conftest import music, write_wav  # noqa: E402

import plumpifier.dask  # noqa: E402
from plumpifier import _library  # noqa: E402

distributed = pytest.importorskip("distributed")

TOOL = _library.tool()


def tool(*arguments):
    subprocess.run([TOOL, *arguments], check=True, capture_output=True)


class Cluster:
    """A scheduler and workers, each in a process group of its own, stopped at the end
    (and on their own: the scheduler after two idle minutes, a worker a minute after
    its scheduler is gone)."""

    def __init__(self, folder):
        self.folder = folder
        self.scheduler_file = folder / "scheduler.json"
        self.log = open(folder / "cluster.log", "wb")
        self.groups = []
        self.processes = []
        self.start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--idle-timeout", "120",
                    "--scheduler-file", str(self.scheduler_file)])
        for _ in range(200):
            if self.scheduler_file.exists() and self.scheduler_file.stat().st_size > 0:
                break
            time.sleep(0.05)
        self.workers = [self.start_worker(i) for i in range(2)]
        self.client = distributed.Client(scheduler_file=str(self.scheduler_file), timeout=60)
        self.client.wait_for_workers(2, timeout=120)

    def start(self, command):
        process = subprocess.Popen([shutil.which(command[0]) or command[0], *command[1:]], stdout=self.log, stderr=self.log,
                                   stdin=subprocess.DEVNULL, start_new_session=True)
        self.groups.append(process.pid)
        self.processes.append(process)
        return process

    def start_worker(self, i):
        space = self.folder / f"worker-{i}"
        space.mkdir(exist_ok=True)
        return self.start(["dask-worker", "--scheduler-file", str(self.scheduler_file), "--host", "127.0.0.1", "--nthreads", "1",
                           "--nworkers", "1", "--no-dashboard", "--death-timeout", "60", "--local-directory", str(space)])

    def stop(self):
        # Asked to end first, so that the workers' processes remove the semaphores they
        # made (a killed one leaves them in /dev/shm); whatever is left then is killed.
        self.client.close()
        for signal_number in (signal.SIGTERM, signal.SIGKILL):
            for group in self.groups:
                try:
                    os.killpg(group, signal_number)
                except ProcessLookupError:
                    pass
            deadline = time.monotonic() + 10
            for process in self.processes:
                try:
                    process.wait(timeout=max(0.0, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    pass
        self.log.close()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    c = Cluster(tmp_path_factory.mktemp("cluster"))
    yield c
    c.stop()


@pytest.fixture(scope="module")
def catalogue(tmp_path_factory):
    """Twenty tracks in six formats, of lengths and channel counts that differ."""
    folder = tmp_path_factory.mktemp("catalogue")
    tracks = []
    codecs = [(".wav", []), (".flac", ["-c:a", "flac"]), (".mp3", ["-c:a", "libmp3lame", "-q:a", "2"]), (".m4a", ["-c:a", "aac"]),
              (".ogg", ["-c:a", "libvorbis"]), (".aiff", ["-c:a", "pcm_s24be"])]
    for i in range(20):
        extension, encode = codecs[i % len(codecs)]
        source = folder / f"source-{i:02}.wav"
        write_wav(source, music(1 + i % 2, 44100 + 7919 * i, 44100, seed=i), 44100)
        track = folder / f"track-{i:02}{extension}"
        if encode:
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", str(source), *encode, str(track)], check=True)
            source.unlink()
        else:
            source.rename(track)
        tracks.append(track)
    return tracks


def outputs_of(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}


def test_a_catalogue_is_what_the_tool_writes_and_a_rerun_skips_it(cluster, catalogue, tmp_path):
    settings = ["--effect", "70", "--curve", "20", "--bits", "24"]
    tool("render", "-q", *settings, "-o", f"{tmp_path / 'alone'}/", *map(str, catalogue))

    seen = []
    reports = plumpifier.dask.render(cluster.client, catalogue, tmp_path / "cluster", effect=70, curve=20, bits=24,
                                     progress=lambda done, total: seen.append((done, total)))
    assert [os.path.basename(r["input"]) for r in reports] == [t.name for t in catalogue], "reports in the inputs' order"
    assert reports.summary["rendered"] == 20 and reports.summary["skipped"] == 0 and reports.summary["workers"] == 2
    assert seen[-1] == (20, 20) and len(seen) == 20
    assert outputs_of(tmp_path / "cluster") == outputs_of(tmp_path / "alone")

    # Everything is done and identical: nothing is rendered again, until an input changes.
    again = plumpifier.dask.render(cluster.client, catalogue, tmp_path / "cluster", effect=70, curve=20, bits=24)
    assert again.summary["skipped"] == 20 and [r["frames"] for r in again] == [r["frames"] for r in reports]
    changed = tmp_path / "changed"
    changed.mkdir()
    inputs = [shutil.copy(t, changed / t.name) for t in catalogue]
    write_wav(changed / "track-00.wav", music(2, 30000, 44100, seed=99), 44100)
    third = plumpifier.dask.render(cluster.client, inputs, tmp_path / "cluster", effect=70, curve=20, bits=24)
    assert third.summary["rendered"] == 1 and not third[0]["skipped"] and third[0]["frames"] == 30000

    # Other settings are another render.
    fourth = plumpifier.dask.render(cluster.client, inputs[:2], tmp_path / "cluster", effect=60, curve=20, bits=24)
    assert fourth.summary["rendered"] == 2


def test_an_album_across_workers_gets_the_level_one_album_run_chooses(cluster, catalogue, tmp_path):
    album = catalogue[:8]
    # Under the clip the search bisects: the tracks are measured over several rounds.
    settings = ["--album", "--target-lufs", "-16", "--replaygain", "--effect", "60", "--clip", "--bits", "24"]
    tool("render", "-q", *settings, "-o", f"{tmp_path / 'alone'}/", *map(str, album))
    reports = plumpifier.dask.render(cluster.client, album, tmp_path / "cluster", album=True, target_lufs=-16, replaygain=True, effect=60,
                                     clip=True, bits=24)
    levels = {r["settings"]["output"] for r in reports}
    assert len(levels) == 1, "one level for the album"
    assert reports.summary["album_rounds"] > 2
    assert outputs_of(tmp_path / "cluster") == outputs_of(tmp_path / "alone")
    # Chosen already: a rerun measures nothing and renders nothing.
    again = plumpifier.dask.render(cluster.client, album, tmp_path / "cluster", album=True, target_lufs=-16, replaygain=True, effect=60,
                                   clip=True, bits=24)
    assert again.summary["album_rounds"] == 0 and again.summary["skipped"] == 8
    with pytest.raises(ValueError, match="two inputs would both render to"):
        plumpifier.dask.render(cluster.client, [album[0], album[0]], tmp_path / "twice")


def test_a_rerun_goes_by_the_presets_values_and_the_tracks_contents(cluster, tmp_path):
    tracks = []
    for i in range(4):
        tracks.append(tmp_path / f"t{i}.wav")
        write_wav(tracks[-1], music(2, 30000 + 4000 * i, 44100, seed=40 + i) * (0.3 + 0.2 * i), 44100)
    preset = tmp_path / "p.plumpifier"
    tool("preset", "save", str(preset), "--effect", "20")
    out = tmp_path / "cluster"
    first = plumpifier.dask.render(cluster.client, tracks, out, preset=preset, curve=10)
    assert first.summary["rendered"] == 4 and {r["settings"]["effect"] for r in first} == {20.0}

    # The preset saved over with another value: every track again, at that value.
    tool("preset", "save", str(preset), "--effect", "95", "--force")
    again = plumpifier.dask.render(cluster.client, tracks, out, preset=preset, curve=10)
    assert again.summary["rendered"] == 4 and {r["settings"]["effect"] for r in again} == {95.0}
    tool("render", "-q", "--preset", str(preset), "--curve", "10", "-o", f"{tmp_path / 'alone'}/", *map(str, tracks))
    assert outputs_of(out) == outputs_of(tmp_path / "alone")
    # The same values under another name are the same render.
    shutil.copy(preset, tmp_path / "same.plumpifier")
    assert plumpifier.dask.render(cluster.client, tracks, out, preset=tmp_path / "same.plumpifier", curve=10).summary["skipped"] == 4

    # An album; then one track rewritten in place at the same size, a fifth as loud: the
    # level is chosen again, from the tracks as they are, and every track rendered at it.
    album = tmp_path / "album"
    chosen = plumpifier.dask.render(cluster.client, tracks, album, album=True, target_lufs=-16)
    size = tracks[1].stat().st_size
    write_wav(tracks[1], music(2, 34000, 44100, seed=41) * 0.1, 44100)
    assert tracks[1].stat().st_size == size
    rechosen = plumpifier.dask.render(cluster.client, tracks, album, album=True, target_lufs=-16)
    alone = json.loads(subprocess.run([TOOL, "render", "--album", "--target-lufs", "-16", "--json", "-o", f"{tmp_path / 'album-alone'}/",
                                       *map(str, tracks)], check=True, capture_output=True).stdout)
    assert alone[0]["level"]["output"] != chosen[0]["level"]["output"], "the fixture moves the album's level"
    assert [r["level"] for r in rechosen] == [a["level"] for a in alone]
    assert rechosen.summary["rendered"] == 4 and rechosen.summary["album_rounds"] > 0
    assert outputs_of(album) == outputs_of(tmp_path / "album-alone")


def test_a_failed_track_is_reported_and_the_others_rendered(cluster, catalogue, tmp_path):
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "not-audio.wav").write_bytes(b"RIFF, but no more")
    missing = broken / "missing.flac"
    inputs = [catalogue[0], broken / "not-audio.wav", catalogue[1], missing, catalogue[2]]
    seen = []
    reports = plumpifier.dask.render(cluster.client, inputs, tmp_path / "cluster", effect=70, progress=lambda done, total: seen.append(done))
    assert reports.summary["tracks"] == 5 and reports.summary["rendered"] == 3 and reports.summary["failed"] == 2 and seen[-1] == 5
    assert [r is None for r in reports] == [False, True, False, True, False]
    assert [os.path.basename(f["input"]) for f in reports.failures] == ["not-audio.wav", "missing.flac"]
    assert all(f["type"] in ("OSError", "FileNotFoundError") and os.path.basename(f["input"]) in f["error"] for f in reports.failures), reports.failures
    tool("render", "-q", "--effect", "70", "-o", f"{tmp_path / 'alone'}/", *map(str, catalogue[:3]))
    assert outputs_of(tmp_path / "cluster") == outputs_of(tmp_path / "alone")


def test_outputs_in_another_format(cluster, catalogue, tmp_path):
    tracks = catalogue[:3]
    reports = plumpifier.dask.render(cluster.client, tracks, tmp_path / "flac", format="FLAC", effect=70)
    assert sorted(os.path.basename(r["output"]) for r in reports) == [t.stem + ".flac" for t in tracks]
    assert {r["outputFormat"] for r in reports} == {"FLAC"}
    for track in tracks:
        tool("render", "-q", "--effect", "70", "-o", str(tmp_path / f"{track.stem}.flac"), str(track))
        assert (tmp_path / "flac" / f"{track.stem}.flac").read_bytes() == (tmp_path / f"{track.stem}.flac").read_bytes()
    with pytest.raises(ValueError, match="format must name"):
        plumpifier.dask.render(cluster.client, tracks, tmp_path / "bad", format="fl/ac")


def test_an_album_in_another_format(cluster, catalogue, tmp_path):
    album = catalogue[:3]
    reports = plumpifier.dask.render(cluster.client, album, tmp_path / "cluster", album=True, target_lufs=-16, format="flac")
    tool("render", "-q", "--album", "--target-lufs", "-16", "--format", "flac", "-o", f"{tmp_path / 'alone'}/", *map(str, album))
    assert {r["outputFormat"] for r in reports} == {"FLAC"}
    assert outputs_of(tmp_path / "cluster") == outputs_of(tmp_path / "alone")


def tools_writing_in(groups, folder):
    """The tool's processes running in these process groups that have an unfinished
    file of this folder open, by pid: their process groups and those files."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().split(b"\0")
            group = os.getpgid(int(entry))
            if not command or command[0] != TOOL.encode() or group not in groups:
                continue
            descriptors = os.listdir(f"/proc/{entry}/fd")
            open_files = [os.readlink(f"/proc/{entry}/fd/{d}") for d in descriptors]
        except (OSError, ProcessLookupError):
            continue
        unfinished = [f for f in open_files if os.path.dirname(f) == str(folder) and f.endswith(".partial")]
        if unfinished:
            found[int(entry)] = (group, unfinished)
    return found


def test_a_worker_killed_mid_write_loses_and_leaves_nothing(cluster, catalogue, tmp_path):
    tool("render", "-q", "--oversample", "4", "--effect", "80", "--jobs", "2", "-o", f"{tmp_path / 'alone'}/", *map(str, catalogue))
    worker_groups = {w.pid for w in cluster.workers}
    out = tmp_path / "cluster"
    killed = []

    def kill_one_writing(done, total):
        # Once a worker's tool has its unfinished file open, that worker's whole group goes.
        if killed or done < 2:
            return
        for _ in range(400):
            writing = tools_writing_in(worker_groups, out)
            if writing:
                group, unfinished = next(iter(writing.values()))
                os.killpg(group, signal.SIGKILL)
                killed.append((group, unfinished))
                return
            time.sleep(0.01)

    reports = plumpifier.dask.render(cluster.client, catalogue, out, oversample=4, effect=80, progress=kill_one_writing)
    assert killed, "a worker was killed while its tool was writing"
    assert len(cluster.client.scheduler_info()["workers"]) == 1
    assert [os.path.basename(r["input"]) for r in reports] == [t.name for t in catalogue]
    # The killed tool's unfinished file is gone: the track's render on the other worker
    # removes it, or the sweep does once every track is in.
    assert killed[0][1] and not any(os.path.exists(f) for f in killed[0][1]), "the killed tool's unfinished file was removed"
    # Nothing lost, doubled or half-written; no unfinished file anywhere.
    assert outputs_of(out) == outputs_of(tmp_path / "alone")
    leftovers = [p.name for p in out.rglob("*") if p.name.endswith(".partial")]
    assert leftovers == []
