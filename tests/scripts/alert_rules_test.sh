#!/usr/bin/env bash
# The alert rules shipped in monitoring/: promtool accepts them, their unit
# tests (series that must fire and series that must not) pass, and the
# README shows the file as it is.
# Usage: alert_rules_test.sh SOURCE_DIR
. "$(dirname "$0")/lib.sh"
dir=$1/monitoring
command -v promtool >/dev/null || { fail "no promtool (Debian package prometheus)"; finish; }

out=$(promtool check rules "$dir/tambrixole-alerts.yml" 2>&1) || fail "promtool check rules: $out"
out=$(cd "$dir" && promtool test rules tambrixole-alerts.test.yml 2>&1) || fail "promtool test rules: $out"

# The README's block after "and alerts (`monitoring/tambrixole-alerts.yml`".
awk '/^and alerts \(`monitoring\/tambrixole-alerts.yml`/ { found = 1; next }
     found && /^```yaml$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$1/README.md" >"$scratch/readme.yml"
[ -s "$scratch/readme.yml" ] || fail "no alert rules block in the README"
diff -u "$dir/tambrixole-alerts.yml" "$scratch/readme.yml" >"$scratch/diff" ||
  fail "the README's alert rules differ from the file: $(cat "$scratch/diff")"
finish
