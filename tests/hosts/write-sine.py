#!/usr/bin/env python3
"""write-sine.py FILE PEAK: two seconds of a 1 kHz stereo sine at 48 kHz, 32-bit float
WAV, whose largest sample is exactly PEAK (at 1 kHz every 48th sample is a crest)."""
import math
import struct
import sys

path, peak = sys.argv[1], float(sys.argv[2])
rate, n = 48000, 96000
frames = bytearray()
for i in range(n):
    v = peak * math.sin(2 * math.pi * (i % 48) / 48)
    if i % 48 == 12:
        v = peak
    frames += struct.pack('<ff', v, v)
with open(path, 'wb') as f:
    f.write(b'RIFF' + struct.pack('<I', 36 + len(frames)) + b'WAVE')
    f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 3, 2, rate, rate * 8, 8, 32))
    f.write(b'data' + struct.pack('<I', len(frames)) + frames)
