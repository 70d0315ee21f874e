# The LAN side of the simulated device: one or more cameras on 127.0.0.N that
# speak the LAN device protocol (fixed-header datagrams, big-endian fields)
# the way the client expects of real devices: they answer the f_ping
# broadcast with f_ping_ack, stream their video clip (the H.264 RTP fixture
# of the call side, key frame first, paced at its frame rate, looping) to
# the port an f_play names until f_play_stop, answer file-transfer requests and ring the
# doorbell on request. Written from the protocol's description, independently
# of the client's C++ code. Importable: the device program adds its other
# sides around LanSimulator.
#
# Each device has its own socket on 127.0.0.N at the device port (its unicast
# traffic and the source of its answers). Sockets bound to 127.0.0.N do not
# receive a broadcast, so the simulator also listens on the broadcast address
# at that port and answers every f_ping from each device's own socket.

import asyncio
import errno
import random
import socket
import struct

from device_call import VIDEO_FIXTURE, VideoSource, read_rtp_fixture
from device_file_sender import SENDER_FAULTS, FileSender
from lan_message_ids import (DOORBELL_RING, F_PING, F_PING_ACK, F_PLAY, F_PLAY_STOP,
                             FILE_TRANS_FINISH_RSP, FILE_TRANS_REQ, FILE_TRANS_RSP,
                             FILE_TRANS_STOP_REQ, NAMES, REFUSE_FILES_TRANS_REQ,
                             RETRANS_FILE_REQ)

FILE_NOT_EXIST = 1   # file_trans_rsp: no recording in the asked range

MAGIC = 0x4D4A
FACTORY_BIT = 0x1000
CID_BYTES = 16
MAC_BYTES = 18

UNKNOWN_IDS = (0x0007, 0x1003)

MEDIA_CHANNEL = 0x4000       # relay channel number in the media header
MEDIA_VIDEO = 1
MEDIA_LIMIT = 3000           # datagrams per f_play at most (about four minutes of the clip)
RTP_CLOCK = 90000            # the video timestamp rate
MAX_FRAME_GAP_S = 1.0        # a pause the clip's timestamps may ask for at most
MAX_FLOOD = 100000
FAULT_SWITCHES = ("wrong_magic", "short_body", "oversized", "unknown_ids", "silent")


def fixed_text(text, width):
    data = text.encode() if isinstance(text, str) else bytes(text)
    return data[:width].ljust(width, b"\0")


def read_text(data):
    return data.split(b"\0", 1)[0]


def header(mid, cid=b"", mac=b""):
    out = struct.pack(">HH", MAGIC, mid) + fixed_text(cid, CID_BYTES)
    if mid & FACTORY_BIT:
        out += fixed_text(mac, MAC_BYTES)
    return out


def parse(data):
    """(id, cid, mac, body) of a datagram, or None when its header is short
    or its magic wrong."""
    if len(data) < 4:
        return None
    magic, mid = struct.unpack(">HH", data[:4])
    if magic != MAGIC:
        return None
    size = 4 + CID_BYTES + (MAC_BYTES if mid & FACTORY_BIT else 0)
    if len(data) < size:
        return None
    cid = read_text(data[4:4 + CID_BYTES])
    mac = read_text(data[4 + CID_BYTES:size]) if mid & FACTORY_BIT else b""
    return mid, cid, mac, data[size:]


def leading_number(text):
    digits = b""
    for b in text:
        if not 0x30 <= b <= 0x39:
            break
        digits += bytes([b])
    return int(digits) % 65536 if digits else 0


def media_datagram(rtp):
    """A media datagram: the 4-byte header (channel, media type, zero) and an
    RTP packet of the video clip."""
    return struct.pack(">HBB", MEDIA_CHANNEL, MEDIA_VIDEO, 0) + rtp


_clip = []


def video_clip():
    """The fixture's packets, read once per process."""
    if not _clip:
        _clip.extend(read_rtp_fixture(VIDEO_FIXTURE))
    return _clip


