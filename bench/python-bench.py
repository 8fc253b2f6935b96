#!/usr/bin/env python3
"""What the Python module costs beside the C library it calls: a 512-frame block and a
whole minute of stereo, one thread against two. Prints figures; never fails on a time.
Run with PYTHONPATH=<build>/python (scripts/bench.sh does)."""

import ctypes
import statistics
import threading
import time

import numpy as np

import plumpifier
from plumpifier import _library

RATE = 48000
SETTINGS = dict(input=6.0, effect=80.0, curve=25.0, clip=True, output=-3.0)


def music(frames: int) -> np.ndarray:
    rng = np.random.default_rng(1)
    t = np.arange(frames) / RATE
    swell = 0.2 + 0.5 * np.sin(2 * np.pi * 0.7 * t) ** 2
    return np.stack([swell * np.sin(2 * np.pi * f * t) + 0.1 * rng.standard_normal(frames) for f in (110, 165)]).astype(np.float32)


def best(function, repeats=7):
    """The median of the repeats, in seconds (the quietest figure a busy machine gives)."""
    times = []
    for _ in range(repeats):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def c_library_seconds(audio: np.ndarray, blocks: int, block: int) -> float:
    """The C library called directly (ctypes, pointers made once): the processor's own
    cost plus one foreign call per block."""
    lib = _library.lib
    handle = lib.plumpifier_create(float(RATE), 2, block)
    for name, value in SETTINGS.items():
        lib.plumpifier_set_parameter(handle, name.encode(), float(value))
    work = np.array(audio[:, :block], copy=True)
    pointers = (ctypes.c_void_p * 2)(work.ctypes.data, work.ctypes.data + work.strides[0])
    process = lib.plumpifier_process

    def run():
        for _ in range(blocks):
            process(handle, pointers, block)

    seconds = best(run)
    lib.plumpifier_destroy(handle)
    return seconds


def main() -> None:
    print(f"plumpifier {plumpifier.__version__}, NumPy {np.__version__}, stereo {RATE} Hz, settings {SETTINGS}")
    block, blocks = 512, 2000
    audio = music(RATE * 60)

    fx = plumpifier.Plumpifier(**SETTINGS)
    chunk = audio[:, :block]
    fx(chunk, RATE)

    def python_blocks():
        for _ in range(blocks):
            fx(chunk, RATE, reset=False)

    c = c_library_seconds(audio, blocks, block) / blocks
    p = best(python_blocks) / blocks
    print("\none 512-frame block, per call (median of 7 runs of 2000 calls)")
    print(f"  C library (ctypes, no conversion)   {c * 1e6:8.2f} us   {c / block * 1e9:6.2f} ns/frame")
    print(f"  Plumpifier(...)(block, reset=False) {p * 1e6:8.2f} us   {p / block * 1e9:6.2f} ns/frame   overhead {(p - c) * 1e6:.2f} us a call")

    whole_c = c_library_seconds(audio, audio.shape[1] // block, block)
    whole_p = best(lambda: fx(audio, RATE), repeats=5)
    print("\na minute of stereo in one call (median of 5)")
    print(f"  C library, 512-frame blocks         {whole_c * 1e3:8.2f} ms   {whole_c / audio.shape[1] * 1e9:6.2f} ns/frame")
    print(f"  Plumpifier(...)(audio)              {whole_p * 1e3:8.2f} ms   {whole_p / audio.shape[1] * 1e9:6.2f} ns/frame"
          f"   overhead {(whole_p / whole_c - 1) * 100:.1f} % (the copy into float32 and the call)")

    def threaded(count: int) -> float:
        effects = [plumpifier.Plumpifier(**SETTINGS) for _ in range(count)]

        def work(effect):
            for _ in range(16):
                effect(audio, RATE)

        def run():
            threads = [threading.Thread(target=work, args=(e,)) for e in effects]
            for t in threads:
                t.start()
            for t in threads:
                t.join()

        return best(run, repeats=5)

    one, two = threaded(1), threaded(2)
    print("\nthreads, each with its own instance, sixteen minutes of stereo each (median of 5)")
    print(f"  one thread   {one:7.3f} s   {16 * 60 / one:7.0f}x real time")
    print(f"  two threads  {two:7.3f} s   {32 * 60 / two:7.0f}x real time   speed-up {2 * one / two:.2f} (2.00 is perfect)")


if __name__ == "__main__":
    main()
