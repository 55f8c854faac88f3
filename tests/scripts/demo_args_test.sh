#!/usr/bin/env bash
# scripts/demo [SIM OPTIONS] [-- DEMO OPTIONS]: the options before "--" reach
# the simulator, the ones after it the demo. Runs unattended (standard input
# at its end, output to files) on a build folder that is built already, so
# scripts/demo only checks it.
# Usage: demo_args_test.sh SOURCE_DIR BUILD_DIR
. "$(dirname "$0")/lib.sh"
src=$1
export TAMBRIXOLE_BUILD_DIR=$2

# run NAME ARGS...: scripts/demo ARGS; its status in $status, output in
# $scratch/NAME.out and .err.
run() {
  local name=$1
  shift
  status=0
  "$src/scripts/demo" "$@" </dev/null >"$scratch/$name.out" 2>"$scratch/$name.err" || status=$?
}

# Both sides at once: the simulator fails the RAM test, the demo records.
run both --self-test 010 -- --record "$scratch/run.csv"
[ "$status" -eq 4 ] || fail "--self-test 010 -- --record: exit $status, not 4"
grep -q 'RAM is BAD!' "$scratch/both.out" || fail "the simulator did not get --self-test 010"
[ "$(head -n 1 "$scratch/run.csv" 2>/dev/null)" = "time,elapsed_s,serial,unit,channel,label,temperature_K,frequency_Hz" ] ||
  fail "the demo did not get --record"

# The simulator plays its cooldown: all twelve channels labelled.
run plain
[ "$status" -eq 0 ] || fail "no options: exit $status"
grep -q '^12:  "COMPRESS"' "$scratch/plain.out" || fail "the setup record does not label channel 12 (no cooldown?)"

# A demo option before "--": where it goes, before anything runs.
run misplaced --record "$scratch/misplaced.csv"
[ "$status" -eq 2 ] || fail "--record before --: exit $status, not 2"
grep -q "^scripts/demo: --record is an option of tambrixole-demo, not of the simulator: put it after '--'" \
  "$scratch/misplaced.err" || fail "--record before --: $(tail -n 3 "$scratch/misplaced.err")"
[ -e "$scratch/misplaced.csv" ] && fail "--record before --: the demo ran"

# A demo option the demo does not know: the demo's complaint, not the simulator's.
run demo_bad -- --bogus
[ "$status" -eq 2 ] || fail "-- --bogus: exit $status, not 2"
grep -q "^tambrixole-demo: unknown option or unexpected value '--bogus'" "$scratch/demo_bad.err" ||
  fail "-- --bogus did not reach the demo: $(tail -n 3 "$scratch/demo_bad.err")"

# A simulator option the simulator does not know.
run sim_bad --bogus
[ "$status" -ne 0 ] || fail "--bogus: exit 0"
grep -q "^tambrixole-sim: unknown option '--bogus'" "$scratch/sim_bad.err" ||
  fail "--bogus did not reach the simulator: $(tail -n 3 "$scratch/sim_bad.err")"

# --help after "--" is the demo's.
run demo_help -- --help
[ "$status" -eq 0 ] || fail "-- --help: exit $status"
grep -q '^tambrixole-demo .*: host program' "$scratch/demo_help.out" || fail "-- --help is not the demo's help"
grep -q 'Usage: scripts/demo' "$scratch/demo_help.out" && fail "-- --help printed the script's usage"

((failures)) && { echo "--- stderr of the first run:" >&2; tail -n 20 "$scratch/both.err" >&2; }
finish
