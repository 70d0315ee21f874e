# Tests of the stand-in cloud server: each test starts the server on 127.0.0.1
# on a free port and talks to it over TCP with the small msgpack client below,
# which is written here independently of the server's packing, and over the
# control socket.

import contextlib
import hashlib
import io
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import cloud_data
import cloud_server

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "cloud_server.py")
SAMPLE = os.path.join(HERE, "cloud_sample.json")
USER = b"demo@example.com"
PASSWORD = b"tavrin-demo"
CALLER_ID = b"10001"


# --- A tiny msgpack codec in the client's forms ------------------------------

def enc(v):
    if isinstance(v, bool):
        return b"\xc3" if v else b"\xc2"
    if isinstance(v, int):
        if 0 <= v < 128:
            return bytes([v])
        if -32 <= v < 0:
            return struct.pack(">b", v)
        if v >= 0:
            for lead, fmt, top in ((0xcc, ">B", 1 << 8), (0xcd, ">H", 1 << 16),
                                   (0xce, ">I", 1 << 32), (0xcf, ">Q", 1 << 64)):
                if v < top:
                    return bytes([lead]) + struct.pack(fmt, v)
        for lead, fmt, low in ((0xd0, ">b", -(1 << 7)), (0xd1, ">h", -(1 << 15)),
                               (0xd2, ">i", -(1 << 31)), (0xd3, ">q", -(1 << 63))):
            if v >= low:
                return bytes([lead]) + struct.pack(fmt, v)
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        n = len(v)
        head = bytes([0xa0 | n]) if n < 32 else (
            b"\xda" + struct.pack(">H", n) if n < 65536 else b"\xdb" + struct.pack(">I", n))
        return head + v
    if isinstance(v, list):
        n = len(v)
        head = bytes([0x90 | n]) if n < 16 else b"\xdc" + struct.pack(">H", n)
        return head + b"".join(enc(e) for e in v)
    raise TypeError(v)


class Incomplete(Exception):
    pass


class Forbidden(Exception):
    pass


def dec(buf, pos=0):
    """Returns (value, next position); strings come back as bytes, floats as
    floats. Raises Incomplete or Forbidden (the forms a client refuses)."""
    def need(n):
        if pos + n > len(buf):
            raise Incomplete()
    need(1)
    b = buf[pos]
    pos += 1
    if b < 0x80:
        return b, pos
    if b >= 0xe0:
        return b - 256, pos
    if 0xa0 <= b <= 0xbf or b in (0xda, 0xdb):
        if b <= 0xbf:
            n = b & 0x1f
        else:
            w = 2 if b == 0xda else 4
            need(w)
            n = int.from_bytes(buf[pos:pos + w], "big")
            pos += w
        need(n)
        return bytes(buf[pos:pos + n]), pos + n
    if 0x90 <= b <= 0x9f or b in (0xdc, 0xdd):
        if b <= 0x9f:
            n = b & 0x0f
        else:
            w = 2 if b == 0xdc else 4
            need(w)
            n = int.from_bytes(buf[pos:pos + w], "big")
            pos += w
        out = []
        for _ in range(n):
            v, pos = dec(buf, pos)
            out.append(v)
        return out, pos
    if 0x80 <= b <= 0x8f:
        out = {}
        for _ in range(b & 0x0f):
            k, pos = dec(buf, pos)
            out[k], pos = dec(buf, pos)
        return out, pos
    if b == 0xc0:
        return None, pos
    if b in (0xc2, 0xc3):
        return b == 0xc3, pos
    if b in (0xca, 0xcb):
        w = 4 if b == 0xca else 8
        need(w)
        return struct.unpack(">f" if w == 4 else ">d", buf[pos:pos + w])[0], pos + w
    if 0xcc <= b <= 0xd3:
        w = 1 << ((b - 0xcc) & 3)
        need(w)
        return int.from_bytes(buf[pos:pos + w], "big", signed=b >= 0xd0), pos + w
    raise Forbidden("lead byte 0x%02x" % b)


def login_msg(user=USER, password=PASSWORD, mid=1012, session=b"", digest=None):
    if digest is None:
        digest = hashlib.md5(password).hexdigest().encode()
    return [mid, b"", b"", 0, user, digest, 1, b"1.4.0.7", b"", b"", 0, b"", 0, b"", b"",
            b"", 0, b"", b"", session, b""]


# --- Harness ------------------------------------------------------------------

