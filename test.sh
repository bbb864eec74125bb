#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$root/scripts/common.sh"
kestrova_install_packages "${KESTROVA_BUILD_PACKAGES[@]}" "${KESTROVA_NO_DISPLAY_PACKAGES[@]}" \
    "${KESTROVA_DEMO_PACKAGES[@]}" "${KESTROVA_TEST_PACKAGES[@]}"
# KESTROVA_WERROR=ON (as CI sets it) makes compiler warnings errors.
# The runs of kestrova-get.exe under Wine are scripts/windows-test.sh's, even in a build/
# that script has used.
kestrova_build "$root" -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=ON \
    "-DKESTROVA_WERROR=${KESTROVA_WERROR:-OFF}" -DKESTROVA_WINDOWS_GET=
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
