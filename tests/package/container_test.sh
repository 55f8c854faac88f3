#!/usr/bin/env bash
# The package under a real systemd: Debian 12 booted in systemd-nspawn, the
# .deb installed, two instruments (the simulator from the package, inside
# the container, as the service user) run by tambrixole@a and tambrixole@b
# side by side; /metrics from both ports and rows in both record files; @a
# stopped with systemctl stop (K00 and H reach its instrument, exit status 0,
# the summary in its journal), @b killed with SIGKILL and started again by
# systemd, acquiring again; an upgrade that keeps the configs; the purge.
#
# Usage: container_test.sh DEB
#        container_test.sh --prepare   (only the cached root, made if missing:
#                                       package_test.sh makes it while the
#                                       package builds)
#
# Needs root and a machine where systemd-nspawn can boot a container; says
# SKIPPED (exit 0) where it cannot. The container's root is made once with
# debootstrap (from the mirror of this machine's apt sources) and kept in
# $TAMBRIXOLE_CONTAINER_ROOT (default: ~/.cache/tambrixole-demo/bookworm);
# boots use --volatile=overlay, so that root is never written.
#
# Why the simulators run inside: a pty bound in at boot is the one pty it
# was, and a pty that a killed program held in exclusive mode stays locked
# for every other user while its master is open. The simulator's --renew
# makes a new pty once the program has let go (as a real port starts afresh)
# and points its --link symlink, /dev/serial/by-id/..., at it; a pty made on
# the host could not follow it into the container.
set -euo pipefail

prepare=false
if [ "${1:-}" = --prepare ]; then
  prepare=true
else
  deb=$(realpath "${1:?usage: container_test.sh DEB}")
fi
ROOT=${TAMBRIXOLE_CONTAINER_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/tambrixole-demo/bookworm}
MACHINE=tx-pkg-$$
CGNAME=tx-pkg.$$
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tx-container.XXXXXX")
NSPAWN_PID=
LEADER=
CG_DIRS=()
FAILS=0
CHECKS=0

