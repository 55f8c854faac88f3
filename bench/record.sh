#!/usr/bin/env bash
# What --record (or --log) costs: CPU time of tambrixole-demo (all its
# threads) per 1,000 data lines, with and without the option, on the same
# stream: the
# simulator at full line rate (9600 baud, more lines asked for than the line
# carries), the same seed each run. Output goes to a file (plain backend),
# keys come from a pipe. The CPU time is the sum of
# /proc/PID/task/*/schedstat (nanoseconds on the CPU) over a window that
# starts once acquisition runs and lasts SECONDS, so start-up is left out and
# the window holds several one-second writes and at least one fdatasync.
# Each round runs both side by side, each against its own simulator, so
# that whatever else loads the machine falls on both alike.
# With --log it also gives the frame log's bytes per data line.
# Usage: bench/record.sh [BUILD_DIR] [SECONDS] [--record | --log]
set -euo pipefail
build=${1:-build}
secs=${2:-20}
option=${3:---record}
case $option in --record | --log) ;; *) echo "usage: bench/record.sh [BUILD_DIR] [SECONDS] [--record | --log]" >&2; exit 2 ;; esac
sim=$build/sim/tambrixole-sim
demo=$build/src/main/tambrixole-demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpu_ns() {  # pid: nanoseconds on the CPU, all threads so far
  local sum=0 t ns
  for t in /proc/"$1"/task/*/schedstat; do
    read -r ns _ <"$t" 2>/dev/null || continue
    sum=$((sum + ns))
  done
  echo "$sum"
}

data_lines() { grep -c ' instr "D ' "$1" || true; }

# One run; writes "cpu_ns lines" for the window to the file RESULT.
run_once() {  # with the option (0/1), result
  local dir="$work/run-$1-$round" args=()
  mkdir "$dir"
  [ "$1" = 1 ] && args=("$option" "$dir/out.file")
  { sleep 1; printf x; sleep $((secs + 3)); printf '\033'; sleep 2; } |
    "$sim" --rate 1000 --labels-all --seed 7 --log "$dir/sim.log" -- \
      sh -c 'echo $$ >"$0/pid"; exec "$@"' "$dir" "$demo" "${args[@]}" >"$dir/out" 2>"$dir/err" &
  local runner=$!
  while [ ! -s "$dir/pid" ]; do sleep 0.05; done
  local pid
  pid=$(cat "$dir/pid")
  sleep 2.5  # past the key: acquiring
  local c0 l0 c1 l1
  c0=$(cpu_ns "$pid") l0=$(data_lines "$dir/sim.log")
  sleep "$secs"
  c1=$(cpu_ns "$pid") l1=$(data_lines "$dir/sim.log")
  wait "$runner" || true
  if [ "$1" = 1 ] && ! grep -q 'lost 0$' "$dir/err"; then
    echo "the run with $option lost lines: $(cat "$dir/err")" >&2
    echo "0 0" >"$2"
    return
  fi
  echo "$((c1 - c0)) $((l1 - l0))" >"$2"
  [ "$1" = 1 ] && [ "$option" = --log ] && cp "$dir/out.file" "$work/frames.log"
  return 0
}

rounds=3
declare -A cpu=([0]=0 [1]=0) lines=([0]=0 [1]=0)
for round in $(seq "$rounds"); do
  run_once 0 "$work/result0" &
  run_once 1 "$work/result1" &
  wait
  for with in 0 1; do
    read -r c l <"$work/result$with"
    [ "$l" -gt 0 ] || exit 1
    cpu[$with]=$((cpu[$with] + c))
    lines[$with]=$((lines[$with] + l))
    printf 'round %d %-8s %s: %5d lines, %4d ms CPU\n' "$round" "$([ "$with" = 1 ] && echo with ||
      echo without)" "$option" "$l" $((c / 1000000))
  done
done

awk -v c0="${cpu[0]}" -v l0="${lines[0]}" -v c1="${cpu[1]}" -v l1="${lines[1]}" -v o="$option" 'BEGIN {
  a = c0 / l0 * 1000 / 1e6; b = c1 / l1 * 1000 / 1e6
  printf "CPU per 1,000 lines: without %s %.1f ms, with %.1f ms: %+.1f %%\n", o, a, b, 100 * (b - a) / a
}'
if [ "$option" = --log ]; then
  # A data line's entry, and the whole file over its data lines.
  awk '/ instr "D / { n++; b += length($0) + 1 } { all += length($0) + 1 }
    END { printf "frame log: %.1f bytes per data line entry, %.1f bytes of log per data line\n", b / n, all / n }' \
    "$work/frames.log"
fi
