#!/usr/bin/env bash
# `cmake --install` into a fresh prefix: both programs, both manual pages
# (found by man through the prefix's bin/ on PATH) and both completions.
# Usage: install_test.sh BUILD_DIR
. "$(dirname "$0")/lib.sh"
prefix=$scratch/prefix
out=$(cmake --install "$1" --prefix "$prefix" 2>&1) || { fail "cmake --install: $out"; finish; }

for name in tambrixole-demo tambrixole-sim; do
  [ -x "$prefix/bin/$name" ] || fail "$name: bin/$name missing or not executable"
  "$prefix/bin/$name" --version | grep -q "^$name " || fail "$name: the installed binary does not run"

  [ -f "$prefix/share/man/man1/$name.1" ] || fail "$name: share/man/man1/$name.1 missing"
  found=$(env -u MANPATH PATH="$prefix/bin:/usr/bin:/bin" man -w "$name" 2>&1)
  [ "$found" = "$prefix/share/man/man1/$name.1" ] || fail "$name: man -w gives '$found'"

  completion=$prefix/share/bash-completion/completions/$name
  [ -f "$completion" ] || { fail "$name: $completion missing"; continue; }
  # bash-completion loads the file named after the command; it must set up
  # that command's completion.
  bash -c '. "$1" && complete -p "$2"' _ "$completion" "$name" >/dev/null 2>&1 ||
    fail "$name: the installed completion does not complete $name"
done
finish
