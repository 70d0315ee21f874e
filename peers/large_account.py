#!/usr/bin/python3
# Writes a data file for the stand-in cloud server (cloud_sample.json's form)
# holding a large account: the sample's account, settings and relays with
# --devices devices of mixed kinds (cameras, doorbells, offline ones), long
# and non-Latin names, in a few groups, and --messages messages spread over
# them. The same arguments always give the same file.
#
#   /usr/bin/python3 peers/large_account.py --devices 1000 --messages 100000 --out big.json

import argparse
import json
import os
import sys

# Os codes the client shows in its tree: cameras (5, 7, 16), doorbells (4,
# 17), and the kinds of 6 and 14.
OS_CODES = [5, 17, 6, 7, 14, 4, 16, 5]
# Long and non-Latin names, cut and numbered per device.
NAMES = [
    "Entrée principale — caméra du jardin d'hiver, côté rue",
    "Вход во двор, камера над воротами гаража номер",
    "玄関のドアベル（北側の駐車場に面した入口）",
    "غرفة المعيشة - الكاميرا فوق النافذة الشرقية",
    "Hintere Terrasse mit Blick auf den Gemüsegarten und das Gewächshaus",
    "מצלמת חניה תת-קרקעית קומה",
    "Κάμερα σαλονιού δίπλα στη βιβλιοθήκη",
    "कार्यालय का मुख्य द्वार कैमरा",
]
GROUPS = 8


def device(index):
    cid = "%06d" % (100000 + index)
    os_code = OS_CODES[index % len(OS_CODES)]
    online = index % 10 != 9
    return {
        "cid": cid,
        "text1": "%s %d" % (NAMES[index % len(NAMES)], index),
        "text": "",
        "os": os_code,
        "netType": 1 if online else 0,
        "netName": "HomeNet",
        "version": "2.3.1",
        "hasSdcard": index % 2,
        "number": index + 1,
        "status": {"netType": 1 if online else 0, "netName": "HomeNet", "version": "2.3.1",
                   "sysVersion": "1.0.9", "hasSdcard": index % 2, "mac": "02:00:00:%02x:%02x:00" % (
                       (index >> 8) & 0xFF, index & 0xFF)},
    }


def message(index, devices):
    d = devices[index % len(devices)]
    kinds = [(1, "Motion detected"), (11, "Someone rang the doorbell"), (14, "Motion in the garden")]
    kind, text = kinds[index % len(kinds)]
    return {"type": kind, "cid": d["cid"], "userName": d["text1"],
            "time": 1700000000 + index * 7, "text1": text,
            "pictures": ["pic-%d.jpg" % index], "os": d["os"]}


def build(sample, devices, messages):
    data = dict(sample)
    listed = [device(i) for i in range(devices)]
    data["devices"] = listed
    data["groups"] = [{"value1": g + 1, "value2": 0, "value3": 0, "name": "Group %d" % (g + 1),
                       "value4": 0, "cids": [d["cid"] for d in listed[g::GROUPS]]}
                      for g in range(min(GROUPS, devices))]
    data["messages"] = [message(i, listed) for i in range(messages)] if listed else []
    return data


def main(argv=None):
    p = argparse.ArgumentParser(description="Writes a large-account data file for the stand-in cloud.")
    p.add_argument("--devices", type=int, default=1000)
    p.add_argument("--messages", type=int, default=100000)
    p.add_argument("--sample", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                    "cloud_sample.json"))
    p.add_argument("--out", required=True)
    args = p.parse_args(argv)
    if args.devices < 0 or args.messages < 0:
        print("large_account: counts must not be negative", file=sys.stderr)
        return 2
    with open(args.sample, encoding="utf-8") as f:
        sample = json.load(f)
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(build(sample, args.devices, args.messages), f, ensure_ascii=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
