#!/usr/bin/env bash
# Whole-system benchmark: tambrixole-demo beside cat and picocom, each fed the
# same stream of data lines by one feeder (bench/feeder.py) over a pty, one
# character per write unless a figure says otherwise. Every figure is the
# median of 3 runs with the spread (min-max), and a ratio to cat's and
# picocom's. CPU is the kernel's accounting of the whole process (all threads).
#
#   a  flood of 20,000 lines, stdout to a file: rows, CPU per line
#   b  the same in tmux at 80x25: the program's CPU and the tmux server's;
#      rows from one more run with the pane's output copied
#   c  9600 baud, 1,000 lines, 1 and 8 characters per write, on an 80x25 pty
#      terminal: CPU (the 1-character runs also give f, g and h)
#   d  SIGSTOP for 5 s at line rate, then SIGCONT: rows lost, seconds until
#      every row is shown within 100 ms of its line's CR again
#   e  idle for 10 s (the demo acquiring, no data): CPU
#   j  headless, as a service runs it (--headless, stdin /dev/null, stdout to
#      a file), beside cat with stdin /dev/null: CPU idle for 10 s; 1,000
#      lines at 9600 baud back to back (CPU, and the share of a core while they
#      come); 300 lines at 12 a second, the simulator's pace (share of a core)
#   f  latency from a line's CR to its row on the terminal: median, p99
#   g  terminal bytes per scrolled row at line rate
#   h  peak RSS
#   i  ESC during a flood (demo): seconds to HALT, K00 and H sent
#   instr  user-space instructions per data line (callgrind, 1,000 and 3,000 lines),
#      stdout to a file and on an 80x25 pty terminal
#   calls  system calls per data line (strace -c -f, same lengths)
#
# Usage: bench/system.sh [-B BUILD_DIR] [-k DIR] [-a ARG]... [FIGURE...]   (default: all)
#   -k DIR keeps the raw results (results.jsonl, callgrind and strace files).
#   -a ARG passes one more argument to the demo (-a --record -a FILE).
# Takes about nine and a half minutes for all figures.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/deps.sh
. scripts/deps.sh

build=build
keep=
demo_args=()
while getopts B:k:a:h opt; do
  case $opt in
    B) build=$OPTARG ;;
    k) keep=$OPTARG ;;
    a) demo_args+=("--demo-arg=$OPTARG") ;;
    h) sed -n '2,32s/^# \{0,1\}//p' "$0"; exit 0 ;;
    *) sed -n '2,32s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
figures=("$@")
[ ${#figures[@]} -gt 0 ] || figures=(a b c d e j i instr calls)

ensure_deps python3 picocom valgrind strace
configure_build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target tambrixole-demo >/dev/null

demo=$build/src/main/tambrixole-demo
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work=$keep
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
results=$work/results.jsonl
: >"$results"
progs=(demo cat picocom)
reps=3

# feed FIGURE REP PROG [feeder options...]: one run, its result tagged.
feed() {
  local fig=$1 rep=$2 prog=$3
  shift 3
  python3 bench/feeder.py --prog "$prog" --demo "$demo" ${demo_args[@]+"${demo_args[@]}"} "$@" |
    python3 -c 'import json, sys
r = json.loads(sys.stdin.read()); r["fig"], r["rep"] = sys.argv[1], int(sys.argv[2])
print(json.dumps(r))' "$fig" "$rep" >>"$results"
}

# feed_all FIGURE REP [feeder options...]: the three programs side by side,
# in the background (the caller waits).
feed_all() {
  local fig=$1 rep=$2 p
  shift 2
  for p in "${progs[@]}"; do feed "$fig" "$rep" "$p" "$@" & done
}

want() {
  local f
  for f in "${figures[@]}"; do
    case $f in "$1") return 0 ;; esac
    # f, g and h come from the runs of c
    case "$1:$f" in c:f | c:g | c:h) return 0 ;; esac
  done
  return 1
}

if want a; then
  echo "a: flood of 20,000 lines to a file" >&2
  for rep in $(seq $reps); do
    for p in "${progs[@]}"; do feed a "$rep" "$p" --lines 20000 --out "$work/a-$p-$rep.out"; done
  done
fi

if want b; then
  echo "b: flood of 20,000 lines in tmux at 80x25" >&2
  for rep in $(seq $reps); do
    for p in "${progs[@]}"; do feed b "$rep" "$p" --lines 20000 --tmux --out "$work/b-$p"; done
  done
  # One more run each with the pane's output copied: every row checked, not timed.
  for p in "${progs[@]}"; do
    feed bc 1 "$p" --lines 20000 --tmux --pane-copy --out "$work/bc-$p"
  done
fi

if want c; then
  echo "c: 9600 baud, 1,000 lines, 1 and 8 characters per write (about 3 min)" >&2
  for rep in $(seq $reps); do
    # The three programs side by side, one chunk size at a time.
    for chunk in 1 8; do
      feed_all "c$chunk" "$rep" --lines 1000 --baud 9600 --chunk $chunk --term
      wait
    done
  done
fi

if want d; then
  echo "d: SIGSTOP for 5 s at line rate" >&2
  for rep in $(seq $reps); do
    feed_all d "$rep" --lines 400 --baud 9600 --term --stop-after 75 --stop-secs 5
    wait
  done
fi

if want e; then
  echo "e: idle for 10 s" >&2
  for rep in $(seq $reps); do
    feed_all e "$rep" --lines 0 --term --idle 10
  done
  wait
fi

if want j; then
  echo "j: headless: idle for 10 s, 1,000 lines at 9600, 300 at 12 a second (about 3 min)" >&2
  for rep in $(seq $reps); do
    for p in demo cat; do feed jidle "$rep" "$p" --lines 0 --headless --idle 10 & done
    wait
    for p in demo cat; do
      feed jrate "$rep" "$p" --lines 1000 --baud 9600 --headless --out "$work/j-$p-$rep.out" &
    done
    wait
    for p in demo cat; do
      feed jpace "$rep" "$p" --lines 300 --baud 9600 --rate 12 --headless --out "$work/jp-$p-$rep.out" &
    done
    wait
  done
fi

if want i; then
  echo "i: ESC during a flood" >&2
  for rep in $(seq $reps); do
    feed i "$rep" demo --lines 20000 --esc-after 5000 --out "$work/i-$rep.out"
  done
fi

# Two run lengths: the difference per line leaves start-up and exit out.
short=1000 long=3000
if want instr; then
  echo "instr: callgrind, $short and $long lines" >&2
  for p in "${progs[@]}"; do
    for n in $short $long; do
      cg=$work/callgrind-$p-$n.out
      feed "instr$n" 1 "$p" --lines "$n" --out "$work/instr.out" \
        --wrap "valgrind --tool=callgrind --callgrind-out-file=$cg"
      # The same on an 80x25 terminal: the screen's drawing is counted too.
      cg=$work/callgrind-term-$p-$n.out
      feed "instr-term$n" 1 "$p" --lines "$n" --term \
        --wrap "valgrind --tool=callgrind --callgrind-out-file=$cg"
    done
  done
fi

if want calls; then
  echo "calls: strace -c -f, $short and $long lines" >&2
  for p in "${progs[@]}"; do
    for n in $short $long; do
      st=$work/strace-$p-$n.txt
      feed "calls$n" 1 "$p" --lines "$n" --out "$work/calls.out" --wrap "strace -c -f -o $st"
    done
  done
fi

python3 bench/tally.py "$work" "$short" "$long" "${figures[@]}"
