# Sourced by scripts/demo and the demos' tests: starts the stand-in relays,
# the stand-in cloud announcing them (with a control socket) and two
# simulated devices (cids 100 and 200) signed in to it, all on 127.0.0.0/8,
# with their files in $work. Sets cloud_port, cloud_control, device_control
# and lan_port, and stand_in_pids for the caller's clean-up.
#   start_stand_ins SOURCE_DIR
#   start_camera TAVRIN_CAMERA CID [RECORDS_DIR]
# With demo_devices=1 the cloud serves the window demo's devices instead of
# the sample's: 100 a simulated camera (os 17) with an SD card whose
# recordings it lists and sends; 300 tavrin_camera as a camera (os 5) with an
# SD card; 500 tavrin_camera as a doorbell (os 6) owning the doorbell calls
# and the ring message (an alarm with its picture); camera 100 also has an
# alarm message with three pictures. start_demo_cameras BUILD_DIR starts both cameras
# (300 with recordings already written) and gives device 100 its recordings.
start_stand_ins() {
  local src=$1 ready
  stand_in_pids=()
  camera_pids=()
  camera_fds=()
  /usr/bin/python3 "$src/peers/relay_server.py" --relays 2 --ports 0,0 \
    --ready-file "$work/relay.ready" --log-file "$work/relay.log" >/dev/null &
  stand_in_pids+=($!)
  wait_ready "$work/relay.ready" || { echo "the stand-in relay did not start"; return 1; }
  ready=$(cat "$work/relay.ready")
  local addresses ports
  addresses=$(sed -n 's/.*relay=\([^ ]*\).*/\1/p' <<<"$ready")
  ports=$(sed -n 's/.*ports=\([^ ]*\).*/\1/p' <<<"$ready")
  demo_now=$(date +%s)
  picture_url=""
  [ "${demo_devices:-0}" = 1 ] && { start_picture_server || return 1; }
  # Device 100's recordings: two this day, two and one hours ago.
  device_segments="$(( demo_now / 60 * 60 - 7200 )):120,$(( demo_now / 60 * 60 - 3600 )):60"
  /usr/bin/python3 "$src/demo/demo_cloud_data.py" "$src/peers/cloud_sample.json" "$work/cloud.json" "$addresses" \
    "$ports" "${demo_devices:-0}" "$device_segments" "$picture_url" "$demo_now"
  /usr/bin/python3 "$src/peers/cloud_server.py" --config "$work/cloud.json" --port 0 --control-port 0 \
    --ready-file "$work/cloud.ready" --log-file "$work/cloud.log" >/dev/null &
  stand_in_pids+=($!)
  wait_ready "$work/cloud.ready" || { echo "the stand-in cloud server did not start"; return 1; }
  cloud_port=$(sed -n 's/.*signal=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/cloud.ready")
  cloud_control=$(sed -n 's/.*control=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/cloud.ready")
  /usr/bin/python3 "$src/peers/simulated_device.py" --devices 2 --first-host 127.0.0.10 \
    --cloud "127.0.0.1:$cloud_port" --control-port 0 --ready-file "$work/device.ready" \
    >/dev/null 2>"$work/device.log" &
  stand_in_pids+=($!)
  wait_ready "$work/device.ready" || { echo "the simulated device did not start"; return 1; }
  device_control=$(sed -n 's/.*control=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/device.ready")
  lan_port=$(sed -n 's/.*lan=\([0-9]*\).*/\1/p' "$work/device.ready")
}

# Pictures for the demo's messages and doorbell rings (a test card drawn by
# ffmpeg, named as the messages name them), served over HTTP on 127.0.0.1.
# Sets picture_url ("http://127.0.0.1:PORT/").
start_picture_server() {
  local name port
  mkdir -p "$work/pictures"
  for name in ring-1 ring-2 motion-1 motion-2 motion-3 visitor; do
    ffmpeg -loglevel error -f lavfi -i "testsrc=size=640x360:rate=1" -frames:v 1 -y "$work/pictures/$name.jpg" \
      || { echo "ffmpeg could not draw the demo's pictures"; return 1; }
  done
  /usr/bin/python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/pictures" \
    >"$work/pictures.out" 2>/dev/null &
  stand_in_pids+=($!)
  for _ in $(seq 100); do
    port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$work/pictures.out" 2>/dev/null | head -1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the picture server did not start"; return 1; }
  picture_url="http://127.0.0.1:$port/"
}

# tavrin_camera signs in to the stand-in cloud as device CID with the test
# pattern and a 440 Hz tone as its microphone, recording into RECORDS_DIR
# (default $work/records-CID). It ends when its standard input closes, which
# stop_stand_ins does.
start_camera() {
  local camera=$1 cid=$2 records=${3:-$work/records-$2} fd
  [ -s "$work/tone.wav" ] || /usr/bin/python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 8000)))
                           for i in range(16000)))
PY
  mkdir -p "$records" "$work/camera-$cid"
  mkfifo "$work/camera-$cid.in"
  "$camera" --server 127.0.0.1 --port "$cloud_port" --cid "$cid" --records "$records" \
    --wav "$work/tone.wav" --work "$work/camera-$cid" <"$work/camera-$cid.in" >"$work/camera-$cid.out" 2>/dev/null &
  camera_pids+=($!)
  exec {fd}>"$work/camera-$cid.in"  # keeps the camera's standard input open until it is stopped
  camera_fds+=("$fd")
  for _ in $(seq 100); do grep -q '^READY' "$work/camera-$cid.out" 2>/dev/null && break; sleep 0.2; done
  grep -q '^READY' "$work/camera-$cid.out" || { echo "tavrin_camera $cid did not sign in"; return 1; }
}

# The window demo's devices (demo_devices=1): camera 300 with three
# recordings written before it starts, doorbell 500, and device 100's LAN
# sender serving its listed recordings. Sets sender_port.
start_demo_cameras() {
  local build=$1 day_start answer
  day_start=$(( demo_now / 60 * 60 ))
  "$build/demo/tavrin_write_recordings" "$work/records-300" "$(( day_start - 10800 )):30" \
    "$(( day_start - 5400 )):30" "$(( day_start - 1800 )):45" >/dev/null 2>&1 \
    || { echo "the demo's recordings could not be written"; return 1; }
  start_camera "$build/demo/tavrin_camera" 300
  start_camera "$build/demo/tavrin_camera" 500
  answer=$(device_command "SENDER cid=100 h264=$build/client/download/device_fixture.h264 pace_ms=15 segments=$device_segments")
  sender_port=$(sed -n 's/.*"port":\([0-9]*\).*/\1/p' <<<"$answer" | head -1)
  [ -n "$sender_port" ] || { echo "device 100's sender did not start: $answer"; return 1; }
}

# One command to a control socket on 127.0.0.1; prints the answer line.
control_command() {
  local port=$1 fd answer
  shift
  exec {fd}<>"/dev/tcp/127.0.0.1/$port"
  printf '%s\n' "$*" >&"$fd"
  IFS= read -r -t 10 answer <&"$fd" || true
  exec {fd}>&-
  printf '%s\n' "$answer"
}
device_command() { control_command "$device_control" "$@"; }
cloud_command() { control_command "$cloud_control" "$@"; }

stop_camera() {
  local fd pid
  for fd in "${camera_fds[@]:-}"; do [ -n "$fd" ] && exec {fd}>&-; done  # their input ends the cameras
  for pid in "${camera_pids[@]:-}"; do
    [ -n "$pid" ] || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true  # a stuck one is killed
    wait "$pid" 2>/dev/null || true
  done
  camera_fds=()
  camera_pids=()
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
