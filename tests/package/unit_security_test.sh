#!/usr/bin/env bash
# The unit's sandbox as systemd-analyze rates it, offline (no systemd needs to
# run here): an overall exposure of at most 2.0 ("OK").
# Usage: unit_security_test.sh UNIT_FILE
set -euo pipefail
unit=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed (systemd)"; exit 1; }
# An instance of the template, under the name it is installed as.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$unit" "$dir/tambrixole@x.service"
report=$(systemd-analyze security --offline=true --no-pager "$dir/tambrixole@x.service" 2>&1) && rc=0 || rc=$?
echo "$report" | tail -1
[ "$rc" = 0 ] || { echo "$report"; exit 1; }
if ! systemd-analyze security --offline=true --threshold=20 --no-pager "$dir/tambrixole@x.service" >/dev/null 2>&1; then
  echo "$report" | grep '✗'
  echo "FAIL: exposure above 2.0"
  exit 1
fi
echo "PASS: exposure at most 2.0"
