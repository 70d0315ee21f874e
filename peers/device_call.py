# The call side of the simulated devices: each device signs in to the stand-in
# cloud as a device (message 100), answers the client's call requests (4, 12,
# set-up V2 22, 23) with the set-up response 5, probes the client's
# candidates with binding requests (and asks the client's relay where its NAT
# maps it: its mapped and relay candidates), then sends CONNECT 6 with its
# chosen NetType and candidates (fast variant: SDP 24). It can call the client (4,
# 12, 22 or 23) and wait for its CONNECT, answers and sends disconnect 7, and
# streams media datagrams (4-byte header: channel, media type, 0) on the
# chosen path: video is the H.264 RTP fixture fixtures/h264_rtp.bin (made by
# fixtures/make_h264_rtp.py), audio PCMU silence. Binding requests that reach it are answered, so the client's
# own connectivity check can reach it. Fault switches bend each step.

import asyncio
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import signal_wire  # noqa: E402
from relay_server import (BINDING_ANSWER, BINDING_REQUEST, MAPPED_ADDRESS, PRIVATE_COOKIE,  # noqa: E402
                          XOR_MAPPED_ADDRESS, address_value, build, parse, read_address, xor_address_value)

CALL_FAULTS = ("force_net0", "force_net1", "force_net2", "never_connect", "extra_entries", "wrong_channel",
               "oversized_media")
DEVICE_CHANNEL = 0x5000  # the channel a device announces when it calls
PROBE_WAIT = 1.0
RECONNECT_DELAY = 5.0  # seconds before connecting to the cloud again
MAX_DATAGRAM = 4096
VIDEO_FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "h264_rtp.bin")


def addr_to_wire(ip):
    return struct.unpack("<I", socket.inet_aton(ip))[0]


def addr_from_wire(v):
    return socket.inet_ntoa(struct.pack("<I", v & 0xFFFFFFFF))


def port_to_wire(port):
    return struct.unpack("<I", struct.pack(">I", port))[0]


def port_from_wire(v):
    return struct.unpack(">I", struct.pack("<I", v & 0xFFFFFFFF))[0]


def channel_of(text):
    try:
        value = int(text)
    except (TypeError, ValueError):
        return None
    return value if 0x4000 <= value <= 0x7FFF else None


def text(v):
    return v.decode("utf-8", "replace") if isinstance(v, bytes) else str(v)


def rtp_packet(pt, seq, ts, payload):
    return struct.pack(">BBHII", 0x80, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, 0x1234ABCD) + payload


def read_rtp_fixture(path):
    """The RTP packets of a fixture file: each a 2-byte big-endian length and the packet."""
    with open(path, "rb") as f:
        data = f.read()
    packets, at = [], 0
    while at + 2 <= len(data):
        (n,) = struct.unpack_from(">H", data, at)
        if n < 12 or at + 2 + n > len(data):
            raise ValueError("%s: bad record at %d" % (path, at))
        packets.append(data[at + 2:at + 2 + n])
        at += 2 + n
    if at != len(data) or not packets:
        raise ValueError("%s: truncated or empty" % path)
    return packets


class VideoSource:
    """Plays the fixture's packets in order; each further round continues the
    sequence numbers and timestamps so the stream never jumps back."""

    def __init__(self, packets):
        self.packets = packets
        first, last = (struct.unpack_from(">HI", p, 2) for p in (packets[0], packets[-1]))
        self.seq_span = len(packets)
        self.ts_span = (last[1] - first[1] + 9000) & 0xFFFFFFFF  # one more 10 fps frame
        self.index = 0

    def restart(self):
        self.index = 0

    def next(self):
        rnd, i = divmod(self.index, len(self.packets))
        self.index += 1
        p = self.packets[i]
        if rnd == 0:
            return p
        seq, ts = struct.unpack_from(">HI", p, 2)
        return (p[:2] + struct.pack(">HI", (seq + rnd * self.seq_span) & 0xFFFF,
                                    (ts + rnd * self.ts_span) & 0xFFFFFFFF) + p[8:])


class Endpoint(asyncio.DatagramProtocol):
    def __init__(self, call):
        self.call = call
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        self.call.on_datagram(data, addr)


