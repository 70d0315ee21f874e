#!/usr/bin/env bash
# Every regressions/ folder under fuzz/ is replayed by scripts/fuzz for at
# least one target, and its inputs pass. Usage: regressions_replayed_test.sh BUILD_DIR
set -uo pipefail
build=$(realpath "${1:?usage: regressions_replayed_test.sh BUILD_DIR}")
cd "$(dirname "$0")/.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
while read -r target _; do
  [ -n "$target" ] || continue
  TAVRIN_BUILD_DIR=$build scripts/fuzz "$target" 0 >>"$out" 2>&1 || { echo "replay failed: $target"; status=1; }
done <"$build/fuzz_targets.txt"
cat "$out"
while IFS= read -r folder; do
  grep -q "replaying ${folder} (" "$out" || { echo "never replayed: $folder"; status=1; }
done < <(find fuzz -type d -name regressions | sort)
exit $status
