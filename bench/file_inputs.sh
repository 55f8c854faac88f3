#!/usr/bin/env bash
# What the files a user names cost: tambrixole-sim --replay and
# tambrixole-demo --config on what is not a log or a config (a device that
# never ends, a FIFO no one writes to, a file over the limit) and a real log
# just under the limit. For each: exit status, wall time and peak RSS
# (/usr/bin/time), and the first line of stderr.
#
# Usage: bench/file_inputs.sh [BUILD_DIR]   (default: build; about 10 s and
# 330 MB of disk in a temporary folder, removed at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/deps.sh
. scripts/deps.sh

build=${1:-build}
ensure_deps time python3
configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tambrixole-sim tambrixole-demo >/dev/null
sim=$build/sim/tambrixole-sim
demo=$build/src/main/tambrixole-demo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/fifo"
truncate -s 200000000 "$work/sparse-200MB.log"
# Real logs: a start, a contact query, then data lines at the line's full
# pace, as the program's --log writes them (some 76 bytes a line).
python3 - "$work" <<'PY'
import sys
def log(path, size):
    with open(path, "w") as f:
        head = ('# tambrixole frame log 1\n'
                '2026-12-22T17:40:01.000Z 0.000 start tambrixole-demo 1.0.0\n'
                '2026-12-22T17:40:01.100Z 0.100 host "?C7BC" cr good sent=1\n')
        f.write(head)
        written, n, t, lines = len(head), 0, 0.2, []
        while written < size:
            s = '2026-12-22T17:40:%02d.%03dZ %.3f instr "D %02d 295.50 4999.8758E9D" crlf good\n' % (
                int(t) % 60, int(t * 1000) % 1000, t, n % 12 + 1)
            lines.append(s)
            written += len(s)
            n += 1
            t += 0.027
            if len(lines) > 10000:
                f.write("".join(lines))
                lines = []
        f.write("".join(lines))
log(sys.argv[1] + "/real-200MB.log", 200_000_000)
log(sys.argv[1] + "/real-127MiB.log", 127 << 20)
PY

printf '%-34s %6s %8s %10s  %s\n' "run" "status" "wall s" "peak RSS" "stderr"
measure() {
  local name=$1
  shift
  local status=0
  /usr/bin/time -f '%e %M' -o "$work/time" timeout 60 "$@" >/dev/null 2>"$work/err" </dev/null || status=$?
  read -r wall rss < <(tail -n 1 "$work/time")  # after "Command exited with ..."
  printf '%-34s %6s %8s %7s MiB  %s\n' "$name" "$status" "$wall" "$((rss / 1024))" \
    "$(head -n 1 "$work/err" | cut -c1-90)"
}
for f in /dev/zero fifo sparse-200MB.log real-200MB.log real-127MiB.log; do
  path=$f
  [ "${f#/}" != "$f" ] || path=$work/$f
  measure "--replay $f" "$sim" --replay "$path" -- true
done
measure "--config fifo" "$demo" --config "$work/fifo"
measure "--config /dev/zero" "$demo" --config /dev/zero
