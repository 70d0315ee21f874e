# Sourced by scripts/demo and the live-view demo's test: starts the stand-in
# relays, the stand-in cloud announcing them and two simulated devices (cids
# 100 and 200) signed in to it, all on 127.0.0.0/8, with their files in
# $work. Sets cloud_port, device_control and lan_port, and stand_in_pids for
# the caller's clean-up.
#   start_stand_ins SOURCE_DIR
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
  /usr/bin/python3 - "$src/peers/cloud_sample.json" "$work/cloud.json" "$addresses" "$ports" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
data["relays"] = {"addresses": sys.argv[3].split(","), "ports": [int(p) for p in sys.argv[4].split(",")]}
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

stop_stand_ins() {
  local pid
  for pid in "${stand_in_pids[@]:-}"; do [ -n "$pid" ] && kill "$pid" 2>/dev/null; done
  return 0
}

wait_ready() {
  for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.1; done
  return 1
}
