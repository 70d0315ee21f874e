# Tests of the simulated LAN devices: the program runs on 127.0.0.N with its
# broadcast listener on 127.255.255.255; the test plays the client with a
# plain UDP socket on 127.0.0.1 and builds its datagrams by hand, so the
# byte layout is checked independently of device_lan.py's own helpers.

import os
import socket
import struct
import subprocess
import tempfile
import time
import unittest

from stand_in_test import StdinStandIn

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(HERE, "simulated_device.py")
CLIP = os.path.join(HERE, "fixtures", "h264_rtp.bin")


def clip_packets():
    """The video fixture's RTP packets: records of a 2-byte length and the packet."""
    with open(CLIP, "rb") as f:
        data = f.read()
    out = []
    while data:
        n = struct.unpack(">H", data[:2])[0]
        out.append(data[2:2 + n])
        data = data[2 + n:]
    return out


def head(mid, cid=b"", mac=b""):
    out = b"\x4d\x4a" + struct.pack(">H", mid) + cid.ljust(16, b"\0")
    return out + mac.ljust(18, b"\0") if mid & 0x1000 else out


def read_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise ConnectionError("the sender closed")
        out += chunk
    return out


def read_frames(sock, last_pts):
    """(kind, pts, type, arrival time) of each frame up to the one at last_pts,
    read from the ML/MN stream with the layout parsed here."""
    frames = []
    while not frames or frames[-1][1] != last_pts:
        ml = read_exact(sock, 38)
        assert ml[:2] == b"ML", ml[:2]
        kind, pts, length, typ = struct.unpack(">I8xQIxxxxB7x", ml[2:])
        got = 0
        while got < length:
            mark, n = struct.unpack(">2si", read_exact(sock, 6))
            assert mark == b"MN" and n > 0
            read_exact(sock, n)
            got += n
        frames.append((kind, pts, typ, time.monotonic()))
    return frames


