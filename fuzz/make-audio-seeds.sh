#!/usr/bin/env bash
# Writes the audio input fuzzer's seed corpus into OUT_DIR: a short signal in every
# format the tool reads, and the shapes its reader handles specially (a WAV written
# through a pipe with no length in its header, files cut short, mono and stereo).
# Made with sox and ffmpeg at test time, so no audio files are committed, and the same
# bytes on every run (sox -R, ffmpeg bitexact), so a fuzzing run with a fixed seed repeats.
# usage: make-audio-seeds.sh OUT_DIR
set -euo pipefail
out="$1"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# 20 ms of a chord with a little noise: every sample value differs, so the decoders'
# paths through real data are taken.
sox -R -n -r 8000 -c 2 -b 32 -e floating-point "$work/source.wav" synth 0.02 sine 440 sine 554 whitenoise vol 0.5

make() { # name, sox output options...
    local name="$1"; shift
    sox -R "$work/source.wav" "$@" "$out/$name"
}
make wav-u8.wav -b 8 -e unsigned-integer
make wav-s16.wav -b 16
make wav-s24.wav -b 24
make wav-s32.wav -b 32
make wav-f32.wav -b 32 -e floating-point
make wav-f64.wav -b 64 -e floating-point
make wav-mono.wav -b 16 -c 1
make wav-plain-s24.wav -b 24 -c 1 -t wavpcm # the plain PCM tag, not the extensible one
make aiff-s16.aiff -b 16
make aiff-s24.aiff -b 24
make aifc-s16.aifc -b 16 -t aifc
make flac-16.flac -b 16
make flac-24.flac -b 24
make flac-mono.flac -b 16 -c 1
make wav-alaw.wav -e a-law
make wav-ulaw.wav -e u-law
make w64-s16.w64 -b 16
make caf-s16.caf -b 16
# The codecs, and RF64, from ffmpeg (Opus only holds 48 kHz and its divisions).
codec() { # name, ffmpeg output options...
    local name="$1"; shift
    ffmpeg -nostdin -v error -y -i "$work/source.wav" -fflags +bitexact -flags:a +bitexact "$@" "$out/$name"
}
codec ogg-vorbis.ogg -c:a libvorbis -q:a 2
codec opus.opus -ar 48000 -c:a libopus -b:a 32k
codec mp3.mp3 -c:a libmp3lame -b:a 32k
codec rf64.wav -c:a pcm_s16le -rf64 always
# Written through a pipe: the header keeps its placeholder length.
sox -R "$work/source.wav" -b 16 -t wav - | cat >"$out/wav-streamed.wav"
# Cut short, in the middle of the data.
head -c 300 "$out/wav-s16.wav" >"$out/wav-cut.wav"
head -c 300 "$out/aiff-s16.aiff" >"$out/aiff-cut.aiff"
head -c 200 "$out/flac-16.flac" >"$out/flac-cut.flac"
head -c 400 "$out/ogg-vorbis.ogg" >"$out/ogg-cut.ogg"
head -c 300 "$out/mp3.mp3" >"$out/mp3-cut.mp3"
