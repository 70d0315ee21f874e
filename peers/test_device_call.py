# Tests of the device's call side: the committed video fixture, the stream it
# makes on the wire (header, order, the restart of a new call, the fault
# switches) and the bounds on what a CONNECT's candidates may carry. The test
# reads datagrams on a plain loopback socket and decodes them by hand.

import asyncio
import socket
import struct
import unittest

import device_call
from device_call import CALL_FAULTS, DeviceCall, Endpoint, read_rtp_fixture


class Log:
    def __init__(self):
        self.records = []

    def add(self, rec):
        self.records.append(rec)


def seq_of(rtp):
    return struct.unpack_from(">H", rtp, 2)[0]


class FixtureTest(unittest.TestCase):
    def test_fixture_is_h264_rtp_that_fits_a_media_datagram(self):
        packets = read_rtp_fixture(device_call.VIDEO_FIXTURE)
        self.assertGreaterEqual(len(packets), 10)
        first = seq_of(packets[0])
        for i, p in enumerate(packets):
            self.assertEqual(p[0] >> 6, 2)          # RTP version 2
            self.assertEqual(p[1] & 0x7F, 96)
            self.assertEqual(seq_of(p), (first + i) & 0xFFFF)
            self.assertLessEqual(len(p) + 4, 2047)  # the client's media limit, with the header
        # The stream opens with the parameter sets (STAP-A of SPS and PPS).
        self.assertEqual(packets[0][12] & 0x1F, 24)
        self.assertEqual(packets[0][15] & 0x1F, 7)


class StreamTest(unittest.TestCase):
    def setUp(self):
        self.rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.rx.bind(("127.0.0.1", 0))
        self.rx.settimeout(5)
        self.faults = {name: False for name in CALL_FAULTS}
        self.call = DeviceCall(Log(), "100", "127.0.0.1", "127.0.0.1:1", self.faults, "10001")
        self.fixture = read_rtp_fixture(device_call.VIDEO_FIXTURE)

    def tearDown(self):
        self.rx.close()

    def stream(self, count, kind=1):
        async def run():
            loop = asyncio.get_running_loop()
            _, self.call.ep = await loop.create_datagram_endpoint(lambda: Endpoint(self.call),
                                                                  local_addr=("127.0.0.1", 0))
            self.call.peer = self.rx.getsockname()
            self.call.channel = 0x4001
            answer = self.call.stream(count, kind)
            self.call.ep.transport.close()
            return answer
        answer = asyncio.run(run())
        self.assertEqual(answer["sent"], count)
        return [self.rx.recvfrom(65536)[0] for _ in range(count)]

    def test_video_is_the_fixture_and_continues_past_its_end(self):
        n = len(self.fixture)
        got = self.stream(n + 2)
        for i in range(n):
            self.assertEqual(got[i][:4], b"\x40\x01\x01\x00")
            self.assertEqual(got[i][4:], self.fixture[i])
        # The second round keeps the sequence rising and the timestamp ahead.
        self.assertEqual(seq_of(got[n][4:]), (seq_of(self.fixture[-1]) + 1) & 0xFFFF)
        ts = [struct.unpack_from(">I", g, 8)[0] for g in (got[n - 1], got[n])]
        self.assertGreater((ts[1] - ts[0]) & 0xFFFFFFFF, 0)
        self.assertLess((ts[1] - ts[0]) & 0xFFFFFFFF, 1 << 31)
        # A new call starts again at the parameter sets.
        self.call.video.restart()
        self.assertEqual(self.stream(1)[0][4:], self.fixture[0])

    def test_audio_and_fault_switches(self):
        audio = self.stream(2, kind=0)
        self.assertEqual([a[:4] for a in audio], [b"\x40\x01\x00\x00"] * 2)
        self.assertEqual([a[5] for a in audio], [0, 0])  # PCMU
        self.faults["wrong_channel"] = True
        self.assertEqual(self.stream(1)[0][:2], b"\x40\x02")
        self.faults["wrong_channel"] = False
        self.faults["oversized_media"] = True
        self.assertGreater(len(self.stream(1)[0]), 2047)

    def test_candidates_are_bounded(self):
        entry = [[b"16385", device_call.addr_to_wire("127.0.0.9"), device_call.port_to_wire(5000)], [b"0", 0, 0]]
        cases = [([entry] * 5, [("127.0.0.9", 5000, 16385)] * 3),
                 ([[[b"99999", 0, 0]]], [("0.0.0.0", 0, None)]),
                 ([[], "x", [[b"1"]]], [None, None, None])]
        for addrs, expected in cases:
            with self.subTest(addrs=addrs):
                self.assertEqual(DeviceCall.read_entries(addrs), expected)
        self.assertEqual([device_call.channel_of(t) for t in ("16383", "16384", "32767", "32768", "x")],
                         [None, 0x4000, 0x7FFF, None, None])


class ReconnectTest(unittest.TestCase):
    """The cloud restarts: the device connects again and signs in anew."""

    def test_signs_in_again_after_the_cloud_went_away_and_came_back(self):
        async def run():
            logins = asyncio.Queue()
            conns = []

            async def serve(reader, writer):
                conns.append(writer)
                data = await reader.read(4096)
                await logins.put(data)

            server = await asyncio.start_server(serve, "127.0.0.1", 0)
            port = server.sockets[0].getsockname()[1]
            log = Log()
            call = DeviceCall(log, "100", "127.0.0.1", "127.0.0.1:%d" % port,
                              {name: False for name in CALL_FAULTS}, "10001")
            await call.start()
            first = await asyncio.wait_for(logins.get(), 5)
            # The cloud ends: its connections close and nobody listens.
            server.close()
            for w in conns:
                w.close()
            await server.wait_closed()
            await asyncio.sleep(0.4)  # at least one attempt finds nobody
            call.send([3, b"", b""])   # nowhere to go: dropped
            server = await asyncio.start_server(serve, "127.0.0.1", port)
            second = await asyncio.wait_for(logins.get(), 5)
            events = [r["event"] for r in log.records]
            call.close()
            server.close()
            return first, second, events

        saved = device_call.RECONNECT_DELAY
        device_call.RECONNECT_DELAY = 0.1
        try:
            first, second, events = asyncio.run(run())
        finally:
            device_call.RECONNECT_DELAY = saved
        self.assertEqual(first, second)
        self.assertTrue(first.startswith(b"\x94\x64"))  # [100, ...]: the device's sign-in
        self.assertEqual(events, ["signal_lost", "signed_in"])


class RecordingsListTest(unittest.TestCase):
    """A list request (14) relayed by the cloud is answered by the device
    itself with its sender's segments, or an empty list."""

    def answer(self, recordings):
        call = DeviceCall(Log(), "200", "127.0.0.1", "127.0.0.1:1", {n: False for n in CALL_FAULTS}, "10001",
                          recordings=recordings)
        sent = []
        call.send = sent.append
        asyncio.run(call.on_message([14, b"10001", b"200", 1700000000, 1700086400]))
        return sent

    def test_answers_with_the_segments_or_nothing_listed(self):
        cases = [(lambda: [(1700003600, 120), (1700000000, 60)], [[1700003600, 120], [1700000000, 60]]),
                 (lambda: [], []),
                 (None, [])]
        for recordings, videos in cases:
            with self.subTest(videos=videos):
                self.assertEqual(self.answer(recordings), [[15, b"200", b"10001", videos]])


if __name__ == "__main__":
    unittest.main()
