"""The window demo's cloud data: every kind of message item can be tried."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "..", "peers", "cloud_sample.json")
NOW = 1700010000
PICTURES = "http://127.0.0.1:8000/"


def demo_data(demo_devices):
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "cloud.json")
        subprocess.run([sys.executable, os.path.join(HERE, "demo_cloud_data.py"), SAMPLE, out,
                        "127.0.0.2,127.0.0.3", "3478,3479", demo_devices, f"{NOW - 7200}:120,{NOW - 3600}:60",
                        PICTURES, str(NOW)], check=True)
        with open(out) as f:
            return json.load(f)


class DemoCloudDataTest(unittest.TestCase):
    def test_the_window_demo_has_a_ring_a_camera_alarm_with_pictures_and_a_restricted_device(self):
        data = demo_data("1")
        devices = {d["cid"]: d for d in data["devices"]}
        messages = data["messages"]
        # No message of the type the SDK reads as a new version.
        self.assertEqual([m for m in messages if m["type"] == 11], [])
        rings = [m for m in messages if m["cid"] == "500"]
        self.assertEqual(len(rings), 1)
        self.assertEqual(rings[0]["type"], 3)
        self.assertEqual(devices["500"]["os"], 6)
        self.assertEqual(len(rings[0]["pictures"]), 1)
        camera = [m for m in messages if m["cid"] == "100"]
        self.assertTrue(any(m["type"] == 3 and len(m["pictures"]) == 3 for m in camera), camera)
        self.assertEqual(devices["100"].get("text", ""), "")  # its messages can be opened
        self.assertNotEqual(devices["200"]["text"], "")  # restricted, as the client's skip needs
        for m in messages:
            for picture in m["pictures"]:
                self.assertTrue(picture.startswith(PICTURES), picture)
        self.assertEqual(data["relays"], {"addresses": ["127.0.0.2", "127.0.0.3"], "ports": [3478, 3479]})

    def test_without_the_demo_devices_the_sample_stands(self):
        data = demo_data("0")
        with open(SAMPLE) as f:
            sample = json.load(f)
        self.assertEqual(data["devices"], sample["devices"])
        self.assertEqual(data["messages"], sample["messages"])


if __name__ == "__main__":
    unittest.main()
