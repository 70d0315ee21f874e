#!/usr/bin/python3
"""The stand-in cloud's data for the demos, from the sample file.

  demo_cloud_data.py SAMPLE OUT RELAY_ADDRESSES RELAY_PORTS DEMO_DEVICES SEGMENTS PICTURE_URL NOW

Relays are the started ones. With DEMO_DEVICES 1 the devices are the window
demo's (see stand_ins.sh): the sample's ring becomes an alarm of doorbell
500 with its picture, and camera 100 gains an alarm with three pictures, so
every kind of item can be opened; 200 keeps its restricted text.
"""
import json, sys
data = json.load(open(sys.argv[1]))
def url(name):  # the demo's pictures are served on loopback
    return sys.argv[7] + name if name else name
data["relays"] = {"addresses": sys.argv[3].split(","), "ports": [int(p) for p in sys.argv[4].split(",")]}
if sys.argv[5] == "1":
    segments = [[int(x) for x in s.split(":")] for s in sys.argv[6].split(",")]
    devices = {d["cid"]: d for d in data["devices"]}
    front = devices["100"]
    calls = front.pop("doorbell_calls", [])
    front.update({"text1": "Porch camera", "os": 17, "hasSdcard": 1,
                  "sdcard": {"present": 1, "total": 30000, "used": 1200},
                  "status": {"netType": 1, "hasSdcard": 1},
                  "videos": [{"start": s, "length": n} for s, n in segments]})
    devices["300"].update({"text1": "Garage camera", "os": 5, "netType": 1, "hasSdcard": 1,
                           "sdcard": {"present": 1, "total": 30000, "used": 800},
                           "status": {"netType": 1, "hasSdcard": 1}})
    data["devices"].append({"cid": "500", "text1": "Front doorbell", "os": 6, "netType": 1,
                            "status": {"netType": 1}, "doorbell_calls": calls})
    data["groups"][0]["cids"].append("500")
    for message in data["messages"]:
        if message["type"] == 11:  # the sample's ring: an alarm with a picture from the doorbell
            message.update({"type": 3, "cid": "500", "os": 6, "title": "Someone rang the doorbell"})
    # A camera whose messages open: an alarm of camera 100 with three pictures
    # (200 keeps its restricted text, so its messages stay hidden).
    data["messages"].append({"type": 3, "cid": "100", "userName": data["account"]["user"],
                             "time": int(sys.argv[8]) - 600, "title": "Motion at the porch",
                             "pictures": ["motion-1.jpg", "motion-2.jpg", "motion-3.jpg"], "os": 17})
    for message in data["messages"]:
        message["pictures"] = [url(p) for p in message.get("pictures", [])]
    for call in calls:
        call["picture"] = url(call["picture"])
json.dump(data, open(sys.argv[2], "w"))
