#!/usr/bin/env bash
# The package built from source the README's way on a machine that has
# nothing but a minimal Debian 12: a fresh debootstrap chroot (from the
# mirror of this machine's apt sources, through its apt proxy if it has one),
# the tree copied in, then `apt-get build-dep ./` and `dpkg-buildpackage -us
# -uc -b` with its tests. A Build-Depends that misses a package the build or
# its tests need fails here; a machine with everything installed never sees it.
#
# Usage: source_build_test.sh SOURCE_DIR WORK_DIR [OUT_DIR]
#   SOURCE_DIR  the tree, in a folder named as the source package
#   WORK_DIR    a scratch folder, removed by the caller; nothing is kept
#               outside it (no cached chroot)
#   OUT_DIR     where the built package goes (.deb, .changes, .buildinfo)
#               and the build's log, as build.log: package_test.sh checks
#               and boots that package rather than build it a second time
#
# Needs root and debootstrap; says SKIPPED (exit 0) where it cannot run.
set -euo pipefail
src=$(realpath "${1:?usage: source_build_test.sh SOURCE_DIR WORK_DIR}")
work=$(realpath "${2:?usage: source_build_test.sh SOURCE_DIR WORK_DIR}")
out=${3:+$(realpath "$3")}
root=$work/fresh-bookworm

skip() {
  echo "SKIPPED: build from source on a fresh Debian 12: $*"
  exit 0
}
cleanup() {
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT

[ "$(id -u)" = 0 ] || skip "needs root"
command -v debootstrap >/dev/null || skip "debootstrap is not installed"
unshare -m -p -f -- true 2>/dev/null || skip "cannot make mount and PID namespaces"

# shellcheck source=tests/package/lib.sh
. "$(dirname "$0")/lib.sh"
mirror=$(host_mirror)
[ -n "$mirror" ] || skip "no bookworm mirror in this machine's apt sources"

# debootstrap fetches with wget: the proxy apt uses, if any.
hp= sp=
eval "$(apt-config shell hp Acquire::http::Proxy sp Acquire::https::Proxy 2>/dev/null)"
[ -n "$hp" ] && [ "$hp" != DIRECT ] && export http_proxy=$hp
[ -n "$sp" ] && [ "$sp" != DIRECT ] && export https_proxy=$sp

start=$(date +%s)
echo "== a fresh Debian 12 (debootstrap --variant=minbase)"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log"; echo "FAIL: debootstrap"; exit 1; }
made=$(date +%s)
echo "made in $((made - start)) s"

# This machine's apt sources and settings (mirror, proxy, keyrings), so the
# chroot fetches from where this machine does.
rm -f "$root/etc/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$root$f"
done
for f in /etc/apt/apt.conf.d/*; do [ -f "$f" ] && cp "$f" "$root/etc/apt/apt.conf.d/"; done
for f in /usr/share/keyrings/*.gpg /etc/apt/trusted.gpg.d/* /etc/apt/keyrings/*; do
  [ -f "$f" ] && [ ! -e "$root$f" ] && { mkdir -p "$root${f%/*}"; cp "$f" "$root$f"; }
done
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/build"
cp -a "$src" "$root/build/"
name=${src##*/}

# in_root online|offline COMMAND...: COMMAND in the chroot as root, in PID
# and mount namespaces of its own: its /proc shows only its own processes (a
# test that looks for the holders of a pty must not find this machine's
# programs on a pty of the same number) and it has ptys of its own (the
# simulator's tests). Offline: no network but loopback, as a Debian build
# machine builds (where this machine can make a network namespace).
in_root() {
  local net=()
  if [ "$1" = offline ] && unshare -n -- true 2>/dev/null && command -v ip >/dev/null; then
    net=(-n)
  fi
  shift
  unshare -m -p -f "${net[@]}" -- bash -c '
    root=$1 offline=$2
    shift 2
    { [ "$offline" = 0 ] || ip link set lo up; } &&
      mount -t proc proc "$root/proc" &&
      mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts" &&
      ln -sf pts/ptmx "$root/dev/ptmx" &&
      exec chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"' sh "$root" "${#net[@]}" "$@"
}

echo "== apt-get build-dep ./"
if ! in_root online sh -c "cd /build/$name && apt-get update -qq && apt-get build-dep -y -qq ./" \
  >"$work/build-dep.log" 2>&1; then
  tail -30 "$work/build-dep.log"
  echo "FAIL: apt-get build-dep ./"
  exit 1
fi
deps=$(date +%s)
echo "installed in $((deps - made)) s"

echo "== dpkg-buildpackage -us -uc -b (with the tests, no network but loopback)"
if ! in_root offline sh -c "cd /build/$name && dpkg-buildpackage -us -uc -b" \
  >"$work/fresh-build.log" 2>&1; then
  tail -40 "$work/fresh-build.log"
  echo "FAIL: dpkg-buildpackage on a fresh Debian 12"
  exit 1
fi
built=$(date +%s)
grep -E '^[0-9]+% tests passed' "$work/fresh-build.log" || true
if ls "$root"/build/tambrixole-demo_*.deb >/dev/null 2>&1; then
  echo "PASS: a fresh Debian 12 builds $(cd "$root/build" && ls tambrixole-demo_*.deb)" \
    "(debootstrap $((made - start)) s, build-dep $((deps - made)) s, build $((built - deps)) s)"
  if [ -n "$out" ]; then
    cp "$root"/build/*.deb "$root"/build/*.changes "$root"/build/*.buildinfo "$out/"
    cp "$work/fresh-build.log" "$out/build.log"
  fi
else
  echo "FAIL: dpkg-buildpackage made no .deb"
  exit 1
fi
