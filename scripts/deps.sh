# Sourced by the other scripts: installs what the build and the tests need on
# a Debian machine when it is missing (apt-get as root, or through sudo).
# groff-base and man-db: the tests render the manual pages and look them up.
DEPS_PACKAGES="cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
  libncurses-dev tmux python3 groff-base man-db libcpp-httplib-dev pkg-config prometheus
  chromium wrk libmicrohttpd-dev zlib1g-dev"
# Node.js and npm build the live page; a machine that has them from
# elsewhere (nodejs with its own npm) keeps them.
command -v npm >/dev/null 2>&1 || DEPS_PACKAGES="$DEPS_PACKAGES nodejs npm"

ensure_deps() {
  local missing=() p
  for p in $DEPS_PACKAGES "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo=(sudo)
    else
      echo "missing packages: ${missing[*]}; install them as root (apt-get install)" >&2
      return 1
    fi
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

# configure_build DIR [cmake args...]: configures DIR once, then only builds.
configure_build() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S . -B "$dir" -G Ninja "$@"
  fi
}

# The service's tests: systemd-analyze rates the unit's sandbox (every run);
# with --all and under CI the Debian package is built (its Build-Depends),
# checked by lintian and booted into a container (systemd-nspawn, debootstrap).
SERVICE_TEST_PACKAGES="systemd"
PACKAGE_TEST_PACKAGES="debhelper lintian systemd-container debootstrap libmicrohttpd-dev libjs-dygraphs"