class DeviceCall:
    """One device's calls: a signalling connection and one UDP socket."""

    def __init__(self, log, cid, host, cloud, faults, client_id, recordings=None):
        self.log = log
        # () -> [(start, seconds)]: the recordings a list request (14) is
        # answered with; the LAN sender's segments, so a listed range can be
        # downloaded.
        self.recordings = recordings or (lambda: [])
        self.cid = cid.encode()
        self.host = host
        self.cloud = cloud
        self.faults = faults
        self.client = client_id.encode()
        self.writer = None
        self.ep = None
        self.port = 0
        self.peer = None          # (ip, port) media goes to
        self.channel = None       # the channel media datagrams carry
        self.call_id = 0
        self.probes = {}          # txid -> NetType
        self.reflex_txid = None   # the binding request to the client's relay
        self.mapped = None        # (ip, port) the relay saw: this device behind its NAT
        self.answered = set()
        self.tasks = []
        self.video = VideoSource(read_rtp_fixture(VIDEO_FIXTURE))

    def rec(self, **kw):
        self.log.add(dict(cid=self.cid.decode(), side="call", **kw))

    async def start(self):
        loop = asyncio.get_running_loop()
        _, self.ep = await loop.create_datagram_endpoint(lambda: Endpoint(self), local_addr=(self.host, 0))
        self.port = self.ep.transport.get_extra_info("sockname")[1]
        reader = await self.sign_in()
        self.tasks.append(loop.create_task(self.stay_signed_in(reader)))

    async def sign_in(self):
        host, port = self.cloud.rsplit(":", 1)
        reader, self.writer = await asyncio.open_connection(host, int(port))
        self.send([100, self.cid, b"", self.cid])
        return reader

    async def stay_signed_in(self, reader):
        """Serves the cloud connection; when it drops, connects again after
        RECONNECT_DELAY and signs in anew, as a real device does."""
        while True:
            await self.read_loop(reader)
            self.rec(event="signal_lost")
            reader = None
            while reader is None:
                await asyncio.sleep(RECONNECT_DELAY)
                try:
                    reader = await self.sign_in()
                except OSError:
                    continue
            self.rec(event="signed_in")

    def close(self):
        for t in self.tasks:
            t.cancel()
        if self.writer:
            self.writer.close()
        if self.ep:
            self.ep.transport.close()

    def send(self, msg):
        if self.writer.is_closing():
            return  # the cloud is gone: nothing reaches it until it is back
        self.writer.write(signal_wire.pack(msg))

    async def read_loop(self, reader):
        buf = b""
        try:
            while True:
                chunk = await reader.read(65536)
                if not chunk:
                    return
                buf += chunk
                while True:
                    found = signal_wire.scan_object(buf)
                    if found is None:
                        break
                    end, _ = found
                    raw, buf = buf[:end], buf[end:]
                    msg = signal_wire.unpack(raw)
                    if isinstance(msg, list) and msg and isinstance(msg[0], int):
                        await self.on_message(msg)
        except (signal_wire.WireError, ConnectionError, asyncio.CancelledError):
            return

    # --- Candidates ---------------------------------------------------------

    def own_addresses(self):
        """The device's candidates by NetType: its own address, then the
        address the relay saw (the same on a LAN without NAT) twice."""
        outside = self.mapped or (self.host, self.port)
        return [(self.host, self.port), outside, outside]

    def own_entries(self, channel_text):
        entries = [[[channel_text, addr_to_wire(ip), port_to_wire(port)], [channel_text, 0, 0]]
                   for ip, port in self.own_addresses()]
        if self.faults["extra_entries"]:
            entries += [entries[0], entries[0]]
        return entries

    def own_sdp(self, net):
        return [net, [[ip.encode(), port] for ip, port in self.own_addresses()]]

    @staticmethod
    def read_entries(addrs):
        out = []
        for entry in list(addrs)[:3]:
            try:
                first = entry[0]
                out.append((addr_from_wire(first[1]), port_from_wire(first[2]), channel_of(text(first[0]))))
            except (IndexError, TypeError, struct.error, OSError):
                out.append(None)
        return out

    @staticmethod
    def read_sdp(sdp):
        out = []
        for entry in list(sdp[1])[:3]:
            try:
                out.append((text(entry[0]), int(entry[1]), None))
            except (IndexError, TypeError, ValueError):
                out.append(None)
        return out

    async def probe(self, candidates):
        """Binding requests to each candidate; the lowest NetType that answers."""
        self.answered = set()
        self.probes = {}
        self.mapped = None
        self.reflex_txid = None
        for net, c in enumerate(candidates):
            if not c or not c[1]:
                continue
            txid = os.urandom(12)
            self.probes[txid] = net
            self.ep.transport.sendto(build(BINDING_REQUEST, PRIVATE_COOKIE, txid, []), (c[0], c[1]))
        if len(candidates) > 2 and candidates[2] and candidates[2][1]:
            # The client's relay candidate is the relay: it tells this device
            # where its NAT maps it.
            self.reflex_txid = os.urandom(12)
            self.ep.transport.sendto(build(BINDING_REQUEST, PRIVATE_COOKIE, self.reflex_txid, []),
                                     (candidates[2][0], candidates[2][1]))
        deadline = asyncio.get_running_loop().time() + PROBE_WAIT
        while asyncio.get_running_loop().time() < deadline and not (
                0 in self.answered and (self.reflex_txid is None or self.mapped)):
            await asyncio.sleep(0.02)
        for net in (0, 1, 2):
            if self.faults["force_net%d" % net]:
                return net
        return min(self.answered) if self.answered else 2

    def choose_path(self, candidates, net):
        c = candidates[net] if net < len(candidates) else None
        if c:
            self.peer = (c[0], c[1])

    # --- Messages -------------------------------------------------------------

    async def on_message(self, msg):
        mid = msg[0]
        self.rec(event="signal", id=mid)
        if mid in (4, 12):
            await self.answer_call(msg, fast=False)
        elif mid in (22, 23):
            await self.answer_call(msg, fast=True)
        elif mid == 6:
            if len(msg) > 4:
                candidates = self.read_entries(msg[4])
                net = msg[3] if isinstance(msg[3], int) and 0 <= msg[3] <= 2 else 2
                self.choose_path(candidates, net)
            self.rec(event="connected", net=msg[3] if len(msg) > 3 else None,
                     peer="%s:%d" % self.peer if self.peer else None)
        elif mid == 24 and len(msg) > 4:
            # Fast variant: the client's candidates and its best NetType.
            sdp = msg[4]
            net = sdp[0] if isinstance(sdp[0], int) and 0 <= sdp[0] <= 2 else 2
            self.choose_path(self.read_sdp(sdp), net)
            self.rec(event="connected", net=net, peer="%s:%d" % self.peer if self.peer else None)
        elif mid == 7:
            self.rec(event="disconnected", cause=msg[3] if len(msg) > 3 else None)
            self.peer = None
        elif mid == 14:
            videos = [[int(start), int(seconds)] for start, seconds in self.recordings()]
            self.send([15, self.cid, msg[1], videos])
            self.rec(event="recordings", count=len(videos))

    async def answer_call(self, msg, fast):
        caller = msg[1]
        self.send([5, self.cid, caller])
        if fast:
            self.call_id = msg[3] if len(msg) > 3 else 0
            self.channel = msg[6] if len(msg) > 6 and isinstance(msg[6], int) else None
            candidates = self.read_sdp(msg[7]) if len(msg) > 7 else []
        else:
            candidates = self.read_entries(msg[4]) if len(msg) > 4 else []
            self.call_id = msg[5] if len(msg) > 5 else 0
            self.channel = next((c[2] for c in candidates if c and c[2]), None)
        net = await self.probe(candidates)
        self.choose_path(candidates, net)
        self.video.restart()  # a new call's stream opens with the parameter sets
        self.rec(event="answered", id=msg[0], net=net, channel=self.channel,
                 peer="%s:%d" % self.peer if self.peer else None,
                 mapped="%s:%d" % self.mapped if self.mapped else None)
        if self.faults["never_connect"]:
            return
        if fast:
            self.send([24, self.cid, caller, self.call_id, self.own_sdp(net)])
        else:
            self.send([6, self.cid, caller, net, self.own_entries(str(self.channel or 0).encode())])

    def call(self, kind):
        """Calls the client with 4, 12, 22 or 23; the client answers with CONNECT."""
        self.channel = DEVICE_CHANNEL
        self.call_id += 1
        self.video.restart()
        if kind in (4, 12):
            self.send([kind, self.cid, self.client, 0, self.own_entries(str(DEVICE_CHANNEL).encode()),
                       self.call_id])
        else:
            self.send([kind, self.cid, self.client, self.call_id, b"pcmu", b"h264", DEVICE_CHANNEL,
                       self.own_sdp(2), self.cid])
        self.rec(event="calling", id=kind)

    def hang_up(self):
        self.send([7, self.cid, self.client, 11, self.call_id])
        self.peer = None
        self.rec(event="hung up")

    # --- Media ----------------------------------------------------------------

    def on_datagram(self, data, addr):
        msg = parse(data)
        if msg is not None and msg[0] == BINDING_REQUEST:
            _, cookie, txid, _ = msg
            attrs = [(MAPPED_ADDRESS, address_value(addr[0], addr[1])),
                     (XOR_MAPPED_ADDRESS, xor_address_value(addr[0], addr[1], cookie))]
            self.ep.transport.sendto(build(BINDING_ANSWER, cookie, txid, attrs), addr)
            return
        if msg is not None and msg[0] == BINDING_ANSWER:
            if msg[2] == self.reflex_txid and len(msg[3].get(MAPPED_ADDRESS, b"")) == 8:
                self.mapped = read_address(msg[3][MAPPED_ADDRESS])
                return
            net = self.probes.get(msg[2])
            if net is not None:
                self.answered.add(net)
            return
        if len(data) > 4 and data[2] in (0, 1):
            self.rec(event="media", type=data[2], channel=struct.unpack(">H", data[:2])[0], size=len(data),
                     **{"from": "%s:%d" % addr})

    def stream(self, count, kind):
        """count media datagrams of kind 0 (PCMU audio) or 1 (H.264 video)."""
        if not self.peer or self.channel is None:
            return {"sent": 0}
        channel = self.channel + (1 if self.faults["wrong_channel"] else 0)
        sent = 0
        for i in range(count):
            if kind == 0:
                body = rtp_packet(0, i, i * 160, b"\xff" * 160)
            else:
                body = self.video.next()
            if self.faults["oversized_media"]:
                body += b"\0" * 2100
            self.ep.transport.sendto(struct.pack(">HBB", channel, kind, 0) + body, self.peer)
            sent += 1
        return {"sent": sent, "to": "%s:%d" % self.peer, "channel": channel}
