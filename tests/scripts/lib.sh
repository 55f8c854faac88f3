# Sourced by the tests of this folder: failures are counted, not fatal, so
# one run shows every case that is wrong; `finish` gives the exit status.

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

finish() {
  if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "all passed"
}

# A fresh directory, removed when the test ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# help_options PROGRAM: every option its --help names (-d, --device, ...),
# one a line, sorted. An option is a dash or two and a letter, after a
# blank, "[", "|", "," or a quote (so "12-channel" and "-- COMMAND" are not).
help_options() {
  "$1" --help | grep -oE '(^|[][ |,"])--?[A-Za-z][A-Za-z-]*' | sed -E 's/^[][ |,"]//' | sort -u
}
