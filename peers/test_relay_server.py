# Tests of the stand-in relay servers: each test starts the server on
# 127.0.0.2 and 127.0.0.3 with two free ports in a thread of this process and
# talks to it over UDP from 127.0.0.1 with the message helpers below, and
# over its control socket.

import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import relay_server

HERE = os.path.dirname(os.path.abspath(__file__))
PRIVATE = 0x8BB80EE8


def message(mtype, txid, attrs=b"", cookie=PRIVATE):
    return struct.pack(">HHI", mtype, len(attrs), cookie) + txid + attrs


def attr(atype, value):
    return struct.pack(">HH", atype, len(value)) + value


def attributes(data):
    """[(type, value)] of a private message, advancing by the length."""
    out, pos = [], 20
    while pos + 4 <= len(data):
        atype, alen = struct.unpack(">HH", data[pos:pos + 4])
        out.append((atype, data[pos + 4:pos + 4 + alen]))
        pos += 4 + alen
    assert pos == len(data), "attributes do not add up"
    return out


def address(value, cookie=None):
    port, raw = struct.unpack(">HI", value[2:8])
    if cookie is not None:
        port ^= cookie >> 16
        raw ^= cookie
    return socket.inet_ntoa(struct.pack(">I", raw)), port


class Relay:
    def __init__(self, extra=()):
        self.dir = tempfile.mkdtemp(prefix="relay_test_")
        ready_path = os.path.join(self.dir, "ready")
        args = ["--ports", "0,0", "--control-port", "0", "--ready-file", ready_path,
                "--log-file", os.path.join(self.dir, "log"), *extra]
        self.thread = threading.Thread(target=relay_server.main, args=(args,), daemon=True)
        self.thread.start()
        deadline = time.monotonic() + 60
        while not os.path.exists(ready_path) and time.monotonic() < deadline:
            time.sleep(0.005)
        with open(ready_path) as f:
            line = f.read()
        fields = dict(f.split("=", 1) for f in line.split()[1:])
        self.addresses = fields["relay"].split(",")
        self.ports = [int(p) for p in fields["ports"].split(",")]
        host, port = fields["control"].rsplit(":", 1)
        self.ctl = socket.create_connection((host, int(port)), timeout=10)
        self.ctl_file = self.ctl.makefile("rw", encoding="utf-8", newline="\n")

    def ok(self, line):
        self.ctl_file.write(line + "\n")
        self.ctl_file.flush()
        answer = self.ctl_file.readline().rstrip("\n")
        if not answer.startswith("OK"):
            raise AssertionError("%s -> %s" % (line, answer))
        rest = answer[3:]
        return json.loads(rest) if rest[:1] in ("{", "[") else rest

    def stop(self):
        try:
            self.ok("QUIT")
        except Exception:
            pass
        self.thread.join(10)
        self.ctl.close()


