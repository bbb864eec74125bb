# shellcheck shell=bash disable=SC2034
# Shared by run.sh and test.sh: the Debian packages Kestrova needs, and the build.
# Sourced, not run.

# The Debian 12 packages, one list per purpose, one package a line.
# Building and running the window and kestrova-get:
KESTROVA_BUILD_PACKAGES=(
    cmake
    g++
    make
    pkg-config
    libcurl4-openssl-dev
    libpsl-dev
    # The HTML parser that reads today's forms pages (libxml2's, through its SAX interface).
    libxml2-dev
    nlohmann-json3-dev
    qt6-base-dev
    qt6-webengine-dev
    fonts-noto-cjk
)
# Running the window where there is no display (run.sh starts it through xvfb-run then):
KESTROVA_NO_DISPLAY_PACKAGES=(
    xvfb
    xauth
)
# The demo forms site (run.sh --demo):
KESTROVA_DEMO_PACKAGES=(
    python3
)
# Only the tests, benchmarks, fuzzing and packaging checks:
KESTROVA_TEST_PACKAGES=(
    libgtest-dev
    libbenchmark-dev
    python3
    nginx
    tinyproxy
    # The odd-disk tests' FUSE file system (fusermount comes with fuse3).
    python3-fusepy
    fuse3
    squid
    openssl
    curl
    wget
    desktop-file-utils
    # libFuzzer comes with clang only (g++'s sanitizer runtimes come with g++).
    clang
    libclang-rt-14-dev
    # The format, clang-tidy and shell script checks of CI (scripts/check-format.sh,
    # scripts/check-tidy.sh, scripts/check-shell.sh).
    clang-format
    clang-tidy
    shellcheck
    # The Debian package: cpack's dependency lookup, lintian, the metainfo, man page and
    # systemd unit checks.
    dpkg-dev
    file
    lintian
    appstream
    groff-base
    systemd
)
# The Windows build (scripts/windows-test.sh): kestrova-get.exe and the engine's tests
# cross-built with mingw-w64 and run under Wine, libcurl, nghttp2, libpsl and libxml2 built from
# Debian's source packages (scripts/windows-deps.sh), GoogleTest from its sources.
KESTROVA_WINDOWS_PACKAGES=(
    cmake
    # The window: Qt for Windows built from Debian's qt6-base source (scripts/windows-qt.sh)
    # with the Linux Qt's tools of the same version; its tests under Wine on an X display of
    # their own, with Wine's own fonts beside the system's.
    qt6-base-dev
    qt6-base-dev-tools
    xvfb
    xauth
    fonts-wine
    g++-mingw-w64-x86-64-posix
    gcc-mingw-w64-x86-64-posix
    binutils-mingw-w64-x86-64
    mingw-w64-x86-64-dev
    wine64
    wine
    # apt-get source unpacks with dpkg-source (which brings patch).
    dpkg-dev
    # Name the libcurl, nghttp2, libpsl and libxml2 versions to build (the Linux build's).
    libcurl4-openssl-dev
    libnghttp2-dev
    libpsl-dev
    libxml2-dev
    publicsuffix
    make
    pkg-config
    python3
    # libpsl's source package has no generated configure; its Meson build needs nothing more.
    meson
    ninja-build
    googletest
    nlohmann-json3-dev
    # The installer (cpack's NSIS64 generator runs makensis).
    nsis
)

# Services that a package of the test lists brings, as PACKAGE:SERVICE. The tests start their
# own servers on loopback; the machine's should not start at boot because the tests needed
# the program.
KESTROVA_QUIET_SERVICES=(
    nginx-common:nginx
    tinyproxy:tinyproxy
    squid:squid
)

# While it exists, Debian's maintainer scripts start no service (invoke-rc.d asks it first).
KESTROVA_POLICY_RC_D=${KESTROVA_POLICY_RC_D:-/usr/sbin/policy-rc.d}

kestrova_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Prints, one a line, the given packages that are not installed (each once).
kestrova_missing_packages() {
    local pkg
    for pkg in "$@"; do kestrova_installed "$pkg" || printf '%s\n' "$pkg"; done | awk '!seen[$0]++'
}

# Runs a command as root: directly when already root, else through sudo.
kestrova_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Installs the given packages that are missing, as root or through sudo; does nothing when
# all are there. No service starts during the install, whatever its outcome, the policy file
# this creates for that is gone afterwards (failure, Ctrl-C, kill), and a service that came
# with a newly installed package is not started at boot either. Runs in a subshell of its
# own so that its traps stay local.
kestrova_install_packages() (
    set -euo pipefail
    missing=()
    mapfile -t missing < <(kestrova_missing_packages "$@")
    [ "${#missing[@]}" -eq 0 ] && exit 0
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
        echo "Need root or sudo to install packages." >&2
        exit 1
    fi
    # Packages brought in as dependencies count too (nginx-common comes with nginx).
    absent_before=()
    mapfile -t absent_before < <(kestrova_missing_packages "${KESTROVA_QUIET_SERVICES[@]%%:*}")

    created_policy=0
    # shellcheck disable=SC2317  # run by the EXIT trap below
    finish() {
        local status=$? entry
        trap - EXIT INT TERM HUP
        [ "$created_policy" -eq 0 ] || kestrova_as_root rm -f "$KESTROVA_POLICY_RC_D"
        for entry in "${KESTROVA_QUIET_SERVICES[@]}"; do
            if [[ " ${absent_before[*]} " == *" ${entry%%:*} "* ]] && kestrova_installed "${entry%%:*}"; then
                kestrova_disable_at_boot "${entry#*:}"
            fi
        done
        exit "$status"
    }
    trap finish EXIT
    # A signal ends the install with the shell's usual status; the EXIT trap then cleans up.
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM

    echo "Installing: ${missing[*]}"
    if [ ! -e "$KESTROVA_POLICY_RC_D" ]; then
        created_policy=1
        printf '#!/bin/sh\nexit 101\n' | kestrova_as_root tee "$KESTROVA_POLICY_RC_D" >/dev/null
        kestrova_as_root chmod 755 "$KESTROVA_POLICY_RC_D"
    fi
    kestrova_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    kestrova_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
)

# Keeps a service from starting at boot; systemd's tool when there is one, else sysvinit's.
kestrova_disable_at_boot() {
    if command -v systemctl >/dev/null; then
        kestrova_as_root systemctl disable --quiet "$1.service" 2>/dev/null
    elif command -v update-rc.d >/dev/null; then
        kestrova_as_root update-rc.d "$1" disable >/dev/null 2>&1
    fi || echo "Could not keep $1 from starting at boot." >&2
}

# Prints the folder where builds kept between runs on this machine go (Qt for Windows, passes
# of clang-tidy), making it first: WANTED (default /var/cache/kestrova), or ~/.cache/kestrova
# when that cannot be written.
kestrova_cache_folder() {
    local wanted=${1:-/var/cache/kestrova}
    if mkdir -p "$wanted" 2>/dev/null && [ -w "$wanted" ]; then
        echo "$wanted"
    else
        mkdir -p "${XDG_CACHE_HOME:-$HOME/.cache}/kestrova"
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/kestrova"
    fi
}

# Configures build/ with the given CMake options and builds the given targets (all when none).
#   kestrova_build ROOT [-DOPTION=VALUE...] [TARGET...]
kestrova_build() {
    local root=$1 options=() targets=() arg
    shift
    for arg in "$@"; do
        if [[ "$arg" == -D* ]]; then options+=("$arg"); else targets+=(--target "$arg"); fi
    done
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" &&
        cmake --build "$root/build" -j "$(nproc)" "${targets[@]}"
}