def rtp_time(rtp):
    return struct.unpack_from(">I", rtp, 4)[0]


def frame_gap(previous, current):
    """Seconds between two pictures of the clip, from their RTP timestamps."""
    ticks = (current - previous) & 0xFFFFFFFF
    return min(ticks / RTP_CLOCK, MAX_FRAME_GAP_S)


class _Endpoint(asyncio.DatagramProtocol):
    def __init__(self, on_datagram):
        self.on_datagram = on_datagram
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.on_datagram(self, data, addr)

    def error_received(self, exc):
        pass


class LanDevice:
    def __init__(self, sim, cid, host, mac):
        self.sim = sim
        self.cid = cid.encode()
        self.host = host
        self.mac = mac.encode()
        self.endpoint = None
        self.stopped = False          # answers nothing, as if switched off
        self.streams = {}             # (ip, port) -> task
        self.finish_tasks = set()
        self.info = b"sim"
        self.sender = FileSender(self, sim.log)   # the TCP side of file transfers

    @property
    def address(self):
        return "%s:%d" % (self.host, self.sim.port)

    def send(self, data, addr, name):
        if self.endpoint is None or self.endpoint.transport is None:
            return
        self.endpoint.transport.sendto(data, addr)
        self.sim.log.add({"event": "send", "device": self.cid.decode("utf-8", "replace"),
                          "name": name, "to": "%s:%d" % addr, "size": len(data)})

    def answer(self, mid, addr, cid=None, mac=None, body=b""):
        """An answer as the fault switches shape it."""
        faults = self.sim.faults
        if faults["silent"] or self.stopped:
            return
        data = header(mid, self.cid if cid is None else cid, self.mac if mac is None else mac) + body
        if faults["wrong_magic"]:
            data = struct.pack(">H", 0x4A4D) + data[2:]
        if faults["short_body"]:
            data = data[:-1]
        if faults["oversized"]:
            data = data.ljust(4096, b"\0")
        self.send(data, addr, NAMES.get(mid, "0x%04x" % mid))
        if faults["unknown_ids"]:
            for uid in UNKNOWN_IDS:
                self.send(header(uid, self.cid, self.mac), addr, "0x%04x" % uid)

    def on_f_ping(self, addr):
        self.answer(F_PING_ACK, addr, body=fixed_text(self.info, 16))

    def on_datagram(self, endpoint, data, addr):
        parsed = parse(data)
        rec = {"event": "recv", "device": self.cid.decode("utf-8", "replace"),
               "from": "%s:%d" % addr, "size": len(data), "hex": data[:64].hex()}
        if parsed is None:
            self.sim.log.add(dict(rec, name="malformed"))
            return
        mid, cid, mac, body = parsed
        rec.update(name=NAMES.get(mid, "0x%04x" % mid), cid=cid.decode("utf-8", "replace"))
        if mid == F_PLAY and len(body) >= 256:
            rec["port"] = leading_number(read_text(body[:256]))
        if mid in (FILE_TRANS_REQ, RETRANS_FILE_REQ, REFUSE_FILES_TRANS_REQ) and len(body) >= 8:
            rec["first"], rec["second"] = struct.unpack(">II", body[:8])
        self.sim.log.add(rec)
        if self.stopped:
            return
        if mid == F_PING:
            self.on_f_ping(addr)
        elif mid == F_PLAY and "port" in rec:
            self.start_stream((addr[0], rec["port"]))
        elif mid == F_PLAY_STOP:
            self.stop_streams()
        elif mid in (FILE_TRANS_REQ, RETRANS_FILE_REQ) and "first" in rec:
            self.on_file_request(addr, rec["first"], rec["second"])
        elif mid == REFUSE_FILES_TRANS_REQ and "first" in rec:
            self.sender.refuse(rec["first"], rec["second"])
        elif mid == FILE_TRANS_STOP_REQ:
            self.cancel_finish()

    def start_stream(self, target):
        if target in self.streams:
            return
        self.streams[target] = asyncio.get_running_loop().create_task(self.stream(target))
        self.sim.log.add({"event": "media_start", "device": self.cid.decode(), "to": "%s:%d" % target})

    async def stream(self, target):
        """The clip from its first packet (parameter sets and a key frame), a
        picture's packets back to back, pictures as far apart as their
        timestamps say, measured from the stream's start so pauses do not
        add up."""
        loop = asyncio.get_running_loop()
        video = VideoSource(video_clip())
        due = loop.time()
        last = None
        try:
            for _ in range(MEDIA_LIMIT):
                rtp = video.next()
                if last is not None and rtp_time(rtp) != last:
                    due = max(due + frame_gap(last, rtp_time(rtp)), loop.time() - MAX_FRAME_GAP_S)
                    await asyncio.sleep(max(0.0, due - loop.time()))
                last = rtp_time(rtp)
                if self.endpoint and self.endpoint.transport and not self.stopped:
                    self.endpoint.transport.sendto(media_datagram(rtp), target)
        finally:
            self.streams.pop(target, None)

    def stop_streams(self):
        for target, task in list(self.streams.items()):
            task.cancel()
            self.sim.log.add({"event": "media_stop", "device": self.cid.decode(), "to": "%s:%d" % target})
        self.streams.clear()

    def on_file_request(self, addr, start=0, end=0):
        sim = self.sim
        error = sim.file_error
        if error == 0 and self.sender.configured() and not self.sender.holds(start, end):
            # Nothing recorded in the range: the file does not exist, and no
            # transfer is left waiting for the client's next connection.
            error = FILE_NOT_EXIST
        self.answer(FILE_TRANS_RSP, addr, mac=b"", body=struct.pack(">I", error & 0xFFFFFFFF))
        if error != 0:
            return
        if self.sender.configured():
            self.sender.request(start, end, addr)   # the sender ends each file itself
            return
        if sim.file_end == "none":
            return
        end = FILE_TRANS_FINISH_RSP if sim.file_end == "finish" else FILE_TRANS_STOP_REQ

        async def finish():
            await asyncio.sleep(sim.finish_ms / 1000.0)
            body = struct.pack(">I", 0) if end == FILE_TRANS_FINISH_RSP else b""
            self.answer(end, addr, body=body)
        task = asyncio.get_running_loop().create_task(finish())
        self.finish_tasks.add(task)
        task.add_done_callback(self.finish_tasks.discard)

    def cancel_finish(self):
        for task in list(self.finish_tasks):
            task.cancel()

    def close(self):
        self.stop_streams()
        self.cancel_finish()
        self.sender.close()
        if self.endpoint and self.endpoint.transport:
            self.endpoint.transport.close()


