#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrova.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$root/scripts/common.sh"
kestrova_install_packages
kestrova_build "$root"

program="$root/build/bin/kestrova"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: starting Kestrova on a virtual X server (xvfb-run), where it cannot be seen."
    exec xvfb-run -a "$program"
fi
exec "$program"
