#!/usr/bin/python3
"""Writes a small AVI file in the recording layout (H.264 video, mu-law audio,
data at 2048) from an Annex-B stream: its first NAL units become the chunks."""
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
stream = open(src, 'rb').read()
parts = [p for p in stream.split(b'\x00\x00\x00\x01') if p]
nals = [b'\x00\x00\x00\x01' + p for p in parts][:8]

def chunk(fcc, data):
    pad = b'\x00' if len(data) % 2 else b''
    return fcc + struct.pack('<I', len(data)) + data + pad

def lst(kind, body):
    return b'LIST' + struct.pack('<I', len(body) + 4) + kind + body

w, h, fps = 64, 48, 5
video_chunks = [n for n in nals]
audio_chunks = [bytes([0xFF] * 80)] * 2
avih = struct.pack('<14I', 1000000 // fps, 0, 0, 0x10910, len(video_chunks), 0, 2,
                   (w // 2) * h * 3, w, h, 0, 0, 0, 0)
strn = chunk(b'strn', b'WebRtc.avi \x00')
vstrh = struct.pack('<4s4sIHHIIIIIIII4h', b'vids', b'H264', 0, 0, 0, 0, 1, fps, 0,
                    len(video_chunks), (w // 2) * h * 3, 0xFFFFFFFF, 0, 0, 0, w, h)
vstrf = struct.pack('<IiiHH4sIiiII', 40, w, h, 1, 12, b'H264', w * h * 12 // 8, 0, 0, 0, 0)
astrh = struct.pack('<4s4sIHHIIIIIIII4h', b'auds', b'\x00' * 4, 0, 0, 0, 0, 1, 8000, 0,
                    len(audio_chunks), 80, 0xFFFFFFFF, 1, 0, 0, 0, 0)
astrf = struct.pack('<HHIIHHH', 7, 1, 8000, 8000, 1, 8, 0)
hdrl = lst(b'hdrl', chunk(b'avih', avih) +
           lst(b'strl', chunk(b'strh', vstrh) + chunk(b'strf', vstrf) + strn) +
           lst(b'strl', chunk(b'strh', astrh) + chunk(b'strf', astrf) + strn))
header = b'RIFF\x00\x00\x00\x00AVI ' + hdrl
junk = 2036 - len(header) - 8
header += b'JUNK' + struct.pack('<I', junk) + b'\x00' * junk
movi, index = b'', b''
order = [(b'00dc', v) for v in video_chunks]
order[1:1] = [(b'01wb', a) for a in audio_chunks]
for fcc, data in order:
    index += fcc + struct.pack('<III', 0, 4 + len(movi), len(data))
    movi += chunk(fcc, data)
body = header + lst(b'movi', movi) + chunk(b'idx1', index)
body = body[:4] + struct.pack('<I', len(body) - 8) + body[8:]
assert body[2044:2048] == b'movi'
open(dst, 'wb').write(body)
