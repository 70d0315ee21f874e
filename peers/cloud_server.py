#!/usr/bin/python3
# Stand-in cloud server for tests and the demo: speaks the client's signalling
# protocol (msgpack arrays over TCP) on a loopback address, serves the account,
# devices, messages and relay list of a JSON file, relays peer messages between
# registered connections, and takes commands on a line-based control socket
# (or stdin) to push messages, flip fault switches and report what it received.

import argparse
import asyncio
import collections
import json
import math
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cloud_data  # noqa: E402
import peer_launcher  # noqa: E402
import signal_wire  # noqa: E402
from peer_launcher import bindable, matches, parse_opts  # noqa: E402
from cloud_data import CloudData, DataError  # noqa: E402

PEER_IDS = {4, 5, 6, 7, 8, 10, 12, 22, 23, 24, 25}
# Client requests that the device itself serves, and the device's replies.
TO_DEVICE_IDS = {9, 11, 14}
TO_CLIENT_IDS = {13, 15}
NO_LOGIN_IDS = {2, 100, 106, 1001, 1005, 1012, 1014}
# Elements that carry secrets: never logged, masked in the recorded bytes.
SECRET_ELEMENTS = {1005: (5, 19), 1012: (5, 19), 1014: (5, 19), 1107: (5,)}

LOGIN_FAILED = 1        # wrong account or password (22 would mean "sign in again")
SESSION_EXPIRED = 22
NO_SUCH_DEVICE = 1
MAX_CONNECTIONS = 64
MAX_QUEUED = 50000      # outgoing objects queued for a client that does not read
RECORD_LIMIT = 20000
FAULT_SWITCHES = ("no_keepalive_answer", "close_mid_object", "split_bytes", "str8",
                  "interval_zero", "hold_message_pages")
MD5_HEX = re.compile(rb"^[0-9a-f]{32}\Z")


class Dropped(Exception):
    """The message is dropped; the text says why."""


class BadCast(Dropped):
    def __init__(self, why):
        super().__init__("bad cast (%s)" % why)


def arg(msg, i, kind):
    """Element i of a received message with the client's conversion rules;
    missing elements take the default."""
    if i >= len(msg):
        return cloud_data.default(kind)
    v = msg[i]
    if kind == "s":
        if isinstance(v, bytes):
            return v
        raise BadCast("element %d is not a string" % i)
    if kind == "b":
        if isinstance(v, bool):
            return v
        raise BadCast("element %d is not a bool" % i)
    if kind.startswith("["):
        if not isinstance(v, list):
            raise BadCast("element %d is not an array" % i)
        return [arg(v, j, kind[1:-1]) for j in range(len(v))]
    if isinstance(v, bool) or not isinstance(v, int):
        raise BadCast("element %d is not an integer" % i)
    lo, hi = cloud_data.RANGES[kind]
    if not lo <= v <= hi:
        raise BadCast("element %d out of range" % i)
    return v


def to_json(v):
    if isinstance(v, bytes):
        return v.decode("utf-8", "backslashreplace")
    if isinstance(v, list):
        return [to_json(e) for e in v]
    if isinstance(v, dict):
        return {"map": [[to_json(k), to_json(x)] for k, x in v.items()]}
    if isinstance(v, float) and not math.isfinite(v):
        return str(v)
    return v


def from_json(v):
    """Control-socket JSON to message values: strings become raw bytes."""
    if isinstance(v, str):
        return v.encode("utf-8")
    if isinstance(v, list):
        return [from_json(e) for e in v]
    if isinstance(v, dict):
        raise ValueError("objects are not message elements")
    return v


