#!/usr/bin/python3
# Writes the fixtures of the signalling message catalogue, made by Debian's
# python3-msgpack from layouts written down here, independently of our C++
# records and codec:
#   catalog_pack.txt    "name hex": the bytes each request must pack to;
#   catalog_decode.txt  "name hex expected": a received message and either
#                       the record it must convert to (dumped as below) or
#                       "badcast" when the conversion must fail.
# Dump of a converted record: integers in decimal, bools T/F, floats "%.9g"
# of the 32-bit value, strings as 'hex', vectors [a,b], records and nested
# entries {a,b}; the header fields come first.
# Run: /usr/bin/python3 gen_catalog_fixtures.py
import hashlib
import os
import struct

import msgpack

OUT = os.path.dirname(os.path.abspath(__file__))


def pack(value, single_float=False):
    # Raw strings only (no bin, no 8-bit-length form), as the wire requires.
    return msgpack.Packer(use_bin_type=False, use_single_float=single_float).pack(value)


# ---------------------------------------------------------------- requests

CALLER = b"caller-7"
CID = b"cid-0001"
PASSWORD_MD5 = hashlib.md5(b"secret").hexdigest().encode()
LONG_ALIAS = b"a" * 40  # 32..255 bytes: must take the 0xda form

login = dict(user=b"alice", version=b"1.4.0.7", text1=b"a1", number1=7, text2=b"a2",
             text3=b"a3", text4=b"a4", text5=b"a5", number2=-2, text6=b"a6")


def login_req(msg_id, register):
    l = login
    return [msg_id, b"", b"", 0, l["user"], PASSWORD_MD5, 1, l["version"], l["text1"],
            l["text4"], l["number1"], l["text2"], 0, l["text5"], l["text3"], b"",
            l["number2"] if register else 0, l["text6"] if register else b"", b"", b"", b""]


requests = [
    ("9_audio", [9, CALLER, CID, True, False]),
    ("11_play_by_time", [11, b"", CID, 1700000000]),
    ("14_video_list", [14, b"", CID]),
    ("20_relay_mask", [20, CALLER, CID]),
    # CameraLoginInfo cid, text1 t1, text2 t2, text3 t3, number1 -5, text4 t4, number2 300
    ("100_camera_login", [100, b"", b"", CID, -5, b"t4", 4, b"t2", b"t3", 300, b"t1"]),
    ("106_check_version", [106, b"", b"", 1, b"1.4.0.7", b""]),
    ("111_camera_settings_v2", [111, CALLER, CID]),
    ("118_format_sdcard", [118, b"", CID]),
    ("1001_register_code", [1001, b"", b"", 86, b"13800000000", 2, b"en"]),
    ("1005_user_register", login_req(1005, True)),
    ("1012_user_login", login_req(1012, False)),
    # The client's own login: only user, password and version filled.
    ("1012_user_login_minimal", [1012, b"", b"", 0, b"alice", PASSWORD_MD5, 1, b"1.4.0.7"]
     + [b"", b"", 0, b"", 0, b"", b"", b"", 0, b"", b"", b"", b""]),
    # LoginWithSession(session sess-9, number 3, text1 s1, version 1.4.0.7, text2 s2)
    ("1014_login_with_session", [1014, b"", b"", 0, b"", b"", 1, b"1.4.0.7", b"s2", b"", 3,
                                 b"s1", 0, b"", b"", b"", 0, b"", b"", b"sess-9", b""]),
    ("1016_bind_dev", [1016, b"", b"", CID, 1, b"+08:00", LONG_ALIAS, b"00:11:22:33:44:55"]),
    ("1018_unbind_dev", [1018, b"", b"", CID]),
    ("1024_account", [1024, CALLER, b""]),
    ("1028_dev_list", [1028, b"", b""]),
    ("1034_msg_contents", [1034, CALLER, b""]),
    ("1036_msgs_by_time", [1036, b"", b"", CID, 4294967296]),
    ("1038_clear_msg", [1038, b"", b"", CID]),
    ("1040_ignore_msg", [1040, b"", b""]),
    ("1042_sys_msgs", [1042, CALLER, b""]),
    ("1044_del_msg", [1044, b"", b"", CID, [1700000000, 5000000000, -1], 1]),
    ("1044_del_msg_empty", [1044, b"", b"", CID, [], 0]),
    # CameraSettings: flag0 set, value1 100000, value2 -1, value3..6 3..6,
    # text "night", value7..9 7..9, flag1 clear, flag2 set, value10 -300
    ("1056_set_camera", [1056, b"", b"", CID, 1, 100000, -1, 3, 4, 5, 6, b"night", 7, 8, 9,
                         0, 1, -300]),
    ("1058_camera_settings", [1058, CALLER, CID, CID]),
    ("1069_caller_list", [1069, b"", CID, 1700000000, 1700086400]),
    ("1085_del_caller", [1085, b"", CID, 1700000000]),
    ("1091_logout", [1091, CALLER, b""]),
    ("1102_door_sensor", [1102, CALLER, CID, 1]),
    ("1104_door_sensor_settings", [1104, CALLER, CID, CID]),
    # LoginInfoV2 number1 2, text1..text9 v1..v8 and bob, number2 -9
    ("1107_login_v2", [1107, b"", b"", 2, b"v1", b"v2", 1, b"v3", b"v4", b"v5", -9, b"v6",
                       b"v7", b"v8", b"bob", b""]),
    ("20000_robot", [20000, b"", b"", [b"u1", b"u2"], 1, 42, b"hi"]),
    ("20001_robot_ack", [20001, b"", b"caller-9", 42]),
]

