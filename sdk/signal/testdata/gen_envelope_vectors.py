#!/usr/bin/python3
# Writes envelope_vectors.txt and the fuzz seed of an opened envelope, with
# Debian's python3-pycryptodome (Blowfish, ECB) and python3-msgpack,
# independently of our C++ code. Each 8-byte block travels as two 32-bit
# words in little-endian order, left word first; Blowfish itself reads them
# big-endian, so each half is byte-reversed before and after the cipher.
# Lines: "block key plain cipher" and "envelope name key inner wire", in hex.
# Run: /usr/bin/python3 gen_envelope_vectors.py
import os

import msgpack
from Cryptodome.Cipher import Blowfish

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def swap_halves(data):
    out = bytearray()
    for at in range(0, len(data), 4):
        out += data[at:at + 4][::-1]
    return bytes(out)


def encipher(key, data):
    return swap_halves(Blowfish.new(key, Blowfish.MODE_ECB).encrypt(swap_halves(data)))


def pad(data):
    n = 8 - len(data) % 8
    return data + bytes([n]) * n


def pack(value):
    return msgpack.Packer(use_bin_type=False).pack(value)


def envelope(key, inner, padded=None):
    body = pad(inner) if padded is None else padded
    return pack([0, b"", b"", False, encipher(key, body)])


ANCHOR_KEY = bytes.fromhex("FEDCBA9876543210")
KEY_16 = bytes(range(1, 17))
KEY_56 = bytes((7 * i + 3) & 0xFF for i in range(56))

lines = []
blocks = [
    (ANCHOR_KEY, bytes.fromhex("67452301EFCDAB89")),
    (ANCHOR_KEY, bytes(8)),
    (KEY_16, bytes.fromhex("0123456789ABCDEF")),
    (KEY_56, bytes(range(0x80, 0x90))),
]
for key, plain in blocks:
    lines.append("block %s %s %s" % (key.hex(), plain.hex(), encipher(key, plain).hex()))

header_19 = pack([19, b"", b""])
settings_18 = pack([18, b"", b"", [[b"a", 1]], 45])
keep_alive_answer = pack([3, b"", b""])
envelopes = [
    # One message; a length that pads with 5 bytes of 5.
    ("one", KEY_16, header_19),
    # Two messages in one envelope.
    ("two", KEY_16, settings_18 + keep_alive_answer),
    # A whole number of blocks: a full block of eight 8s is added.
    ("full_block", ANCHOR_KEY, pack([1029, b"", b"ab"])),
    ("key56", KEY_56, pack([1013, b"caller", b"", 0, "x" * 300])),
]
for name, key, inner in envelopes:
    lines.append("envelope %s %s %s %s" % (name, key.hex(), inner.hex(), envelope(key, inner).hex()))
for name, _, inner in envelopes[2:3]:
    assert len(inner) % 8 == 0, name

# Padding that does not read as padding is kept with the message: the last
# byte 9 is no count, and "3 2" is not two 2s. The message is still read
# whole; the stray bytes after it read as values of their own.
no_pad = header_19 + bytes([0xc0, 0xc0, 0xc0, 9])
assert len(no_pad) % 8 == 0
lines.append("rawenvelope bad_count %s %s %s" % (KEY_16.hex(), no_pad.hex(), envelope(KEY_16, b"", no_pad).hex()))
mixed = header_19 + bytes([0xc0, 3, 3, 2])
assert len(mixed) % 8 == 0
lines.append("rawenvelope mixed %s %s %s" % (KEY_16.hex(), mixed.hex(), envelope(KEY_16, b"", mixed).hex()))

with open(os.path.join(HERE, "envelope_vectors.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")

# The fuzz target opens envelopes under the anchor key.
seed = envelope(ANCHOR_KEY, settings_18 + keep_alive_answer) + envelope(ANCHOR_KEY, pack([2, b"", b""]))
with open(os.path.join(ROOT, "fuzz", "signal_receive", "corpus", "envelope_opened"), "wb") as f:
    f.write(seed)
