#!/usr/bin/env bash
# Whole-system figures: CPU time of tambrixole-demo (the demo process alone)
# against the simulator,
# (1) idle at the prompt, (2) acquiring at the default 12 lines/s on a paced
# 9600-baud line, (3) flooded by an unpaced simulator. Output goes to a file
# (plain backend); keys come from a pipe. Needs /usr/bin/time (Debian package
# time). Usage: bench/system.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
secs=${2:-5}
sim=$build/sim/tambrixole-sim
demo=$build/src/main/tambrixole-demo
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

run() {  # name, keys script, sim options...
  local name=$1 keys=$2
  shift 2
  # shellcheck disable=SC2086
  ( eval "$keys" ) | "$sim" "$@" -- /usr/bin/time -f "%U %S %e" -o "$out/time" \
    "$demo" >"$out/log" 2>/dev/null || true
  read -r user sys wall <"$out/time"
  local rows
  rows=$(grep -c ' Hz$' "$out/log" || true)
  awk -v n="$name" -v u="$user" -v s="$sys" -v w="$wall" -v r="$rows" \
    'BEGIN { printf "%-22s wall %6.2f s  cpu %6.3f s (%5.2f %%)  rows %d\n", n, w, u + s, 100 * (u + s) / w, r }'
}

run "idle at prompt" "sleep $secs; printf x; sleep 0.2; printf '\033'"
run "acquiring 12 lines/s" "sleep 0.5; printf x; sleep $secs; printf '\033'"
run "unpaced flood" "sleep 0.5; printf x; sleep $secs; printf '\033'" --baud 0 --rate 20000 --labels-all
