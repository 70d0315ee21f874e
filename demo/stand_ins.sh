# Sourced by scripts/demo and the live-view demo's test: starts the stand-in
# relays, the stand-in cloud announcing them and two simulated devices (cids
# 100 and 200) signed in to it, all on 127.0.0.0/8, with their files in
# $work. Sets cloud_port, device_control and lan_port, and stand_in_pids for
# the caller's clean-up. start_camera adds tavrin_camera as device 300; with
# camera_online=1 the cloud lists device 300 online (the client's tree then
# lets it be opened).
#   start_stand_ins SOURCE_DIR
#   start_camera TAVRIN_CAMERA
start_stand_ins() {
  local src=$1 ready
  stand_in_pids=()
  /usr/bin/python3 "$src/peers/relay_server.py" --relays 2 --ports 0,0 \
    --ready-file "$work/relay.ready" --log-file "$work/relay.log" >/dev/null &
  stand_in_pids+=($!)
  wait_ready "$work/relay.ready" || { echo "the stand-in relay did not start"; return 1; }
  ready=$(cat "$work/relay.ready")
  local addresses ports
  addresses=$(sed -n 's/.*relay=\([^ ]*\).*/\1/p' <<<"$ready")
  ports=$(sed -n 's/.*ports=\([^ ]*\).*/\1/p' <<<"$ready")
  /usr/bin/python3 - "$src/peers/cloud_sample.json" "$work/cloud.json" "$addresses" "$ports" \
    "${camera_online:-0}" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
data["relays"] = {"addresses": sys.argv[3].split(","), "ports": [int(p) for p in sys.argv[4].split(",")]}
if sys.argv[5] == "1":
    for device in data["devices"]:
        if device["cid"] == "300":
            device.update({"text1": "Garage camera", "netType": 1})
json.dump(data, open(sys.argv[2], "w"))
PY
  /usr/bin/python3 "$src/peers/cloud_server.py" --config "$work/cloud.json" --port 0 \
    --ready-file "$work/cloud.ready" --log-file "$work/cloud.log" >/dev/null &
  stand_in_pids+=($!)
  wait_ready "$work/cloud.ready" || { echo "the stand-in cloud server did not start"; return 1; }
  cloud_port=$(sed -n 's/.*signal=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/cloud.ready")
  /usr/bin/python3 "$src/peers/simulated_device.py" --devices 2 --first-host 127.0.0.10 \
    --cloud "127.0.0.1:$cloud_port" --control-port 0 --ready-file "$work/device.ready" \
    >/dev/null 2>"$work/device.log" &
  stand_in_pids+=($!)
  wait_ready "$work/device.ready" || { echo "the simulated device did not start"; return 1; }
  device_control=$(sed -n 's/.*control=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/device.ready")
  lan_port=$(sed -n 's/.*lan=\([0-9]*\).*/\1/p' "$work/device.ready")
}

# tavrin_camera signs in to the stand-in cloud as device 300 with the test
# pattern and a 440 Hz tone as its microphone, recording into $work/records.
# It ends when its standard input closes, which stop_stand_ins does.
start_camera() {
  local camera=$1
  /usr/bin/python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000)))
                           for i in range(16000)))
PY
  mkdir -p "$work/records"
  mkfifo "$work/camera.in"
  "$camera" --server 127.0.0.1 --port "$cloud_port" --cid 300 --records "$work/records" \
    --wav "$work/tone.wav" --work "$work" <"$work/camera.in" >"$work/camera.out" 2>/dev/null &
  camera_pid=$!
  exec 9>"$work/camera.in"  # keeps the camera's standard input open until it is stopped
  for _ in $(seq 100); do grep -q '^READY' "$work/camera.out" 2>/dev/null && break; sleep 0.2; done
  grep -q '^READY' "$work/camera.out" || { echo "tavrin_camera did not sign in"; return 1; }
}

stop_camera() {
  [ -n "${camera_pid:-}" ] || return 0
  exec 9>&-  # the end of its input ends the camera; a stuck one is killed
  for _ in $(seq 50); do kill -0 "$camera_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$camera_pid" 2>/dev/null || true
  wait "$camera_pid" 2>/dev/null || true
  camera_pid=""
}

stop_stand_ins() {
  local pid
  stop_camera
  for pid in "${stand_in_pids[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null; done
  return 0
}

wait_ready() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}
