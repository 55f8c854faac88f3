#!/usr/bin/env bash
# Cost of --listen, measured against the simulator at the line's full rate
# (9600 baud, data lines back to back): the program's CPU per 1,000 lines
# without --listen, with --listen and nobody asking, with the live page
# open (what it asks), and under load (16 event streams, 50 wrk clients on
# /metrics and /api/history); CR-to-row latency for each; the latency of
# /metrics under the load. Loopback only. Needs python3 and wrk.
# Usage: bench/monitor.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-30}
for scenario in none idle page load; do
  python3 bench/monitor_bench.py "$build" "$secs" "$scenario"
done