# Peer messages this side builds (address values already byte-swapped).
LAN_REC = [b"16385", 0x0100A8C0, 0x01040000]     # 192.168.0.1:1025, channel 0x4001
STUN_REC = [b"16385", 0x04030201, 0x88130000]    # 1.2.3.4:5000
RELAY_REC = [b"16385", 0x0A00000A, 0x401F0000]   # 10.0.0.10:8000
ZERO = lambda rec: [rec[0], 0, 0]
ENTRIES = [[LAN_REC, ZERO(LAN_REC)], [STUN_REC, ZERO(STUN_REC)], [RELAY_REC, ZERO(RELAY_REC)]]
SDP = [1, [[b"192.168.0.1", 1025], [b"1.2.3.4", 5000], [b"10.0.0.10", 8000]]]

requests += [
    ("peer_4_call", [4, b"me", b"dev", 0, ENTRIES, 7]),
    ("peer_12_call_history", [12, b"me", b"dev", 0, ENTRIES, 4294967295]),
    ("peer_6_connect", [6, b"me", b"dev", 1, ENTRIES]),
    ("peer_8_net_check_complete", [8, b"me", b"dev", 2, ENTRIES]),
    ("peer_5_setup_rsp", [5, b"me", b"dev"]),
    ("peer_7_disconnect", [7, b"me", b"dev", 11, 123456]),
    ("peer_22_setup_v2", [22, b"me", b"dev", 99, b"opus", b"h264", 0x4001, SDP, b"local-1"]),
    ("peer_23_setup_v2_history", [23, b"me", b"dev", 99, b"g729", b"vp8", 0x7FFF, SDP, b""]),
    ("peer_24_sdp", [24, b"me", b"dev", 99, SDP]),
    ("peer_10_reverse_call", [10, b"me", b"dev", True, True, 5, 3, [1, 0, 70000]]),
    ("peer_25_reverse_call_fast", [25, b"me", b"dev", 5, False, [1, 2]]),
    ("peer_21_nat_check", [21, b"me", b"", [1, 0, 4294967295]]),
]

# What a camera answers to history requests.
requests += [
    ("camera_13_position", [13, b"cam", b"client", 1700000030, 0]),
    ("camera_13_no_recording", [13, b"cam", b"client", 0, 1]),
    ("camera_15_video_list", [15, b"cam", b"client", [[1700000000, 60], [1700003600, 3600]]]),
    ("camera_15_video_list_empty", [15, b"cam", b"client", []]),
]

# ---------------------------------------------------------------- answers
# Layout types: i16 i32 i64 u8 u16 u32 b f s, ("v", T) vector, ("e", [T...]) entry.

