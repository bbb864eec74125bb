#!/usr/bin/env bash
# Installs what is missing, builds, and starts Kestrova.
# ./run.sh --demo starts it against the offline demo forms site (demo/) instead.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$root/scripts/common.sh"
case "$*" in
    "") demo=0 ;;
    --demo) demo=1 ;;
    *) echo "usage: ./run.sh [--demo]" >&2; exit 2 ;;
esac
no_display=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then no_display=1; fi
packages=("${KESTROVA_BUILD_PACKAGES[@]}")
[ "$no_display" -eq 1 ] && packages+=("${KESTROVA_NO_DISPLAY_PACKAGES[@]}")
[ "$demo" -eq 1 ] && packages+=("${KESTROVA_DEMO_PACKAGES[@]}")
kestrova_install_packages "${packages[@]}"

if [ "$demo" -eq 0 ]; then
    # The tests and benchmarks need packages of their own: a first build leaves them out,
    # a build that ./test.sh configured keeps them (only the programs are rebuilt here).
    options=()
    if [ ! -e "$root/build/CMakeCache.txt" ]; then
        options=(-DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF)
    fi
    kestrova_build "$root" "${options[@]}" kestrova kestrova-get
    program="$root/build/bin/kestrova"
else
    # The window's forms address is a build setting, so the demo gets a build of its own
    # that points at the demo site; that is also why the port is fixed.
    port=8936
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "Port $port on 127.0.0.1 is busy, and the demo site needs it (the demo build's" \
            "address names it). Stop whatever listens there, then try again." >&2
        exit 1
    fi
    cmake -S "$root" -B "$root/build-demo" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKESTROVA_FORMS_HOST="127.0.0.1:$port" -DKESTROVA_BUILD_TESTS=OFF -DKESTROVA_BUILD_BENCH=OFF
    cmake --build "$root/build-demo" -j "$(nproc)" --target kestrova
    program="$root/build-demo/bin/kestrova"

    site_log="$root/build-demo/demo-site.log"
    : >"$site_log"  # before the site starts, so that no earlier run's address line counts
    "$root/demo/serve.sh" "$port" >"$site_log" 2>&1 &
    site=$!
    trap 'kill -TERM "$site" 2>/dev/null; wait "$site" 2>/dev/null || true' EXIT
    for ((i = 0; i < 300; i++)); do
        grep -q '^Demo forms site: ' "$site_log" && break
        if ! kill -0 "$site" 2>/dev/null || [ "$i" -eq 299 ]; then
            echo "The demo site did not start:" >&2
            cat "$site_log" >&2
            exit 1
        fi
        sleep 0.1
    done
    grep '^Demo forms site: ' "$site_log"
    echo "Press 开始: the forms go to build-demo/bin/$(date +%Y%m%d)/." \
        "Closing the window stops the demo site."
fi

launch=()
if [ "$no_display" -eq 1 ]; then
    echo "No display found: starting Kestrova on a virtual X server (xvfb-run), where it cannot be seen."
    launch=(xvfb-run -a)
fi
# The demo's EXIT trap must still run when the window closes: no exec then.
[ "$demo" -eq 1 ] || exec "${launch[@]}" "$program"
"${launch[@]}" "$program"
