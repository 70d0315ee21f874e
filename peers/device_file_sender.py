# The TCP side of a simulated device's recorded-file transfer: after a
# file_trans_req is accepted, the client connects to the device's sender
# port and receives each recorded segment inside the asked range as a
# stream of packets (big-endian):
#   ML (38 bytes): "ML", kind u32 (1 = first frame of a segment), 8 zero
#       bytes, PTS u64 (microseconds), Len u32, Attr u32, Type u8, 7 zero bytes
#   MN (6 + n): "MN", n i32 > 0, then the next n bytes of the frame
# Frames are cut into MN packets of random sizes and written in random
# pieces. Video frames are H.264 pictures, one per frame as cameras send
# them: each with its access unit delimiter, SEI, parameter sets and every
# slice, as the encoder wrote them but behind four-byte start codes (Type 1
# for key pictures, 2 otherwise), at 15 per second (or one every step_ms),
# the last on the segment's end second and none inside its holes; each is
# followed by a µ-law audio frame (Type 4). A pause stops the writing for a
# while after a segment's first pictures, as a stalled device does, and goes
# on where it stopped. After each segment the device sends
# file_trans_finish_rsp (0, or 5 when the client refused it); at the end of
# the range, file_trans_stop_req. Written from the protocol's description,
# independently of the client's C++ code.

import asyncio
import random
import socket
import struct

from lan_message_ids import FILE_TRANS_FINISH_RSP, FILE_TRANS_STOP_REQ

FPS = 15
AUDIO_BYTES = 533          # 8000 Hz µ-law for one picture's time
SENDER_FAULTS = ("none", "reset_mid_frame", "silence", "double_kind1", "bad_nlen", "bad_len",
                 "garbage")


def split_pictures(annexb):
    """The pictures (access units) of an Annex-B H.264 stream, each a list of
    its NAL units (AUD, SEI, SPS, PPS and every slice, as the encoder wrote
    them) behind four-byte start codes, as a camera puts one picture in one
    frame record. A picture begins at an AUD, SEI, SPS or PPS after a slice,
    or at a slice whose first_mb_in_slice is 0 (first payload bit 1)."""
    units, i, n = [], 0, len(annexb)
    starts = []
    while True:
        j = annexb.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else n
        while e > s and annexb[e - 1] == 0:
            e -= 1
        if e > s:
            units.append(annexb[s:e])
    pictures, pending, seen_slice = [], [], False
    for u in units:
        t = u[0] & 0x1F
        slice_ = t in (1, 5)
        if seen_slice and (t in (6, 7, 8, 9) or (slice_ and len(u) > 1 and u[1] & 0x80)):
            pictures.append(pending)
            pending, seen_slice = [], False
        pending.append(b"\x00\x00\x00\x01" + u)
        seen_slice = seen_slice or slice_
    if pending and seen_slice:
        pictures.append(pending)
    return pictures


def ml(kind, pts, length, typ, attr=0):
    return b"ML" + struct.pack(">I8sQIIB7s", kind, b"\0" * 8, pts, length, attr, typ, b"\0" * 7)


def mn(data):
    return b"MN" + struct.pack(">i", len(data)) + data


