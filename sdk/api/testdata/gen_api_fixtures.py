#!/usr/bin/python3
# Writes api_messages.txt: "name hex" per line, the server messages the
# entry object's tests feed to its dispatcher, packed by Debian's
# python3-msgpack from layouts written down here, independently of our C++
# codec. Floats are packed as 32-bit floats, strings in raw forms only.
# Run: /usr/bin/python3 gen_api_fixtures.py
import os

import msgpack

OUT = os.path.dirname(os.path.abspath(__file__))
CALLER = "caller-7"
CID = "cid-0001"


def pack(value):
    return msgpack.Packer(use_bin_type=False, use_single_float=True).pack(value)


def dev(cid, os_code, net_type, number=0):
    return [cid, "t1-" + cid, 0, 0, "x", os_code, net_type, "net", "v1", 1, 2, 0, 0.0, 0, 0, number, 0, 0]


def entry(msg_type, cid, os_code, title="title"):
    return [msg_type, cid, "user", 1700000000, "e1", "e2", 6, "e3", 8, 9, title, ["http://p/1"], "e4", 13,
            os_code, 0.0, 0.0, 0.0, 0, 0.0]


def login(ret, caller, local="local-9", number=77):
    return [1013, "", "", ret, "t4", caller, 0, "", 0, local, "", 0, [["s", 1]], 0, 0, number,
            [[0, 1, 2, 3, "ignored", 4, [dev("cid-login", 5, 1)]]]]


messages = {
    "3": [3, "", ""],
    "13_code": [13, "", "", -100, 7],
    "13_zero": [13, "", "", 100, 0],
    "15": [15, "", "", [[1700000000, 60], [-5, 2]]],
    "16": [16, CID, CALLER, 1700000000, "http://pic/1.jpg"],
    "16_not_web": [16, CID, CALLER, 1700000000, "file:///etc/passwd"],
    "16_no_callee": [16, CID, "", 1700000000, "http://pic/1.jpg"],
    "16_unknown": [16, "cid-none", CALLER, 1700000000, "http://pic/1.jpg"],
    "18_three": [18, "", "", [["a", 1], ["b", 2], ["c", 3]], 45],
    "18_none": [18, "", "", [], 30],
    "19": [19, "", "", ["127.0.0.5", "::1", "bogus"], [8000, 8001, 8002]],
    "19_many": [19, "", "", ["127.0.0.%d" % (i % 250 + 1) for i in range(100)], list(range(9000, 9100))],
    "21": [21, CID, "", [1, 0, 7]],
    "26": [26, "", ""],
    "27": [27, "", ""],
    "107": [107, "", "", 0, "", 1, "https://up/x", "2.0", 3, "extra"],
    "107_ftp": [107, "", "", 0, "", 1, "ftp://up/x", "2.0", 3, "extra"],
    "107_fail": [107, "", "", 1, "", 1, "https://up/x", "2.0", 3, "extra"],
    "107_none": [107, "", "", 0, "", 0, "https://up/x", "2.0", 3, "extra"],
    "107_no_url": [107, "", "", 0, "", 1, "", "2.0", 3, "extra"],
    "114": [114, CID, "", 1, 1000, 400, 2],
    "119": [119, CID, "", 1, 1000, 400, 2],
    "1002": [1002, "", "", 0, "", "13800001234"],
    "1002_13": [1002, "", "", 13, "", ""],
    "1002_5": [1002, "", "", 5, "", ""],
    "1009_1007": [1009, "", "", 1007],
    "1009_other": [1009, "", "", 1],
    "1017": [1017, "", "", 4, ""],
    "1019": [1019, "", "", 0, "", CID],
    "1019_fail": [1019, "", "", 2, "", CID],
    "1019_unknown": [1019, "", "", 0, "", "cid-none"],
    "1025": [1025, "", "", 0, "", 0, 0, "a4", "a2", 1, 0, 1, "a3"],
    "1025_fail": [1025, "", "", 9, ""],
    "login_ok": login(0, CALLER),
    "login_22": login(22, "other"),
    "login_5": login(5, "other"),
    "1006_ok": [1006] + login(0, "caller-8")[1:],
    "1015_ok": [1015] + login(0, "caller-8")[1:],
    # Two groups list cid-0001; cid-0009 has an os code the client skips;
    # cid-0002 is offline (0) and cid-0003 is of net type 3.
    "1029": [1029, "", "", 0, "", 0, [
        [0, 1, 2, 3, "home", 4, [dev(CID, 5, 1, 11), dev("cid-0002", 16, 0), dev("cid-0009", 9, 1)]],
        [0, 5, 6, 7, "office", 8, [dev(CID, 4, 2, 22), dev("cid-0003", 6, 3), dev("cid-0004", 17, 2)]]]],
    "1029_none": [1029, "", "", 0, "", 0, [[0, 1, 2, 3, "g", 4, [dev("a", 1, 1), dev("b", 18, 1)]]]],
    "1029_fail": [1029, "", "", 5, ""],
    "1035": [1035, "", "", 0, "", [entry(11, CID, 5), entry(14, CID, -1), entry(3, "system", 99, "sys-title")]],
    "1035_fail": [1035, "", "", 5, ""],
    "1037": [1037, "", "", 0, "", CID, 0, 0, [entry(13, CID, 16)]],
    "1037_fail": [1037, "", "", 4, ""],
    "1039": [1039, "", "", 0, "", CID],
    "1039_fail": [1039, "", "", 3, "", CID],
    "1041": [1041, "", "", 0, ""],
    "1043": [1043, "", "", 0, "", "sys", [[19, "title", "http://p", 4294967296 + 9, 8]]],
    "1043_fail": [1043, "", "", 1, ""],
    "1045": [1045, "", "", 0, "", CID, [1, 5000000000], 1],
    "1045_fail": [1045, "", "", 6, ""],
    "1057": [1057, "", "", 0, "", 0, 0, CID, "night", 1, 4294967297, -1, 3, 4, 5, 6, 0, 0, 7, 8, 9, 0, 1, -300],
    "1059_unknown": [1059, "", "", 0, "", 0, 0, "cid-none", "night"],
    "1064": [1064, "", "", CID, 2, "wifi", "1.2.3"],
    "1065": [1065, "", "", CID],
    "1066": [1066, "", ""] + entry(16, CID, 15),
    "1067": [1067, CID, "", 1, "wifi", "v5", "sys6", "t7", 4294967298, 1, 0, 1000, 400, 0.5, 1, "aa:bb"],
    "1067_unknown": [1067, "cid-none", "", 1],
    "1070": [1070, CID, "", 0, "", [[1, 4294967296 + 5, "http://p/1"], [0, 7, "javascript:x"]]],
    "1070_fail": [1070, CID, "", 8, ""],
    "1086": [1086, "", "", 0, ""],
    "1086_fail": [1086, "", "", 2, ""],
    "1105": [1105, CID, "", 0, "", 1],
    "1105_fail": [1105, CID, "", 3, ""],
    "20000": [20000, "caller-9", "", ["u1"], 1, 42, "hi"],
    "20000_no_ack": [20000, "caller-9", "", ["u1"], 0, 43, "hi"],
    "20001": [20001, "", "", 42],
    "999": [999, "", "", 1],
    "1013_bad_cast": [1013, "", "", "not-a-number"],
}

with open(os.path.join(OUT, "api_messages.txt"), "w") as f:
    for name, value in messages.items():
        f.write("%s %s\n" % (name, pack(value).hex()))