I32, I64, U8, U16, U32, B, F, S = "i32", "i64", "u8", "u16", "u32", "b", "f", "s"
HDR = [I32, S, S]
RANGES = {"i32": (-2**31, 2**31 - 1), "i64": (-2**63, 2**63 - 1), "u8": (0, 255),
          "u16": (0, 65535), "u32": (0, 2**32 - 1), "i16": (-2**15, 2**15 - 1)}


def v(t):
    return ("v", t)


def e(*ts):
    return ("e", list(ts))


SEGMENT = e(I32, I32)
SETTING = e(S, I32)
CALLER_ENTRY = e(I32, I64, S)
SYS_ENTRY = e(I32, S, S, I64, I32)
MSG_ENTRY_FIELDS = [I32, S, S, I32, S, S, I32, S, I32, I32, S, v(S), S, I32, I32, F, F, F, I32, F]
MSG_ENTRY = e(*MSG_ENTRY_FIELDS)
DEV_ENTRY = e(S, S, I32, I32, S, I32, I32, S, S, I32, I32, I32, F, I32, I64, I32, U32, U8)
DEV_GROUP = e(I32, I32, I32, I32, S, I32, v(DEV_ENTRY))
ADDR_REC = e(S, U32, U32)
ADDR_ENTRY = v(ADDR_REC)
SDP_REC = e(U8, v(e(S, U16)))

LAYOUTS = {
    3: [], 26: [], 27: [],
    13: [I32, I32],
    15: [v(SEGMENT)],
    16: [I32, S], 1017: [I32, S],
    18: [v(SETTING), I32],
    19: [v(S), v(U16)],
    21: [v(U32)],
    107: [I32, S, I32, S, S, I32, S],
    114: [I32, I64, I64, I32], 119: [I32, I64, I64, I32],
    1002: [I32, S, S],
    1006: [I32, S, S, I32, S, I32, S, S, I32, v(SETTING), I32, I32, I32, v(DEV_GROUP)],
    1009: [I32], 20001: [I32],
    1019: [I32, S, S],
    1025: [I32, S, I32, I32, S, S, I32, I32, I32, S],
    1029: [I32, S, I32, v(DEV_GROUP)],
    1035: [I32, S, v(MSG_ENTRY)],
    1037: [I32, S, S, I32, I32, v(MSG_ENTRY)],
    1039: [I32, S, S],
    1041: [I32, S],
    1043: [I32, S, S, v(SYS_ENTRY)],
    1045: [I32, S, S, v(I64), I32],
    1057: [I32, S, I32, I32, S, S, I32, I64, I64, I32, I32, I32, I32, I32, I32, I32, I32, I32,
           I32, I32, I32],
    1064: [S, I32, S, S],
    1065: [S],
    1066: MSG_ENTRY_FIELDS,
    1067: [I32, S, S, S, S, I64, I32, I32, I64, I64, F, I32, S],
    1070: [I32, S, v(CALLER_ENTRY)],
    1086: [I32, S],
    1105: [I32, S, I32],
    20000: [v(S), I32, I32, S],
    # peer messages
    4: [I32, v(ADDR_ENTRY), U32],
    7: [I32, U32],
    22: [U32, S, S, U16, SDP_REC, S],
    24: [U32, SDP_REC],
    10: [B, B, U32, U8, v(U32)],
    25: [U32, B, v(U32)],
    # requests a camera reads
    9: [B, B],
    11: [I32],
    14: [],
}
for same, base in ((1013, 1006), (1015, 1006), (1059, 1057), (12, 4), (6, 4), (8, 4), (23, 22)):
    LAYOUTS[same] = LAYOUTS[base]


class BadCast(Exception):
    pass


def is_int(x):
    return isinstance(x, int) and not isinstance(x, bool)


def default(t):
    if t is SDP_REC:
        # A fresh SDP record: NetType 2 and three empty entries.
        return "{2,[{'',0},{'',0},{'',0}]}"
    if isinstance(t, tuple):
        return "[]" if t[0] == "v" else "{" + ",".join(default(f) for f in t[1]) + "}"
    if t == B:
        return "F"
    if t == F:
        return "0"
    if t == S:
        return "''"
    return "0"


def fmt_float(x):
    f32 = struct.unpack("<f", struct.pack("<f", x))[0]
    return "%.9g" % f32