skip() {
  echo "SKIPPED: container test: $*"
  rm -rf "$WORK"
  exit 0
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  CHECKS=$((CHECKS + 1))
  if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; FAILS=$((FAILS + 1)); fi
}
# A command inside the container: all its namespaces, a clean environment.
ct() {
  nsenter -t "$LEADER" -a -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb \
    SYSTEMD_COLORS=0 SYSTEMD_PAGER= "$@"
}
# until SECONDS COMMAND...: polls every 0.1 s.
until_true() {
  local n=$(($1 * 10))
  shift
  for ((; n > 0; n--)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

cleanup() {
  local rc=$?
  set +e
  if [ "$rc" != 0 ] && [ -s "$WORK/nspawn.log" ]; then
    echo "--- nspawn output (last lines):"
    tail -20 "$WORK/nspawn.log"
  fi
  if [ -n "$NSPAWN_PID" ] && kill -0 "$NSPAWN_PID" 2>/dev/null; then
    kill -TERM "$NSPAWN_PID"  # an orderly halt
    for _ in $(seq 300); do kill -0 "$NSPAWN_PID" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$NSPAWN_PID" 2>/dev/null; then
      echo "cleanup: the container did not halt within 30 s:"
      tail -15 "$WORK/nspawn.log"
      kill -KILL "$NSPAWN_PID"
    fi
    wait "$NSPAWN_PID" 2>/dev/null
  fi
  # nspawn --keep-unit leaves its payload/ and supervisor/ cgroups behind,
  # and the container's last process may take a moment to leave them.
  local d
  for d in "${CG_DIRS[@]}"; do
    for _ in $(seq 50); do
      [ -d "$d" ] || break
      find "$d" -depth -type d -exec rmdir {} \; 2>/dev/null
      sleep 0.1
    done
    [ -d "$d" ] && echo "cleanup: could not remove the cgroup $d"
  done
  rmdir "/run/systemd/nspawn/propagate/$MACHINE" 2>/dev/null
  rm -rf "$WORK"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---------------------------------------------------------------- can it run here?
[ "$(id -u)" = 0 ] || skip "needs root"
command -v debootstrap >/dev/null || [ -e "$ROOT/.bootable" ] || skip "debootstrap is not installed"
$prepare || command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (systemd-container)"
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
  CG_DIRS=("/sys/fs/cgroup/$CGNAME")
else
  for h in systemd unified; do
    mountpoint -q "/sys/fs/cgroup/$h" && CG_DIRS+=("/sys/fs/cgroup/$h/$CGNAME")
  done
fi
if ! $prepare; then
  [ ${#CG_DIRS[@]} -gt 0 ] || skip "no cgroup hierarchy for systemd here"
  for d in "${CG_DIRS[@]}"; do mkdir "$d" 2>/dev/null || skip "cannot make a cgroup ($d)"; done
fi

# ---------------------------------------------------------------- the container's root (cached)
# shellcheck source=tests/package/lib.sh
. "$(dirname "$0")/lib.sh"
mkdir -p "$(dirname "$ROOT")"
exec 9>"$ROOT.lock"
flock 9  # one builder at a time; finished roots are shared by boots
if [ ! -e "$ROOT/.bootable" ]; then
  echo "== making the container root with debootstrap (once)"
  mirror=$(host_mirror)
  [ -n "$mirror" ] || skip "no bookworm mirror in this machine's apt sources"
  rm -rf "$ROOT.tmp"
  debootstrap --variant=minbase --include=systemd,systemd-sysv,dbus bookworm "$ROOT.tmp" "$mirror" \
    >"$WORK/debootstrap.log" 2>&1 || { tail -20 "$WORK/debootstrap.log"; exit 1; }
  { grep -lis 'proxy' /etc/apt/apt.conf.d/* || true; } | xargs -r cp -t "$ROOT.tmp/etc/apt/apt.conf.d/"
  echo tx-bookworm >"$ROOT.tmp/etc/hostname"
  touch "$ROOT.tmp/.bootable"
  rm -rf "$ROOT"
  mv "$ROOT.tmp" "$ROOT"
fi
if $prepare; then
  echo "the container root is ready"
  exit 0
fi
# What the package depends on goes into the root too, once for each set of
# dependencies, so that a boot installs the .deb with dpkg alone.
depends=$(dpkg-deb -f "$deb" Depends)
if [ "$(cat "$ROOT/.tambrixole-depends" 2>/dev/null)" != "$depends" ]; then
  echo "== installing the package's dependencies into the container root: $depends"
  mount --bind /proc "$ROOT/proc"
  chroot "$ROOT" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get satisfy -y -qq "$1" && apt-get clean' \
    _ "$depends" >"$WORK/satisfy.log" 2>&1 || { umount "$ROOT/proc"; tail -20 "$WORK/satisfy.log"; exit 1; }
  umount "$ROOT/proc"
  echo "$depends" >"$ROOT/.tambrixole-depends"
fi
flock -u 9

# ---------------------------------------------------------------- boot
mkdir -p "$WORK/debs"
cp "$deb" "$WORK/debs/"
debname=$(basename "$deb")
# The same package one version on, for the upgrade.
dpkg-deb -R "$deb" "$WORK/next"
version=$(dpkg-deb -f "$deb" Version)
sed -i "s/^Version: .*/Version: $version+next1/" "$WORK/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$WORK/next" "$WORK/debs/next.deb" >/dev/null

echo "== booting Debian 12 in systemd-nspawn"
t0=$(date +%s%N)
(
  for d in "${CG_DIRS[@]}"; do echo "$BASHPID" >"$d/cgroup.procs"; done
  exec systemd-nspawn --boot --register=no --keep-unit --console=read-only --volatile=overlay \
    --machine="$MACHINE" --bind-ro="$WORK/debs:/mnt/debs" -D "$ROOT"
) </dev/null >"$WORK/nspawn.log" 2>&1 &
NSPAWN_PID=$!
for _ in $(seq 200); do
  LEADER=$(ps -o pid=,comm= --ppid "$NSPAWN_PID" | awk '$2=="systemd"{print $1}' || true)
  [ -n "$LEADER" ] && break
  kill -0 "$NSPAWN_PID" 2>/dev/null || { echo "systemd-nspawn ended early"; exit 1; }
  sleep 0.05
done
[ -n "$LEADER" ] || { echo "no systemd in the container"; exit 1; }
running() { case $(ct systemctl is-system-running 2>/dev/null) in running | degraded) return 0 ;; esac; return 1; }
until_true 30 running || { echo "the container did not come up"; exit 1; }
echo "up in $((($(date +%s%N) - t0) / 1000000)) ms"

# ---------------------------------------------------------------- install
echo "== dpkg -i $debname"
ct dpkg -i "/mnt/debs/$debname" >"$WORK/install.log" 2>&1 || { cat "$WORK/install.log"; exit 1; }
check "the system user tambrixole is in the group dialout" \
  sh -c "nsenter -t $LEADER -a id -nG tambrixole | grep -qw dialout"
check "the example config is installed" ct test -f /etc/tambrixole/example.conf
web_mode() { test "$(ct stat -c '%U:%G %a' /etc/tambrixole/web.yml)" = "root:tambrixole 640"; }
check "the example web config is root:tambrixole, mode 640" web_mode
# As shipped it serves nothing: the service's user reads it, and the program
# refuses it (exit status 2) for the certificate it names that is not there,
# and, that put right, for the placeholder where a user's hash goes.
refused_as_shipped() {
  local out rc
  out=$(ct runuser -u tambrixole -- tambrixole-sim -- \
    tambrixole-demo --headless --listen 127.0.0.1:0 --web-config /etc/tambrixole/web.yml 2>&1) && rc=0 || rc=$?
  [ "$rc" = 2 ] && grep -q 'web\.yml:[0-9]*: cert_file .*tls/server\.crt' <<<"$out" || { echo "$rc: $out"; return 1; }
  # The same without its tls_server_config section (the key lines under it).
  ct cat /etc/tambrixole/web.yml | awk '/^tls_server_config:/ { skip = 1; next } skip && /^ / { next } { skip = 0; print }' |
    ct sh -c 'cat >/run/tx-web.yml && chmod 644 /run/tx-web.yml'
  out=$(ct runuser -u tambrixole -- tambrixole-sim -- \
    tambrixole-demo --headless --listen 127.0.0.1:0 --web-config /run/tx-web.yml 2>&1) && rc=0 || rc=$?
  ct rm -f /run/tx-web.yml
  [ "$rc" = 2 ] && grep -q 'web\.yml:[0-9]*: the password of prometheus is not a bcrypt hash' <<<"$out" ||
    { echo "$rc: $out"; return 1; }
}
check "the example web config is refused until its placeholders are replaced" refused_as_shipped
check "systemd-analyze verify accepts the unit" ct systemd-analyze verify --man=no tambrixole@a.service
check "systemd-analyze security: exposure at most 2.0" \
  ct systemd-analyze security --threshold=20 --no-pager tambrixole@a.service
ct systemd-analyze security --no-pager tambrixole@a.service | tail -1

# ---------------------------------------------------------------- two instruments
free_port() {  # a port nobody listens on (the container shares this network)
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
  return 1
}
pa=$(free_port)
pb=$(free_port)
while [ "$pb" = "$pa" ]; do pb=$(free_port); done
ct install -d -o tambrixole -g tambrixole /dev/serial/by-id /run/tx-test
for i in a b; do
  link=/dev/serial/by-id/usb-TAMBRIXOLE_SIM_$i-if00-port0
  # A service of the container's own, not a child of nsenter: at the halt,
  # systemd stops every process of its namespace for a moment, and nsenter,
  # outside it, would stay stopped with its child and never reap it.
  ct systemd-run -q --unit="tx-sim-$i" -p User=tambrixole -p Group=tambrixole \
    tambrixole-sim --serial "TX-SIM-$i" --renew --link "$link" --log "/run/tx-test/sim-$i.log"
  port=$pa
  [ "$i" = b ] && port=$pb
  printf 'device = %s\nlisten = 127.0.0.1:%s\nrecord = /var/lib/tambrixole/%s-%%Y%%m%%d.csv\ntimeout = 10\n' \
    "$link" "$port" "$i" | ct sh -c "cat >/etc/tambrixole/$i.conf"
done
until_true 10 ct test -L /dev/serial/by-id/usb-TAMBRIXOLE_SIM_b-if00-port0 ||
  { ct journalctl -u tx-sim-a -u tx-sim-b --no-pager; exit 1; }
# Test instruments: the exit status where the journal shows it, and a quick
# watchdog on @a so that its pings are seen within seconds.
ct mkdir -p /run/systemd/system/tambrixole@.service.d /run/systemd/system/tambrixole@a.service.d
printf '[Service]\nExecStopPost=/bin/sh -c "echo stop-post EXIT_CODE=$${EXIT_CODE} EXIT_STATUS=$${EXIT_STATUS}"\n' |
  ct sh -c 'cat >/run/systemd/system/tambrixole@.service.d/test.conf'
printf '[Service]\nWatchdogSec=2\n' | ct sh -c 'cat >/run/systemd/system/tambrixole@a.service.d/watchdog.conf'
ct systemctl daemon-reload

echo "== systemctl start tambrixole@a tambrixole@b (Type=notify: returns on READY=1)"
check "both instances start" ct systemctl start tambrixole@a tambrixole@b
acquiring() { ct systemctl show -P StatusText "tambrixole@$1" | grep -q '^acquiring'; }
check "@a reports acquiring in its status" until_true 20 acquiring a
check "@b reports acquiring in its status" until_true 20 acquiring b
ct systemctl status --no-pager tambrixole@a | head -4

metrics_have() {  # metrics_have PORT TEXT: GET /metrics answers with TEXT in it
  local body
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1:%s\r\n\r\n' "$1" >&3
  body=$(timeout 5 cat <&3)
  exec 3<&-
  grep -qF -- "$2" <<<"$body"
}
check "/metrics on @a's port names @a's instrument" metrics_have "$pa" 'serial="TX-SIM-a"'
check "/metrics on @b's port names @b's instrument" metrics_have "$pb" 'serial="TX-SIM-b"'
rows() { [ "$(ct sh -c "cat /var/lib/tambrixole/$1-*.csv 2>/dev/null | wc -l")" -gt "$2" ]; }
check "rows in @a's record file under /var/lib/tambrixole" until_true 10 rows a 3
check "rows in @b's record file under /var/lib/tambrixole" until_true 10 rows b 3
watchdog_ts() { ct systemctl show -P WatchdogTimestampMonotonic tambrixole@a; }
w1=$(watchdog_ts)
sleep 2.5
w2=$(watchdog_ts)
check "WATCHDOG=1 reaches systemd (WatchdogSec=2: pinged again within 2.5 s)" test "${w2:-0}" -gt "${w1:-0}"
# The time on a CPU of the whole process (all its threads), in ns.
cpu_ns() { ct sh -c 'for t in /proc/$1/task/*/schedstat; do read -r ns _ <"$t"; echo "$ns"; done' _ "$1" |
  awk '{s += $1} END {printf "%.0f\n", s}'; }
main_a=$(ct systemctl show -P MainPID tambrixole@a)
c1=$(cpu_ns "$main_a")
sleep 5
c2=$(cpu_ns "$main_a")
awk -v d=$((c2 - c1)) 'BEGIN { printf "FIGURE: @a used %.2f ms of CPU a second (%.2f %% of a core) ", d / 5e6, d / 5e7 }'
echo "over 5 s at 12 lines/s, all threads (a figure, not a pass condition: the benchmarks hold the costs)"

# ---------------------------------------------------------------- the orderly stop
echo "== systemctl stop tambrixole@a"
t_stop=$(date +%s%N)
ct systemctl stop tambrixole@a
echo "stop took $((($(date +%s%N) - t_stop) / 1000000)) ms"
log_a=$(ct cat /run/tx-test/sim-a.log)
check "K00 and then H reached @a's instrument" \
  awk '/ host "K00DE9A" / {k=NR} / host "HC9CC" / {h=NR} END {exit !(k && h > k)}' <<<"$log_a"
journal() { ct journalctl -u "tambrixole@$1" --no-pager -o cat "${@:2}"; }
stopped() { journal a | grep -q 'stop-post'; }
until_true 10 stopped || true
J=$(journal a)
check "@a exited with status 0" grep -q 'stop-post EXIT_CODE=exited EXIT_STATUS=0' <<<"$J"
check "@a's journal has the summary line" grep -q '^TX-SIM-a: [0-9]* readings shown, .*; instrument halted on request' <<<"$J"
check "@a's journal has the start line" grep -q "^tambrixole-demo .*: device /dev/serial/by-id/usb-TAMBRIXOLE_SIM_a-if00-port0, recording to /var/lib/tambrixole/a-%Y%m%d.csv, listening on http://127.0.0.1:$pa/$" <<<"$J"
in_order() {  # in_order TEXT LINE...: each LINE is a whole line of TEXT, in this order
  local text=$1
  shift
  awk -v want="$(printf '%s\n' "$@")" 'BEGIN { n = split(want, w, "\n") - 1; i = 1 }
    i <= n && $0 == w[i] { i++ } END { exit !(i > n) }' <<<"$text"
}
J6=$(journal a -p info..info)
check "@a's journal has the run's messages, Contact to HALT, at info" \
  in_order "$J6" Contact "Data Mode" "ROM is GOOD!" "RAM is GOOD!" "DATA is GOOD!" "Serial Number   : TX-SIM-a" GO HALT
check "none of them is a warning" bash -c '! grep -q "^Contact$" <<<"$1"' _ "$(journal a -p warning)"
[ "$FAILS" = 0 ] || echo "$J6"
check "@a's journal has no row per reading" bash -c '! grep -Eq "^ ?[0-9]+: +[-0-9.]+ K +[-0-9.]+ Hz$" <<<"$1"' _ "$J"

# ---------------------------------------------------------------- killed, and started again
echo "== SIGKILL to tambrixole@b"
go_count() { journal b | grep -c '^GO$' || true; }
check "@b acquired before the kill" test "$(go_count)" -ge 1
ct systemctl kill -s KILL tambrixole@b
restarted() { [ "$(ct systemctl show -P NRestarts tambrixole@b)" -ge 1 ] && [ "$(go_count)" -ge 2 ]; }
check "systemd started @b again and it acquires again" until_true 30 restarted
check "@b is active" test "$(ct systemctl is-active tambrixole@b)" = active
ports_b=$(ct journalctl -u tx-sim-b -o cat --no-pager | grep -c '^/dev/pts/' || true)
check "@b's instrument was given a new port after the hang-up" test "$ports_b" -ge 2
check "@b records again after the restart" until_true 10 rows b "$(ct sh -c 'cat /var/lib/tambrixole/b-*.csv | wc -l')"

# ---------------------------------------------------------------- start failures, restarts
conf() {  # conf NAME LINE...: /etc/tambrixole/NAME.conf
  local name=$1
  shift
  printf '%s\n' "$@" | ct sh -c "cat >/etc/tambrixole/$name.conf"
}
restarts() { ct systemctl show -P NRestarts "tambrixole@$1"; }
state_is() { [ "$(ct systemctl show -P ActiveState "tambrixole@$1")" = "$2" ]; }
# Under -p warning (and at err): the line that says why the start failed.
warned() { journal "$1" -p warning | grep -qF -- "$2"; }
at_err() { journal "$1" -p err..err | grep -qF -- "$2"; }

echo "== a start failure that a restart cannot mend ends the unit (exit 7)"
conf e "device = /dev/serial/by-id/usb-TAMBRIXOLE_SIM_a-if00-port0" \
  "record = /var/lib/tambrixole/no-such-folder/e-%Y%m%d.csv"
# @a is stopped: its instrument's port is free for the start that fails.
ct systemctl start tambrixole@e || true
check "@e (record folder missing) fails" until_true 10 state_is e failed
sleep 6  # RestartSec=5 and a second: a restart would have come by now
check "@e is not started again" test "$(restarts e)" = 0
check "@e's reason is in its journal under -p warning" warned e "cannot record to '/var/lib/tambrixole/no-such-folder/"
check "and at err" at_err e "cannot record to '/var/lib/tambrixole/no-such-folder/"
check "@e exited with status 7" grep -q 'stop-post EXIT_CODE=exited EXIT_STATUS=7' <<<"$(journal e)"

conf f "device = /dev/serial/by-id/usb-TAMBRIXOLE_SIM_a-if00-port0" "listen = 127.0.0.1:$pb"
ct systemctl start tambrixole@f || true
check "@f (its port in use by @b) fails" until_true 10 state_is f failed
sleep 6
check "@f is not started again" test "$(restarts f)" = 0
check "@f's reason is under -p warning" warned f "cannot listen on 127.0.0.1:$pb"

echo "== a device missing at the start may come: the unit is started again until it does"
link_d=/dev/serial/by-id/usb-TAMBRIXOLE_SIM_d-if00-port0
conf d "device = $link_d" "timeout = 10"
ct systemctl start tambrixole@d || true
restarted_d() { [ "$(restarts d)" -ge 1 ]; }
check "@d (no device yet) is started again" until_true 20 restarted_d
check "@d's missing device is under -p warning" warned d "$link_d"
ct systemd-run -q --unit=tx-sim-d -p User=tambrixole -p Group=tambrixole \
  tambrixole-sim --serial TX-SIM-d --renew --link "$link_d"
check "@d acquires once the device is there" until_true 30 acquiring d

echo "== a record outside the sandbox: the message names the drop-in"
ct install -d -o tambrixole -g tambrixole /srv/lab
conf g "device = $link_d" "record = /srv/lab/g.csv" "timeout = 10"
ct systemctl stop tambrixole@d
ct systemctl start tambrixole@g || true
check "@g (record under /srv) fails" until_true 10 state_is g failed
check "@g's journal names the sandbox and the drop-in" \
  warned g "the sandbox of tambrixole@g.service refused it (the unit writes only to its state folder /var/lib/tambrixole); to allow /srv/lab: systemctl edit tambrixole@g, add the lines [Service] and ReadWritePaths=/srv/lab"
ct mkdir -p /run/systemd/system/tambrixole@g.service.d
printf '[Service]\nReadWritePaths=/srv/lab\n' | ct sh -c 'cat >/run/systemd/system/tambrixole@g.service.d/srv.conf'
ct systemctl daemon-reload
ct systemctl reset-failed tambrixole@g
check "with the drop-in @g starts" ct systemctl start tambrixole@g
check "and records to /srv/lab" until_true 20 ct sh -c '[ "$(wc -l </srv/lab/g.csv)" -gt 3 ]'
ct systemctl stop tambrixole@g

echo "== HTTPS and a password, set up as README.Debian says"
if command -v openssl >/dev/null && command -v curl >/dev/null && python3 -c 'import crypt' 2>/dev/null; then
  # A certificate for 127.0.0.1 and a password made for this run, never kept.
  password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/server.key" -out "$WORK/server.crt" 2>/dev/null
  hash=$(python3 -W ignore -c 'import crypt, sys
print(crypt.crypt(sys.argv[1], crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=1 << 10)))' "$password")
  ct cp -p /etc/tambrixole/web.yml /run/tx-test/web.yml.shipped
  ct install -d -m 750 -g tambrixole /etc/tambrixole/tls
  ct sh -c 'cat >/etc/tambrixole/tls/server.crt' <"$WORK/server.crt"
  ct sh -c 'umask 027 && cat >/etc/tambrixole/tls/server.key && chgrp tambrixole /etc/tambrixole/tls/server.key' \
    <"$WORK/server.key"
  ct sed -i "s|REPLACE-WITH-A-BCRYPT-HASH|$hash|" /etc/tambrixole/web.yml
  pw_port=$(free_port)
  conf w "device = $link_d" "listen = 127.0.0.1:$pw_port" "web_config = /etc/tambrixole/web.yml" "timeout = 10"
  ct systemctl start tambrixole@w || true
  check "@w acquires with the web config" until_true 20 acquiring w
  https_get() {
    curl -s --cacert "$WORK/server.crt" -o /dev/null -w '%{http_code}' "$@" "https://127.0.0.1:$pw_port/metrics"
  }
  check "@w answers /metrics over HTTPS with the user's password" test "$(https_get -u "prometheus:$password")" = 200
  check "and 401 without a password" test "$(https_get)" = 401
  check "and 401 for a wrong one" test "$(https_get -u prometheus:wrong)" = 401
  check "@w's start line names the https URL" grep -qF "listening on https://127.0.0.1:$pw_port/" <<<"$(journal w)"
  ct systemctl stop tambrixole@w
  # As shipped again, for the upgrade and the purge.
  ct cp -p /run/tx-test/web.yml.shipped /etc/tambrixole/web.yml
  ct rm -r /etc/tambrixole/tls
else
  echo "SKIPPED: HTTPS and a password (needs openssl, curl and python3 here)"
fi

echo "== the record stalls on a full disk and catches up"
ct mkdir -p /var/lib/tambrixole/small
if ct mount -t tmpfs -o size=256k,uid="$(ct id -u tambrixole)" tmpfs /var/lib/tambrixole/small; then
conf h "device = $link_d" "record = /var/lib/tambrixole/small/h.csv" "timeout = 10"
ct systemctl start tambrixole@h
check "@h acquires" until_true 20 acquiring h
ct sh -c 'dd if=/dev/zero of=/var/lib/tambrixole/small/fill bs=4k 2>/dev/null; true'
check "the stall is under -p warning" until_true 10 warned h 'the record file stalled: '
stalled_status() { ct systemctl show -P StatusText tambrixole@h | grep -q 'record stalled'; }
check "@h's status says the record stalled" until_true 10 stalled_status
ct rm /var/lib/tambrixole/small/fill
late() { journal h -p notice..notice | grep -q 'the record file is written again: [0-9]* rows written late'; }
check "the rows written late are said, at notice" until_true 10 late
ct systemctl stop tambrixole@h
check "@h lost no row" grep -q 'stop-post EXIT_CODE=exited EXIT_STATUS=0' <<<"$(journal h)"
else
  echo "SKIPPED: the full disk (no tmpfs could be mounted in the container)"
fi

echo "== the simulator's unit"
ct mkdir -p /run/systemd/system/tambrixole@c.service.d
printf '[Service]\nDeviceAllow=char-pts rw\n' | ct sh -c 'cat >/run/systemd/system/tambrixole@c.service.d/sim.conf'
conf c "device = /run/tambrixole-sim/c/port" "timeout = 10"
ct systemctl daemon-reload
ct systemctl start tambrixole-sim@c tambrixole@c || true
check "@c acquires from tambrixole-sim@c" until_true 30 acquiring c
check "tambrixole-sim@c is ordered before @c (so stopped after it)" \
  grep -qw 'tambrixole@c.service' <<<"$(ct systemctl show -P Before tambrixole-sim@c)"
# Both stopped in one transaction, as a shutdown stops them (a target that
# conflicts with both, ordered after them so that its start waits for the
# stops); the simulator named first.
printf '[Unit]\nConflicts=tambrixole-sim@c.service tambrixole@c.service\nAfter=tambrixole-sim@c.service tambrixole@c.service\n' |
  ct sh -c 'cat >/run/systemd/system/tx-stop-c.target'
ct systemctl daemon-reload
sleep 2  # a few readings first
t_stop=$(date +%s%N)
ct systemctl start tx-stop-c.target
ms_c=$((($(date +%s%N) - t_stop) / 1000000))
echo "stopping both took $ms_c ms"
check "both stopped within 5 s (no timeout waited out)" test "$ms_c" -lt 5000
check "@c halted its instrument in order" \
  grep -q '^TX-04127: [0-9]* readings shown, .*; instrument halted on request' <<<"$(journal c)"
[ "$FAILS" = 0 ] || { journal c | tail -15; ct journalctl -u tambrixole-sim@c --no-pager -o short-monotonic | tail -15; }

# ---------------------------------------------------------------- an outage
# The help read whole first: grep -q ends at its match, and with pipefail the
# writer's SIGPIPE would fail the test, as it did at random.
sim_help=$(ct tambrixole-sim --help || true)
if grep -q -- '--outage' <<<"$sim_help"; then
  echo "== an instrument that goes quiet and comes back (--outage 8,10, silence = 3)"
  link_o=/dev/serial/by-id/usb-TAMBRIXOLE_SIM_o-if00-port0
  ct systemd-run -q --unit=tx-sim-o -p User=tambrixole -p Group=tambrixole \
    tambrixole-sim --serial TX-SIM-o --outage 8,10 --link "$link_o" --log /run/tx-test/sim-o.log
  until_true 10 ct test -L "$link_o" || true
  conf o "device = $link_o" "record = /var/lib/tambrixole/o-%Y%m%d.csv" "silence = 3" "timeout = 30"
  ct systemctl start tambrixole@o
  check "@o acquires" until_true 20 acquiring o
  check "the silence is under -p warning" until_true 20 warned o 'no data for '
  taken_up() { journal o -p notice | grep -Eq 'taken up again|data again'; }
  check "the journal says the instrument was taken up again" until_true 40 taken_up
  check "the rows go on in the same record" until_true 10 rows o "$(ct sh -c 'cat /var/lib/tambrixole/o-*.csv | wc -l')"
  check "every row has the instrument's serial number" \
    ct sh -c '[ -z "$(awk -F, "NR > 1 && \$3 != \"TX-SIM-o\"" /var/lib/tambrixole/o-*.csv)" ]'
  ct systemctl stop tambrixole@o
  [ "$FAILS" = 0 ] || journal o -p warning
else
  echo "SKIPPED: the outage case (this simulator has no --outage)"
fi

# ---------------------------------------------------------------- upgrade, purge
echo "== upgrade to $version+next1"
echo "# kept" | ct sh -c 'cat >>/etc/tambrixole/example.conf'
ct dpkg -i /mnt/debs/next.deb >"$WORK/upgrade.log" 2>&1 || { cat "$WORK/upgrade.log"; exit 1; }
check "the upgrade is installed" test "$(ct dpkg-query -W -f='${Version}' tambrixole-demo)" = "$version+next1"
check "the upgrade keeps the instrument configs" ct test -f /etc/tambrixole/a.conf -a -f /etc/tambrixole/b.conf
check "the upgrade keeps a changed example config" ct grep -q '^# kept$' /etc/tambrixole/example.conf
check "the upgrade leaves the example web config root:tambrixole, mode 640" web_mode

ct systemctl enable -q tambrixole@a tambrixole-sim@c
check "the enable links are there before the purge" \
  ct test -L /etc/systemd/system/multi-user.target.wants/tambrixole@a.service
echo "== apt-get purge tambrixole-demo"
ct env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tambrixole-demo >"$WORK/purge.log" 2>&1 ||
  { cat "$WORK/purge.log"; exit 1; }
check "the purge removes /etc/tambrixole" ct test ! -e /etc/tambrixole
check "the purge stops the running instance" test "$(ct systemctl is-active tambrixole@b || true)" != active
check "the purge leaves the records" ct sh -c 'ls /var/lib/tambrixole/a-*.csv /var/lib/tambrixole/b-*.csv >/dev/null'
check "the purge leaves the system user" ct getent passwd tambrixole
check "the purge removes the unit" ct test ! -e /lib/systemd/system/tambrixole@.service
check "the purge leaves no instance link" \
  bash -c '[ -z "$1" ]' _ "$(ct find /etc/systemd/system -name 'tambrixole*@*.service' -type l)"
check "no link in /etc/systemd/system dangles" bash -c '[ -z "$1" ]' _ "$(ct find /etc/systemd/system -xtype l)"

echo "container test: $((CHECKS - FAILS)) passed, $FAILS failed"
[ "$FAILS" = 0 ]
