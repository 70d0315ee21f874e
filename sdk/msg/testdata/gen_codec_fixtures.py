#!/usr/bin/python3
# Writes codec_fixtures.txt: reference encodings of signalling values made by
# Debian's python3-msgpack, independent of our C++ packer. The wire keeps the
# old raw string forms, so strings are packed with use_bin_type=False (never
# 0xd9, bin or ext). Each line is "name hex". Run: /usr/bin/python3 gen_codec_fixtures.py
import os
import msgpack


def pack(value, single_float=False):
    return msgpack.Packer(use_bin_type=False, use_single_float=single_float).pack(value)


def header(msg_id, caller=b"", callee=b""):
    return [msg_id, caller, callee]


cases = []

# Header-only messages and message ids at the integer form boundaries.
cases.append(("header_1028", pack(header(1028))))
cases.append(("header_2_caller_callee", pack(header(2, b"caller-7", b"cid-0001"))))
for msg_id in (127, 128, 256, 65536):
    cases.append(("header_id_%d" % msg_id, pack(header(msg_id))))
cases.append(("int_msg_minus33", pack(header(1102) + [-33])))

# Integers on each side of every form boundary.
ints = [-(2**63), -(2**31) - 1, -(2**31), -32769, -32768, -129, -128, -33, -32, -31, -1,
        0, 1, 31, 32, 33, 127, 128, 255, 256, 65535, 65536,
        2**31 - 1, 2**31, 2**32 - 1, 2**32, 2**63 - 1, 2**64 - 1]
for v in ints:
    name = ("int_m%d" % -v) if v < 0 else ("int_%d" % v)
    cases.append((name, pack(v)))

# Strings: content is "x" repeated; 32..255 must take the 16-bit form.
for n in (0, 1, 31, 32, 255, 256, 65535, 65536):
    cases.append(("str_%d" % n, pack(b"x" * n)))

# Arrays of zeros around the header form boundaries.
for n in (0, 15, 16, 21, 65535, 65536):
    cases.append(("array_%d" % n, pack([0] * n)))

cases.append(("bool_true", pack(True)))
cases.append(("bool_false", pack(False)))
cases.append(("nil", pack(None)))
cases.append(("float32_1_5", pack(1.5, single_float=True)))
cases.append(("float64_m2_25", pack(-2.25)))
# Integral values stay floats on the wire.
cases.append(("float32_m1", pack(-1.0, single_float=True)))
cases.append(("float64_2", pack(2.0)))

# Record layouts as the message code will declare them.
# A 21-element login-like request: i32, s, s, i32, s, s, s, i32, s, i64, s, s, s, i32, s, s, s, s
login = header(1012) + [0, b"alice", b"5f4dcc3b5aa765d61d8327deb882cf99", 1, b"1.4.0.7",
                        b"", b"", 0, b"", 0, b"", b"", b"", 0, b"", b"", b"", b""]
cases.append(("login_req_21", pack(login)))
# 16 elements: dc 00 10.
cases.append(("array16_record", pack(header(1107) + [7, b"a", b"b", 1, b"c", b"d", b"e", 9,
                                                     b"f", b"g", b"h", b"i", b"j"])))
# Delete request with an empty list of times.
cases.append(("del_msg_empty_list", pack(header(1044) + [b"cid-1", [], 1])))
# Negative int64 widened from an int32.
cases.append(("set_camera_neg", pack(header(1056) + [b"cid-1", 0, 5, -1])))
# LAN file transfer request [msg, cid, mac, first, second].
cases.append(("file_trans_req_300", pack([b"file_trans_req", b"cid-9", b"", 300, 70000])))
# Entries nested in a list with a bool, uint8 and float32.
cases.append(("entry_list", pack(header(1029) + [0, b"", [[b"dev-1", 4, True, 255, 0.5],
                                                            [b"dev-2", -7, False, 0, -1.0]]],
                                 single_float=True)))

# Values only for decoding: maps, float64, deep nesting within the limit.
cases.append(("map_as_message", pack({b"id": 1028, b"x": [1, 2]})))
# 32 nested arrays, the deepest nesting a peer may send.
cases.append(("nested_32", b"\x91" * 31 + b"\x90"))
cases.append(("mixed_stream_item", pack(header(18) + [[[b"k", 5], [b"only-name"]], 30])))

def compact(data):
    """Hex of data, with a trailing run of 64 or more equal bytes as +count*byte."""
    run = 0
    while run < len(data) and data[len(data) - 1 - run] == data[-1]:
        run += 1
    if run < 64:
        return data.hex()
    return "%s+%d*%02x" % (data[:len(data) - run].hex(), run, data[-1])


out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "codec_fixtures.txt")
with open(out, "w") as f:
    for name, data in cases:
        f.write("%s %s\n" % (name, compact(data)))
