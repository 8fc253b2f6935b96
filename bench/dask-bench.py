#!/usr/bin/env python3
"""A catalogue on a dask.distributed cluster of two workers on this machine, against the
tool's own --jobs 2 on the same files: tracks a second, and what the cluster costs per
track. Prints figures; never fails on a time. Run with PYTHONPATH=<build>/python
(scripts/bench.sh does)."""

import os
import shutil
import signal
import statistics
import struct
import subprocess
import tempfile
import time

import numpy as np

import plumpifier.dask
from plumpifier import _library

TRACKS, SECONDS, RATE = 16, 20, 44100
SETTINGS = dict(effect=70, curve=20, bits=24)


def write_wav(path, audio):
    data = np.ascontiguousarray(audio.T, dtype="<f4").tobytes()
    fmt = struct.pack("<HHIIHH", 3, audio.shape[0], RATE, RATE * audio.shape[0] * 4, audio.shape[0] * 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def main():
    from distributed import Client

    work = tempfile.mkdtemp()
    groups = []
    log = open(os.path.join(work, "cluster.log"), "wb")

    def start(command):
        process = subprocess.Popen([shutil.which(command[0]), *command[1:]], stdout=log, stderr=log, start_new_session=True)
        groups.append(process.pid)

    try:
        rng = np.random.default_rng(1)
        tracks = []
        for i in range(TRACKS):
            t = np.arange(SECONDS * RATE) / RATE
            audio = np.stack([0.3 * np.sin(2 * np.pi * (110 + 20 * i) * t) + 0.05 * rng.standard_normal(t.size) for _ in range(2)])
            tracks.append(os.path.join(work, f"t{i:02}.wav"))
            write_wav(tracks[-1], audio.astype(np.float32))

        scheduler_file = os.path.join(work, "scheduler.json")
        start(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard", "--idle-timeout", "300", "--scheduler-file", scheduler_file])
        while not (os.path.exists(scheduler_file) and os.path.getsize(scheduler_file)):
            time.sleep(0.05)
        for i in range(2):
            start(["dask-worker", "--scheduler-file", scheduler_file, "--host", "127.0.0.1", "--nthreads", "1", "--no-dashboard",
                   "--death-timeout", "60", "--local-directory", os.path.join(work, f"w{i}")])
        client = Client(scheduler_file=scheduler_file, timeout=60)
        client.wait_for_workers(2, timeout=120)

        flags = ["--effect", "70", "--curve", "20", "--bits", "24"]
        tool_times, dask_times = [], []
        for run in range(3):
            started = time.perf_counter()
            subprocess.run([_library.tool(), "render", "-q", "--force", "--jobs", "2", *flags, "-o", os.path.join(work, "tool") + "/", *tracks],
                           check=True)
            tool_times.append(time.perf_counter() - started)
            shutil.rmtree(os.path.join(work, "dask"), ignore_errors=True)
            started = time.perf_counter()
            plumpifier.dask.render(client, tracks, os.path.join(work, "dask"), **SETTINGS)
            dask_times.append(time.perf_counter() - started)
        started = time.perf_counter()
        skipped = plumpifier.dask.render(client, tracks, os.path.join(work, "dask"), **SETTINGS)
        rerun = time.perf_counter() - started
        assert skipped.summary["skipped"] == TRACKS
        client.close()

        tool_s, dask_s = statistics.median(tool_times), statistics.median(dask_times)
        print(f"Catalogue of {TRACKS} stereo tracks of {SECONDS} s at {RATE} Hz, 24-bit out, median of 3:")
        print(f"  tool --jobs 2:          {tool_s:6.2f} s  ({TRACKS / tool_s:5.2f} tracks/s)")
        print(f"  Dask, 2 workers:        {dask_s:6.2f} s  ({TRACKS / dask_s:5.2f} tracks/s, {dask_s / tool_s:4.2f}x the tool's time)")
        print(f"  the cluster's cost:     {1000 * (dask_s - tool_s) / TRACKS:6.1f} ms per track (scheduling, a process per track, hashing, records)")
        print(f"  rerun, all done:        {rerun:6.2f} s  ({1000 * rerun / TRACKS:5.1f} ms per track: the inputs and outputs hashed)")
    finally:
        for group in groups:
            try:
                os.killpg(group, signal.SIGKILL)
            except ProcessLookupError:
                pass
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