class SimulatedDeviceTest(StdinStandIn, unittest.TestCase):
    def setUp(self):
        fields = self.start([PROGRAM, "--devices", "2"])
        self.port = int(fields["lan"])
        self.assertEqual(fields["devices"], "100@127.0.0.2,200@127.0.0.3")
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.client.bind(("127.0.0.1", 0))
        self.client.settimeout(5)
        self.me = "127.0.0.1:%d" % self.client.getsockname()[1]

    def tearDown(self):
        self.client.close()
        self.stop()

    def receive(self):
        data, addr = self.client.recvfrom(65536)
        return data, addr

    def ping(self):
        self.client.sendto(head(0x1004), ("127.255.255.255", self.port))

    def test_every_device_answers_the_broadcast_from_its_own_address(self):
        self.ping()
        answers = dict(self.receive()[::-1] for _ in range(2))
        self.assertEqual(answers[("127.0.0.2", self.port)],
                         head(0x100E, b"100", b"02:00:00:00:00:02") + b"sim".ljust(16, b"\0"))
        self.assertEqual(answers[("127.0.0.3", self.port)][4:7], b"200")
        self.command("STOP cid=200")
        self.ping()
        self.assertEqual(self.receive()[1], ("127.0.0.2", self.port))
        self.client.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            self.receive()

    def test_play_streams_the_clip_until_stopped(self):
        media = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        media.bind(("127.0.0.1", 0))
        media.settimeout(5)
        port = media.getsockname()[1]
        text = ("%d:%d" % (port, port)).encode().ljust(256, b"\0")
        self.client.sendto(head(0x1007, b"200") + text, ("127.0.0.3", self.port))
        # The whole clip in order, from its parameter sets and key frame,
        # then its first packet again with sequence and time running on.
        clip = clip_packets()
        for i, packet in enumerate(clip + clip[:1]):
            data, addr = media.recvfrom(2048)
            self.assertEqual(addr[0], "127.0.0.3")
            self.assertEqual(data[:4], b"\x40\x00\x01\x00")  # channel 0x4000, video, zero
            if i < len(clip):
                self.assertEqual(data[4:], packet, "packet %d" % i)
        first_seq, first_ts = struct.unpack_from(">HI", clip[0], 2)
        last_ts = struct.unpack_from(">I", clip[-1], 4)[0]
        seq, ts = struct.unpack_from(">HI", data, 6)
        self.assertEqual(seq, (first_seq + len(clip)) & 0xFFFF)
        self.assertGreater((ts - last_ts) & 0xFFFFFFFF, 0)
        self.assertLess((ts - last_ts) & 0xFFFFFFFF, 90000)
        self.assertEqual(data[12:], clip[0][8:])
        self.client.sendto(head(0x1008, b"200"), ("127.0.0.3", self.port))
        self.command("WAIT event=media_stop device=200")
        media.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            while True:
                media.recvfrom(2048)
        media.close()

    def test_file_transfer_answers(self):
        cases = [("FILE error=0 end=finish", [(0x1102, 0), (0x1104, 0)]),
                 ("FILE error=4294967295", [(0x1102, 0xFFFFFFFF)]),
                 ("FILE error=0 end=stop finish_ms=10", [(0x1102, 0), (0x1101, None)])]
        for setting, expected in cases:
            with self.subTest(setting):
                self.command(setting)
                self.client.sendto(head(0x1100, b"100") + struct.pack(">II", 1, 2), ("127.0.0.2", self.port))
                for mid, error in expected:
                    data, addr = self.receive()
                    self.assertEqual(data[:38], head(mid, b"100", b"02:00:00:00:00:02" if mid != 0x1102 else b""))
                    if error is not None:
                        self.assertEqual(data[38:], struct.pack(">I", error))
        rec = self.command("WAIT event=recv name=file_trans_req")
        self.assertEqual((rec["first"], rec["second"]), (1, 2))

    def test_an_empty_range_is_refused_and_the_next_transfer_gets_its_own_recording(self):
        with tempfile.TemporaryDirectory() as folder:
            h264 = os.path.join(folder, "one.h264")
            with open(h264, "wb") as f:
                f.write(b"\x00\x00\x00\x01\x65\x88\x84\x00")   # one key picture
            answer = self.command("SENDER cid=100 h264=%s segments=1000:60,1100:3" % h264)
            self.command("FILE error=0 end=finish")
            for (start, end), error in (((1061, 1200), 1), ((1000, 1060), 0)):
                with self.subTest(start=start):
                    self.client.sendto(head(0x1100, b"100") + struct.pack(">II", start, end),
                                       ("127.0.0.2", self.port))
                    data, _ = self.receive()
                    self.assertEqual(data[:38], head(0x1102, b"100"))
                    self.assertEqual(data[38:], struct.pack(">I", error))
            # The connection gets the asked range's segment, not the empty one.
            with socket.create_connection(("127.0.0.2", answer["100"]["port"]), timeout=5) as tcp:
                first = b""
                while len(first) < 38:
                    first += tcp.recv(38 - len(first))
            self.assertEqual(first[:2], b"ML")
            kind, pts = struct.unpack(">I8xQ", first[2:22])
            self.assertEqual((kind, pts), (1, 1000 * 1000000))

    def test_a_recording_with_its_own_frame_times_and_a_pause(self):
        # Segment 1000..1010: the pictures' PTS (µs into it), each with its
        # audio 1 ms later, and the pause after that many pictures.
        fifteen = [n * 1000000 // 15 for n in range(150)] + [10000000]
        every2 = [0, 2000000, 4000000, 6000000, 8000000, 10000000]
        cases = [("step_ms=0 holes= pause=", fifteen, None),
                 ("step_ms=2000 holes= pause=", every2, None),
                 ("step_ms=2000 holes=4000:2000,9000:1000 pause=2:400", [0, 2000000, 6000000, 8000000], 2),
                 ("step_ms=0 holes=3000:2000 pause=", [t for t in fifteen if not 3000000 <= t < 5000000], None)]
        with tempfile.TemporaryDirectory() as folder:
            h264 = os.path.join(folder, "one.h264")
            with open(h264, "wb") as f:
                f.write(b"\x00\x00\x00\x01\x65\x88\x84\x00")   # one key picture
            for setting, offsets, pause_after in cases:
                with self.subTest(setting):
                    expected = []
                    for n, t in enumerate(offsets):
                        expected += [(1 if n == 0 else 0, 1000000000 + t, 1), (0, 1000001000 + t, 4)]
                    answer = self.command("SENDER cid=100 h264=%s segments=1000:10 %s" % (h264, setting))
                    self.command("PUSH cid=100 start=1000 end=1010 to=" + self.me)
                    with socket.create_connection(("127.0.0.2", answer["100"]["port"]), timeout=5) as tcp:
                        frames = read_frames(tcp, expected[-1][1])
                    self.assertEqual([f[:3] for f in frames], expected)
                    if pause_after is not None:
                        # After that picture's audio; a busy machine may stall
                        # elsewhere too, so only the pause's own wait is checked.
                        waits = [b[3] - a[3] for a, b in zip(frames, frames[1:])]
                        self.assertGreaterEqual(waits[2 * pause_after - 1], 0.4)
                    self.receive()   # the segment's file_trans_finish_rsp
        for bad in ("pause=3", "holes=1:2:3"):
            with self.subTest(bad):
                with self.assertRaises(AssertionError):
                    self.command("SENDER cid=100 " + bad)

    def test_ring_faults_and_injections(self):
        self.ping()
        self.receive(), self.receive()
        cases = [("", head(0x0011, b"100")),
                 ("wrong_magic", b"\x4a\x4d" + head(0x0011, b"100")[2:]),
                 ("short_body", head(0x0011, b"100")[:-1]),
                 ("oversized", head(0x0011, b"100").ljust(4096, b"\0"))]
        for fault, expected in cases:
            with self.subTest(fault or "plain"):
                if fault:
                    self.command("FAULT %s on" % fault)
                self.command("RING cid=100")  # to the last f_ping sender
                self.assertEqual(self.receive(), (expected, ("127.0.0.2", self.port)))
                if fault:
                    self.command("FAULT %s off" % fault)
        self.command("INJECT forged_rsp cid=100 to=" + self.me)
        data, addr = self.receive()
        self.assertEqual(addr[0], "127.0.0.4")
        self.assertEqual(data, head(0x1102, b"100") + b"\0\0\0\0")
        self.assertEqual(self.command("INJECT flood count=50 to=" + self.me), 50)
        cids = {self.receive()[0][4:20] for _ in range(50)}
        self.assertEqual(len(cids), 50)

    def test_refuses_addresses_off_loopback(self):
        for args in (["--first-host", "10.0.0.2"], ["--broadcast", "10.255.255.255"]):
            with self.subTest(args):
                rc = subprocess.run(["/usr/bin/python3", PROGRAM] + args, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode
                self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
