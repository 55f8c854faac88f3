#!/usr/bin/env bash
# The bash completion of both programs, sourced into this shell (without the
# bash-completion package) and called as bash calls it.
# Usage: completion_test.sh COMPLETION_DIR DEMO_BINARY SIM_BINARY
. "$(dirname "$0")/lib.sh"
export LC_ALL=C
completions=$(realpath "$1") demo=$(realpath "$2") sim=$(realpath "$3")
. "$completions/tambrixole-demo"
. "$completions/tambrixole-sim"

# A few files to complete, and a command for after "--".
F=$scratch
mkdir -p "$F/runs" "$F/bin"
touch "$F/data.csv" "$F/ttyFAKE"
printf '#!/bin/sh\n' >"$F/bin/tambrixole-demo"
chmod +x "$F/bin/tambrixole-demo"
PATH=$F/bin:$PATH
cd "$F" || exit 1

# complete_words WORD...: what the program's completion offers for the last
# word, sorted, one a line.
complete_words() {
  local func
  func=$(complete -p "$1" 2>/dev/null | sed -nE 's/.*-F ([^ ]+).*/\1/p')
  [ -n "$func" ] || { echo "(no completion for $1)"; return; }
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort
}

# The words as bash splits the line (it splits at "=" and ":", so
# "--line-end=c" is three words), the last one under the cursor ('' when
# empty) | the completions expected.
while IFS='|' read -r line expected; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  eval "words=($line)"
  eval "want=($expected)"
  got=$(complete_words "${words[@]}" | paste -sd' ')
  want=$(printf '%s\n' "${want[@]}" | sort | paste -sd' ')
  [ "$got" = "$want" ] || fail "${words[*]}: got '$got', want '$want'"
done <<'EOF_CASES'
# Options by prefix, also after a flag and after an option's value.
tambrixole-demo --he              | --headless --help
tambrixole-demo --headless --t    | --timeout
tambrixole-demo --timeout 5 --l   | --listen --log
tambrixole-demo -V                | -V
tambrixole-demo --x               |
tambrixole-sim --la               | --label --labels-all
tambrixole-sim --no               | --no-labels --noise
tambrixole-sim --rate 50 --se     | --seed --self-test --serial
# Values: files, devices, fixed words; nothing for free text and numbers.
tambrixole-demo --record "$F/da"  | "$F/data.csv"
tambrixole-demo --record = "$F/r" | "$F/runs"
tambrixole-demo --config "$F/da"  | "$F/data.csv"
tambrixole-demo --r               | --record --rows
tambrixole-demo -d "$F/tty"       | "$F/ttyFAKE"
tambrixole-demo --device = "$F/t" | "$F/ttyFAKE"
tambrixole-demo --timeout ''      |
tambrixole-demo --listen -        |
tambrixole-demo --listen ::1 : '' |
tambrixole-sim --log "$F/da"      | "$F/data.csv"
tambrixole-sim --replay "$F/da"   | "$F/data.csv"
tambrixole-demo --log = "$F/r"    | "$F/runs"
tambrixole-sim --link = "$F/r"    | "$F/runs"
tambrixole-sim --line-end ''      | cr crlf lf
tambrixole-sim --line-end = cr    | cr crlf
tambrixole-sim --self-test 0      | 000 001 010
tambrixole-sim --baud 96          | 9600
tambrixole-sim --label 1          | 1= 10= 11= 12=
tambrixole-sim --tconst ''        | {1..12}=
tambrixole-sim --label 3 = ''     |
tambrixole-sim --label 3 =        |
tambrixole-demo --listen ::1 :    |
tambrixole-demo --record =        | data.csv runs ttyFAKE bin
tambrixole-demo --headless =      |
tambrixole-demo --headless = --   |
tambrixole-sim --serial -         |
tambrixole-sim --seed ''          |
# After "--": the command, then (without bash-completion) file names.
tambrixole-sim -- tambrixole-d    | tambrixole-demo
tambrixole-sim --noise 0.3 -- tambrixole-demo "$F/da" | "$F/data.csv"
EOF_CASES

# A lone "-" offers exactly the options each program's --help names (and
# "--" before the simulator's command).
for entry in "tambrixole-demo $demo" "tambrixole-sim $sim"; do
  read -r name binary <<<"$entry"
  want=$(help_options "$binary")
  [ "$name" = tambrixole-sim ] && want=$(printf '%s\n--\n' "$want" | sort)
  got=$(complete_words "$name" -)
  [ "$got" = "$want" ] ||
    fail "$name -: offered and --help differ: $(diff <(echo "$got") <(echo "$want") | grep '^[<>]' | paste -sd' ')"
done

# The same functions under bash's own line editor, which splits the words:
# an interactive bash in tmux, a line typed, Tab pressed and then "@", whose
# echo (within a generous deadline) says the Tabs were handled; the screen
# must then show the text (an extended regex; tmux drops trailing blanks).
if command -v tmux >/dev/null; then
  # tmux on a socket of its own for each case, in the scratch directory (a
  # server that is still going away must not take the next case), never
  # reading the table on stdin.
  n=0
  tx() { tmux -S "$scratch/tmux-$n" -f /dev/null "$@" </dev/null; }
  rc=$scratch/rc
  printf '%s\n' "PS1='$ '" ". '$completions/tambrixole-demo'" ". '$completions/tambrixole-sim'" "cd '$F'" >"$rc"
  screen_shows() {
    local i
    for ((i = 0; i < 100; i++)); do
      screen=$(tx capture-pane -p 2>&1) || return 1
      grep -qE -- "$1" <<<"$screen" && return 0
      sleep 0.1
    done
    return 1
  }
  # The line typed | how many Tabs | what the screen then shows.
  while IFS='|' read -r typed tabs shown; do
    n=$((n + 1))
    tx new-session -d -x 160 -y 12 \
      "env -i HOME='$F' TERM=screen PATH='$PATH' bash --noprofile --rcfile '$rc' -i"
    if screen_shows '^\$$'; then
      tx send-keys -l "$typed"
      for ((t = 0; t < tabs; t++)); do tx send-keys Tab; done
      tx send-keys -l @
      screen_shows '@$' && grep -qE -- "$shown" <<<"$screen" ||
        fail "'$typed' and $tabs Tab: the screen does not show /$shown/:"$'\n'"$screen"
    else
      fail "no prompt from an interactive bash:"$'\n'"$screen"
    fi
    tx kill-server
  done <<'EOF_TYPED'
tambrixole-demo --rec|1|^\$ tambrixole-demo --record @$
tambrixole-demo --record=da|1|^\$ tambrixole-demo --record=data\.csv @$
tambrixole-demo --listen 127.0.0.1:|2|^\$ tambrixole-demo --listen 127\.0\.0\.1:@$
tambrixole-sim --line-end=cr|2|^cr +crlf$
tambrixole-sim --label 3=|2|^\$ tambrixole-sim --label 3=@$
tambrixole-sim --tconst 1|2|^10= +11= +12= +1=$
EOF_TYPED
fi
finish