class Connection:
    def __init__(self, server, cid, reader, writer):
        self.server = server
        self.id = cid
        self.reader = reader
        self.writer = writer
        peer = writer.get_extra_info("peername") or ("?", 0)
        self.peer = "%s:%d" % (peer[0], peer[1])
        self.reg_id = None       # bytes: the caller id or device cid
        self.role = None         # "client" or "device" once signed in
        self.buf = bytearray()
        self.queue = collections.deque()
        self.wake = asyncio.Event()
        self.closed = False
        self.recv_times = collections.deque()
        self.peak_rate = 0
        self.received = 0
        self.form_defects = 0

    def send(self, msg):
        pack = signal_wire.pack_str8 if self.server.faults["str8"] else signal_wire.pack
        data = pack(msg, self.server.float32)
        self.send_bytes(data)

    def send_bytes(self, data):
        if self.closed:
            return
        if len(self.queue) >= MAX_QUEUED:
            self.close("client does not read")
            return
        self.queue.append(bytes(data))
        self.wake.set()

    def close(self, reason):
        if self.closed:
            return
        self.closed = True
        self.wake.set()
        try:
            self.writer.close()
        except Exception:
            pass
        self.server.on_closed(self, reason)

    def note_rate(self):
        now = time.monotonic()
        self.recv_times.append(now)
        while self.recv_times and now - self.recv_times[0] >= 1.0:
            self.recv_times.popleft()
        self.peak_rate = max(self.peak_rate, len(self.recv_times))

    async def write_loop(self):
        faults = self.server.faults
        try:
            while not self.closed:
                if not self.queue:
                    self.wake.clear()
                    await self.wake.wait()
                    continue
                data = self.queue.popleft()
                if data is None:
                    self.close("cut by control")
                    return
                if faults["close_mid_object"]:
                    self.writer.write(data[:max(1, len(data) // 2)])
                    await self.writer.drain()
                    self.close("closed in the middle of an object")
                    return
                if faults["split_bytes"]:
                    for i in range(len(data)):
                        self.writer.write(data[i:i + 1])
                        await self.writer.drain()
                        await asyncio.sleep(self.server.split_delay)
                else:
                    self.writer.write(data)
                    await self.writer.drain()
        except (ConnectionError, OSError):
            self.close("write failed")

    async def read_loop(self):
        try:
            while not self.closed:
                chunk = await self.reader.read(65536)
                if not chunk:
                    self.close("closed by peer")
                    return
                self.buf.extend(chunk)
                while not self.closed:
                    try:
                        r = signal_wire.scan_object(self.buf)
                    except signal_wire.WireError as e:
                        self.server.record_wire_error(self, str(e))
                        self.close("unreadable stream: %s" % e)
                        return
                    if r is None:
                        break
                    end, notes = r
                    raw = bytes(self.buf[:end])
                    del self.buf[:end]
                    self.server.on_object(self, raw, notes)
        except (ConnectionError, OSError):
            self.close("read failed")
        except Exception as e:  # a bad client never takes the server down
            self.server.log("conn %d: internal error %r" % (self.id, e))
            self.close("internal error")


class CloudServer:
    def __init__(self, data, host="127.0.0.1", port=0, record_file=None, log_file=None):
        self.data = data
        self.host = host
        self.port = port
        self.conns = {}
        self.registry = {}
        self.next_conn = 1
        self.records = collections.deque(maxlen=RECORD_LIMIT)
        self.seq = 0
        self.changed = asyncio.Condition()
        self.faults = {name: False for name in FAULT_SWITCHES}
        self.held_pages = []  # (connection, answer) while hold_message_pages is on
        self.split_delay = 0.001
        self.float32 = False
        self.started = time.monotonic()
        self.record_file = open(record_file, "a", encoding="utf-8") if record_file else None
        self.log_file = open(log_file, "a", encoding="utf-8") if log_file else None
        self.server = None
        self.stopped = asyncio.Event()

    def log(self, text):
        print("cloud| " + text, file=self.log_file or sys.stderr, flush=True)

    async def start(self):
        self.server = await asyncio.start_server(self.on_accept, self.host, self.port)
        self.port = self.server.sockets[0].getsockname()[1]

    async def listen_again(self, delay):
        await asyncio.sleep(delay)
        self.server = await asyncio.start_server(self.on_accept, self.host, self.port, reuse_address=True)
        self.log("listening again after an outage")

    def add_new_messages(self, per_device):
        """Each device that has messages sends `per_device` newer ones."""
        if per_device <= 0:
            return
        time_index = [name for name, _ in cloud_data.MESSAGE_ENTRY].index("time")
        newest = {}
        for m in self.data.messages:
            if m[1] not in newest or m[time_index] > newest[m[1]][time_index]:
                newest[m[1]] = m
        added = []
        for cid, m in newest.items():
            for k in range(per_device):
                entry = list(m)
                entry[time_index] = min(0x7FFFFFFF, m[time_index] + 1 + k)
                added.append(entry)
        self.data.messages = self.data.messages + added

    def record_new_message(self, opts):
        """A new message of device `cid`, shaped as its newest one (or, for a
        device with none, as a motion alarm), stored and pushed to every
        signed-in client."""
        cid = opts.get("cid", "").encode()
        if self.data.devices.get(cid) is None:
            raise ValueError("no such device")
        if not self.data.messages:
            raise ValueError("the account has no message to shape it on")
        own = self.data.messages_of(cid)
        entry = list(max(own, key=lambda m: m[3]) if own else self.data.messages[0])
        entry[1] = cid
        if not own:  # another device's message: a motion alarm of this one
            names = [name for name, _ in cloud_data.MESSAGE_ENTRY]
            os_at = [name for name, _ in cloud_data.DEVICE_ENTRY].index("os")
            entry[names.index("type")] = 1
            entry[names.index("os")] = self.data.devices[cid]["entry"][os_at]
        entry[3] = min(0x7FFFFFFF, int(opts.get("time", int(time.time()))))
        self.data.messages = self.data.messages + [entry]
        pushed = []
        for c in self.conns.values():
            if c.role == "client" and c.reg_id:
                c.send([1066, b"", c.reg_id] + entry)
                pushed.append(c.id)
        return pushed

    # Records of what arrived, for the control interface.
    def add_record(self, rec):
        self.seq += 1
        rec = dict(seq=self.seq, t_ms=int((time.monotonic() - self.started) * 1000), **rec)
        self.records.append(rec)
        line = json.dumps(rec, separators=(",", ":"))
        if self.record_file:
            self.record_file.write(line + "\n")
            self.record_file.flush()
        self.log(line)
        asyncio.get_running_loop().create_task(self._notify())
        return rec

    async def _notify(self):
        async with self.changed:
            self.changed.notify_all()

    def record_wire_error(self, conn, error):
        self.add_record({"event": "wire_error", "conn": conn.id, "error": error})

    async def on_accept(self, reader, writer):
        if len(self.conns) >= MAX_CONNECTIONS:
            writer.close()
            return
        conn = Connection(self, self.next_conn, reader, writer)
        self.next_conn += 1
        self.conns[conn.id] = conn
        sock = writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.add_record({"event": "open", "conn": conn.id, "peer": conn.peer})
        wtask = asyncio.get_running_loop().create_task(conn.write_loop())
        await conn.read_loop()
        conn.close("done")
        await wtask

    def on_closed(self, conn, reason):
        self.conns.pop(conn.id, None)
        if conn.reg_id is not None and self.registry.get(conn.reg_id) is conn:
            del self.registry[conn.reg_id]
        self.add_record({"event": "close", "conn": conn.id, "reason": reason})

    # One received object.
    def on_object(self, conn, raw, notes):
        conn.received += 1
        conn.note_rate()
        if notes:
            conn.form_defects += 1
        rec = {"event": "recv", "conn": conn.id, "from": None, "id": None, "caller": None,
               "callee": None, "action": None, "form": "; ".join(notes) if notes else "ok"}
        try:
            msg = signal_wire.unpack(raw)
        except Exception as e:
            # The bytes may hold a secret that cannot be located; show only the size.
            rec.update(action="dropped: undecodable (%s)" % type(e).__name__, size=len(raw))
            self.finish_record(conn, rec)
            return
        rec["msg"], rec["hex"] = self.redacted(msg, raw)
        if (not isinstance(msg, list) or not msg or isinstance(msg[0], bool)
                or not isinstance(msg[0], int) or not -(1 << 31) <= msg[0] < (1 << 31)
                or not all(isinstance(x, bytes) for x in msg[1:3])):
            rec["action"] = "dropped: bad header"
            self.finish_record(conn, rec)
            return
        mid = msg[0]
        caller = msg[1] if len(msg) > 1 else b""
        callee = msg[2] if len(msg) > 2 else b""
        rec.update(id=mid, caller=to_json(caller), callee=to_json(callee))
        try:
            rec["action"] = self.dispatch(conn, mid, caller, callee, msg, raw)
        except Dropped as e:
            rec["action"] = "dropped: %s" % e
        self.finish_record(conn, rec)

    def finish_record(self, conn, rec):
        if conn.reg_id is not None:
            rec["from"] = conn.reg_id.decode("utf-8", "backslashreplace")
        self.add_record(rec)

    def redacted(self, msg, raw):
        mid = msg[0] if isinstance(msg, list) and msg and isinstance(msg[0], int) else None
        idxs = SECRET_ELEMENTS.get(mid, ())
        shown = to_json(msg)
        masked = bytearray(raw)
        if idxs:
            spans = signal_wire.top_level_spans(raw)
            for i in idxs:
                if i < len(msg) and msg[i] != b"":
                    shown[i] = "<redacted>"
                    if i < len(spans) and isinstance(msg[i], bytes):
                        s, e = spans[i]
                        hdr = 1 if raw[s] < 0xc0 else (3 if raw[s] == 0xda else 5)
                        masked[s + hdr:e] = b"*" * (e - s - hdr)
        return shown, masked.hex()

    # Message handling; returns the action text that the record shows.
    def dispatch(self, conn, mid, caller, callee, msg, raw):
        if mid == 0:
            return "dropped: envelope"
        if mid not in NO_LOGIN_IDS and conn.role is None:
            return "dropped: not signed in"
        if caller and conn.reg_id is not None and caller != conn.reg_id and mid not in NO_LOGIN_IDS:
            return "dropped: caller is not the sender"
        if mid in PEER_IDS:
            return self.relay(conn, caller, callee, raw)
        if mid in TO_DEVICE_IDS or mid in TO_CLIENT_IDS:
            return self.to_peer(conn, mid, caller, callee, msg, raw)
        handler = getattr(self, "on_%d" % mid, None)
        if handler is None:
            return "unhandled"
        return handler(conn, caller, callee, msg) or "answered"

    def may_reach(self, conn, target):
        if conn.role == "client":
            return self.data.is_bound(target)
        if conn.role == "device":
            return target == self.data.caller_id and self.data.is_bound(conn.reg_id)
        return False

    def relay(self, conn, caller, callee, raw):
        if conn.role is None:
            return "dropped: not signed in"
        if caller != conn.reg_id:
            return "dropped: caller is not the sender"
        dst = self.registry.get(callee)
        if dst is None:
            return "dropped: callee not connected"
        if not self.may_reach(conn, callee):
            return "dropped: callee not reachable for the sender"
        dst.send_bytes(raw)
        return "relayed to conn %d" % dst.id

    def to_peer(self, conn, mid, caller, callee, msg, raw):
        if mid in TO_CLIENT_IDS:
            if conn.role != "device":
                return "dropped: only devices send this"
            return self.relay(conn, caller, callee, raw)
        if conn.role != "client":
            return "dropped: only clients send this"
        if not self.data.is_bound(callee):
            return "dropped: device not in the account"
        dst = self.registry.get(callee)
        if dst is not None:
            if not caller:
                msg = [mid, conn.reg_id] + msg[2:]
                dst.send(msg)
            else:
                dst.send_bytes(raw)
            return "relayed to conn %d" % dst.id
        if mid == 14:
            videos = self.data.devices[callee]["videos"]
            conn.send([15, callee, conn.reg_id, [list(v) for v in videos]])
            return "answered for the device"
        return "dropped: device not connected"

    # Keep-alive and version.
    def on_2(self, conn, caller, callee, msg):
        if self.faults["no_keepalive_answer"]:
            return "ignored (fault no_keepalive_answer)"
        conn.send([3, b"", b""])

    def on_106(self, conn, caller, callee, msg):
        arg(msg, 3, "i16")
        arg(msg, 4, "s")
        arg(msg, 5, "s")
        conn.send([107, b"", b""] + list(self.data.version))

    # Sign-in.
    def login_answer(self, mid, ret, text, ok):
        d = self.data
        e = d.login_extra
        if not ok:
            return [mid + 1, b"", b"", ret, text, b"", 0, b"", 0, b"", b"", 0, [], 0, 0, 0, []]
        return [mid + 1, b"", d.caller_id, 0, e[0], d.caller_id, e[1], e[2], e[3],
                d.local_id, e[4], e[5], [list(s) for s in d.settings], e[6], e[7], e[8],
                d.device_groups()]

    def signed_in(self, conn, reg_id, role):
        old = self.registry.get(reg_id)
        if old is not None and old is not conn:
            old.reg_id = None
            old.role = None
        if conn.reg_id is not None and self.registry.get(conn.reg_id) is conn:
            del self.registry[conn.reg_id]
        conn.reg_id = reg_id
        conn.role = role
        self.registry[reg_id] = conn

    def on_login(self, conn, caller, callee, msg):
        mid = msg[0]
        for i, kind in enumerate(["i32", "s", "s", "i32", "s", "s", "s", "i32", "s", "i64",
                                  "s", "s", "s", "i32", "s", "s", "s", "s"], start=3):
            arg(msg, i, kind)
        user, digest, session = arg(msg, 4, "s"), arg(msg, 5, "s"), arg(msg, 19, "s")
        d = self.data
        if mid == 1005:
            conn.send(self.login_answer(mid, LOGIN_FAILED, b"registration is closed", False))
            return "refused: registration is closed"
        if mid == 1014:
            ok = cloud_data.check_token(d.session_sha256, session)
            ret, why = SESSION_EXPIRED, "session not valid"
        else:
            ok = (MD5_HEX.match(digest) is not None and user == d.user
                  and cloud_data.check_password(d.password, digest))
            ret, why = LOGIN_FAILED, "wrong account or password"
            if digest and MD5_HEX.match(digest) is None:
                why = "password element is not a lower-case hex MD5"
        if not ok:
            conn.send(self.login_answer(mid, ret, b"wrong account or password", False))
            return "refused: " + why
        self.signed_in(conn, d.caller_id, "client")
        conn.send(self.login_answer(mid, 0, b"", True))
        self.push_devlist(conn)
        self.push_settings(conn)
        self.push_relays(conn)
        return "signed in"

    on_1005 = on_1012 = on_1014 = on_login

    def on_100(self, conn, caller, callee, msg):
        cid = arg(msg, 3, "s")
        if cid not in self.data.devices:
            conn.send([101, b"", b"", NO_SUCH_DEVICE])
            return "refused: unknown device"
        self.signed_in(conn, cid, "device")
        conn.send([101, b"", cid, 0])
        return "device registered"

    def on_1091(self, conn, caller, callee, msg):
        if self.registry.get(conn.reg_id) is conn:
            del self.registry[conn.reg_id]
        conn.reg_id = None
        conn.role = None
        return "signed out"

    def on_1107(self, conn, caller, callee, msg):
        return "not served"

    def on_1001(self, conn, caller, callee, msg):
        arg(msg, 3, "i32")
        conn.send([1002, b"", b"", 0, b"", self.data.sms_phone])

    # Unasked messages after a sign-in, also pushed on request.
    def push_devlist(self, conn, mid=1029):
        groups = self.data.device_groups()
        conn.send([mid, b"", conn.reg_id or b"", 0, b"", len(self.data.bound_cids()), groups])

    def push_settings(self, conn, interval=None):
        if interval is None:
            interval = 0 if self.faults["interval_zero"] else self.data.keepalive_interval
        conn.send([18, b"", conn.reg_id or b"", [list(s) for s in self.data.settings], interval])

    def push_relays(self, conn):
        conn.send([19, b"", conn.reg_id or b"", list(self.data.relay_addresses),
                   list(self.data.relay_ports)])

    # Requests of a signed-in client.
    def client_only(self, conn):
        if conn.role != "client":
            raise Dropped("a client request from a device")

    def on_1028(self, conn, caller, callee, msg):
        self.client_only(conn)
        self.push_devlist(conn)

    def device_of(self, cid):
        return self.data.devices[cid] if self.data.is_bound(cid) else None

    def on_20(self, conn, caller, callee, msg):
        self.client_only(conn)
        if self.device_of(callee) is None:
            return "dropped: device not in the account"
        conn.send([21, callee, conn.reg_id, self.data.relay_mask(callee)])

    def on_1058(self, conn, caller, callee, msg):
        self.client_only(conn)
        cid = arg(msg, 3, "s") or callee
        dev = self.device_of(cid)
        if dev is None:
            return "dropped: device not in the account"
        conn.send([1059, cid, conn.reg_id] + list(dev["camera"]))

    def on_111(self, conn, caller, callee, msg):
        return "not served"

    def on_118(self, conn, caller, callee, msg):
        self.client_only(conn)
        dev = self.device_of(callee)
        if dev is None:
            return "dropped: device not in the account"
        dev["sdcard"][2] = 0     # formatted: nothing used
        conn.send([119, callee, conn.reg_id] + list(dev["sdcard"]))

    def on_1016(self, conn, caller, callee, msg):
        self.client_only(conn)
        cid = arg(msg, 3, "s")
        for i, k in ((4, "i32"), (5, "s"), (6, "s"), (7, "s")):
            arg(msg, i, k)
        if cid not in self.data.devices:
            conn.send([1017, b"", conn.reg_id, NO_SUCH_DEVICE, b"unknown device"])
            return "refused: unknown device"
        if not self.data.is_bound(cid):
            if not self.data.groups:
                self.data.groups.append([[0, 0, 0, 0, b"", 0], []])
            self.data.groups[0][1].append(cid)
        conn.send([1017, b"", conn.reg_id, 0, b""])
        self.push_devlist(conn)
        return "bound"

    def on_1018(self, conn, caller, callee, msg):
        self.client_only(conn)
        cid = arg(msg, 3, "s")
        if not self.data.is_bound(cid):
            conn.send([1019, b"", conn.reg_id, NO_SUCH_DEVICE, b"", cid])
            return "refused: device not in the account"
        for _, cids in self.data.groups:
            while cid in cids:
                cids.remove(cid)
        conn.send([1019, b"", conn.reg_id, 0, b"", cid])
        return "unbound"

    def on_1024(self, conn, caller, callee, msg):
        self.client_only(conn)
        conn.send([1025, b"", conn.reg_id, 0] + list(self.data.account_info))

    def on_1034(self, conn, caller, callee, msg):
        self.client_only(conn)
        conn.send([1035, b"", conn.reg_id, 0, b"", [list(m) for m in self.data.messages]])

    def on_1036(self, conn, caller, callee, msg):
        self.client_only(conn)
        # The client pages backwards: the time is the oldest one it shows and
        # the answer holds the messages before it; 0 asks for the newest.
        cid, before = arg(msg, 3, "s"), arg(msg, 4, "i64")
        # Newest first, as a cloud pages: a client that keeps only the
        # first part of a long answer keeps the newest messages.
        found = sorted((list(m) for m in self.data.messages_of(cid) if before == 0 or m[3] < before),
                       key=lambda m: m[3], reverse=True)
        answer = [1037, b"", conn.reg_id, 0, b"", cid, len(found), 0, found]
        if self.faults["hold_message_pages"]:
            # Made now, sent when the switch goes off: an answer the client
            # stores after what it did meanwhile.
            self.held_pages.append((conn, answer))
            return
        conn.send(answer)

    def on_1038(self, conn, caller, callee, msg):
        self.client_only(conn)
        cid = arg(msg, 3, "s")
        self.data.messages = [m for m in self.data.messages if m[1] != cid]
        conn.send([1039, b"", conn.reg_id, 0, b"", cid])

    def on_1040(self, conn, caller, callee, msg):
        self.client_only(conn)
        conn.send([1041, b"", conn.reg_id, 0, b""])

    def on_1042(self, conn, caller, callee, msg):
        self.client_only(conn)
        conn.send([1043, b"", conn.reg_id, 0, b"", self.data.system_cid,
                   [list(m) for m in self.data.system_messages]])

    def on_1044(self, conn, caller, callee, msg):
        self.client_only(conn)
        cid, times, flag = arg(msg, 3, "s"), arg(msg, 4, "[i64]"), arg(msg, 5, "i32")
        if flag == 1:
            self.data.messages = [m for m in self.data.messages
                                  if not (m[1] == cid and m[3] in times)]
        conn.send([1045, b"", conn.reg_id, 0, b"", cid, times, flag])

    def on_1056(self, conn, caller, callee, msg):
        self.client_only(conn)
        cid = arg(msg, 3, "s")
        vals = [arg(msg, i, k) for i, k in enumerate(
            ["i32", "i64", "i64", "i32", "i32", "i32", "i32", "s", "i32", "i32", "i32",
             "i32", "i32", "i32"], start=4)]
        dev = self.device_of(cid)
        if dev is None:
            return "dropped: device not in the account"
        cam = dev["camera"]
        # Request order: flag0, value1..6, text, value7..9, flag1, flag2, value10.
        cam[6], cam[7], cam[8], cam[9], cam[10], cam[11], cam[12] = vals[:7]
        cam[5] = vals[7]
        cam[15], cam[16], cam[17], cam[18], cam[19], cam[20] = vals[8:]
        conn.send([1057, cid, conn.reg_id] + list(cam))

    def on_1069(self, conn, caller, callee, msg):
        self.client_only(conn)
        first, last = arg(msg, 3, "i64"), arg(msg, 4, "i64")
        dev = self.device_of(callee)
        if dev is None:
            return "dropped: device not in the account"
        calls = [list(c) for c in dev["calls"]
                 if c[1] >= first and (last <= 0 or c[1] <= last)]
        conn.send([1070, callee, conn.reg_id, 0, b"", calls])

    def on_1085(self, conn, caller, callee, msg):
        self.client_only(conn)
        when = arg(msg, 3, "i64")
        dev = self.device_of(callee)
        if dev is None:
            conn.send([1086, callee, conn.reg_id, NO_SUCH_DEVICE, b""])
            return "refused: device not in the account"
        dev["calls"] = [c for c in dev["calls"] if c[1] != when]
        conn.send([1086, callee, conn.reg_id, 0, b""])

    def on_1102(self, conn, caller, callee, msg):
        self.client_only(conn)
        enabled = arg(msg, 3, "i32")
        dev = self.device_of(callee)
        if dev is None:
            return "dropped: device not in the account"
        dev["door_sensor"] = enabled
        return "stored"

    def on_1104(self, conn, caller, callee, msg):
        self.client_only(conn)
        cid = arg(msg, 3, "s") or callee
        dev = self.device_of(cid)
        if dev is None:
            conn.send([1105, cid, conn.reg_id, NO_SUCH_DEVICE, b"", 0])
            return "refused: device not in the account"
        conn.send([1105, cid, conn.reg_id, 0, b"", dev["door_sensor"]])

    def on_20000(self, conn, caller, callee, msg):
        targets, ack, sn, text = (arg(msg, 3, "[s]"), arg(msg, 4, "i32"),
                                  arg(msg, 5, "i32"), arg(msg, 6, "s"))
        sent = []
        for t in targets:
            dst = self.registry.get(t)
            if dst is not None and self.may_reach(conn, t):
                dst.send([20000, conn.reg_id, t, targets, ack, sn, text])
                sent.append(dst.id)
        return "relayed to conns %s" % sent if sent else "dropped: no target connected"

    def on_20001(self, conn, caller, callee, msg):
        sn = arg(msg, 3, "i32")
        dst = self.registry.get(callee)
        if dst is None or not self.may_reach(conn, callee):
            return "dropped: callee not connected"
        dst.send([20001, conn.reg_id, callee, sn])
        return "relayed to conn %d" % dst.id

    # Targets of pushes and injections.
    def targets(self, opts):
        if "conn" in opts:
            c = self.conns.get(int(opts["conn"]))
            return [c] if c else []
        if "to" in opts:
            c = self.registry.get(opts["to"].encode())
            return [c] if c else []
        return [c for c in self.conns.values() if c.role == "client"]


# Control interface: one command per line, one answer line each.
HELP = ("commands: PING | STATUS | EVENTS [k=v ...] | WAIT [k=v ...] [count=n] [timeout=ms] | "
        "SEQ | "
        "CLEAR | FAULT name on|off | FAULT split_delay_ms N | FAULTS | "
        "PUSH doorbell|logout|message|settings|relays|devlist [k=v ...] | "
        "SEND [to=id|conn=n] json | SENDHEX [to=id|conn=n] hex | "
        "INJECT malformed|str8|huge|flood|cut [k=v ...] | CLOSE conn=n | OUTAGE [ms=n] [new=k] | "
        "DEVICE cid=c os=n | MESSAGES cid=c | NEW cid=c [time=t] | QUIT")


class Control:
    def __init__(self, server):
        self.s = server

    async def run(self, line):
        try:
            return await self.command(line)
        except Exception as e:  # a bad command never takes the server down
            return "ERR %s" % (str(e).splitlines()[0] if str(e) else type(e).__name__)

    async def command(self, line):
        s = self.s
        tokens = line.strip().split(" ")
        tokens = [t for t in tokens if t]
        if not tokens:
            return "ERR empty command"
        cmd = tokens[0].upper()
        if cmd in ("PUSH", "INJECT") and len(tokens) > 1:
            opts, _ = parse_opts(tokens[2:])
            rest = [tokens[1]]
        else:
            opts, rest = parse_opts(tokens[1:])
        if cmd == "PING":
            return "OK pong"
        if cmd == "HELP":
            return "OK " + HELP
        if cmd == "SEQ":
            return "OK %d" % s.seq
        if cmd == "STATUS":
            conns = [{"conn": c.id, "peer": c.peer, "role": c.role,
                      "id": c.reg_id.decode("utf-8", "backslashreplace") if c.reg_id else None,
                      "received": c.received, "peak_per_second": c.peak_rate,
                      "form_defects": c.form_defects} for c in s.conns.values()]
            return "OK " + json.dumps({"port": s.port, "seq": s.seq, "connections": conns,
                                       "faults": s.faults}, separators=(",", ":"))
        if cmd == "EVENTS":
            out = [r for r in s.records if matches(r, opts)]
            return "OK " + json.dumps(out, separators=(",", ":"))
        if cmd == "WAIT":
            timeout = int(opts.pop("timeout", "5000")) / 1000.0
            count = max(1, int(opts.pop("count", "1")))
            deadline = time.monotonic() + timeout
            async with s.changed:
                while True:
                    found = [r for r in s.records if matches(r, opts)]
                    if len(found) >= count:
                        return "OK " + json.dumps(found[count - 1], separators=(",", ":"))
                    left = deadline - time.monotonic()
                    if left <= 0:
                        return "ERR timeout"
                    try:
                        await asyncio.wait_for(s.changed.wait(), left)
                    except asyncio.TimeoutError:
                        pass
        if cmd == "CLEAR":
            s.records.clear()
            return "OK"
        if cmd == "FAULTS":
            return "OK " + json.dumps(s.faults)
        if cmd == "FAULT":
            name, value = rest[0].lower(), rest[1].lower()
            if name == "split_delay_ms":
                s.split_delay = max(0, int(value)) / 1000.0
                return "OK"
            if name not in s.faults or value not in ("on", "off"):
                return "ERR unknown fault or value (faults: %s)" % ", ".join(FAULT_SWITCHES)
            s.faults[name] = value == "on"
            if name == "hold_message_pages" and value == "off":
                held, s.held_pages = s.held_pages, []
                for conn, answer in held:
                    conn.send(answer)
            return "OK"
        if cmd == "DEVICE":
            # A device's record changes, as a firmware update would change
            # its os; clients see it in their next device list.
            dev = s.data.devices.get(opts.get("cid", "").encode())
            if dev is None:
                return "ERR no such device"
            dev["entry"][[name for name, _ in cloud_data.DEVICE_ENTRY].index("os")] = int(opts["os"])
            return "OK"
        if cmd == "MESSAGES":
            # What the cloud holds of one device's messages.
            times = [m[3] for m in s.data.messages_of(opts.get("cid", "").encode())]
            return "OK " + json.dumps({"count": len(times), "oldest": min(times, default=0),
                                       "newest": max(times, default=0)}, separators=(",", ":"))
        if cmd == "NEW":
            # The device records a message now (or at time=t): the cloud keeps
            # it and tells the signed-in clients, as a real recording would.
            return "OK " + json.dumps({"conns": s.record_new_message(opts)}, separators=(",", ":"))
        if cmd == "CLOSE":
            c = s.conns.get(int(opts["conn"]))
            if c is None:
                return "ERR no such connection"
            c.close("closed by control")
            return "OK"
        if cmd == "OUTAGE":
            # The server goes away: every connection closes and nothing is
            # accepted for ms; devices may send new messages meanwhile.
            ms = max(0, int(opts.get("ms", "4000")))
            new = max(0, min(100, int(opts.get("new", "0"))))
            s.server.close()
            for c in list(s.conns.values()):
                c.close("outage")
            s.add_new_messages(new)
            asyncio.get_running_loop().create_task(s.listen_again(ms / 1000.0))
            return "OK"
        if cmd == "QUIT":
            s.stopped.set()
            return "OK bye"
        if cmd in ("PUSH", "SEND", "SENDHEX", "INJECT"):
            targets = s.targets(opts)
            if not targets:
                return "ERR no target connection"
            sent = 0
            for c in targets:
                sent += getattr(self, cmd.lower())(c, opts, rest)
            return "OK " + json.dumps({"conns": [c.id for c in targets], "objects": sent})
        return "ERR unknown command; " + HELP

    def push(self, c, opts, rest):
        s, d = self.s, self.s.data
        kind = rest[0].lower()
        me = c.reg_id or b""
        if kind == "doorbell":
            cid = opts.get("cid", d.default_doorbell().decode())
            c.send([16, cid.encode(), me,
                    int(opts.get("time", int(time.time()) & 0x7FFFFFFF)),
                    opts.get("url", "").encode()])
        elif kind == "logout":
            c.send([1009, b"", me, int(opts.get("reason", 200))])
        elif kind == "message":
            entry = list(d.messages[int(opts.get("index", 0))])
            c.send([1066, b"", me] + entry)
        elif kind == "settings":
            s.push_settings(c, int(opts["interval"]) if "interval" in opts else None)
        elif kind == "relays":
            s.push_relays(c)
        elif kind == "devlist":
            s.push_devlist(c)
        else:
            raise ValueError("unknown push %r" % kind)
        return 1

    def send(self, c, opts, rest):
        msg = from_json(json.loads(" ".join(rest)))
        if not isinstance(msg, list):
            raise ValueError("a message is a JSON array")
        c.send(msg)
        return 1

    def sendhex(self, c, opts, rest):
        c.send_bytes(bytes.fromhex("".join(rest)))
        return 1

    def inject(self, c, opts, rest):
        kind = rest[0].lower()
        me = c.reg_id or b""
        if kind == "malformed":
            variant = opts.get("variant", "payload")
            if variant == "payload":      # settings whose interval is a string
                c.send([18, b"", me, [], b"thirty"])
            elif variant == "header":     # message id that is a string
                c.send([b"3", b"", b""])
            elif variant == "map":        # a map where an array belongs
                c.send_bytes(b"\x81\x03\xa0")
            else:
                raise ValueError("variants: payload, header, map")
        elif kind == "str8":
            c.send_bytes(signal_wire.pack_str8([3, b"", b""]))
        elif kind == "huge":
            if opts.get("variant", "str") == "array":
                c.send_bytes(b"\xdd\x7f\xff\xff\xff\x03")
            else:
                c.send_bytes(b"\x93\x03\xdb\x7f\xff\xff\xff" + b"x" * 64)
        elif kind == "flood":
            count = min(int(opts.get("count", 1000)), MAX_QUEUED - 1)
            msg = from_json(json.loads(opts["msg"])) if "msg" in opts else [3, b"", b""]
            data = signal_wire.pack(msg)
            for start in range(0, count, 500):
                c.send_bytes(data * min(500, count - start))
            return count
        elif kind == "cut":
            data = signal_wire.pack([1029, b"", me, 0, b"", len(self.s.data.bound_cids()),
                                     self.s.data.device_groups()])
            c.send_bytes(data[:len(data) // 2])
            c.queue.append(None)      # marker: close after the half object
        else:
            raise ValueError("injections: malformed, str8, huge, flood, cut")
        return 1


async def main_async(args):
    data = CloudData.load(args.config)
    server = CloudServer(data, args.host, args.port, args.record, args.log_file)
    server.float32 = args.float32
    await server.start()
    control = Control(server)
    ctl_server = None
    ctl_port = None
    if args.control_port is not None:
        ctl_server, ctl_port = await peer_launcher.start_control_port(
            control, args.host, args.control_port)
    ready = "READY signal=%s:%d" % (args.host, server.port)
    if ctl_port is not None:
        ready += " control=%s:%d" % (args.host, ctl_port)
    peer_launcher.announce(ready, args.ready_file)
    peer_launcher.stop_on_signals(server.stopped)
    tasks = [asyncio.get_running_loop().create_task(server.stopped.wait())]
    if args.control_stdin:
        tasks.append(peer_launcher.control_stdin_task(control))
    await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    for c in list(server.conns.values()):
        c.close("server stopped")
    server.server.close()
    if ctl_server:
        ctl_server.close()
    for f in (server.record_file, server.log_file):
        if f:
            f.close()


def main(argv=None):
    p = argparse.ArgumentParser(description="Stand-in cloud server (loopback only).")
    p.add_argument("--config", default=os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "cloud_sample.json"))
    p.add_argument("--host", default="127.0.0.1", help="loopback IPv4 address to bind")
    p.add_argument("--port", type=int, default=0, help="signalling port (0: a free one)")
    p.add_argument("--control-port", type=int, default=None,
                   help="line-based control socket port (0: a free one)")
    p.add_argument("--control-stdin", action="store_true",
                   help="read control commands from stdin; exit at its end")
    p.add_argument("--ready-file", help="also write the READY line to this file")
    p.add_argument("--record", help="append every record as a JSON line to this file")
    p.add_argument("--log-file", help="write the log here instead of stderr")
    p.add_argument("--float32", action="store_true",
                   help="write floats in the 32-bit form (default 64-bit)")
    p.add_argument("--hash-password", action="store_true",
                   help="read a password from stdin and print its stored form")
    args = p.parse_args(argv)
    if args.hash_password:
        print(json.dumps(cloud_data.password_record_for(sys.stdin.readline().rstrip("\n"))))
        return 0
    if not bindable(args.host):
        print("cloud| refusing to bind %r: only 127.0.0.0/8 outside a test's own network namespace" % args.host,
              file=sys.stderr)
        return 2
    return peer_launcher.run_stand_in(main_async, args, "cloud", (DataError, OSError, json.JSONDecodeError))


if __name__ == "__main__":
    sys.exit(main())
