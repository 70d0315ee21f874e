#!/usr/bin/python3
"""Writes the seed corpus: short ML/MN streams, one cut header, one bad packet."""
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def ml(kind, pts, length, typ):
    return b"ML" + struct.pack(">I8sQIIB7s", kind, b"\0" * 8, pts, length, 0, typ, b"\0" * 7)


def mn(data):
    return b"MN" + struct.pack(">i", len(data)) + data


frame = bytes(range(200))
seeds = {
    "segment": ml(1, 1774744200000000, 200, 1) + mn(frame[:120]) + mn(frame[120:])
    + ml(0, 1774744200066666, 5, 4) + mn(b"\x80" * 5),
    "abandoned": ml(1, 1, 10, 2) + mn(b"abc") + ml(0, 2, 3, 2) + mn(b"xyz"),
    "bad_nlen": ml(1, 1, 10, 2) + b"MN\xff\xff\xff\xff",
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
