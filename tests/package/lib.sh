# Shell functions the package tests share; sourced, runs nothing.

# The Debian mirror of this machine's apt sources for bookworm (Debian 12).
host_mirror() {
  local f u
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    u=$(awk 'BEGIN{RS=""} /Suites:[^\n]*bookworm( |\n|$)/ && !/security/ {
           if (match($0, /URIs: *[^ \n]+/)) { s=substr($0,RSTART,RLENGTH); sub(/URIs: */,"",s); print s; exit } }' "$f")
    [ -n "$u" ] && { echo "$u"; return; }
  done
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1=="deb" && $3=="bookworm" {print $2; exit}'
}
