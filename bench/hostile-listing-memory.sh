#!/usr/bin/env bash
# Peak memory of a run over a hostile listing: a page of nearly 64 MiB (the largest taken)
# holding 1.15 million entries, the first of which ends the run (its title holds "/"), so
# every other entry is a form not reached. Prints kestrova-get's peak RSS with and without
# --report, from /usr/bin/time. The bound to meet: 256 MiB with --report.
# Usage: bench/hostile-listing-memory.sh   (after a build into build/; KESTROVA_GET=path picks
# another kestrova-get, to compare two builds)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
get=${KESTROVA_GET:-$root/build/bin/kestrova-get}
work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/www/bgxz"
python3 - "$work/www/bgxz/index.html" <<'PY'
import sys
claims = "权利要求书".encode("gbk")
entries = [b'<li>class="time2">8</span>href="a/b">a01>x/y<</li>']
entries += [b'<li>class="time2">8</span>href="%d">a01>%d<</li>' % (i, i) for i in range(1, 1150000)]
entries.append(b'<li>class="time2">8</span>href="c">a01>' + claims + b'<</li>')
page = b'<div class="more3 a07"></div>' + b"".join(entries) + b'<div class="clear"></div>'
assert len(page) < 64 << 20, len(page)
open(sys.argv[1], "wb").write(page)
print("page: %.1f MiB, %d entries" % (len(page) / 2**20, len(entries)), file=sys.stderr)
PY
(cd "$work/www" && exec python3 -m http.server --bind 127.0.0.1 "$port") >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
    curl -sf -o /dev/null "http://127.0.0.1:$port/bgxz/index.html" && break
    sleep 0.1
done
url="http://127.0.0.1:$port/bgxz/index.html"
for mode in plain report; do
    args=("$url" "$work/out-$mode")
    [ "$mode" = report ] && args=(--report "$work/report.json" "${args[@]}")
    /usr/bin/time -f '%M %e' -o "$work/time" "$get" "${args[@]}" >/dev/null 2>"$work/err" || true
    read -r kib seconds < <(tail -n 1 "$work/time")
    echo "$mode: peak RSS $((kib / 1024)) MiB, $seconds s ($(grep -c . "$work/err") stderr lines)"
done
[ -f "$work/report.json" ] && echo "report: $(($(stat -c %s "$work/report.json") / 1024 / 1024)) MiB"
