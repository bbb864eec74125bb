# Shared by run.sh and test.sh: the Debian packages Kestrova needs, and the build.
# Sourced, not run.

# Every Debian 12 package the build, the program and the tests need, in one place.
KESTROVA_PACKAGES=(
    cmake g++ make pkg-config
    libcurl4-openssl-dev
    libpsl-dev
    libgtest-dev libbenchmark-dev
    qt6-base-dev qt6-webengine-dev
    xvfb xauth fonts-noto-cjk desktop-file-utils
    python3 nginx-light tinyproxy curl
    # Fuzzing: libFuzzer comes with clang only. (g++'s sanitizer runtimes come with g++.)
    clang libclang-rt-14-dev
)

kestrova_missing_packages() {
    local pkg
    for pkg in "${KESTROVA_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            printf '%s\n' "$pkg"
    done
}

# Installs what is missing, as root or through sudo; does nothing when all is there.
kestrova_install_packages() {
    local missing
    mapfile -t missing < <(kestrova_missing_packages)
    [ "${#missing[@]}" -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install packages." >&2; return 1; }
        sudo=(sudo)
    fi
    # Keep Debian from starting system-wide services while installing (nginx, tinyproxy):
    # the tests start their own on loopback ports.
    local policy=/usr/sbin/policy-rc.d created_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
        "${sudo[@]}" chmod +x "$policy"
        created_policy=1
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
            apt-get install -y -qq --no-install-recommends "${missing[@]}"
    local status=$?
    [ "$created_policy" -eq 1 ] && "${sudo[@]}" rm -f "$policy"
    return $status
}

kestrova_build() {
    local root=$1
    cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$root/build" -j "$(nproc)"
}
