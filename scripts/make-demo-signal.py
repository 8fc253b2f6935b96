#!/usr/bin/env python3
"""Writes the demo signal: eight seconds of synthesised drums and bass, stereo,
48 kHz, 24-bit WAV, peaking near -6 dBFS. Deterministic: the same bytes every run."""
import math
import random
import struct
import sys
import wave

RATE = 48000
BPM = 110
SECONDS = 8.0


def main(path):
    rng = random.Random(1234)
    n = int(RATE * SECONDS)
    left = [0.0] * n
    right = [0.0] * n
    beat = 60.0 / BPM
    step = beat / 4  # sixteenth notes

    def add(start, samples, pan=0.0):
        gl, gr = math.cos((pan + 1) * math.pi / 4), math.sin((pan + 1) * math.pi / 4)
        for i, v in enumerate(samples):
            j = start + i
            if j >= n:
                break
            left[j] += v * gl
            right[j] += v * gr

    def kick():
        out, phase = [], 0.0
        for i in range(int(0.35 * RATE)):
            t = i / RATE
            phase += 2 * math.pi * (45 + 120 * math.exp(-t * 30)) / RATE
            out.append(0.9 * math.sin(phase) * math.exp(-t * 9))
        return out

    def snare():
        out, lp = [], 0.0
        for i in range(int(0.25 * RATE)):
            t = i / RATE
            lp += 0.5 * (rng.uniform(-1, 1) - lp)
            out.append((0.45 * lp + 0.3 * math.sin(2 * math.pi * 190 * t)) * math.exp(-t * 18))
        return out

    def hat(length):
        out, prev = [], 0.0
        for i in range(int(length * RATE)):
            x = rng.uniform(-1, 1)
            out.append(0.12 * (x - prev) * math.exp(-i / RATE * 60))
            prev = x
        return out

    def bass(freq, length):
        out, phase, lp = [], 0.0, 0.0
        for i in range(int(length * RATE)):
            t = i / RATE
            phase = (phase + freq / RATE) % 1.0
            saw = 2 * phase - 1
            lp += 0.08 * (saw - lp)
            env = min(1.0, t * 200) * math.exp(-t * 2.5)
            out.append(0.35 * lp * env)
        return out

    kick_s, snare_s = kick(), snare()
    bass_line = [55.0, 55.0, 65.41, 49.0]
    sixteenths = int(SECONDS / step)
    for k in range(sixteenths):
        start = int(k * step * RATE)
        pos = k % 16
        if pos in (0, 6, 8, 11):
            add(start, kick_s)
        if pos in (4, 12):
            add(start, snare_s, pan=0.1)
        add(start, hat(0.06 if pos % 2 else 0.12), pan=-0.4 if pos % 4 else 0.4)
        if pos % 4 == 0:
            add(start, bass(bass_line[(k // 16) % len(bass_line)], beat * 0.9))

    peak = max(max(abs(x) for x in left), max(abs(x) for x in right))
    gain = 10 ** (-6 / 20) / peak
    frames = bytearray()
    for a, b in zip(left, right):
        for v in (a * gain, b * gain):
            q = max(-8388608, min(8388607, int(round(v * 8388607))))
            frames += struct.pack('<i', q)[:3]
    with wave.open(path, 'wb') as w:
        w.setnchannels(2)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(bytes(frames))


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'demo.wav')
