# Shared by the scripts: where things are, and installing Debian packages.
# shellcheck shell=bash

TAMREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

tamrel_say() { printf '%s: %s\n' "${0##*/}" "$*" >&2; }
tamrel_die() { tamrel_say "$*"; exit 1; }

# tamrel_need_packages PACKAGE...: installs the Debian packages that are
# missing, as root or through sudo; otherwise prints the apt-get line to run
# and stops. A package may name its architecture (wine32:i386).
tamrel_need_packages() {
    local missing=() need_i386=0 package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
            [[ $package == *:i386 ]] && need_i386=1
        fi
    done
    ((${#missing[@]})) || return 0
    if [[ $need_i386 == 1 ]] && dpkg --print-foreign-architectures | grep -qx i386; then
        need_i386=0
    fi

    local sudo=()
    if [[ $(id -u) != 0 ]]; then
        if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
            sudo=(sudo)
        else
            tamrel_say "missing Debian packages: ${missing[*]}"
            tamrel_say "install them as root, then run this again:"
            [[ $need_i386 == 1 ]] && printf '  dpkg --add-architecture i386\n' >&2
            printf '  apt-get update && apt-get install -y %s\n' "${missing[*]}" >&2
            exit 1
        fi
    fi
    local log="${TMPDIR:-/tmp}/tamrel-apt.$$.log"
    tamrel_say "installing ${#missing[@]} Debian packages: ${missing[*]}"
    tamrel_say "this takes one to three minutes, once; apt-get's output goes to $log"
    {
        [[ $need_i386 == 0 ]] || "${sudo[@]}" dpkg --add-architecture i386
        "${sudo[@]}" apt-get update &&
            "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    } >"$log" 2>&1 || {
        tail -n 20 "$log" >&2
        tamrel_die "apt-get failed (whole log: $log)"
    }
    tamrel_say "installed"
    rm -f "$log"
}

# The packages for building the program and the teacher's tool: mingw-w64
# for both Windows architectures, the native compiler, CLI11, OpenSSL's
# hashing, and for the class server Boost (Beast, Asio, URL; headers only),
# SQLite, zlib, libzip, libqrencode, libxlsxwriter, utf8proc (the names'
# normal form and case folding) and libsystemd (sd_notify); help2man
# for the man page; debhelper and build-essential (which dpkg-buildpackage
# asks for) for the Debian package; for their Windows builds
# from Debian's sources, dpkg-source (dpkg-dev), xz and bzip2 for the tars,
# tcl for SQLite's amalgamation, make, and flock (util-linux).
TAMREL_BUILD_PACKAGES=(cmake ninja-build g++ pkg-config g++-mingw-w64-x86-64 g++-mingw-w64-i686
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 libcli11-dev libssl-dev
    libboost1.81-dev libsqlite3-dev zlib1g-dev libzip-dev libqrencode-dev libxlsxwriter-dev libutf8proc-dev
    libsystemd-dev help2man debhelper build-essential dpkg-dev xz-utils bzip2 tcl make util-linux)

# The packages for the tests: GoogleTest (native, and its sources for the
# Windows driver), sanitizers and libFuzzer, the second compiler, formatting
# and static analysis, an HTTP client library for the server's tests, and
# ip for the network namespace of its IPv6 clients; a parser of the
# Prometheus text format, for the metrics; lintian, the judge of the
# Debian package.
TAMREL_TEST_PACKAGES=(lintian libgtest-dev googletest libcpp-httplib-dev clang libclang-rt-14-dev clang-format clang-tidy cppcheck
    chromium unzip nginx wrk curl iproute2 strace python3-prometheus-client)
# The browser tests' Node.js and npm, from Debian unless the machine has them
# already (another Node.js package may be installed in Debian's place).
command -v npm >/dev/null || TAMREL_TEST_PACKAGES+=(nodejs npm)

# tamrel_build PRESET [TARGET...]: configures (once) and builds one preset,
# or only the targets named, quietly unless it fails.
tamrel_build() {
    local preset=$1 log targets=()
    shift
    (($#)) && targets=(--target "$@")
    mkdir -p "$TAMREL_ROOT/build"
    log="$TAMREL_ROOT/build/$preset.build.log"
    (cd "$TAMREL_ROOT" && cmake --preset "$preset" && cmake --build --preset "$preset" "${targets[@]}") >"$log" 2>&1 || {
        tail -n 30 "$log" >&2
        tamrel_die "building preset $preset failed (whole log: $log)"
    }
}
