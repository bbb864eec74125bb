#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$root/scripts/common.sh"
kestrova_install_packages
kestrova_build "$root"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)" "$@"
