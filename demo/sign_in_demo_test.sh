#!/usr/bin/env bash
# Runs tavrin_sign_in against the stand-in cloud server: the sample account
# signs in and sees its devices; a wrong password is refused with exit 1.
set -euo pipefail
demo=$1
source_dir=$2
work=$(mktemp -d)
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
/usr/bin/python3 "$source_dir/peers/cloud_server.py" --config "$source_dir/peers/cloud_sample.json" \
  --port 0 --ready-file "$work/ready" >/dev/null &
server=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
port=$(sed -n 's/.*signal=127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/ready")

out=$(echo "tavrin-demo" | "$demo" localhost "$port" demo@example.com 2>/dev/null)
echo "$out"
grep -q '^signed in as demo@example.com (caller id 10001)$' <<<"$out"
grep -q '^  device 100 HomeNet online$' <<<"$out"
grep -q '^  device 300  offline$' <<<"$out"
grep -q '^sign-in complete$' <<<"$out"

set +e
out=$(echo "wrong" | "$demo" localhost "$port" demo@example.com 2>/dev/null)
rc=$?
set -e
echo "$out"
[ "$rc" -eq 1 ] && grep -q '^login refused, ret 1$' <<<"$out"
echo "demo ok"
