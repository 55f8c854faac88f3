#!/usr/bin/env bash
# The alert rules shipped in monitoring/: promtool accepts them and the
# example prometheus.yml that loads them, and their unit tests (series that
# must fire and series that must not) pass at that example's evaluation
# interval.
# Usage: alert_rules_test.sh SOURCE_DIR
. "$(dirname "$0")/lib.sh"
dir=$1/monitoring
command -v promtool >/dev/null || { fail "no promtool (Debian package prometheus)"; finish; }

out=$(promtool check rules "$dir/tambrixole-alerts.yml" 2>&1) || fail "promtool check rules: $out"
out=$(cd "$dir" && promtool test rules tambrixole-alerts.test.yml 2>&1) || fail "promtool test rules: $out"

# The example configuration is valid and loads the rules file beside it.
out=$(cd "$dir" && promtool check config prometheus.yml 2>&1) || fail "promtool check config: $out"
grep -qE "^rule_files: \['tambrixole-alerts.yml'\]" "$dir/prometheus.yml" ||
  fail "prometheus.yml does not load tambrixole-alerts.yml"

# The tests evaluate the rules as the example has Prometheus do it: at its
# evaluation_interval.
interval() { grep -m1 -oE '^ *evaluation_interval: *[0-9a-z]+' | sed 's/.*: *//'; }
example_interval=$(interval <"$dir/prometheus.yml")
[ -n "$example_interval" ] || fail "prometheus.yml sets no evaluation_interval"
[ "$(interval <"$dir/tambrixole-alerts.test.yml")" = "$example_interval" ] ||
  fail "the alert tests do not evaluate at prometheus.yml's evaluation_interval ($example_interval)"
finish
