#!/usr/bin/env bash
# The manual pages as configured: they render without a warning from groff,
# carry the program's own version, and give every option of the program's
# --help an entry of its own.
# Usage: man_test.sh MAN_BUILD_DIR DEMO_BINARY SIM_BINARY
. "$(dirname "$0")/lib.sh"
man_dir=$1

for entry in "tambrixole-demo $2" "tambrixole-sim $3"; do
  read -r name binary <<<"$entry"
  page=$man_dir/$name.1
  [ -f "$page" ] || { fail "$name: no page $page"; continue; }

  # -ww: every warning; -z: no output, only the diagnostics.
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "$name: groff failed"
  [ -z "$warnings" ] || fail "$name: groff warns: $warnings"

  # Plain ASCII on one long line per paragraph, so that no option is split
  # or hyphenated.
  text=$(groff -man -Tascii -rLL=400n -P-cbou "$page" 2>/dev/null)
  version=$("$binary" --version)  # "tambrixole-... 1.0.0"
  grep -qF "tambrixole-demo ${version##* }" <<<"$text" ||
    fail "$name: the footer does not carry version ${version##* }"
  grep -qE '@[A-Za-z_]+@' <<<"$(grep -v '^\.\\"' "$page")" && fail "$name: a configure placeholder is left"

  # An entry is a tag at the left margin of the body: "--rate N",
  # "-d, --device=PATH".
  options=$(help_options "$binary")
  [ -n "$options" ] || fail "$name: no options found in --help"
  for opt in $options; do
    grep -qE -- "^       (-[A-Za-z], )?$opt([ =,]|\$)" <<<"$text" ||
      fail "$name: $opt has no entry"
  done
done
finish
