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

# The HTTP monitor module is installed, and the installed program loads it
# from the configured prefix's lib/tambrixole-demo only: installed under
# another prefix, and with a module planted beside it, it takes neither and
# names the folder it looked in (or, where the configured prefix holds one,
# loads that).
module=$prefix/lib/tambrixole-demo/tambrixole-monitor.so
if [ -f "$module" ]; then
  cp "$module" "$prefix/bin/"
  err=$(timeout 30 "$prefix/bin/tambrixole-sim" -- "$prefix/bin/tambrixole-demo" --listen 127.0.0.1:0 \
    --timeout 1 </dev/null 2>&1 >/dev/null)
  case $err in
    *"$prefix"*) fail "the installed program looked in its own prefix: $err" ;;
    *"cannot load the HTTP monitor: "*/lib/tambrixole-demo/tambrixole-monitor.so:*) ;;
    *"listening on http://127.0.0.1:"*) ;;
    *) fail "the installed program's --listen: $err" ;;
  esac
elif "$prefix/bin/tambrixole-demo" --listen 0 2>&1 | grep -q "built without the HTTP monitor"; then
  :
else
  fail "lib/tambrixole-demo/tambrixole-monitor.so not installed"
fi
finish
