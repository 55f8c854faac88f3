#!/usr/bin/env bash
# The alert rules shipped in monitoring/: promtool accepts them, their unit
# tests (series that must fire and series that must not) pass at the
# README's evaluation interval, and the README shows the file as it is.
# Usage: alert_rules_test.sh SOURCE_DIR
. "$(dirname "$0")/lib.sh"
dir=$1/monitoring
command -v promtool >/dev/null || { fail "no promtool (Debian package prometheus)"; finish; }

out=$(promtool check rules "$dir/tambrixole-alerts.yml" 2>&1) || fail "promtool check rules: $out"
out=$(cd "$dir" && promtool test rules tambrixole-alerts.test.yml 2>&1) || fail "promtool test rules: $out"

# The tests evaluate the rules as the README's prometheus.yml has Prometheus
# do it: at its evaluation_interval.
interval() { grep -m1 -oE '^ *evaluation_interval: *[0-9a-z]+' | sed 's/.*: *//'; }
readme_interval=$(awk '/^```yaml$/ { inside = 1; next } inside && /^```$/ { exit } inside { print }' \
  "$1/README.md" | interval)
[ -n "$readme_interval" ] || fail "the README's prometheus.yml sets no evaluation_interval"
[ "$(interval <"$dir/tambrixole-alerts.test.yml")" = "$readme_interval" ] ||
  fail "the alert tests do not evaluate at the README's evaluation_interval ($readme_interval)"

# The README's block after "and alerts (`monitoring/tambrixole-alerts.yml`".
awk '/^and alerts \(`monitoring\/tambrixole-alerts.yml`/ { found = 1; next }
     found && /^```yaml$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$1/README.md" >"$scratch/readme.yml"
[ -s "$scratch/readme.yml" ] || fail "no alert rules block in the README"
diff -u "$dir/tambrixole-alerts.yml" "$scratch/readme.yml" >"$scratch/diff" ||
  fail "the README's alert rules differ from the file: $(cat "$scratch/diff")"
finish