def convert(t, x):
    if isinstance(t, tuple):
        if not isinstance(x, list):
            raise BadCast()
        if t[0] == "v":
            return "[" + ",".join(convert(t[1], y) for y in x) + "]"
        return convert_fields(t[1], x)
    if t in RANGES:
        lo, hi = RANGES[t]
        if not is_int(x) or not lo <= x <= hi:
            raise BadCast()
        return str(x)
    if t == B:
        if not isinstance(x, bool):
            raise BadCast()
        return "T" if x else "F"
    if t == F:
        if not isinstance(x, float):
            raise BadCast()
        return fmt_float(x)
    if t == S:
        if not isinstance(x, bytes):
            raise BadCast()
        return "'" + x.hex() + "'"
    raise ValueError(t)


def convert_fields(types, x):
    if not isinstance(x, list):
        raise BadCast()
    out = [convert(t, y) for t, y in zip(types, x)]
    out += [default(t) for t in types[len(x):]]
    return "{" + ",".join(out) + "}"


def expected(msg_id, value):
    try:
        return convert_fields(HDR + LAYOUTS[msg_id], value)
    except BadCast:
        return "badcast"


H = lambda i, caller=b"", callee=b"": [i, caller, callee]
DEV = [CID, b"cam", 1, 2, b"x", 17, 1, b"wifi", b"1.2.3", 1, 0, 3, 0.5, 4, 2**40, 9, 4294967295,
       255]
DEV2 = [b"cid-0002", b"bell", 0, 0, b"", 5, 0, b"", b"0.9", 0, 2, 0, -1.25, 0, -7, 1, 0, 0]
GROUP = [0, 1, 2, 3, b"home", 4, [DEV, DEV2]]
MSG = [11, CID, b"alice", 1700000000, b"t1", b"t2", 5, b"t3", 8, 9, b"title",
       [b"p1.jpg", b"p2.jpg", b""], b"t4", 6, 17, 1.5, 0.25, -2.0, 10, 3.0]
MSG_SYS = [2, b"system", b"", 1, b"", b"", 0, b"", 0, 0, b"notice", [], b"", 0, -1, 0.0, 0.0,
           0.0, 0, 0.0]
SYS = [19, b"title", b"pic.png", 1700000000123, -1]

