#!/usr/bin/env bash
# The client's window against the stand-ins, signed in by itself: starts the
# stand-in cloud, relays and simulated devices (demo/stand_ins.sh) with the
# demo's devices, and tavrin_camera as camera 300 and doorbell 500, writes a fresh client data folder with the
# sample account saved and automatic sign-in on (tavrin_prepare_home, the
# client's own settings and password code), then starts tavrin on it, which
# opens camera 300's live view once the tree is filled (TAVRIN_DEMO_OPEN).
#   window_demo.sh BUILD_DIR SOURCE_DIR                 on the display
#   window_demo.sh BUILD_DIR SOURCE_DIR --headless PNG  under Xvfb: saves the
#       window with the live picture to PNG and ends (exit 77: no Xvfb)
set -euo pipefail
build=$1
src=$2
png=""
if [ "${3:-}" = "--headless" ]; then
  png=${4:?--headless needs the PNG path}
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed"; exit 77; }
fi

work=$(mktemp -d)
source "$src/demo/stand_ins.sh"
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  stop_stand_ins
  rm -rf "$work"
}
trap cleanup EXIT
demo_devices=1
start_stand_ins "$src"
echo "stand-in cloud server on 127.0.0.1:$cloud_port (control port $cloud_control), simulated devices 100 and 200 (LAN port $lan_port, control port $device_control)"
start_demo_cameras "$build"
echo "tavrin_camera signed in as camera 300 (with recordings) and doorbell 500"

home="$work/home"
echo "tavrin-demo" | TAVRIN_NO_KEYCHAIN=1 "$build/demo/tavrin_prepare_home" "$home" 127.0.0.1 "$cloud_port" \
  demo@example.com "${TAVRIN_DEMO_LANGUAGE:-en}"
# LAN downloads of device 100's recordings reach its sender here.
printf 'filerecvport=%s\r\n' "$sender_port" >>"$home/opt.ini"

client_env=(TAVRIN_HOME="$home" TAVRIN_SERVER_PORT="$cloud_port" TAVRIN_NO_KEYCHAIN=1
  TAVRIN_AUDIO_DEVICE=null TAVRIN_NO_NTP=1 TAVRIN_NO_UPNP=1 TAVRIN_LAN_BIND=127.0.0.1
  TAVRIN_LAN_BROADCAST=127.255.255.255 TAVRIN_LAN_PORT="$lan_port" TAVRIN_DEMO_OPEN=300
  # The X keyboard library strndup()s exact-length, unterminated names, which
  # the sanitizer's strict string checks take for overreads.
  ASAN_OPTIONS="${ASAN_OPTIONS:-}:strict_string_checks=0"
  # One-time caches of system libraries are not ours to free.
  LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$src/scripts/lsan.supp:print_suppressions=0}")

if [ -z "$png" ]; then
  echo "--- the client's window, signing in as demo@example.com and opening camera 300"
  echo "While it is up, from another shell (one command per line to the cloud's control port):"
  echo "  ring doorbell 500:   bash -c 'exec 3<>/dev/tcp/127.0.0.1/$cloud_control; echo PUSH doorbell url=${picture_url}visitor.jpg >&3; head -1 <&3'"
  echo "  a message, picture:  bash -c 'exec 3<>/dev/tcp/127.0.0.1/$cloud_control; echo PUSH message index=0 >&3; head -1 <&3'"
  env "${client_env[@]}" "$build/client/tavrin"
  exit 0
fi

# A screen of our own: Xvfb picks a free display number and writes it once
# it accepts clients. Two servers started at once may pick the same number,
# and the later one exits without writing it: start again.
for _ in 1 2 3 4 5; do
  rm -f "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 200); do
    kill -0 "$xvfb_pid" 2>/dev/null && [ ! -s "$work/display" ] || break
    sleep 0.1
  done
  [ -s "$work/display" ] && break
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
display=":$(tr -d '[:space:]' <"$work/display")"
echo "--- the client's window on Xvfb display $display, signing in as demo@example.com and opening camera 300"
# The client's log is kept beside the PNG; its own steps are shown here.
log="${png%.png}.log"
rm -f "$png" "$log"
status=0
env "${client_env[@]}" DISPLAY="$display" QT_QPA_PLATFORM=xcb TAVRIN_SCREENSHOT="$png" \
  timeout -k 5 90 "$build/client/tavrin" >"$log" 2>&1 || status=$?
grep -E '^(signed in|opening|live picture|gave up|screenshot)' "$log" || true
[ "$status" = 0 ] || { tail -40 "$log"; echo "tavrin ended with $status (its log: $log)"; exit 1; }
[ -s "$png" ] || { echo "no screenshot (the client's log: $log)"; exit 1; }
echo "the window: $png (the client's log: $log)"