class RelayTest(unittest.TestCase):
    def setUp(self):
        self.relay = Relay()
        self.socks = []

    def tearDown(self):
        for s in self.socks:
            s.close()
        self.relay.stop()

    def client(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        s.settimeout(3)
        self.socks.append(s)
        return s

    def ask(self, sock, data, relay=0, port=0):
        sock.sendto(data, (self.relay.addresses[relay], self.relay.ports[port]))
        answer, sender = sock.recvfrom(65536)
        self.assertEqual(sender, (self.relay.addresses[relay], self.relay.ports[port]))
        return answer

    def channel(self, sock, alloc=0x01020304, relay=0, port=0):
        txid = os.urandom(12)
        a = self.ask(sock, message(0x000A, txid, attr(0x000F, struct.pack(">I", alloc))), relay, port)
        self.assertEqual(a[:2], b"\x01\x0a")
        self.assertEqual(a[8:20], txid)
        attrs = dict(attributes(a))
        return struct.unpack(">I", attrs[0x000C])[0], attrs

    def test_same_ports_on_every_address(self):
        self.assertEqual(self.relay.addresses, ["127.0.0.2", "127.0.0.3"])
        self.assertEqual(len(set(self.relay.ports)), 2)

    def test_binding_answer_carries_the_mapped_address_and_integrity(self):
        sock = self.client()
        txid = bytes(range(12))
        for cookie in (PRIVATE, 0x2112A442):
            a = self.ask(sock, message(0x0001, txid, cookie=cookie), relay=1, port=1)
            mtype, length, got_cookie = struct.unpack(">HHI", a[:8])
            self.assertEqual((mtype, length + 20, got_cookie, a[8:20]), (0x0101, len(a), cookie, txid))
            attrs = attributes(a)
            self.assertEqual([t for t, _ in attrs], [0x0001, 0x0020, 0x0008])
            me = sock.getsockname()
            self.assertEqual(address(attrs[0][1]), me)
            self.assertEqual(address(attrs[1][1], cookie), me)
            head = a[:-24]
            self.assertEqual(attrs[2][1], hashlib.sha1(head + b"\0" * (-len(head) % 64)).digest())

    def test_lie_mode_shifts_the_port_by_the_relay_index(self):
        self.relay.ok("FAULT lie on")
        sock = self.client()
        ports = []
        for relay in (0, 1):
            a = self.ask(sock, message(0x0001, os.urandom(12)), relay=relay)
            ports.append(address(attributes(a)[0][1])[1])
        self.assertEqual(ports[1], ports[0] + 1)
        self.assertEqual(ports[0], sock.getsockname()[1])

    def test_channels_are_unique_and_stable_per_allocation(self):
        a, b = self.client(), self.client()
        ch1, attrs = self.channel(a)
        self.assertTrue(0x4000 <= ch1 <= 0x7FFF)
        self.assertEqual(address(attrs[0x0001]), a.getsockname())
        self.assertEqual(self.channel(a)[0], ch1)
        ch2, _ = self.channel(b)
        self.assertNotEqual(ch1, ch2)

    def test_bind_forward_and_release(self):
        owner, peer = self.client(), self.client()
        ch, _ = self.channel(owner, alloc=7)
        relay = (self.relay.addresses[0], self.relay.ports[0])
        bind = message(0x000B, bytes(12), attr(0x000F, struct.pack(">I", 7)) +
                       attr(0x0011, struct.pack(">BBH", 0, 1, peer.getsockname()[1]) +
                            socket.inet_aton("127.0.0.1")) + attr(0x000C, struct.pack(">I", ch)))
        a = self.ask(owner, bind)
        self.assertEqual(a[:4], b"\x01\x0b\x00\x08")
        self.assertEqual(dict(attributes(a))[0x000C], struct.pack(">I", ch))
        media = struct.pack(">HBB", ch, 1, 0) + b"rtp"
        owner.sendto(media, relay)
        self.assertEqual(peer.recvfrom(2048), (media, relay))
        peer.sendto(media + b"back", relay)
        self.assertEqual(owner.recvfrom(2048), (media + b"back", relay))
        # A bind for another's channel is refused.
        a = self.ask(peer, bind)
        self.assertEqual(a[:2], b"\x01\x0b")
        self.assertEqual(dict(attributes(a))[0x0009][:4], b"\x00\x00\x04\x25")
        # Release frees the channel; its media is dropped afterwards.
        a = self.ask(owner, message(0x0009, os.urandom(12), attr(0x000F, struct.pack(">I", 7))))
        self.assertEqual(a[:2], b"\x01\x09")
        self.assertEqual(self.relay.ok("STATUS")["allocations"], [])
        owner.sendto(media, relay)
        rec = self.relay.ok("WAIT event=media count=3 timeout=3000")
        self.assertEqual(rec["action"], "dropped: no such channel")

    def test_forwarding_learns_the_peer_before_a_bind(self):
        owner, peer = self.client(), self.client()
        ch, _ = self.channel(owner)
        relay = (self.relay.addresses[0], self.relay.ports[0])
        owner.sendto(struct.pack(">HBB", ch, 0, 0) + b"early", relay)
        rec = self.relay.ok("WAIT event=media timeout=3000")
        self.assertEqual(rec["action"], "dropped: no peer yet")
        peer.sendto(struct.pack(">HBB", ch, 0, 0) + b"hello", relay)
        self.assertEqual(owner.recvfrom(2048)[0][4:], b"hello")
        owner.sendto(struct.pack(">HBB", ch, 0, 0) + b"reply", relay)
        self.assertEqual(peer.recvfrom(2048)[0][4:], b"reply")

    def test_fault_switches(self):
        sock = self.client()
        self.relay.ok("FAULT channel_out_of_range on")
        self.assertEqual(self.channel(sock, alloc=1)[0], 0x8000)
        self.relay.ok("FAULT channel_out_of_range off")
        self.relay.ok("FAULT no_mapped_address on")
        self.assertNotIn(0x0001, self.channel(sock, alloc=2)[1])
        self.relay.ok("FAULT no_mapped_address off")
        self.relay.ok("FAULT bind_error on")
        ch, _ = self.channel(sock, alloc=3)
        a = self.ask(sock, message(0x000B, bytes(12), attr(0x000C, struct.pack(">I", ch))))
        err = dict(attributes(a))[0x0009]
        self.assertEqual((err[2] * 100 + err[3], err[4:].rstrip(b"\0")), (486, b"Bind refused"))

    def test_silence_of_one_pair_or_all(self):
        sock = self.client()
        self.relay.ok("FAULT silence on relay=1 port=%d" % self.relay.ports[0])
        sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            self.ask(sock, message(0x0001, os.urandom(12)), relay=1, port=0)
        self.ask(sock, message(0x0001, os.urandom(12)), relay=1, port=1)
        self.ask(sock, message(0x0001, os.urandom(12)), relay=0, port=0)
        self.relay.ok("FAULT silence on")
        with self.assertRaises(socket.timeout):
            self.ask(sock, message(0x0001, os.urandom(12)), relay=0, port=1)
        self.relay.ok("FAULT silence off")
        self.ask(sock, message(0x0001, os.urandom(12)), relay=1, port=0)

    def test_sendhex_reaches_loopback_only(self):
        sock = self.client()
        host, port = sock.getsockname()
        self.relay.ok("SENDHEX relay=1 port=%d to=%s:%d 0102" % (self.relay.ports[1], host, port))
        self.assertEqual(sock.recvfrom(64), (b"\x01\x02", (self.relay.addresses[1], self.relay.ports[1])))
        with self.assertRaises(AssertionError):
            self.relay.ok("SENDHEX relay=0 port=%d to=192.0.2.1:9 00" % self.relay.ports[0])


class StartTest(unittest.TestCase):
    def test_refuses_addresses_off_loopback(self):
        for args in (["--host", "192.0.2.1"], ["--host", "127.255.255.255", "--relays", "2"]):
            r = subprocess.run([sys.executable, os.path.join(HERE, "relay_server.py"), *args],
                               capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 2, args)

    def test_ready_line_on_stdout(self):
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "relay_server.py"), "--relays", "3",
                              "--ports", "0", "--control-stdin", "--log-file", os.devnull],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = p.stdout.readline().decode()
        self.assertRegex(line, r"^READY relay=127\.0\.0\.2,127\.0\.0\.3,127\.0\.0\.4 ports=\d+\n$")
        p.stdin.write(b"PING\n")
        p.stdin.flush()
        self.assertEqual(p.stdout.readline(), b"OK pong\n")
        p.stdin.close()  # end of stdin stops it
        self.assertEqual(p.wait(10), 0)
        p.stdout.close()


if __name__ == "__main__":
    unittest.main()
