#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrova.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$root/scripts/common.sh"
kestrova_install_packages
kestrova_build "$root"
echo "Built into $root/build/bin. The window is not there yet; the text layer is."