# One full example per message; more cases below.
full = {
    3: H(3), 26: H(26, CID, CALLER), 27: H(27),
    13: H(13) + [1700000000, 5],
    15: H(15, CID) + [[[1700000000, 60], [1700003600, 3600]]],
    16: H(16, CID, CALLER) + [1700000000, b"http://pic/1.jpg"],
    1017: H(1017) + [0, b"ok"],
    18: H(18) + [[[b"upload", 1], [b"keep", 2], [b"third", 3]], 60],
    19: H(19) + [[b"10.0.0.1", b"::1", b"relay.example"], [3478, 65535]],
    21: H(21, CID) + [[1, 0, 4294967295]],
    107: H(107) + [0, b"", 1, b"http://dl/v2", b"1.4.0.8", 3, b"note"],
    114: H(114, CID) + [1, 2**36, 2**35, 0],
    119: H(119, CID) + [0, 0, 0, 4],
    1002: H(1002) + [0, b"", b"13800000000"],
    1006: H(1006) + [0, b"", b"caller-7", 1, b"", 2, b"local-9", b"", 3, [[b"k", 1]], 4, 5, 6,
                     [GROUP]],
    1009: H(1009) + [1007],
    20001: H(20001, b"caller-9") + [42],
    1019: H(1019) + [0, b"", CID],
    1025: H(1025, CALLER) + [0, b"", 1, 2, b"t4", b"t2", 1, 0, 1, b"t3"],
    1029: H(1029) + [0, b"", 1, [GROUP, [0, 0, 0, 0, b"empty", 0, []]]],
    1035: H(1035, CALLER) + [0, b"", [MSG, MSG_SYS]],
    1037: H(1037) + [0, b"", CID, 1, 2, [MSG]],
    1039: H(1039) + [1, b"err", CID],
    1041: H(1041) + [0, b""],
    1043: H(1043, CALLER) + [0, b"", b"system", [SYS, SYS]],
    1045: H(1045) + [0, b"", CID, [1700000000, -5, 2**62], 1],
    1057: H(1057, CID) + [0, b"", 0, 0, CID, b"night", 1, -1, 2**33 + 5, 3, 4, 5, 6, 0, 0, 7, 8,
                          9, 0, 2, -10],
    1064: H(1064) + [CID, 2, b"4g", b"2.0"],
    1065: H(1065) + [CID],
    1066: H(1066) + MSG,
    1067: H(1067, CID) + [1, b"wifi", b"2.0", b"sys-3", b"", 2**32 + 7, 1, 0, 2**34, 2**30, 0.75, 1,
                          b"00:11:22:33:44:55"],
    1070: H(1070, CID) + [0, b"", [[1, 1700000000, b"a.jpg"], [0, 2**33, b""]]],
    1086: H(1086) + [0, b""],
    1105: H(1105, CID) + [0, b"", 1],
    20000: H(20000, b"caller-9", CALLER) + [[b"u1"], 1, 42, b"hello"],
    4: H(4, b"dev", b"me") + [0, ENTRIES, 7],
    12: H(12, b"dev", b"me") + [0, ENTRIES, 8],
    6: H(6, b"dev", b"me") + [1, ENTRIES],
    8: H(8, b"dev", b"me") + [2, ENTRIES],
    7: H(7, b"dev", b"me") + [11, 7],
    22: H(22, b"dev", b"me") + [99, b"opus", b"h264", 0x4001, SDP, b"local-1"],
    23: H(23, b"dev", b"me") + [99, b"pcmu", b"vp8", 0x4001, SDP, b"local-1"],
    24: H(24, b"dev", b"me") + [99, SDP],
    10: H(10, b"dev", b"me") + [True, True, 5, 3, [1, 2]],
    25: H(25, b"dev", b"me") + [5, False, [1, 2]],
    9: H(9, CALLER, CID) + [True, False],
    11: H(11, CALLER, CID) + [1700000000],
    14: H(14, CALLER, CID),
}
for same, base in ((1013, 1006), (1015, 1006), (1059, 1057)):
    full[same] = [same] + full[base][1:]

decode = []
for msg_id in sorted(full):
    single = msg_id in (1066, 1067)  # these carry float 32; the rest float 64
    value = full[msg_id]
    decode.append(("%d_full" % msg_id, value, single))
    decode.append(("%d_short" % msg_id, value[:3], False))
    decode.append(("%d_extra" % msg_id, value + [b"more", [1, 2], None], single))
    if len(value) > 4:
        decode.append(("%d_cut" % msg_id, value[:4], single))

