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
# M4A: AAC and ALAC, with the index at the end (as the tool writes it) and at the front.
codec m4a-aac.m4a -c:a aac -b:a 32k
codec m4a-alac.m4a -c:a alac
codec m4a-alac-s24.m4a -c:a alac -sample_fmt s32p -ac 1
codec m4a-aac-front.m4a -c:a aac -b:a 32k -movflags +faststart
# Written through a pipe: the header keeps its placeholder length.
sox -R "$work/source.wav" -b 16 -t wav - | cat >"$out/wav-streamed.wav"
# Cut short, in the middle of the data.
head -c 300 "$out/wav-s16.wav" >"$out/wav-cut.wav"
head -c 300 "$out/aiff-s16.aiff" >"$out/aiff-cut.aiff"
head -c 200 "$out/flac-16.flac" >"$out/flac-cut.flac"
head -c 400 "$out/ogg-vorbis.ogg" >"$out/ogg-cut.ogg"
head -c 300 "$out/mp3.mp3" >"$out/mp3-cut.mp3"
head -c 1200 "$out/m4a-aac-front.m4a" >"$out/m4a-cut.m4a"
# Tags the tag readers take apart: a cover picture in FLAC (a picture block), MP3 (an ID3v2
# APIC frame, with chapters) and Ogg (a picture in a comment), a WAV with an ID3 chunk,
# RIFF INFO entries beyond the common ones and an iXML chunk.
ffmpeg -nostdin -v error -y -f lavfi -i color=c=red:s=8x8:d=1 -frames:v 1 -fflags +bitexact "$work/cover.png"
printf ';FFMETADATA1\ntitle=Seed\nartist=Someone\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=10\ntitle=One\n' >"$work/chapters.txt"
tagged() { # name, ffmpeg output options...
    local name="$1"; shift
    ffmpeg -nostdin -v error -y -i "$work/source.wav" -i "$work/cover.png" -i "$work/chapters.txt" -map 0 -map_metadata 2 \
        -fflags +bitexact -flags:a +bitexact -metadata ISRC=GBAYE0000001 -metadata REPLAYGAIN_TRACK_GAIN='-3.00 dB' "$@" "$out/$name"
}
tagged flac-picture.flac -map 1 -c:a flac -c:v copy -disposition:v attached_pic
tagged m4a-cover.m4a -map 1 -c:a aac -b:a 32k -c:v copy -disposition:v attached_pic
tagged mp3-picture-chapters.mp3 -map 1 -map_chapters 2 -c:a libmp3lame -b:a 32k -c:v copy -disposition:v attached_pic
picture_block="$(python3 -c '
import base64, struct, sys
png = open(sys.argv[1], "rb").read()
mime, text = b"image/png", b"cover"
block = struct.pack(">I", 3) + struct.pack(">I", len(mime)) + mime + struct.pack(">I", len(text)) + text
block += struct.pack(">IIII", 8, 8, 24, 0) + struct.pack(">I", len(png)) + png
print(base64.b64encode(block).decode())' "$work/cover.png")"
tagged ogg-picture.ogg -c:a libvorbis -q:a 2 -metadata METADATA_BLOCK_PICTURE="$picture_block"
tagged wav-id3-info.wav -c:a pcm_s16le -write_id3v2 1 -metadata IENG=Engineer -metadata ISBJ=Subject
python3 - "$out/wav-id3-info.wav" <<'PY'
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
xml = b'<?xml version="1.0"?><BWFXML><SCENE>1</SCENE></BWFXML>'
data += b"iXML" + struct.pack("<I", len(xml)) + xml + b"\0" * (len(xml) & 1)
struct.pack_into("<I", data, 4, len(data) - 8)
open(path, "wb").write(data)
PY
# Nesting and counts at the edges of the checks in front of the tag library: an M4A with
# "meta" atoms chained 17 deep, an MP3 and a WAV whose ID3v2 chapter frames nest 5 deep
# (a chapter holding its title at the innermost), an M4A of many tiny atoms.
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def nested(kind, depth, header):
    return b"".join(struct.pack(">I", header * (depth - i)) + kind + b"\0" * (header - 8) for i in range(depth))
m4a = open(out + "/m4a-aac.m4a", "rb").read()
open(out + "/m4a-nested-meta.m4a", "wb").write(m4a + nested(b"meta", 17, 12))
open(out + "/m4a-many-atoms.m4a", "wb").write(m4a + (struct.pack(">I", 8) + b"free") * 2000)
title = b"TIT2" + struct.pack(">I", 4) + b"\0\0" + b"\0One"
frames = title
for depth in range(5):
    body = b"c\0" + b"\0" * 16 + frames
    frames = b"CHAP" + struct.pack(">I", len(body)) + b"\0\0" + body
