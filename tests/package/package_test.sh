#!/usr/bin/env bash
# The Debian package, built the Debian way from a copy of the tree
# (dpkg-buildpackage -us -uc -b, which runs the unit tests through
# dh_auto_test) on a fresh Debian 12 with only what `apt-get build-dep`
# installs (source_build_test.sh), checked by lintian (no error, no warning), its contents
# looked at, and then installed and run under a real systemd
# (container_test.sh, which says SKIPPED where no container can boot). The
# container's root is made (once, cached) while the package builds. Where
# the fresh Debian 12 cannot be made (no root, no debootstrap, no mirror) or
# its build fails, the package is built here instead, so that the checks
# after it still run.
#
# Usage: package_test.sh [--keep DIR]   (--keep: copy the .deb and the build
#                                         log to DIR)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=$(cd "$here/../.." && pwd)
keep=
[ "${1:-}" = --keep ] && keep=$(realpath "${2:?--keep needs a folder}")

work=$(mktemp -d "${TMPDIR:-/tmp}/tx-package.XXXXXX")
trap 'wait; rm -rf "$work"' EXIT
fails=0
check() {
  local what=$1
  shift
  if "$@"; then echo "PASS: $what"; else echo "FAIL: $what"; fails=$((fails + 1)); fi
}

# The tree as it stands (tracked and new files, nothing that git ignores,
# so no build folder), in a folder named as the source package.
src=$work/tambrixole-demo
mkdir -p "$src"
if git -C "$tree" rev-parse --git-dir >/dev/null 2>&1; then
  git -C "$tree" ls-files -z --cached --others --exclude-standard |
    (cd "$tree" && tar --null -T - -cf - 2>/dev/null) | tar -xf - -C "$src"
else
  tar -C "$tree" --exclude='./build*' -cf - . | tar -xf - -C "$src"
fi

bash "$here/container_test.sh" --prepare >"$work/prepare.log" 2>&1 &
prepare=$!

echo "== built from source on a fresh Debian 12"
mkdir -p "$work/fresh"
bash "$here/source_build_test.sh" "$src" "$work" "$work/fresh" || fails=$((fails + 1))

if ls "$work"/fresh/tambrixole-demo_*.deb >/dev/null 2>&1; then
  echo "== the package the fresh Debian 12 built (dpkg-buildpackage -us -uc -b, no network but loopback)"
  out=$work/fresh
else
  echo "== dpkg-buildpackage -us -uc -b"
  (cd "$src" && dpkg-checkbuilddeps) || { echo "FAIL: build dependencies missing (see above)"; exit 1; }
  start=$(date +%s)
  # As a Debian build machine builds it: no network but loopback (a namespace
  # of its own, as root; the monitor's unit tests listen on 127.0.0.1).
  offline=()
  if [ "$(id -u)" -eq 0 ] && unshare -n -- true 2>/dev/null; then
    offline=(unshare -n -- sh -c 'ip link set lo up && exec "$@"' sh)
    echo "(with no network: a namespace with loopback only)"
  else
    echo "(with the network as it is: the build without one needs root)"
  fi
  if ! (cd "$src" && "${offline[@]}" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
    tail -40 "$work/build.log"
    [ -n "$keep" ] && cp "$work/build.log" "$keep/"
    echo "FAIL: dpkg-buildpackage"
    exit 1
  fi
  echo "built in $(($(date +%s) - start)) s"
  out=$work
fi
grep -E '^(100% tests passed|[0-9]+% tests passed)' "$out/build.log" || true
deb=$(ls "$out"/tambrixole-demo_*.deb)
changes=$(ls "$out"/tambrixole-demo_*.changes)
[ -n "$keep" ] && cp "$deb" "$out/build.log" "$keep/"

echo "== lintian --fail-on error,warning"
if lintian --fail-on error,warning --info --display-info --no-tag-display-limit "$changes" >"$work/lintian.log" 2>&1; then
  echo "PASS: lintian: no error, no warning"
else
  echo "FAIL: lintian"
  fails=$((fails + 1))
fi
sed 's/^/  lintian: /' "$work/lintian.log"

echo "== what the package holds"
listing=$(dpkg-deb -c "$deb")
contents=$(awk '{print $6}' <<<"$listing" | sed 's|^\./|/|')
for path in /usr/bin/tambrixole-demo /usr/bin/tambrixole-sim /usr/lib/tambrixole-demo/tambrixole-monitor.so \
  /usr/share/man/man1/tambrixole-demo.1.gz /usr/share/man/man1/tambrixole-sim.1.gz \
  /usr/share/bash-completion/completions/tambrixole-demo /usr/share/bash-completion/completions/tambrixole-sim \
  /lib/systemd/system/tambrixole@.service /lib/systemd/system/tambrixole-sim@.service /usr/lib/sysusers.d/tambrixole-demo.conf /etc/tambrixole/example.conf \
  /etc/tambrixole/web.yml; do
  check "the package holds $path" grep -qx -- "$path" <<<"$contents"
done
# The service guide: compressed once it is over 4 KiB, as debhelper does.
check "the package holds the service guide" \
  grep -qxE '/usr/share/doc/tambrixole-demo/README\.Debian(\.gz)?' <<<"$contents"
if [ -f "$tree/monitoring/tambrixole-alerts.yml" ]; then
  check "the package holds the alert rules" grep -qx /usr/share/tambrixole-demo/tambrixole-alerts.yml <<<"$contents"
else
  echo "(no monitoring/tambrixole-alerts.yml in this tree: no alert rules to hold)"
fi
conffiles=$(dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles)
check "the example config is a conffile" grep -qx /etc/tambrixole/example.conf <<<"$conffiles"
check "the example web config is a conffile" grep -qx /etc/tambrixole/web.yml <<<"$conffiles"
# It is where users' password hashes go: not for every user to read.
check "the example web config is mode 640 in the package" \
  grep -qE '^-rw-r----- root/root .* \./etc/tambrixole/web\.yml$' <<<"$listing"

echo "== the package under systemd"
wait "$prepare" || true
sed 's/^/  (root) /' "$work/prepare.log"
bash "$here/container_test.sh" "$deb" || fails=$((fails + 1))

[ "$fails" = 0 ] && echo "package test: passed" || echo "package test: $fails failed"
[ "$fails" = 0 ]
