#!/usr/bin/env bash
# Whole-process download benchmarks against nginx on loopback:
#   1000 forms of 20 KB: kestrova-get against curl -K followed by sync (kestrova-get syncs
#   every form before naming it), bare curl -K, and wget -nc -i;
#   one 1 GiB form: kestrova-get against curl -o followed by sync, and kestrova-get's peak RSS.
# Every timed run starts on a flushed disk.
# Usage: bench/download-bench.sh [runs]   (after a build into build/; KESTROVA_GET=path picks
# another kestrova-get, to compare two builds in one run)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
get=${KESTROVA_GET:-$root/build/bin/kestrova-get}
runs=${1:-5}
work=$(mktemp -d)
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/www/bgxz" "$work/www/f" "$work/www/big" "$work/nginx"
python3 - "$work/www" "$port" <<'PY'
import os, sys
www, port = sys.argv[1], sys.argv[2]
def page(entries):
    return (b'<html><body><div class="more3 a07"></div><ul>' + b"".join(entries) +
            b'</ul><div class="clear"></div></body></html>')
def entry(i, href, title):
    return (b'<li><span class="time2">08-01-15</span><a href="' + href.encode() +
            b'" class=a01>' + title.encode("gbk") + b'</a></li>\r\n')
entries, urls = [], []
for i in range(1000):
    with open(f"{www}/f/{i}.doc", "wb") as f:
        f.write(os.urandom(20 * 1024))
    entries.append(entry(i, f"/f/{i}.doc", "权利要求书" if i == 0 else f"表格{i}"))
    urls.append(f"http://127.0.0.1:{port}/f/{i}.doc")
open(f"{www}/bgxz/index.html", "wb").write(page(entries))
open(f"{www}/urls.txt", "w").write("\n".join(urls) + "\n")
open(f"{www}/big/index.html", "wb").write(page([entry(0, "/big/form.doc", "权利要求书")]))
PY
truncate -s 1G "$work/www/big/form.doc"
user_line=; [ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
daemon off; master_process off; worker_processes 1;
error_log $work/nginx/error.log; pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off; default_type application/octet-stream; sendfile on;
  client_body_temp_path $work/nginx/b; proxy_temp_path $work/nginx/p;
  fastcgi_temp_path $work/nginx/f; uwsgi_temp_path $work/nginx/u; scgi_temp_path $work/nginx/s;
  server { listen 127.0.0.1:$port; root $work/www; keepalive_requests 100000; }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/urls.txt" -o /dev/null && break; sleep 0.1; done

awk -v dir="$work/out" '{ n = $0; sub(".*/", "", n); print "url = \"" $0 "\""; print "output = \"" dir "/" n "\"" }' \
    "$work/www/urls.txt" >"$work/curl.cfg"

# Median wall time in seconds of a command run $runs times, each into a fresh folder.
median() {
    local times=() t
    for _ in $(seq "$runs"); do
        rm -rf "$work/out"; mkdir -p "$work/out"; sync
        /usr/bin/time -q -f "%e" -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
        times+=("$(tail -n1 "$work/time.txt")")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

k=$(median "$get" "http://127.0.0.1:$port/bgxz/index.html" "$work/out")
cs=$(median sh -c 'curl -s -K "$1" && sync' sh "$work/curl.cfg")
c=$(median curl -s -K "$work/curl.cfg")
w=$(median wget -q -nc -P "$work/out" -i "$work/www/urls.txt")
echo "1000 forms of 20 KB (median of $runs):"
echo "  kestrova-get ${k}s   curl -K + sync ${cs}s   curl -K ${c}s   wget -nc -i ${w}s"
awk -v k="$k" -v cs="$cs" -v c="$c" -v w="$w" \
    'BEGIN { printf "  kestrova-get / (curl + sync) = %.2f, / curl = %.2f, / wget = %.2f\n", k / cs, k / c, k / w }'

big_runs=3
kb=$(runs=$big_runs median "$get" "http://127.0.0.1:$port/big/index.html" "$work/out")
cb=$(runs=$big_runs median sh -c 'curl -s -o "$1" "$2" && sync' sh "$work/out/form.doc" \
    "http://127.0.0.1:$port/big/form.doc")
rm -rf "$work/out"; mkdir -p "$work/out"; sync
/usr/bin/time -q -f "%M" -o "$work/time.txt" "$get" "http://127.0.0.1:$port/big/index.html" "$work/out" >/dev/null 2>&1
rss=$(tail -n1 "$work/time.txt")
echo "One 1 GiB form (median of $big_runs):"
echo "  kestrova-get ${kb}s   curl -o + sync ${cb}s   peak RSS of kestrova-get $((rss / 1024)) MiB"
awk -v k="$kb" -v c="$cb" 'BEGIN { printf "  kestrova-get / (curl + sync) = %.2f\n", k / c }'
