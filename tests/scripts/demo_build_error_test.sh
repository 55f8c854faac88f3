#!/usr/bin/env bash
# scripts/demo on a copy of the source tree in which one .cpp does not
# compile: the compiler's own error (file, line, message) reaches stderr,
# standard output stays empty, and the script ends non-zero without running
# anything. The copy configures and builds in its own build/. Before that,
# on the clean copy, --help of scripts/demo and scripts/test.
# Usage: demo_build_error_test.sh SOURCE_DIR
. "$(dirname "$0")/lib.sh"
tree=$scratch/tree
mkdir "$tree"
tar -C "$1" --exclude=./.git --exclude='./build*' --exclude=./.cache --exclude=node_modules \
  -cf - . | tar -C "$tree" -xf - || { fail "copying the tree"; finish; }

# First --help of both scripts, which builds nothing.
for script in demo test; do
  for flag in -h --help; do
    out=$("$tree/scripts/$script" "$flag" 2>&1) || fail "scripts/$script $flag exited non-zero"
    [[ $out == "Usage: scripts/$script"* ]] || fail "scripts/$script $flag: no usage: ${out:0:200}"
  done
done
[ -e "$tree/build" ] && fail "--help made build/"

broken=src/main/main.cpp
echo 'int broken_on_purpose = ;' >>"$tree/$broken"
line=$(wc -l <"$tree/$broken")

status=0
"$tree/scripts/demo" </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
[ "$status" -ne 0 ] || fail "scripts/demo exited 0"
[ -s "$scratch/out" ] && fail "standard output is not empty: $(head -c 300 "$scratch/out")"
grep -qE "main\.cpp:$line:[0-9]+: error: " "$scratch/err" ||
  fail "no compiler error for main.cpp:$line on stderr"
grep -q 'scripts/demo: the build failed' "$scratch/err" || fail "no closing line on stderr"
((failures)) && { echo "--- stderr:" >&2; tail -n 30 "$scratch/err" >&2; }
finish
