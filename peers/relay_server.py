#!/usr/bin/python3
# Stand-in relay servers for tests and the demo: one UDP socket per relay
# address and port on loopback (127.0.0.2, 127.0.0.3, ... with the same ports
# on every address) speaking the client's NAT messages in the private mode:
# binding answers with the mapped address, relay channel grants, binds and
# releases, and forwarding of media datagrams by channel between the two ends
# of a call. It takes the cloud server's control commands (on a socket or
# stdin) and has fault switches for the client's error paths.
#
# The message code here is written from the wire description, independently
# of the client's C++ codec, so a fault shared by its encoder and decoder
# still shows.

import argparse
import asyncio
import collections
import hashlib
import ipaddress
import json
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import peer_launcher  # noqa: E402
from peer_launcher import (RecordLog, announce, bindable, control_stdin_task, parse_opts,  # noqa: E402
                           start_control_port, stop_on_signals)

PRIVATE_COOKIE = 0x8BB80EE8
STANDARD_COOKIE = 0x2112A442
HEADER = 20

BINDING_REQUEST, BINDING_ANSWER = 0x0001, 0x0101
RELEASE_REQUEST, RELEASE_ANSWER = 0x0009, 0x0109
CHANNEL_REQUEST, CHANNEL_ANSWER = 0x000A, 0x010A
BIND_REQUEST, BIND_ANSWER = 0x000B, 0x010B

MAPPED_ADDRESS = 0x0001
MESSAGE_INTEGRITY = 0x0008
ERROR_CODE = 0x0009
CHANNEL_NUMBER = 0x000C
ALLOCATION_ID = 0x000F
PEER_ADDRESS = 0x0011
XOR_MAPPED_ADDRESS = 0x0020
SOFTWARE = 0x8022

FIRST_CHANNEL, LAST_CHANNEL = 0x4000, 0x7FFF
# Answers of these types carry MESSAGE-INTEGRITY.
INTEGRITY_TYPES = {BINDING_ANSWER, RELEASE_ANSWER}
RECORD_LIMIT = 20000
MAX_ALLOCATIONS = 4096
FAULT_SWITCHES = ("silence", "lie", "channel_out_of_range", "no_mapped_address", "bind_error")


# --- The wire -----------------------------------------------------------------

def address_value(ip, port):
    """An 8-byte address value: reserved 0, family 1 (IPv4), port, address."""
    return struct.pack(">BBH", 0, 1, port) + socket.inet_aton(ip)


def xor_address_value(ip, port, cookie):
    raw = struct.unpack(">I", socket.inet_aton(ip))[0]
    return struct.pack(">BBHI", 0, 1, port ^ (cookie >> 16), raw ^ cookie)


def read_address(value):
    port = struct.unpack(">H", value[2:4])[0]
    return socket.inet_ntoa(value[4:8]), port


def integrity(head):
    """SHA-1 of the message so far, zero-filled to whole 64-byte blocks."""
    padded = head + b"\0" * (-len(head) % 64)
    return hashlib.sha1(padded).digest()


def build(mtype, cookie, txid, attrs):
    """A message from (type, value) pairs, in the private mode's layout: the
    error reason is padded with zeros, everything else is already whole
    words here."""
    body = b""
    for atype, value in attrs:
        pad = -len(value) % 4
        length = len(value) + pad if atype in (ERROR_CODE,) else len(value)
        body += struct.pack(">HH", atype, length) + value + b"\0" * pad
    if mtype in INTEGRITY_TYPES:
        head = struct.pack(">HHI", mtype, len(body) + 24, cookie) + txid + body
        return head + struct.pack(">HH", MESSAGE_INTEGRITY, 20) + integrity(head)
    return struct.pack(">HHI", mtype, len(body), cookie) + txid + body