def pair(text):
    """Two integers written A:B."""
    a, b = (int(x) for x in text.split(":"))
    return a, b


class LanSimulator:
    """The simulated devices, their broadcast listener and a spare socket on
    another loopback address (the source of forged and duplicate datagrams)."""

    def __init__(self, log, cids, first_host="127.0.0.2", broadcast="127.255.255.255", port=0):
        self.log = log
        base = [int(x) for x in first_host.split(".")]
        self.devices = []
        for i, cid in enumerate(cids):
            host = "%d.%d.%d.%d" % (base[0], base[1], base[2], base[3] + i)
            mac = "02:00:00:00:%02x:%02x" % ((base[3] + i) >> 8 & 0xFF, (base[3] + i) & 0xFF)
            self.devices.append(LanDevice(self, cid, host, mac))
        self.spare_host = "%d.%d.%d.%d" % (base[0], base[1], base[2], base[3] + len(cids))
        self.broadcast = broadcast
        self.port = port
        self.listener = None
        self.spare = None
        self.client = None            # (ip, port) of the last f_ping sender
        self.faults = {name: False for name in FAULT_SWITCHES}
        self.file_error = 0
        self.file_end = "finish"      # finish | stop | none
        self.finish_ms = 100

    async def start(self, tries=20):
        """Binds every socket; with port 0 picks a port free on every address."""
        for _ in range(tries if self.port == 0 else 1):
            try:
                await self._bind(self.port)
                for dev in self.devices:
                    await dev.sender.start()
                return
            except OSError as e:
                await self._close_sockets()
                if self.port != 0 or e.errno != errno.EADDRINUSE:
                    raise
        raise OSError(errno.EADDRINUSE, "no port free on every device address")

    async def _bind(self, port):
        loop = asyncio.get_running_loop()
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind((self.broadcast, port))
        except OSError:
            sock.close()
            raise
        _, self.listener = await loop.create_datagram_endpoint(
            lambda: _Endpoint(self.on_broadcast), sock=sock)
        chosen = sock.getsockname()[1]
        for dev in self.devices:
            _, dev.endpoint = await loop.create_datagram_endpoint(
                lambda d=dev: _Endpoint(d.on_datagram), local_addr=(dev.host, chosen))
        _, self.spare = await loop.create_datagram_endpoint(
            lambda: _Endpoint(self.on_spare), local_addr=(self.spare_host, 0))
        self.port = chosen

    async def _close_sockets(self):
        for ep in [self.listener, self.spare] + [d.endpoint for d in self.devices]:
            if ep is not None and ep.transport is not None:
                ep.transport.close()
        self.listener = self.spare = None
        for d in self.devices:
            d.endpoint = None

    def close(self):
        for d in self.devices:
            d.close()
        for ep in (self.listener, self.spare):
            if ep is not None and ep.transport is not None:
                ep.transport.close()

    def on_broadcast(self, endpoint, data, addr):
        parsed = parse(data)
        name = NAMES.get(parsed[0], "0x%04x" % parsed[0]) if parsed else "malformed"
        self.log.add({"event": "broadcast", "from": "%s:%d" % addr, "name": name, "size": len(data)})
        if parsed and parsed[0] == F_PING:
            self.client = addr
            for dev in self.devices:
                dev.on_f_ping(addr)

    def on_spare(self, endpoint, data, addr):
        self.log.add({"event": "recv", "device": "spare", "from": "%s:%d" % addr, "size": len(data)})

    def device(self, cid=None):
        if cid is None:
            return self.devices[0]
        for d in self.devices:
            if d.cid == cid.encode():
                return d
        raise ValueError("no device %r" % cid)

    def target(self, opts):
        if "to" in opts:
            host, port = opts["to"].rsplit(":", 1)
            return host, int(port)
        if self.client is None:
            raise ValueError("no client heard yet; give to=IP:PORT")
        return self.client

    def send_from_spare(self, data, to, name):
        self.spare.transport.sendto(data, to)
        self.log.add({"event": "send", "device": "spare", "name": name, "to": "%s:%d" % to,
                      "size": len(data)})

    # Control commands of the LAN side; each returns the answer text after OK.
    def command(self, cmd, opts, rest):
        if cmd == "DEVICES":
            return [{"cid": d.cid.decode(), "address": d.address, "mac": d.mac.decode(),
                     "stopped": d.stopped, "streams": ["%s:%d" % t for t in d.streams]}
                    for d in self.devices]
        if cmd in ("STOP", "START"):
            dev = self.device(opts.get("cid"))
            dev.stopped = cmd == "STOP"
            if dev.stopped:
                dev.stop_streams()
            return dev.cid.decode()
        if cmd == "RING":
            dev = self.device(opts.get("cid"))
            dev.answer(DOORBELL_RING, self.target(opts))
            return dev.cid.decode()
        if cmd == "FILE":
            self.file_error = int(opts.get("error", self.file_error))
            end = opts.get("end", self.file_end)
            if end not in ("finish", "stop", "none"):
                raise ValueError("end: finish, stop or none")
            self.file_end = end
            self.finish_ms = int(opts.get("finish_ms", self.finish_ms))
            return {"error": self.file_error, "end": self.file_end, "finish_ms": self.finish_ms}
        if cmd == "SENDER":
            # The TCP sender: h264=<Annex-B file>, segments=<start:seconds,...>,
            # fault=<one of SENDER_FAULTS>, pace_ms=<pause per picture>,
            # step_ms=<PTS step between pictures, 0: 15 a second>,
            # holes=<from_ms:ms,...> (none recorded there), pause=<pictures:ms>
            # (empty: none); for one device (cid=) or all.
            devs = [self.device(opts["cid"])] if "cid" in opts else self.devices
            for dev in devs:
                if "h264" in opts:
                    dev.sender.load(opts["h264"])
                if "segments" in opts:
                    dev.sender.segments = [tuple(int(x) for x in item.split(":"))
                                           for item in opts["segments"].split(",") if item]
                if "fault" in opts:
                    if opts["fault"] not in SENDER_FAULTS:
                        raise ValueError("faults: " + ", ".join(SENDER_FAULTS))
                    dev.sender.fault = opts["fault"]
                if "pace_ms" in opts:
                    dev.sender.pace_ms = int(opts["pace_ms"])
                if "step_ms" in opts:
                    dev.sender.step_ms = int(opts["step_ms"])
                if "holes" in opts:
                    dev.sender.holes = [pair(item) for item in opts["holes"].split(",") if item]
                if "pause" in opts:
                    dev.sender.pause = pair(opts["pause"]) if opts["pause"] else None
            return {d.cid.decode(): {"host": d.host, "port": d.sender.port,
                                     "pictures": len(d.sender.pictures)} for d in devs}
        if cmd == "PUSH":
            # As if a transfer of start..end had been accepted: the next
            # connection to the sender gets it; the file ends go to to=.
            dev = self.device(opts.get("cid"))
            dev.sender.request(int(opts["start"]), int(opts["end"]), self.target(opts))
            return dev.cid.decode()
        if cmd == "SENDHEX":
            data = bytes.fromhex("".join(rest))
            to = self.target(opts)
            if opts.get("from", "device") == "spare":
                self.send_from_spare(data, to, "hex")
            else:
                self.device(opts.get("cid")).send(data, to, "hex")
            return len(data)
        if cmd == "INJECT":
            return self.inject(rest[0].lower(), opts)
        return None

    def inject(self, kind, opts):
        to = self.target(opts)
        if kind == "flood":
            # f_ping_acks of invented cids from the first device's socket, or
            # from the spare one (from=spare).
            count = min(int(opts.get("count", 1000)), MAX_FLOOD)
            dev = self.devices[0]
            spare = opts.get("from", "device") == "spare"
            transport = self.spare.transport if spare else dev.endpoint.transport
            for i in range(count):
                cid = b"f%015x" % random.getrandbits(60)
                transport.sendto(header(F_PING_ACK, cid, dev.mac) + fixed_text(b"", 16), to)
            self.log.add({"event": "send", "device": "spare" if spare else dev.cid.decode(), "name": "flood",
                          "count": count})
            return count
        cid = opts.get("cid", self.devices[0].cid.decode()).encode()
        if kind == "duplicate":
            # Another host claims the cid.
            self.send_from_spare(header(F_PING_ACK, cid, b"") + fixed_text(b"", 16), to, "f_ping_ack")
            return self.spare_host
        if kind == "forged_rsp":
            self.send_from_spare(header(FILE_TRANS_RSP, cid, b"") + struct.pack(">I", 0), to,
                                 "file_trans_rsp")
            return self.spare_host
        raise ValueError("injections: flood, duplicate, forged_rsp")


def default_cids(count):
    return [str(100 * (i + 1)) for i in range(count)]


__all__ = ["LanSimulator", "LanDevice", "header", "parse", "fixed_text", "default_cids",
           "FAULT_SWITCHES"]
