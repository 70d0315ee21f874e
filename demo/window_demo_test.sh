#!/usr/bin/env bash
# Runs the window demo headless: the client signs in by itself from the data
# folder tavrin_prepare_home wrote, opens camera 300 (tavrin_camera) once
# the tree is filled, and saves a screenshot with the live picture.
# Exit 77 (skipped) without Xvfb.
set -euo pipefail
build=$1
source_dir=$2
png=$3
status=0
out=$(bash "$source_dir/demo/window_demo.sh" "$build" "$source_dir" --headless "$png" 2>&1) || status=$?
echo "$out"
[ "$status" = 77 ] && exit 77
[ "$status" = 0 ]
grep -Eq '^prepared .*: demo@example\.com on 127\.0\.0\.1:[0-9]+, password saved, automatic sign-in on$' <<<"$out"
grep -q '^signed in, the device tree is filled$' <<<"$out"
grep -q '^opening the live view of 300$' <<<"$out"
grep -Eq '^live picture from 300: [0-9]+x[0-9]+$' <<<"$out"
grep -qF "screenshot: $png" <<<"$out"
# A PNG of the whole main window.
/usr/bin/python3 - "$png" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert width >= 640 and height >= 400, (width, height)
PY
echo "demo ok"