# Edge cases: type mismatches fail the whole message; range limits and short
# entries convert.
edge = [
    ("1009_int32_overflow", H(1009) + [2**31]),
    ("1009_int32_underflow", H(1009) + [-2**31 - 1]),
    ("1009_int32_min", H(1009) + [-2**31]),  # fits: converts
    ("1009_bool_for_int", H(1009) + [True]),
    ("1009_float_for_int", H(1009) + [1.0]),
    ("1009_string_for_int", H(1009) + [b"7"]),
    ("1065_nil_for_string", H(1065) + [None]),
    ("1065_int_for_string", H(1065) + [1]),
    ("1067_int_for_float", H(1067, CID) + [1, b"", b"", b"", b"", 0, 0, 0, 0, 0, 1, 0, b""]),
    ("1067_uint64_for_int64", H(1067, CID) + [1, b"", b"", b"", b"", 2**63, 0, 0, 0, 0, 1.0, 0, b""]),
    ("1067_int64_min", H(1067, CID) + [1, b"", b"", b"", b"", -2**63, 0, 0, 0, 0, 1.0, 0, b""]),
    ("1029_u8_true", H(1029) + [0, b"", 1, [[0, 1, 2, 3, b"g", 4, [DEV[:17] + [True]]]]]),
    ("1029_u8_256", H(1029) + [0, b"", 1, [[0, 1, 2, 3, b"g", 4, [DEV[:17] + [256]]]]]),
    ("1029_u32_negative", H(1029) + [0, b"", 1, [[0, 1, 2, 3, b"g", 4, [DEV[:16] + [-1, 0]]]]]),
    ("1029_entry_not_array", H(1029) + [0, b"", 1, [[0, 1, 2, 3, b"g", 4, [b"cid"]]]]),
    ("1029_group_short", H(1029) + [0, b"", 1, [[0, 1, 2]]]),
    ("1029_entry_short", H(1029) + [0, b"", 1, [[0, 1, 2, 3, b"g", 4, [[CID, b"cam"]]]]]),
    ("1035_second_entry_bad", H(1035) + [0, b"", [MSG, MSG[:15] + [1, 0.0, 0.0, 0, 0.0]]]),
    ("1035_list_not_array", H(1035) + [0, b"", {b"k": 1}]),
    ("18_setting_name_only", H(18) + [[[b"upload"]], 30]),
    ("18_setting_value_nil", H(18) + [[[b"upload", None]], 30]),
    ("19_port_70000", H(19) + [[b"10.0.0.1"], [70000]]),
    ("19_port_negative", H(19) + [[b"10.0.0.1"], [-1]]),
    ("21_mask_too_big", H(21, CID) + [[2**32]]),
    ("1045_times_not_array", H(1045) + [0, b"", CID, 5, 1]),
    ("1045_time_string", H(1045) + [0, b"", CID, [1, b"2"], 1]),
    ("1070_time_float", H(1070, CID) + [0, b"", [[1, 1.0, b"a.jpg"]]]),
    ("20000_target_int", H(20000) + [[b"u1", 2], 1, 42, b"x"]),
    ("1057_i64_as_float", H(1057, CID) + [0, b"", 0, 0, CID, b"", 1, 1.0]),
    ("1066_float_as_int", H(1066) + MSG[:15] + [1, 0.0, 0.0, 0, 0.0]),
    ("13_msgid_string", [b"13", b"", b"", 1, 2]),
    ("13_caller_int", [13, 5, b"", 1, 2]),
    ("13_map", {b"msgId": 13}),
    ("13_not_array", 13),
    ("4_entry_not_array", H(4, b"dev", b"me") + [0, [5, 6, 7], 7]),
    ("4_port_negative", H(4, b"dev", b"me") + [0, [[[b"16385", 1, -1]]], 7]),
    ("4_channel_int", H(4, b"dev", b"me") + [0, [[[16385, 1, 1]]], 7]),
    ("6_only_four", H(6, b"dev", b"me") + [1]),
    ("7_cause_bool", H(7, b"dev", b"me") + [False, 7]),
    ("22_channel_70000", H(22, b"dev", b"me") + [99, b"opus", b"h264", 70000]),
    ("22_sdp_nettype_true", H(22, b"dev", b"me") + [99, b"opus", b"h264", 1, [True, []]]),
    ("22_sdp_port_string", H(22, b"dev", b"me") + [99, b"opus", b"h264", 1, [2, [[b"1.2.3.4", b"80"]]]]),
    ("24_sdp_short_entry", H(24, b"dev", b"me") + [99, [0, [[b"1.2.3.4"]]]]),
    ("10_history_int", H(10, b"dev", b"me") + [1, True, 5, 3, []]),
    ("10_nat_type_true", H(10, b"dev", b"me") + [True, True, 5, True, []]),
    ("25_history_zero", H(25, b"dev", b"me") + [5, 0, []]),
    ("9_int_for_bool", H(9, CALLER, CID) + [1, 0]),
    ("11_time_past_int32", H(11, CALLER, CID) + [2**31]),
    ("11_time_negative", H(11, CALLER, CID) + [-5]),
    ("11_time_string", H(11, CALLER, CID) + [b"1700000000"]),
    ("14_not_array", {b"msgId": 14}),
]
for name, value in edge:
    decode.append((name, value, False))


def msg_id_of(name):
    return int(name.split("_")[0])


def write():
    with open(os.path.join(OUT, "catalog_pack.txt"), "w") as f:
        for name, value in requests:
            f.write("%s %s\n" % (name, pack(value).hex()))
    with open(os.path.join(OUT, "catalog_decode.txt"), "w") as f:
        for name, value, single in decode:
            exp = expected(msg_id_of(name), value) if isinstance(value, list) else "badcast"
            f.write("%s %s %s\n" % (name, pack(value, single).hex(), exp))


if __name__ == "__main__":
    write()
