# Sourced by the other scripts: installs the Debian packages a script needs
# when they are missing (apt-get as root, or through sudo). The build itself
# installs and fetches nothing: once these are installed it works offline.
#
# What the build needs, and all that scripts/demo installs: the compiler and
# build tools, curses, the live page's chart library (libjs-dygraphs,
# embedded into the program), and on a line of their own the HTTP monitor's
# library, the compression of its assets, the web config's YAML reader and
# TLS library, and the password gate's bcrypt (libcrypt).
DEPS_PACKAGES="cmake ninja-build g++ pkg-config libncurses-dev libjs-dygraphs
  libmicrohttpd-dev zlib1g-dev libyaml-dev libgnutls28-dev libcrypt-dev"
# What the tests add (scripts/test installs both): GoogleTest and Google
# Benchmark, tmux for the system tests, groff-base and man-db for the manual
# pages, the tests' own HTTP client (libcpp-httplib-dev), Prometheus
# (promtool), Chromium, its driver and Selenium for the live page, wrk for the
# load test, systemd-analyze, which rates the unit's sandbox, and clang-format
# and clang-tidy for scripts/lint, openssl, which makes the web config
# tests' certificates, and curl, the HTTPS tests' client.
TEST_PACKAGES="libgtest-dev libgmock-dev libbenchmark-dev tmux python3 groff-base man-db clang-format clang-tidy
  libcpp-httplib-dev prometheus chromium chromium-driver python3-selenium wrk systemd openssl curl"

# ensure_deps [PACKAGE...]: the build's packages and PACKAGEs.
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

# With --all and under CI: the fuzzer (clang and its runtime), and the Debian
# package, built (debhelper), checked by lintian and booted into a container
# (systemd-nspawn, debootstrap); the package is built with no network but
# loopback (iproute2 brings it up in the namespace).
ALL_TEST_PACKAGES="clang libclang-rt-14-dev debhelper lintian systemd-container debootstrap iproute2"