class Server:
    """The server under test, in a thread of this process (fast) or as its own
    process started the way other tests start it."""

    def __init__(self, config=SAMPLE, in_process=True, extra=()):
        self.dir = tempfile.mkdtemp(prefix="cloud_test_")
        self.log_path = os.path.join(self.dir, "log")
        ready_path = os.path.join(self.dir, "ready")
        args = ["--config", config, "--control-port", "0", "--log-file", self.log_path,
                *extra]
        self.proc = self.thread = None
        if in_process:
            args += ["--ready-file", ready_path]
            self.thread = threading.Thread(target=cloud_server.main, args=(args,), daemon=True)
            self.thread.start()
            deadline = time.monotonic() + 60
            while not os.path.exists(ready_path) and time.monotonic() < deadline:
                time.sleep(0.005)
            line = open(ready_path).read() if os.path.exists(ready_path) else ""
        else:
            self.proc = subprocess.Popen([sys.executable, SERVER, *args],
                                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
            r, _, _ = select.select([self.proc.stdout], [], [], 60)
            line = self.proc.stdout.readline().decode() if r else ""
        if not line.startswith("READY"):
            self.stop()
            raise RuntimeError("server did not start: %r" % line)
        fields = dict(f.split("=", 1) for f in line.split()[1:])
        self.port = int(fields["signal"].rsplit(":", 1)[1])
        ctl_port = int(fields["control"].rsplit(":", 1)[1])
        self.ctl = socket.create_connection(("127.0.0.1", ctl_port), timeout=10)
        self.ctl_file = self.ctl.makefile("rw", encoding="utf-8", newline="\n")

    def cmd(self, line):
        self.ctl_file.write(line + "\n")
        self.ctl_file.flush()
        return self.ctl_file.readline().rstrip("\n")

    def ok(self, line):
        answer = self.cmd(line)
        if not answer.startswith("OK"):
            raise AssertionError("%s -> %s" % (line, answer))
        rest = answer[3:]
        return json.loads(rest) if rest[:1] in ("{", "[") else rest

    def wait(self, filters, timeout=3000):
        return self.ok("WAIT %s timeout=%d" % (filters, timeout))

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read()

    def stop(self):
        if self.thread is not None and self.thread.is_alive():
            try:
                self.cmd("QUIT")
            except Exception:
                pass
            self.thread.join(10)
        try:
            self.ctl.close()
        except Exception:
            pass
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.terminate()
                try:
                    self.proc.wait(5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = bytearray()
        self.eof = False

    def send(self, msg):
        self.sock.sendall(msg if isinstance(msg, (bytes, bytearray)) else enc(msg))

    def _fill(self, timeout):
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return False
        data = self.sock.recv(65536)
        if not data:
            self.eof = True
            return False
        self.buf.extend(data)
        return True

    def recv(self, timeout=3.0):
        """Next object as (value, its bytes); None on time-out or end of stream."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                v, end = dec(self.buf)
                raw = bytes(self.buf[:end])
                del self.buf[:end]
                return v, raw
            except Incomplete:
                pass
            left = deadline - time.monotonic()
            if left <= 0 or self.eof or not self._fill(left):
                return None

    def recv_msg(self, timeout=3.0):
        r = self.recv(timeout)
        if r is None:
            raise AssertionError("no message (eof=%s, pending=%s)" % (self.eof, self.buf.hex()))
        return r[0]

    def expect(self, mid, timeout=3.0):
        m = self.recv_msg(timeout)
        if not isinstance(m, list) or m[0] != mid:
            raise AssertionError("expected %d, got %r" % (mid, m))
        return m

    def barrier(self):
        """Sends a keep-alive and returns everything that arrived before its answer."""
        self.send([2, b"", b""])
        before = []
        while True:
            m = self.recv_msg()
            if m == [3, b"", b""]:
                return before
            before.append(m)

    def closed_by_server(self, timeout=3.0):
        deadline = time.monotonic() + timeout
        while not self.eof and time.monotonic() < deadline:
            if not self._fill(deadline - time.monotonic()):
                break
        return self.eof

    def login(self):
        self.send(login_msg())
        answer = self.expect(1013)
        assert answer[3] == 0, answer
        self.expect(1029)
        self.expect(18)
        self.expect(19)
        return answer

    def close(self):
        self.sock.close()


class ServerTest(unittest.TestCase):
    config = SAMPLE
    in_process = True

    def setUp(self):
        self.server = Server(self.config, self.in_process)
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()
        self.server.stop()

    def client(self):
        c = Client(self.server.port)
        self.clients.append(c)
        return c

    def device(self, cid=b"100"):
        d = self.client()
        d.send([100, b"", b"", cid, 0, b"", 4, b"", b"", 0, b""])
        self.assertEqual(d.expect(101)[3], 0)
        return d


# --- Sign-in, keep-alive and the unasked messages --------------------------------

class SignInTest(ServerTest):
    in_process = False     # started as its own process, as other tests start it

    def test_keepalive_answer_bytes(self):
        c = self.client()
        c.send(bytes.fromhex("9302a0a0"))
        self.assertEqual(c.recv()[1], bytes.fromhex("9303a0a0"))

    def test_login_answer_and_unasked_messages(self):
        c = self.client()
        c.send(login_msg())
        answer, raw = c.recv()
        self.assertEqual(raw[:4], bytes.fromhex("dc0011cd"))     # 17 elements, id 1013
        self.assertEqual(answer[0], 1013)
        self.assertEqual(answer[3], 0)
        self.assertEqual(answer[5], CALLER_ID)
        self.assertEqual(answer[9], b"demo-local-1")
        self.assertEqual(answer[15], 7)
        devlist = c.expect(1029)
        self.assertEqual(devlist[3], 0)
        groups = devlist[6]
        self.assertEqual([g[4] for g in groups], [b"Home", b"Garage"])
        front = groups[0][6][0]
        self.assertEqual(len(front), 18)
        self.assertEqual(front[0], b"100")
        self.assertEqual(front[5], 5)                 # os code
        self.assertIsInstance(front[12], float)
        self.assertEqual(front[12], 0.5)
        self.assertEqual(front[14], 1700000000)
        # A float field given as 0 in the file still travels as a float.
        garage = groups[1][6][0]
        self.assertIsInstance(garage[12], float)
        settings = c.expect(18)
        self.assertEqual(settings[3], [[b"record_days", 7], [b"max_clients", 4]])
        self.assertEqual(settings[4], 30)
        relays = c.expect(19)
        self.assertEqual(relays[3:], [[b"127.0.0.1"], [3478, 3479]])
        self.assertEqual(c.barrier(), [])

    def test_refused_logins(self):
        md5 = hashlib.md5(PASSWORD).hexdigest().encode()
        cases = [
            ("wrong password", login_msg(password=b"not-it"), 1013),
            ("unknown account", login_msg(user=b"nobody@example.com"), 1013),
            ("password not hashed", login_msg(digest=PASSWORD), 1013),
            ("upper-case hash", login_msg(digest=md5.upper()), 1013),
            ("registration", login_msg(mid=1005), 1006),
        ]
        for name, msg, answer_id in cases:
            with self.subTest(name):
                c = self.client()
                c.send(msg)
                answer = c.expect(answer_id)
                self.assertNotEqual(answer[3], 0)
                self.assertNotEqual(answer[3], 22)
                self.assertEqual(answer[5], b"")
                # No device list follows a refused login, and requests stay refused.
                c.send([1028, b"", b""])
                self.assertEqual(c.barrier(), [])
                c.close()

    def test_session_login(self):
        c = self.client()
        c.send(login_msg(mid=1014, user=b"", digest=b"", session=b"stale"))
        self.assertEqual(c.expect(1015)[3], 22)
        self.assertEqual(c.barrier(), [])

    def test_session_login_with_a_known_session(self):
        with open(SAMPLE) as f:
            doc = json.load(f)
        doc["account"]["session_sha256"] = hashlib.sha256(b"good-session").hexdigest()
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(doc, f)
        self.addCleanup(os.unlink, f.name)
        server = Server(f.name)
        self.addCleanup(server.stop)
        c = Client(server.port)
        self.addCleanup(c.close)
        c.send(login_msg(mid=1014, user=b"", digest=b"", session=b"good-session"))
        answer = c.expect(1015)
        self.assertEqual((answer[3], answer[5]), (0, CALLER_ID))
        c.expect(1029)
        rec = server.wait("event=recv id=1014")
        self.assertEqual(rec["msg"][19], "<redacted>")
        self.assertNotIn(b"good-session".hex(), rec["hex"])

    def test_float_forms(self):
        for extra, lead in (((), 0xcb), (("--float32",), 0xca)):
            with self.subTest(extra):
                server = Server(extra=extra)
                self.addCleanup(server.stop)
                c = Client(server.port)
                self.addCleanup(c.close)
                c.send([1028, b"", b""])
                self.assertEqual(c.barrier(), [])     # not signed in yet
                c.login()
                c.send([1028, b"", b""])
                raw = c.recv()[1]
                entry = dec(raw)[0][6][0][6][0]
                self.assertEqual(entry[12], 0.5)
                f64, f32 = struct.pack(">Bd", 0xcb, 0.5), struct.pack(">Bf", 0xca, 0.5)
                self.assertIn(f64 if lead == 0xcb else f32, raw)
                self.assertNotIn(f32 if lead == 0xcb else f64, raw)

    def test_secrets_stay_out_of_records_and_log(self):
        c = self.client()
        c.login()
        digest = hashlib.md5(PASSWORD).hexdigest()
        rec = self.server.wait("event=recv id=1012")
        self.assertEqual(rec["msg"][5], "<redacted>")
        self.assertNotIn(digest.encode().hex(), rec["hex"])
        self.assertTrue(rec["hex"].startswith("dc0015cd03f4"))
        self.assertEqual(len(rec["hex"]), 2 * len(enc(login_msg())))
        self.assertEqual(rec["action"], "signed in")
        self.assertEqual(rec["form"], "ok")
        self.server.ok("QUIT")
        self.assertEqual(self.server.proc.wait(5), 0)
        self.assertNotIn(digest.encode(), self.server.log())
        self.assertIn(b"<redacted>", self.server.log())


# --- Requests and their answers --------------------------------------------------

class RequestTest(ServerTest):
    def test_answers(self):
        c = self.client()
        c.login()
        me = CALLER_ID
        # (request, answer id, element index, expected value)
        cases = [
            ([106, b"", b"", 1, b"1.4.0.7", b""], 107, 3, 0),
            ([1028, b"", b""], 1029, 5, 3),
            ([20, me, b"100"], 21, 3, [1, 1]),
            ([20, me, b"100"], 21, 1, b"100"),
            ([1058, me, b"200", b"200"], 1059, 7, b"200"),
            ([1058, me, b"100", b"100"], 1059, 10, 640),
            ([1024, me, b""], 1025, 7, b"Demo User"),
            ([1034, me, b""], 1035, 5, None),
            ([1036, b"", b"", b"200", 0], 1037, 5, b"200"),
            ([1042, me, b""], 1043, 5, b"system"),
            ([1069, b"", b"100", 1700000000, 1700001000], 1070, 5, [[1, 1700000100, b"ring-1.jpg"]]),
            ([1104, me, b"100", b"100"], 1105, 5, 1),
            ([118, b"", b"100"], 119, 5, 0),
            ([1001, b"", b"", 0, b"", 0, b""], 1002, 5, b"+10000000000"),
            ([14, b"", b"100"], 15, 3, [[1700000000, 60], [1700003600, 120]]),
            ([1040, b"", b""], 1041, 3, 0),
        ]
        for req, answer_id, index, value in cases:
            with self.subTest(req=req[:3]):
                c.send(req)
                answer = c.expect(answer_id)
                if value is not None:
                    self.assertEqual(answer[index], value)
        msgs = None
        c.send([1034, me, b""])
        msgs = c.expect(1035)[5]
        self.assertEqual(len(msgs), 3)
        self.assertTrue(all(len(m) == 20 for m in msgs))
        self.assertIsInstance(msgs[1][16], float)
        self.assertEqual(msgs[1][11], [b"motion-1.jpg", b"motion-2.jpg"])
        self.assertEqual(msgs[2][14], -1)

    def test_messages_by_time_are_the_ones_before_it(self):
        c = self.client()
        c.login()
        # Device 100's one message is at 1700000100; 0 asks for the newest and
        # the client's "nothing shown yet" is the largest 32-bit time.
        for before, times in ((0, [1700000100]), (4294967295, [1700000100]),
                              (1700000101, [1700000100]), (1700000100, []), (1, [])):
            with self.subTest(before=before):
                c.send([1036, b"", b"", b"100", before])
                answer = c.expect(1037)
                self.assertEqual(answer[5], b"100")
                self.assertEqual([m[3] for m in answer[8]], times)
                self.assertEqual(answer[6], len(times))
        # Deleted messages are gone from later answers.
        for delete, cid in (([1044, b"", b"", b"100", [1700000100], 1], b"100"),
                            ([1038, b"", b"", b"200"], b"200")):
            with self.subTest(delete=delete[0]):
                c.send([1036, b"", b"", cid, 0])
                self.assertEqual(len(c.expect(1037)[8]), 1)
                c.send(delete)
                c.expect(delete[0] + 1)
                c.send([1036, b"", b"", cid, 0])
                self.assertEqual(c.expect(1037)[8], [])

    def test_held_message_pages_keep_what_they_held_when_asked(self):
        c = self.client()
        c.login()
        self.server.ok("FAULT hold_message_pages on")
        c.send([1036, b"", b"", b"100", 0])
        c.send([1044, b"", b"", b"100", [1700000100], 1])
        c.expect(1045)
        self.server.ok("FAULT hold_message_pages off")
        self.assertEqual([m[3] for m in c.expect(1037)[8]], [1700000100])
        c.send([1036, b"", b"", b"100", 0])
        self.assertEqual(c.expect(1037)[8], [])

    def test_an_outage_closes_refuses_then_serves_the_newer_messages(self):
        c = self.client()
        c.login()
        self.server.ok("OUTAGE ms=400 new=2")
        self.assertTrue(c.closed_by_server())
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", self.server.port), timeout=1).close()
        deadline = time.monotonic() + 10
        while True:
            try:
                c = self.client()
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "the server never came back")
                time.sleep(0.05)
        c.login()
        c.send([1036, b"", b"", b"100", 0])
        self.assertEqual(sorted(m[3] for m in c.expect(1037)[8]), [1700000100, 1700000101, 1700000102])

    def test_a_new_message_is_kept_pushed_and_counted(self):
        c = self.client()
        c.login()
        before = self.server.ok("MESSAGES cid=100")
        self.assertEqual(before["count"], 1)
        self.server.ok("NEW cid=100 time=1800000000")
        pushed = c.expect(1066)
        self.assertEqual((pushed[4], pushed[6]), (b"100", 1800000000))
        self.assertEqual(self.server.ok("MESSAGES cid=100"),
                         {"count": 2, "oldest": before["oldest"], "newest": 1800000000})
        c.send([1036, b"", b"", b"100", 0])
        self.assertEqual([m[3] for m in c.expect(1037)[8]], [1800000000, before["newest"]])  # newest first
        c.send([1038, b"", b"", b"100"])
        c.expect(1039)
        self.assertEqual(self.server.ok("MESSAGES cid=100")["count"], 0)
        self.server.ok("NEW cid=100 time=1800000001")
        pushed = c.expect(1066)
        self.assertEqual((pushed[3], pushed[4], pushed[17]), (1, b"100", 5))
        self.assertTrue(self.server.cmd("NEW cid=nope").startswith("ERR"))

    def test_requests_about_foreign_devices_and_before_sign_in(self):
        c = self.client()
        c.send([1028, b"", b""])
        c.send([20, b"", b"100"])
        self.assertEqual(c.barrier(), [])
        rec = self.server.wait("event=recv id=1028")
        self.assertEqual(rec["action"], "dropped: not signed in")
        c.login()
        for req in ([20, CALLER_ID, b"400"], [1058, CALLER_ID, b"999", b"999"],
                    [118, b"", b"400"]):
            c.send(req)
        self.assertEqual(c.barrier(), [])
        c.send([1018, b"", b"", b"400"])
        self.assertEqual(c.expect(1019)[3], 1)

    def test_device_command_changes_the_os_clients_are_told(self):
        c = self.client()
        c.login()
        self.assertEqual(self.server.cmd("DEVICE cid=100 os=16"), "OK")
        self.assertTrue(self.server.cmd("DEVICE cid=nope os=16").startswith("ERR"))
        c.send([1028, b"", b""])
        devices = {d[0]: d for g in c.expect(1029)[6] for d in g[6]}
        self.assertEqual(devices[b"100"][5], 16)
        self.assertEqual(devices[b"200"][5], 17)

    def test_bind_unbind_and_settings_change_state(self):
        c = self.client()
        c.login()
        c.send([1016, b"", b"", b"400", 0, b"UTC", b"Spare", b""])
        self.assertEqual(c.expect(1017)[3], 0)
        groups = c.expect(1029)[6]
        self.assertIn(b"400", [d[0] for d in groups[0][6]])
        c.send([1016, b"", b"", b"nope", 0, b"", b"", b""])
        self.assertNotEqual(c.expect(1017)[3], 0)
        c.send([1018, b"", b"", b"200"])
        self.assertEqual(c.expect(1019)[3:], [0, b"", b"200"])
        c.send([1028, b"", b""])
        cids = [d[0] for g in c.expect(1029)[6] for d in g[6]]
        self.assertNotIn(b"200", cids)
        # SetCamera order in, answer order out; negative int64 kept.
        c.send([1056, b"", b"", b"100", 1, -1, 5000000000, 3, 4, 5, 6, b"tz", 7, 8, 9, 0, 1, 10])
        cam = c.expect(1057)
        self.assertEqual(cam[1], b"100")
        self.assertEqual(cam[7:], [b"100", b"tz", 1, -1, 5000000000, 3, 4, 5, 6, 0, 0,
                                   7, 8, 9, 0, 1, 10])
        c.send([1058, CALLER_ID, b"100", b"100"])
        self.assertEqual(c.expect(1059)[7:], cam[7:])

    def test_bad_elements_are_dropped_and_connection_kept(self):
        c = self.client()
        c.login()
        for req in ([1036, b"", b"", 200, 0], [1044, b"", b"", b"100", [b"x"], 1],
                    [1016, b"", b"", b"400", True, b"", b"", b""]):
            c.send(req)
        self.assertEqual(c.barrier(), [])
        rec = self.server.wait("event=recv id=1036")
        self.assertTrue(rec["action"].startswith("dropped: bad cast"), rec["action"])

    def test_bad_headers_are_dropped_and_connection_kept(self):
        c = self.client()
        cases = [
            ("id is an array", enc([[1012], b"", b""])),
            ("id is a string", enc([b"2", b"", b""])),
            ("id is a bool", enc([True, b"", b""])),
            ("id out of int32", enc([1 << 31, b"", b""])),
            ("caller is an int", enc([1012, 5, b""])),
            ("empty array", enc([])),
            ("a map", bytes.fromhex("8102a0")),
            ("map with an array key", bytes.fromhex("81910100")),
            ("a bare int", enc(2)),
        ]
        for name, data in cases:
            with self.subTest(name):
                seq = int(self.server.ok("SEQ"))
                c.send(data)
                rec = self.server.wait("event=recv since=%d" % seq)
                self.assertTrue(rec["action"].startswith("dropped"), rec)
        self.assertEqual(c.barrier(), [])
        self.assertEqual(self.server.ok("EVENTS event=close"), [])

    def test_client_form_defects_are_reported(self):
        c = self.client()
        c.send(bytes.fromhex("93cd0002a0a0"))      # 2 in a 16-bit form
        self.assertEqual(c.expect(3), [3, b"", b""])
        rec = self.server.wait("event=recv id=2")
        self.assertIn("not in shortest form", rec["form"])
        c.send(bytes.fromhex("93d002a0a0"))      # positive in a signed form
        c.expect(3)
        c.send(bytes.fromhex("9302da0000a0"))      # empty string in the 16-bit form
        c.expect(3)
        status = self.server.ok("STATUS")
        self.assertEqual(status["connections"][0]["form_defects"], 3)

    def test_unreadable_client_streams_close_only_that_connection(self):
        cases = [
            ("str8", "9302d900a0", "lead byte 0xd9 at 2"),
            ("bin", "9302c400a0", "lead byte 0xc4 at 2"),
            ("never used", "c1", "lead byte 0xc1 at 0"),
            ("ext", "9302d40100", "lead byte 0xd4 at 2"),
            ("huge string", "9302dbffffffff", "string of 4294967295 bytes"),
            ("huge array", "ddffffffff", "container of 4294967295 elements"),
            ("too deep", "91" * 40 + "00", "nesting deeper than 32"),
        ]
        for name, data, error in cases:
            with self.subTest(name):
                seq = int(self.server.ok("SEQ"))
                c = self.client()
                c.send(bytes.fromhex(data))
                self.assertTrue(c.closed_by_server())
                rec = self.server.wait("event=wire_error since=%d" % seq)
                self.assertIn(error, rec["error"])
        ok = self.client()
        ok.login()
        self.assertEqual(len(self.server.ok("EVENTS event=wire_error")), len(cases))

    def test_half_object_then_disconnect_leaves_server_serving(self):
        c = self.client()
        c.send(enc(login_msg())[:20])
        c.close()
        self.server.wait("event=close conn=1")
        self.client().login()


# --- Relaying between connections --------------------------------------------

class RelayTest(ServerTest):
    def test_peer_messages_relayed_unchanged_both_ways(self):
        c = self.client()
        c.login()
        d = self.device(b"100")
        entry = [[b"16385", 0x0100A8C0, 0x01040000], [b"16385", 0, 0]]
        cases = [
            (c, d, [4, CALLER_ID, b"100", 0, [entry, entry, entry], 7]),
            (d, c, [5, b"100", CALLER_ID]),
            (d, c, [6, b"100", CALLER_ID, 1, [entry, entry, entry]]),
            (c, d, [22, CALLER_ID, b"100", 7, b"opus", b"h264", 16385,
                    [2, [[b"", 0], [b"", 0], [b"1.2.3.4", 5000]]], b"local"]),
            (c, d, [24, CALLER_ID, b"100", 7, [2, [[b"", 0], [b"", 0], [b"1.2.3.4", 5000]]]]),
            (c, d, [10, CALLER_ID, b"100", True, True, 0, 2, [1, 0]]),
            (d, c, [7, b"100", CALLER_ID, 11, 7]),
        ]
        for src, dst, msg in cases:
            with self.subTest(id=msg[0]):
                src.send(msg)
                got = dst.recv()
                self.assertIsNotNone(got)
                self.assertEqual(got[1], enc(msg))
        rec = self.server.wait("event=recv id=4")
        self.assertEqual(rec["action"], "relayed to conn 2")

    def test_relay_refusals(self):
        c = self.client()
        c.login()
        d = self.device(b"100")
        spare = self.device(b"400")       # known but not bound to the account
        cases = [
            (c, [4, b"99999", b"100", 0, [], 7], "caller is not the sender"),
            (c, [4, CALLER_ID, b"200", 0, [], 7], "callee not connected"),
            (c, [4, CALLER_ID, b"400", 0, [], 7], "not reachable"),
            (d, [5, b"100", b"400"], "not reachable"),
            (spare, [5, b"400", CALLER_ID], "not reachable"),
        ]
        for src, msg, why in cases:
            with self.subTest(why=why, id=msg[0]):
                seq = int(self.server.ok("SEQ"))
                src.send(msg)
                rec = self.server.wait("event=recv since=%d" % seq)
                self.assertIn(why, rec["action"])
        for x in (c, d, spare):
            self.assertEqual(x.barrier(), [])
        stranger = self.client()
        stranger.send([100, b"", b"", b"555", 0, b"", 4, b"", b"", 0, b""])
        self.assertNotEqual(stranger.expect(101)[3], 0)

    def test_device_requests_go_to_a_connected_device_with_the_sender(self):
        c = self.client()
        c.login()
        d = self.device(b"100")
        c.send([14, b"", b"100"])
        self.assertEqual(d.recv_msg(), [14, CALLER_ID, b"100"])
        c.send([11, b"", b"100", 1700000000])
        self.assertEqual(d.recv_msg(), [11, CALLER_ID, b"100", 1700000000])
        d.send([15, b"100", CALLER_ID, [[1700000000, 30]]])
        self.assertEqual(c.recv_msg(), [15, b"100", CALLER_ID, [[1700000000, 30]]])
        d.send([13, b"100", CALLER_ID, 1700000000, 5])
        self.assertEqual(c.recv_msg(), [13, b"100", CALLER_ID, 1700000000, 5])

    def test_robot_message_and_ack(self):
        c = self.client()
        c.login()
        d = self.device(b"100")
        c.send([20000, CALLER_ID, b"", [b"100"], 1, 42, b"hello"])
        self.assertEqual(d.recv_msg(), [20000, CALLER_ID, b"100", [b"100"], 1, 42, b"hello"])
        d.send([20001, b"100", CALLER_ID, 42])
        self.assertEqual(c.recv_msg(), [20001, b"100", CALLER_ID, 42])

    def test_newest_sign_in_takes_the_registration(self):
        first = self.client()
        first.login()
        second = self.client()
        second.login()
        d = self.device(b"100")
        d.send([5, b"100", CALLER_ID])
        self.assertEqual(second.recv_msg(), [5, b"100", CALLER_ID])
        self.assertEqual(first.barrier(), [])


# --- Pushes and the control interface -----------------------------------------

class PushTest(ServerTest):
    def test_pushes(self):
        c = self.client()
        c.login()
        cases = [
            ("PUSH doorbell cid=100 time=1700000500 url=ring.jpg",
             [16, b"100", CALLER_ID, 1700000500, b"ring.jpg"]),
            ("PUSH logout reason=1007", [1009, b"", CALLER_ID, 1007]),
            ("PUSH settings interval=10", [18, b"", CALLER_ID,
                                           [[b"record_days", 7], [b"max_clients", 4]], 10]),
            ("PUSH relays", [19, b"", CALLER_ID, [b"127.0.0.1"], [3478, 3479]]),
            ('SEND to=10001 [27, "", "10001"]', [27, b"", CALLER_ID]),
            ('SEND [1067, "100", "10001", 1, "net", "2.0", "1.0", "", 5, 1, 0, 9, 4, 21.5, 1, "mac"]',
             [1067, b"100", CALLER_ID, 1, b"net", b"2.0", b"1.0", b"", 5, 1, 0, 9, 4, 21.5, 1,
              b"mac"]),
        ]
        for command, expected in cases:
            with self.subTest(command):
                self.assertEqual(self.server.ok(command)["objects"], 1)
                self.assertEqual(c.recv_msg(), expected)
        self.server.ok("PUSH message index=1")
        m = c.expect(1066)
        self.assertEqual(len(m), 23)
        self.assertEqual(m[3:5], [14, b"200"])
        self.assertIsInstance(m[18], float)
        self.assertIsInstance(m[22], float)

    def test_doorbell_push_names_a_doorbell_by_default(self):
        # The sample's first device is a camera (os 5); its bound doorbell
        # (os 6) is 300.
        c = self.client()
        c.login()
        self.server.ok("PUSH doorbell time=1700000600")
        self.assertEqual(c.recv_msg(), [16, b"300", CALLER_ID, 1700000600, b""])

    def test_server_strings_never_take_the_8bit_form(self):
        c = self.client()
        c.login()
        self.server.ok('SEND [3, "%s", "%s"]' % ("x" * 31, "y" * 200))
        raw = c.recv()[1]
        self.assertEqual(raw[2], 0xbf)
        self.assertEqual(raw[3 + 31:3 + 31 + 3], bytes.fromhex("da00c8"))

    def test_push_without_target_and_bad_commands(self):
        for command in ("PUSH doorbell", "FROB", "FAULT nothing on", "SEND conn=1 {}",
                        "WAIT id=77 timeout=50", "CLOSE conn=9"):
            with self.subTest(command):
                self.assertTrue(self.server.cmd(command).startswith("ERR"))
        self.assertEqual(self.server.cmd("PING"), "OK pong")

    def test_events_wait_and_status(self):
        c = self.client()
        c.login()
        for _ in range(5):
            c.send([2, b"", b""])
        for _ in range(5):
            c.expect(3)
        events = self.server.ok("EVENTS event=recv id=2")
        self.assertEqual(len(events), 5)
        self.assertEqual(self.server.wait("event=recv id=2 count=5"), events[4])
        self.assertEqual(self.server.cmd("WAIT event=recv id=2 count=6 timeout=50"),
                         "ERR timeout")
        later = self.server.ok("EVENTS since=%d" % events[2]["seq"])
        self.assertEqual([e["seq"] for e in later][:2], [events[3]["seq"], events[4]["seq"]])
        self.assertEqual([e["conn"] for e in events], [1] * 5)
        self.assertEqual(events[0]["from"], "10001")
        self.assertEqual(self.server.wait("event=open")["peer"].split(":")[0], "127.0.0.1")
        status = self.server.ok("STATUS")
        self.assertEqual(status["connections"][0]["id"], "10001")
        self.assertEqual(status["connections"][0]["peak_per_second"], 6)
        self.server.ok("CLEAR")
        self.assertEqual(self.server.ok("EVENTS"), [])
        c.close()
        self.assertEqual(self.server.wait("event=close")["conn"], 1)


# --- Fault switches and injections -----------------------------------------------

class FaultTest(ServerTest):
    def test_no_keepalive_answer(self):
        c = self.client()
        self.server.ok("FAULT no_keepalive_answer on")
        c.send([2, b"", b""])
        self.assertIsNone(c.recv(0.4))
        self.server.ok("FAULT no_keepalive_answer off")
        c.send([2, b"", b""])
        self.assertEqual(c.recv_msg(), [3, b"", b""])

    def test_close_in_the_middle_of_an_object(self):
        c = self.client()
        self.server.ok("FAULT close_mid_object on")
        c.send(login_msg())
        self.assertTrue(c.closed_by_server())
        self.assertGreater(len(c.buf), 0)
        with self.assertRaises(Incomplete):
            dec(c.buf)

    def test_split_every_byte(self):
        c = self.client()
        self.server.ok("FAULT split_delay_ms 100")
        self.server.ok("FAULT split_bytes on")
        c.send([2, b"", b""])
        chunks = []
        while len(b"".join(chunks)) < 4:
            r, _, _ = select.select([c.sock], [], [], 2)
            self.assertTrue(r)
            chunks.append(c.sock.recv(100))
        # A reader held up on a busy machine may take two bytes in one read;
        # the answer is whole and came in pieces all the same.
        self.assertEqual(b"".join(chunks), b"\x93\x03\xa0\xa0")
        self.assertGreaterEqual(len(chunks), 2)

    def test_str8_switch_and_interval_zero(self):
        c = self.client()
        self.server.ok("FAULT interval_zero on")
        c.login()
        self.server.ok("FAULT str8 on")
        c.send([2, b"", b""])
        with self.assertRaises(Forbidden):
            dec(c.sock.recv(100))
        self.server.ok("FAULT str8 off")
        c2 = self.client()
        c2.send(login_msg())
        for mid in (1013, 1029):
            c2.expect(mid)
        self.assertEqual(c2.expect(18)[4], 0)

    def test_injections(self):
        c = self.client()
        c.login()
        cases = [
            ("INJECT malformed", "9512a0a5" + CALLER_ID.hex() + "90a6746869727479"),
            ("INJECT malformed variant=header", "93a133a0a0"),
            ("INJECT malformed variant=map", "8103a0"),
            ("INJECT str8", "9303d900d900"),
            ("INJECT huge", "9303db7fffffff" + "78" * 64),
            ("INJECT huge variant=array", "dd7fffffff03"),
        ]
        for command, hex_bytes in cases:
            with self.subTest(command):
                self.server.ok(command)
                want = bytes.fromhex(hex_bytes)
                got = b""
                while len(got) < len(want):
                    r, _, _ = select.select([c.sock], [], [], 2)
                    self.assertTrue(r)
                    got += c.sock.recv(len(want) - len(got))
                self.assertEqual(got, want)
        # The server keeps the connection; closing it is the client's business.
        self.assertFalse(c.closed_by_server(0.1))

    def test_flood_and_cut(self):
        c = self.client()
        c.login()
        self.server.ok("INJECT flood count=2000")
        got = b""
        while len(got) < 8000:
            r, _, _ = select.select([c.sock], [], [], 3)
            self.assertTrue(r)
            got += c.sock.recv(65536)
        self.assertEqual(got, bytes.fromhex("9303a0a0") * 2000)
        self.server.ok('INJECT flood count=3 msg=[27,"","10001"]')
        for _ in range(3):
            self.assertEqual(c.recv_msg(), [27, b"", CALLER_ID])
        self.server.ok("INJECT cut")
        self.assertTrue(c.closed_by_server())
        self.assertEqual(c.buf[:1], b"\x97")          # the start of a device list
        with self.assertRaises(Incomplete):
            dec(c.buf)


# --- Start-up ---------------------------------------------------------------------

class StartupTest(unittest.TestCase):
    def run_server(self, *args, stdin=None, timeout=10):
        return subprocess.run([sys.executable, SERVER, *args], input=stdin,
                              capture_output=True, timeout=timeout)

    def test_only_loopback_addresses_are_bound(self):
        for host in ("0.0.0.0", "192.168.1.1", "::1", "localhost"):
            with self.subTest(host):
                with contextlib.redirect_stderr(io.StringIO()):
                    self.assertEqual(cloud_server.main(["--host", host, "--port", "0"]), 2)

    def test_bad_files_are_refused(self):
        with open(SAMPLE) as f:
            doc = json.load(f)
        cases = [
            ("float as text", ("devices", 0, "e12"), "0.5"),
            ("int as bool", ("devices", 0, "netType"), True),
            ("u8 out of range", ("devices", 0, "e17"), 256),
            ("unknown field", ("devices", 0, "colour"), "red"),
            ("plain password", ("account", "password"), "tavrin-demo"),
            ("port too big", ("relays", "ports"), [70000]),
            ("relay off this machine", ("relays", "addresses"), ["127.0.0.1", "10.0.0.1"]),
            ("group of an unknown device", ("groups", 0, "cids"), ["100", "999"]),
        ]
        for name, path, value in cases:
            with self.subTest(name):
                bad = json.loads(json.dumps(doc))
                node = bad
                for key in path[:-1]:
                    node = node[key]
                node[path[-1]] = value
                with self.assertRaises(cloud_data.DataError):
                    cloud_data.CloudData(bad)
        # The whole program refuses to start on such a file.
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(dict(doc, relays={"ports": [-1]}), f)
        try:
            r = self.run_server("--config", f.name)
        finally:
            os.unlink(f.name)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"cannot start", r.stderr)

    def test_stdin_control_and_exit_at_end_of_input(self):
        r = self.run_server("--control-stdin", stdin=b"PING\nFAULT str8 on\nFAULTS\n")
        lines = r.stdout.decode().splitlines()
        self.assertTrue(lines[0].startswith("READY signal=127.0.0.1:"))
        self.assertEqual(lines[1:3], ["OK pong", "OK"])
        self.assertTrue(json.loads(lines[3][3:])["str8"])
        self.assertEqual(r.returncode, 0)

    def test_hash_password_output_checks_against_the_client_hash(self):
        r = self.run_server("--hash-password", stdin=b"s3cret\n")
        record = json.loads(r.stdout)
        self.assertNotIn("s3cret", r.stdout.decode())
        self.assertNotIn(hashlib.md5(b"s3cret").hexdigest(), r.stdout.decode())
        got = hashlib.pbkdf2_hmac("sha256", hashlib.md5(b"s3cret").hexdigest().encode(),
                                  bytes.fromhex(record["salt"]), record["rounds"])
        self.assertEqual(got.hex(), record["hash"])


if __name__ == "__main__":
    unittest.main()
