#!/usr/bin/env bash
# Runs tavrin_live_view against the stand-ins: it signs in, opens device
# 100's live view on the peer-to-peer road and renders the device's clip.
set -euo pipefail
demo=$1
source_dir=$2
work=$(mktemp -d)
source "$source_dir/demo/stand_ins.sh"
trap 'stop_stand_ins; rm -rf "$work"' EXIT
start_stand_ins "$source_dir"

out=$(echo "tavrin-demo" | "$demo" 127.0.0.1 "$cloud_port" demo@example.com 100 \
  --device-control "$device_control" --seconds 1 2>/dev/null)
echo "$out"
grep -q '^signed in as demo@example.com, 3 devices$' <<<"$out"
grep -q '^live view of 100 open on the peer-to-peer road$' <<<"$out"
grep -Eq '^first picture after [0-9]+ ms; [1-9][0-9]* pictures rendered in 1 s, last 160x120$' <<<"$out"
echo "demo ok"
