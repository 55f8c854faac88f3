#!/usr/bin/env bash
# The build needs nothing but the installed packages: configure and build
# everything from an empty BUILD_DIR inside a network namespace of its own,
# which has no interface but loopback (unshare -n, root only), then run the
# browser tests on what it built (outside the namespace: they need loopback
# up). Run by scripts/test under CI and with --all, from the source tree.
# Usage: tests/scripts/offline_build_test.sh BUILD_DIR
. "$(dirname "$0")/lib.sh"
build=$1

if [ "$(id -u)" -ne 0 ]; then
  echo "offline build test: SKIPPED: unshare -n needs root (CI runs scripts/test as root)"
  exit 0
fi
if ! interfaces=$(unshare -n -- awk 'NR > 2 { print $1 }' /proc/net/dev 2>&1); then
  fail "unshare -n does not work here: $interfaces"
  finish
fi
[ "$interfaces" = "lo:" ] || fail "the namespace has more than loopback: $interfaces"

rm -rf "$build"
log=$scratch/build.log
if unshare -n -- cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$log" 2>&1 &&
  unshare -n -- cmake --build "$build" >>"$log" 2>&1; then
  grep -q 'dygraph' "$build/src/monitor/assets.cpp" || fail "the chart library is not in the page"
  if ! "$build/tests/system/system_tests" --gtest_filter='Page.*:Monitor.Browser*' >"$scratch/page.log" 2>&1; then
    fail "the browser tests on the offline build"
    tail -n 40 "$scratch/page.log" >&2
  fi
else
  fail "configure or build with no network"
  tail -n 40 "$log" >&2
fi
finish
