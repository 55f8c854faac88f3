#!/usr/bin/env bash
# A unit's sandbox as systemd-analyze rates it, offline (no systemd needs to
# run here): an overall exposure of at most 2.0 ("OK").
# Usage: unit_security_test.sh UNIT_FILE
set -euo pipefail
unit=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed (systemd)"; exit 1; }
# An instance of the template, under the name it is installed as.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
name=$(basename "$unit")
name=${name#tambrixole-demo.}
name=${name/@./@x.}
cp "$unit" "$dir/$name"
report=$(systemd-analyze security --offline=true --no-pager "$dir/$name" 2>&1) && rc=0 || rc=$?
echo "$report" | tail -1
[ "$rc" = 0 ] || { echo "$report"; exit 1; }
if ! systemd-analyze security --offline=true --threshold=20 --no-pager "$dir/$name" >/dev/null 2>&1; then
  echo "$report" | grep '✗'
  echo "FAIL: exposure above 2.0"
  exit 1
fi
echo "PASS: exposure at most 2.0"
