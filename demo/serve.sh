#!/usr/bin/env bash
# demo/serve.sh [PORT]: writes the demo forms site into a fresh temporary folder and serves
# it on 127.0.0.1:PORT (8936 by default) until Ctrl-C or SIGTERM, then removes the folder.
# The forms page is at http://127.0.0.1:PORT/sipo2008/bgxz/; the address line is printed
# once the site answers.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
port=${1:-8936}
if [ "$#" -gt 1 ] || ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
    echo "usage: demo/serve.sh [PORT]" >&2
    exit 2
fi

site=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-demo.XXXXXX")
server=
stop() {
    # The server runs in the background (so that `wait` below can be interrupted), where
    # Ctrl-C does not reach it: end it here.
    if [ -n "$server" ]; then
        kill -TERM "$server" 2>/dev/null || true
        wait "$server" 2>/dev/null || true
    fi
    rm -rf "$site"
}
trap stop EXIT
trap 'exit 0' INT TERM HUP

python3 "$here/make-site.py" "$site" "$port"
echo "Site files: $site"
python3 "$here/serve.py" "$site" "$port" &
server=$!
status=0
wait "$server" || status=$?
server=
exit "$status"