size = len(frames)
tag = b"ID3\x03\0\0" + bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F]) + frames
open(out + "/mp3-nested-chapters.mp3", "wb").write(tag + open(out + "/mp3.mp3", "rb").read())
wav = bytearray(open(out + "/wav-s16.wav", "rb").read())
wav += b"id3 " + struct.pack("<I", len(tag)) + tag + b"\0" * (len(tag) & 1)
struct.pack_into("<I", wav, 4, len(wav) - 8)
open(out + "/wav-nested-chapters.wav", "wb").write(bytes(wav))
PY
# Containers and layouts of their own: big-endian RIFX, a 5.1 WAVE_FORMAT_EXTENSIBLE,
# ALAC in CAF, FLAC and Speex in Ogg, MP2, an MP3 with ID3v1 and APE tags, MP4s that are
# fragmented, chaptered or of two tracks, MOV and 3GP.
make rifx-s16.wav -b 16 -B
sox -R -n -r 8000 -c 6 -b 16 "$out/wavex-5.1.wav" synth 0.02 sine 440 sine 554 sine 660 sine 70 sine 880 sine 990
codec caf-alac.caf -c:a alac
codec ogg-flac.oga -c:a flac
codec ogg-speex.spx -c:a libspeex
codec mp2.mp2 -ar 32000 -c:a mp2 -b:a 64k
codec mp3-id3v1.mp3 -c:a libmp3lame -b:a 32k -write_id3v1 1 -metadata title=Seed -metadata artist=Someone
codec m4a-fragmented.m4a -c:a aac -b:a 32k -movflags +frag_keyframe+empty_moov+default_base_moof -frag_duration 5000
codec m4a-two-tracks.m4a -map 0 -map 0 -c:a aac -b:a 32k
codec mov-s16.mov -c:a pcm_s16le
codec 3gp-aac.3gp -ar 16000 -ac 1 -c:a aac -b:a 24k
tagged m4a-chapters.m4a -map_chapters 2 -c:a aac -b:a 32k
# Chunks and blocks that ffmpeg and sox do not write, put in by hand: bext, cue and smpl
# in a WAV; ID3 and MARK in an AIFF; an APE tag behind an MP3's ID3v1; a seek table and
# a cue sheet in a FLAC.
python3 - "$out" <<'PY'
import struct, sys
out = sys.argv[1]
def riff_chunks(path, chunks, big=False):
    data = bytearray(open(path, "rb").read())
    order = ">" if big else "<"
    for cid, body in chunks:
        data += cid + struct.pack(order + "I", len(body)) + body + b"\0" * (len(body) & 1)
    struct.pack_into(order + "I", data, 4, len(data) - 8)
    return bytes(data)
bext = b"Seed".ljust(256, b"\0") + b"Someone".ljust(32, b"\0") + b"ref".ljust(32, b"\0") + b"2027-01-0412:00:00"
bext += struct.pack("<IIH", 1000, 0, 1) + b"\0" * 64 + struct.pack("<hhhhh", -2300, 100, -100, -200, -300) + b"\0" * 180
cue = struct.pack("<I", 2) + b"".join(struct.pack("<II4sIII", i, 40 * i, b"data", 0, 0, 40 * i) for i in (1, 2))
smpl = struct.pack("<9I", 0, 0, 125000, 60, 0, 0, 0, 1, 0) + struct.pack("<6I", 1, 0, 0, 100, 0, 0)
open(out + "/wav-bext-cue-smpl.wav", "wb").write(riff_chunks(out + "/wav-s16.wav", [(b"bext", bext), (b"cue ", cue), (b"smpl", smpl)]))
title = b"TIT2" + struct.pack(">I", 5) + b"\0\0" + b"\0Seed"
id3 = b"ID3\x03\0\0" + bytes([0, 0, 0, len(title)]) + title
mark = struct.pack(">H", 2) + struct.pack(">HI", 1, 0) + b"\x05start" + struct.pack(">HI", 2, 80) + b"\x03end"
open(out + "/aiff-id3-mark.aiff", "wb").write(riff_chunks(out + "/aiff-s16.aiff", [(b"MARK", mark), (b"ID3 ", id3)], big=True))
items = b"".join(struct.pack("<II", len(v), 0) + k + b"\0" + v for k, v in ((b"Title", b"Seed"), (b"Artist", b"Someone")))
def ape(flags):
    return b"APETAGEX" + struct.pack("<IIII", 2000, len(items) + 32, 2, flags) + b"\0" * 8
mp3 = open(out + "/mp3-id3v1.mp3", "rb").read()
open(out + "/mp3-id3v1-ape.mp3", "wb").write(mp3[:-128] + ape(0xA0000000) + items + ape(0x80000000) + mp3[-128:])
flac = open(out + "/flac-16.flac", "rb").read()
at, blocks = 4, []
while True:
    head = flac[at]
    size = int.from_bytes(flac[at + 1:at + 4], "big")
    blocks.append((head & 0x7F, flac[at + 4:at + 4 + size]))
    at += 4 + size
    if head & 0x80:
        break
seektable = struct.pack(">QQH", 0, 0, 160) + struct.pack(">QQH", 0xFFFFFFFFFFFFFFFF, 0, 0)
track = lambda offset, number: struct.pack(">QB", offset, number) + b"ISRC00000001" + b"\0" + b"\0" * 13 + bytes([1 if number < 170 else 0])
cuesheet = b"".ljust(128, b"\0") + struct.pack(">Q", 0) + b"\0" * 259 + bytes([2])
cuesheet += track(0, 1) + struct.pack(">QB", 0, 1) + b"\0" * 3 + track(160, 170)
blocks = [b for b in blocks if b[0] not in (3, 5)] + [(3, seektable), (5, cuesheet)]
body = b"".join(bytes([kind | (0x80 if i == len(blocks) - 1 else 0)]) + len(data).to_bytes(3, "big") + data for i, (kind, data) in enumerate(blocks))
open(out + "/flac-seektable-cuesheet.flac", "wb").write(b"fLaC" + body + flac[at:])
PY
