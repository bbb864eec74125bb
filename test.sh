#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$root/scripts/common.sh"
kestrova_install_packages "${KESTROVA_BUILD_PACKAGES[@]}" "${KESTROVA_NO_DISPLAY_PACKAGES[@]}" \
    "${KESTROVA_DEMO_PACKAGES[@]}" "${KESTROVA_TEST_PACKAGES[@]}"
# KESTROVA_WERROR=ON (as CI sets it) makes compiler warnings errors.
kestrova_build "$root" -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=ON \
    "-DKESTROVA_WERROR=${KESTROVA_WERROR:-OFF}"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