def error_value(code, reason):
    return struct.pack(">HBB", 0, code // 100, code % 100) + reason.encode()


def parse(data):
    """(type, cookie, txid, {attribute type: value}) or None. Lenient: the
    relay reads what it needs and leaves the strictness to the client."""
    if len(data) < HEADER:
        return None
    mtype, length, cookie = struct.unpack(">HHI", data[:8])
    if len(data) != length + HEADER:
        return None
    txid = data[8:20]
    attrs = {}
    pos = HEADER
    while len(data) - pos >= 4:
        atype, alen = struct.unpack(">HH", data[pos:pos + 4])
        pos += 4
        if alen > len(data) - pos:
            return None
        attrs.setdefault(atype, data[pos:pos + alen])
        pos += alen if cookie != STANDARD_COOKIE else alen + (-alen % 4)
    return mtype, cookie, txid, attrs


def media_channel(data):
    """The channel of a media datagram (4-byte header before the packet), or
    None."""
    if len(data) < 4:
        return None
    channel = struct.unpack(">H", data[:2])[0]
    return channel if FIRST_CHANNEL <= channel <= LAST_CHANNEL else None


# --- The relays -----------------------------------------------------------------

class Allocation:
    def __init__(self, channel, owner, allocation_id, relay, port):
        self.channel = channel
        self.owner = owner              # (ip, port) of the requester
        self.allocation_id = allocation_id
        self.relay = relay              # index of the granting address
        self.port = port                # index of the granting port
        self.peer = None                # bound by a bind request
        self.learned = None             # the other end, seen sending
        self.forwarded = 0


class RelayEndpoint(asyncio.DatagramProtocol):
    def __init__(self, server, relay, port_index):
        self.server = server
        self.relay = relay
        self.port_index = port_index
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        try:
            self.server.on_datagram(self, bytes(data), (addr[0], addr[1]))
        except Exception as e:  # a bad datagram never takes the server down
            self.server.log("relay %d: internal error %r" % (self.relay, e))

    def error_received(self, exc):
        pass


class RelayServer:
    def __init__(self, addresses, ports, record_file=None, log_file=None):
        self.addresses = addresses
        self.ports = ports
        self.endpoints = {}             # (relay, port index) -> RelayEndpoint
        self.allocations = {}           # channel -> Allocation
        self.by_owner = {}              # (owner, allocation id) -> channel
        self.next_channel = FIRST_CHANNEL
        self.log_records = RecordLog(RECORD_LIMIT)
        self.faults = {name: False for name in FAULT_SWITCHES}
        self.silenced = set()           # (relay, port index) pairs; empty + silence = all
        self.record_file = open(record_file, "a", encoding="utf-8") if record_file else None
        self.log_file = open(log_file, "a", encoding="utf-8") if log_file else None
        self.stopped = asyncio.Event()
        self.counters = collections.Counter()

    def log(self, text):
        print("relay| " + text, file=self.log_file or sys.stderr, flush=True)

    @property
    def seq(self):
        return self.log_records.seq

    def add_record(self, rec):
        rec = self.log_records.add(rec)
        line = json.dumps(rec, separators=(",", ":"))
        if self.record_file:
            self.record_file.write(line + "\n")
            self.record_file.flush()
        self.log(line)

    def silent(self, relay, port_index):
        if not self.faults["silence"]:
            return False
        return not self.silenced or (relay, port_index) in self.silenced

    def send(self, ep, data, to):
        ep.transport.sendto(data, to)

    def on_datagram(self, ep, data, sender):
        where = {"relay": ep.relay, "port": self.ports[ep.port_index],
                 "from": "%s:%d" % sender}
        if media_channel(data) is not None:
            self.forward(ep, data, sender, where)
            return
        msg = parse(data)
        if msg is None:
            self.add_record(dict(event="drop", reason="not a message", hex=data[:64].hex(), **where))
            return
        mtype, cookie, txid, attrs = msg
        rec = dict(event="recv", type="0x%04x" % mtype, **where)
        if self.silent(ep.relay, ep.port_index):
            rec["action"] = "silenced"
            self.add_record(rec)
            return
        handler = {BINDING_REQUEST: self.on_binding, CHANNEL_REQUEST: self.on_channel,
                   BIND_REQUEST: self.on_bind, RELEASE_REQUEST: self.on_release}.get(mtype)
        if handler is None:
            rec["action"] = "ignored"
        else:
            rec.update(handler(ep, sender, cookie, txid, attrs))
        self.add_record(rec)

    def mapped_attrs(self, ep, sender, cookie):
        ip, port = sender
        if self.faults["lie"]:
            port = (port + ep.relay) & 0xFFFF
        return [(MAPPED_ADDRESS, address_value(ip, port)),
                (XOR_MAPPED_ADDRESS, xor_address_value(ip, port, cookie))], port

    def on_binding(self, ep, sender, cookie, txid, attrs):
        mapped, port = self.mapped_attrs(ep, sender, cookie)
        self.send(ep, build(BINDING_ANSWER, cookie, txid, mapped), sender)
        return {"action": "answered", "mapped": "%s:%d" % (sender[0], port)}

    def on_channel(self, ep, sender, cookie, txid, attrs):
        alloc_raw = attrs.get(ALLOCATION_ID, b"")
        alloc_id = struct.unpack(">I", alloc_raw)[0] if len(alloc_raw) == 4 else 0
        key = (sender, alloc_id)
        channel = self.by_owner.get(key)
        if channel is None:
            if len(self.allocations) >= MAX_ALLOCATIONS:
                return {"action": "refused: no channel left"}
            channel = self.free_channel()
            self.allocations[channel] = Allocation(channel, sender, alloc_id, ep.relay, ep.port_index)
            self.by_owner[key] = channel
        granted = channel
        if self.faults["channel_out_of_range"]:
            granted = LAST_CHANNEL + 1
        out = [(CHANNEL_NUMBER, struct.pack(">I", granted))]
        if not self.faults["no_mapped_address"]:
            out += self.mapped_attrs(ep, sender, cookie)[0]
        self.send(ep, build(CHANNEL_ANSWER, cookie, txid, out), sender)
        return {"action": "granted", "channel": granted, "allocation": alloc_id}

    def free_channel(self):
        span = LAST_CHANNEL - FIRST_CHANNEL + 1
        for _ in range(span):
            channel = self.next_channel
            self.next_channel = FIRST_CHANNEL + (channel + 1 - FIRST_CHANNEL) % span
            if channel not in self.allocations:
                return channel
        raise RuntimeError("no free channel")

    def on_bind(self, ep, sender, cookie, txid, attrs):
        channel_raw = attrs.get(CHANNEL_NUMBER, b"")
        channel = struct.unpack(">I", channel_raw)[0] if len(channel_raw) == 4 else None
        peer_raw = attrs.get(PEER_ADDRESS, b"")
        alloc = self.allocations.get(channel)
        if self.faults["bind_error"]:
            error = (486, "Bind refused")
        elif alloc is None or alloc.owner != sender or len(peer_raw) != 8:
            error = (437, "Allocation Mismatch")
        else:
            error = None
        if error:
            out = [(ERROR_CODE, error_value(*error))]
            self.send(ep, build(BIND_ANSWER, cookie, txid, out), sender)
            return {"action": "refused %d" % error[0], "channel": channel}
        alloc.peer = read_address(peer_raw)
        # The channel makes the answer 28 bytes: the client takes shorter
        # relay messages for data.
        self.send(ep, build(BIND_ANSWER, cookie, txid, [(CHANNEL_NUMBER, struct.pack(">I", channel))]), sender)
        return {"action": "bound", "channel": channel, "peer": "%s:%d" % alloc.peer}

    def on_release(self, ep, sender, cookie, txid, attrs):
        alloc_raw = attrs.get(ALLOCATION_ID, b"")
        alloc_id = struct.unpack(">I", alloc_raw)[0] if len(alloc_raw) == 4 else 0
        channel = self.by_owner.pop((sender, alloc_id), None)
        if channel is None:
            return {"action": "no allocation", "allocation": alloc_id}
        del self.allocations[channel]
        self.send(ep, build(RELEASE_ANSWER, cookie, txid,
                            [(ALLOCATION_ID, struct.pack(">I", alloc_id))]), sender)
        return {"action": "released", "channel": channel, "allocation": alloc_id}

    def forward(self, ep, data, sender, where):
        channel = media_channel(data)
        alloc = self.allocations.get(channel)
        rec = dict(event="media", channel=channel, size=len(data), **where)
        if alloc is None:
            rec["action"] = "dropped: no such channel"
        elif self.silent(ep.relay, ep.port_index):
            rec["action"] = "silenced"
        else:
            if sender == alloc.owner:
                to = alloc.peer or alloc.learned
            else:
                to = alloc.owner
                if alloc.peer is None:
                    alloc.learned = sender
            if to is None:
                rec["action"] = "dropped: no peer yet"
            else:
                self.send(ep, data, to)
                alloc.forwarded += 1
                rec["action"] = "forwarded"
                rec["to"] = "%s:%d" % to
        self.add_record(rec)

    def status(self):
        allocs = [{"channel": a.channel, "owner": "%s:%d" % a.owner, "allocation": a.allocation_id,
                   "relay": a.relay, "port": self.ports[a.port],
                   "peer": "%s:%d" % a.peer if a.peer else None,
                   "learned": "%s:%d" % a.learned if a.learned else None,
                   "forwarded": a.forwarded} for a in self.allocations.values()]
        return {"relays": self.addresses, "ports": self.ports, "seq": self.seq,
                "allocations": allocs, "faults": self.faults,
                "silenced": sorted([r, self.ports[p]] for r, p in self.silenced)}


class Control:
    def __init__(self, server):
        self.s = server

    async def run(self, line):
        try:
            return await self.command(line)
        except Exception as e:  # a bad command never takes the server down
            return "ERR %s" % (str(e).splitlines()[0] if str(e) else type(e).__name__)

    def pair(self, opts):
        """(relay index, port index) from relay=K port=P (P is a port number)."""
        relay = int(opts["relay"])
        if not 0 <= relay < len(self.s.addresses):
            raise ValueError("no relay %d" % relay)
        port = int(opts["port"])
        if port not in self.s.ports:
            raise ValueError("no relay port %d" % port)
        return relay, self.s.ports.index(port)

    async def command(self, line):
        s = self.s
        tokens = [t for t in line.strip().split(" ") if t]
        if not tokens:
            return "ERR empty command"
        cmd = tokens[0].upper()
        if cmd == "FAULT":
            opts, _ = parse_opts(tokens[3:])
            rest = tokens[1:3]
        else:
            opts, rest = parse_opts(tokens[1:])
        if cmd == "PING":
            return "OK pong"
        if cmd == "SEQ":
            return "OK %d" % s.seq
        if cmd == "STATUS":
            return "OK " + json.dumps(s.status(), separators=(",", ":"))
        if cmd == "EVENTS":
            return "OK " + json.dumps(s.log_records.events(opts), separators=(",", ":"))
        if cmd == "WAIT":
            found = await s.log_records.wait(opts)
            return "OK " + json.dumps(found, separators=(",", ":")) if found else "ERR timeout"
        if cmd == "CLEAR":
            s.log_records.records.clear()
            return "OK"
        if cmd == "FAULTS":
            return "OK " + json.dumps(s.faults)
        if cmd == "FAULT":
            if len(rest) < 2 or rest[0].lower() not in s.faults or rest[1].lower() not in ("on", "off"):
                return "ERR unknown fault or value (faults: %s)" % ", ".join(FAULT_SWITCHES)
            name, on = rest[0].lower(), rest[1].lower() == "on"
            if name == "silence" and "relay" in opts:
                pair = self.pair(opts)
                if on:
                    s.silenced.add(pair)
                else:
                    s.silenced.discard(pair)
                s.faults["silence"] = bool(s.silenced)
                return "OK"
            if name == "silence":
                s.silenced.clear()
            s.faults[name] = on
            return "OK"
        if cmd == "SENDHEX":
            relay, port_index = self.pair(opts)
            host, port = opts["to"].rsplit(":", 1)
            if not bindable(host):
                return "ERR only 127.0.0.0/8 is reached"
            s.send(s.endpoints[(relay, port_index)], bytes.fromhex("".join(rest)), (host, int(port)))
            return "OK"
        if cmd == "QUIT":
            s.stopped.set()
            return "OK bye"
        return "ERR unknown command; " + HELP


HELP = ("PING, SEQ, STATUS, EVENTS [k=v] [since=N], WAIT [k=v] [count=C] [timeout=MS], CLEAR, "
        "FAULTS, FAULT <%s> on|off [relay=K port=P], SENDHEX relay=K port=P to=IP:PORT <hex>, QUIT"
        % "|".join(FAULT_SWITCHES))


# --- Start-up -------------------------------------------------------------------

def relay_addresses(first, count):
    base = ipaddress.IPv4Address(first)
    addresses = [str(base + i) for i in range(count)]  # ValueError past the end
    if not bindable(first) or not all(bindable(a) for a in addresses):
        raise ValueError("relay addresses leave 127.0.0.0/8")
    return addresses


def bind_sockets(addresses, wanted):
    """One UDP socket per address and port, the same ports on every address;
    a wanted port 0 becomes a port free on all of them."""
    for _ in range(50):
        socks, ports = {}, []
        try:
            for j, want in enumerate(wanted):
                first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks[(0, j)] = first
                first.bind((addresses[0], want))
                port = first.getsockname()[1]
                ports.append(port)
                for i in range(1, len(addresses)):
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    socks[(i, j)] = s
                    s.bind((addresses[i], port))
            return socks, ports
        except OSError:
            for s in socks.values():
                s.close()
            if all(w != 0 for w in wanted):
                raise
    raise OSError("no port free on every relay address")


async def main_async(args):
    addresses = relay_addresses(args.host, args.relays)
    wanted = [int(p) for p in args.ports.split(",") if p != ""]
    if not wanted or any(not 0 <= p <= 65535 for p in wanted):
        raise ValueError("--ports needs one or more port numbers")
    socks, ports = bind_sockets(addresses, wanted)
    server = RelayServer(addresses, ports, args.record, args.log_file)
    loop = asyncio.get_running_loop()
    for (i, j), sock in socks.items():
        _, ep = await loop.create_datagram_endpoint(lambda i=i, j=j: RelayEndpoint(server, i, j), sock=sock)
        server.endpoints[(i, j)] = ep
    control = Control(server)
    ctl_server = None
    ready = "READY relay=%s ports=%s" % (",".join(addresses), ",".join(str(p) for p in ports))
    if args.control_port is not None:
        ctl_server, ctl_port = await start_control_port(control, addresses[0], args.control_port)
        ready += " control=%s:%d" % (addresses[0], ctl_port)
    announce(ready, args.ready_file)
    stop_on_signals(server.stopped)
    tasks = [loop.create_task(server.stopped.wait())]
    if args.control_stdin:
        tasks.append(control_stdin_task(control))
    await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    for ep in server.endpoints.values():
        ep.transport.close()
    if ctl_server:
        ctl_server.close()
    for f in (server.record_file, server.log_file):
        if f:
            f.close()


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in relay servers (loopback only).")
    p.add_argument("--host", default="127.0.0.2", help="first relay address (127.0.0.0/8)")
    p.add_argument("--relays", type=int, default=2, help="number of relay addresses (1-64)")
    p.add_argument("--ports", default="0,0",
                   help="comma-separated UDP ports served on every address (0: a free one)")
    p.add_argument("--control-port", type=int, default=None,
                   help="line-based control socket port on the first address (0: a free one)")
    p.add_argument("--control-stdin", action="store_true",
                   help="read control commands from stdin; exit at its end")
    p.add_argument("--ready-file", help="also write the READY line to this file")
    p.add_argument("--record", help="append every record as a JSON line to this file")
    p.add_argument("--log-file", help="write the log here instead of stderr")
    args = p.parse_args(argv)
    try:
        relay_addresses(args.host, args.relays if 1 <= args.relays <= 64 else 0)
        usable = 1 <= args.relays <= 64
    except ValueError:
        usable = False
    if not usable:
        print("relay| refusing %r x %d: only 1 to 64 addresses in 127.0.0.0/8" % (args.host, args.relays),
              file=sys.stderr)
        return 2
    return peer_launcher.run_stand_in(main_async, args, "relay", (OSError, ValueError))


if __name__ == "__main__":
    sys.exit(main())