class FileSender:
    def __init__(self, device, log):
        self.device = device
        self.log = log
        self.server = None
        self.port = 0
        self.pictures = []
        self.segments = []          # (start, duration) in Unix seconds
        self.fault = "none"
        self.pace_ms = 0            # pause after each picture (0: as fast as TCP goes)
        self.step_ms = 0            # PTS step between pictures (0: FPS a second)
        self.holes = []             # (from_ms, ms) into each segment where it recorded nothing
        self.pause = None           # (pictures, ms): no writing for ms after that many of a segment's pictures
        self.jobs = []              # (start, end, addr) waiting for a connection
        self.refused = set()        # (start, end) the client refused
        self.random = random.Random(7)

    async def start(self):
        self.server = await asyncio.start_server(self.on_client, self.device.host, 0)
        self.port = self.server.sockets[0].getsockname()[1]

    def close(self):
        if self.server:
            self.server.close()

    def load(self, path):
        with open(path, "rb") as f:
            self.pictures = split_pictures(f.read())

    def configured(self):
        return self.server is not None and bool(self.pictures) and bool(self.segments)

    def sends(self, start, end):
        """The segments a transfer of start..end sends: those overlapping it
        for 5 s or more."""
        return [(s, d) for s, d in sorted(self.segments) if s + d > start and s < end and d >= 5]

    def holds(self, start, end):
        return bool(self.sends(start, end))

    def request(self, start, end, addr):
        self.jobs.append((start, end, addr))

    def refuse(self, start, end):
        self.refused.add((start, end))

    def picture_times(self, start, duration):
        """The PTS (µs) of one segment's pictures."""
        begin, end = start * 1000000, (start + duration) * 1000000
        if self.step_ms:
            times = list(range(begin, end, self.step_ms * 1000)) + [end]
        else:
            count = duration * FPS + 1      # the last picture sits on the end second
            times = [begin + (n * 1000000) // FPS for n in range(count - 1)] + [end]
        return [t for t in times
                if not any(at * 1000 <= t - begin < (at + ms) * 1000 for at, ms in self.holes)]

    def frames(self, start, duration):
        """(kind, pts, type, data) of one segment: pictures, each followed by audio."""
        for n, pts in enumerate(self.picture_times(start, duration)):
            pic = self.pictures[n % len(self.pictures)]
            key = any((u[4] & 0x1F) == 5 for u in pic)
            yield (1 if n == 0 else 0), pts, (1 if key else 2), b"".join(pic)
            audio = bytes((0x80 + (n * 5 + k) % 64) for k in range(AUDIO_BYTES))
            yield 0, pts + 1000, 4, audio

    async def write(self, writer, data):
        """Writes `data` in random pieces."""
        i = 0
        while i < len(data):
            n = self.random.randint(1, 9000)
            writer.write(data[i:i + n])
            i += n
            await writer.drain()

    async def on_client(self, reader, writer):
        peer = writer.get_extra_info("peername")
        self.log.add({"event": "sender_connect", "device": self.device.cid.decode(),
                      "from": "%s:%d" % peer[:2]})
        try:
            while not self.jobs:
                await asyncio.sleep(0.01)
            start, end, addr = self.jobs.pop(0)
            await self.serve(writer, start, end, addr)
            # The connection stays until the client closes it.
            await reader.read()
        except (ConnectionError, asyncio.CancelledError):
            pass
        finally:
            writer.close()

    async def serve(self, writer, start, end, addr):
        fault = self.fault
        for s, d in self.sends(start, end):
            e = s + d
            cancelled = False
            first = True
            pictures = 0
            for kind, pts, typ, data in self.frames(s, d):
                if (s, e) in self.refused:
                    cancelled = True
                    break
                if self.pause and typ != 4 and pictures == self.pause[0]:
                    self.log.add({"event": "sender_paused", "device": self.device.cid.decode(),
                                  "pictures": pictures, "ms": self.pause[1]})
                    await asyncio.sleep(self.pause[1] / 1000.0)
                pictures += typ != 4
                out = ml(kind, pts, len(data), typ)
                if first and fault == "double_kind1":
                    out = out + ml(1, pts, len(data), typ)
                if fault == "bad_len" and not first:
                    out = ml(kind, pts, (1 << 20) + 1, typ)
                if fault == "garbage" and not first:
                    out = b"XY" + out
                at = 0
                while at < len(data):
                    n = min(len(data) - at, self.random.randint(1, 7000))
                    out += mn(data[at:at + n])
                    at += n
                    if fault == "bad_nlen" and not first:
                        out += b"MN" + struct.pack(">i", 0)
                if fault == "reset_mid_frame" and not first:
                    await self.write(writer, out[:len(out) // 2])
                    sock = writer.get_extra_info("socket")
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    writer.transport.abort()
                    return
                if fault == "silence" and not first:
                    await asyncio.sleep(3600)
                await self.write(writer, out)
                first = False
                if self.pace_ms and typ != 4:
                    await asyncio.sleep(self.pace_ms / 1000.0)
            self.log.add({"event": "segment_sent", "device": self.device.cid.decode(), "start": s,
                          "end": e, "cancelled": cancelled})
            self.device.answer(FILE_TRANS_FINISH_RSP, addr, body=struct.pack(">I", 5 if cancelled else 0))
            if cancelled:
                break
        self.device.answer(FILE_TRANS_STOP_REQ, addr)
