#!/usr/bin/env bash
# Cost of --listen, measured against the simulator at the line's full rate
# (9600 baud, data lines back to back): the program's CPU per 1,000 lines
# without --listen, with --listen and nobody asking, with the live page
# open (what it asks), and under load (16 event streams, 50 wrk clients on
# /metrics and /api/history); CR-to-row latency for each; the latency of
# /metrics under the load, and alone (one client, back to back). Loopback only. Needs python3 and wrk. Each
# scenario runs RUNS times; the summary gives the median CPU figures.
# BENCH_THREADS=1 also prints the CPU time of each of the program's threads.
# Usage: bench/monitor.sh [BUILD_DIR] [SECONDS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-20}
runs=${3:-3}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for ((i = 1; i <= runs; i++)); do
  for scenario in none idle page load metrics; do
    python3 bench/monitor_bench.py "$build" "$secs" "$scenario" | tee -a "$out"
  done
done
echo "--- median CPU per 1000 lines over $runs runs"
awk '$3 == "lines/s" { for (i = 1; i <= NF; i++) if ($i == "cpu") v[$1] = v[$1] " " $(i + 1) }
  END {
    for (s in v) {
      n = split(substr(v[s], 2), a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      m[s] = (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    for (s in m) printf "%-5s %7.1f ms\n", s, m[s]
    if (m["idle"] > 0) printf "page open vs idle: %+.1f %%\n", 100 * (m["page"] / m["idle"] - 1)
    if (m["none"] > 0) printf "idle vs without --listen: %+.1f %%\n", 100 * (m["idle"] / m["none"] - 1)
  }' "$out"
