#!/usr/bin/env bash
# Whole-process download benchmarks against nginx on loopback:
#   1000 forms of 20 KB: kestrova-get against curl -K followed by sync (kestrova-get syncs
#   every form before naming it), bare curl -K, and wget -nc -i;
#   the same 1000 forms over HTTPS, both trusting only a test authority made for the run
#   (tests/support/make-test-authority.sh): kestrova-get against curl -K plus sync, and bare;
#   one 1 GiB form: kestrova-get against curl -o followed by sync, and kestrova-get's peak RSS;
#   a slow office link: 200 forms of 20 KB through a relay of ours adding 25 ms each way
#   (bench/slow-link-relay.py; this kernel has no netem), over HTTP/1.1 and over HTTPS with
#   HTTP/2: kestrova-get against curl -Z --parallel-max 4 and curl -K one by one.
#   With KESTROVA_WINDOWS_GET=path/to/kestrova-get.exe, the Windows build under Wine takes its
#   turn in the same rounds (plain and HTTPS, and the 1 GiB form), beside an empty Windows
#   program's start under Wine, which is what Wine alone costs each run.
# Every timed run starts on a flushed disk.
# Usage: bench/download-bench.sh [runs] [parts]   (parts: any of "loopback big slow", all by
# default; slow runs take KESTROVA_SLOW_RUNS, 3 by default; after a build into build/; KESTROVA_GET=path picks
# another kestrova-get; KESTROVA_GET_BEFORE=path also times a second build over plain HTTP,
# to compare two builds in one run; the .exe runs through scripts/wine-run.sh in the prefix
# KESTROVA_WINEPREFIX names, else in Wine's default one, with a wineserver kept running)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
get=${KESTROVA_GET:-$root/build/bin/kestrova-get}
before=${KESTROVA_GET_BEFORE:-}
windows=${KESTROVA_WINDOWS_GET:-}
wine_run=$root/scripts/wine-run.sh
runs=${1:-5}
parts=${2:-loopback big slow}
slow_runs=${KESTROVA_SLOW_RUNS:-3}
work=$(mktemp -d)
nginx_pid=
relay_pids=()
wineserver_started=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    for pid in "${relay_pids[@]}"; do kill "$pid" 2>/dev/null && { wait "$pid" 2>/dev/null || true; }; done
    [ -n "$wineserver_started" ] && WINEPREFIX=$wineserver_started wineserver -k
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
port=$(free_port)
tls_port=$(free_port)
relay_port=$(free_port)
relay_tls_port=$(free_port)
mkdir -p "$work/www/bgxz" "$work/www/f" "$work/www/big" "$work/www/slow" "$work/www/s" \
    "$work/nginx" "$work/no-certs"
bash "$root/tests/support/make-test-authority.sh" "$work/ca"
python3 - "$work/www" "$port" "$tls_port" "$relay_port" "$relay_tls_port" <<'PY'
import os, sys
www, port, tls_port, relay_port, relay_tls_port = sys.argv[1:6]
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
    urls.append(f"/f/{i}.doc")
open(f"{www}/bgxz/index.html", "wb").write(page(entries))
open(f"{www}/urls.txt", "w").write("".join(f"http://127.0.0.1:{port}{u}\n" for u in urls))
open(f"{www}/tls-urls.txt", "w").write("".join(f"https://127.0.0.1:{tls_port}{u}\n" for u in urls))
open(f"{www}/big/index.html", "wb").write(page([entry(0, "/big/form.doc", "权利要求书")]))
slow, slow_urls = [], []
for i in range(200):
    with open(f"{www}/s/{i}.doc", "wb") as f:
        f.write(os.urandom(20 * 1024))
    slow.append(entry(i, f"/s/{i}.doc", "权利要求书" if i == 0 else f"表格{i}"))
    slow_urls.append(f"/s/{i}.doc")
open(f"{www}/slow/index.html", "wb").write(page(slow))
open(f"{www}/slow-urls.txt", "w").write("".join(f"http://127.0.0.1:{relay_port}{u}\n" for u in slow_urls))
open(f"{www}/slow-tls-urls.txt", "w").write(
    "".join(f"https://127.0.0.1:{relay_tls_port}{u}\n" for u in slow_urls))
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
  server {
    listen 127.0.0.1:$tls_port ssl http2; root $work/www; keepalive_requests 100000;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_certificate $work/ca/good.crt; ssl_certificate_key $work/ca/good.key;
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/urls.txt" -o /dev/null && break; sleep 0.1; done
# The slow link: one relay in front of each site.
for pair in "$relay_port $port" "$relay_tls_port $tls_port"; do
    # shellcheck disable=SC2086
    python3 "$root/bench/slow-link-relay.py" $pair 25 >"$work/relay-${pair%% *}.log" 2>&1 &
    relay_pids+=($!)
done
for _ in $(seq 100); do [ "$(cat "$work"/relay-*.log | grep -c ready)" -eq 2 ] && break; sleep 0.1; done

# curl_config URLS CONFIG: one url and output pair per form, for curl -K.
curl_config() {
    awk -v dir="$work/out" '{ n = $0; sub(".*/", "", n); print "url = \"" $0 "\""; print "output = \"" dir "/" n "\"" }' \
        "$1" >"$2"
}
curl_config "$work/www/urls.txt" "$work/curl.cfg"
# Both trust the test authority alone; the empty folder stands for no other store.
curl_config "$work/www/tls-urls.txt" "$work/tls-urls.cfg"
printf 'cacert = "%s"\ncapath = "%s"\n' "$work/ca/ca.crt" "$work/no-certs" |
    cat - "$work/tls-urls.cfg" >"$work/tls-curl.cfg"
curl_config "$work/www/slow-urls.txt" "$work/slow-curl.cfg"
curl_config "$work/www/slow-tls-urls.txt" "$work/slow-tls-urls.cfg"
printf 'cacert = "%s"\ncapath = "%s"\n' "$work/ca/ca.crt" "$work/no-certs" |
    cat - "$work/slow-tls-urls.cfg" >"$work/slow-tls-curl.cfg"

# Seconds one run of a command takes, into a fresh folder, starting on a flushed disk.
time_once() {
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    local start=${EPOCHREALTIME/,/.}
    "$@" >/dev/null 2>&1 || true
    awk -v a="$start" -v b="${EPOCHREALTIME/,/.}" 'BEGIN { printf "%.2f\n", b - a }'
}
# The median of the numbers on stdin.
median_of() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
# The median of $runs runs of a command.
median() { for _ in $(seq "$runs"); do time_once "$@"; done | median_of; }

# The same number of files must be there after each kind of run, or its time means nothing.
check_out() {
    local n want=${2:-1000}
    n=$(find "$work/out" -type f | wc -l)
    [ "$n" -eq "$want" ] || { echo "$1: $n files instead of $want" >&2; exit 1; }
}
has_part() { [[ " $parts " == *" $1 "* ]]; }

# The Windows build: a wineserver kept running for the prefix while the benchmark runs (one it
# started itself is stopped at the end), and one program run first, which starts Wine's own
# processes once, so that every timed run starts as a second program does.
if [ -n "$windows" ]; then
    "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
    prefix=${KESTROVA_WINEPREFIX:-${WINEPREFIX:-$HOME/.wine}}
    if WINEPREFIX=$prefix wineserver -p 2>/dev/null; then wineserver_started=$prefix; fi
    "$wine_run" cmd /c exit </dev/null >/dev/null 2>&1
fi
# A Linux path as the .exe names it: on drive Z:, which Wine maps to /.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The 1000-form cases, each a function; they take turns, round after round, so that a busy
# moment on a shared machine falls on all of them alike.
run_kestrova() { "$get" "http://127.0.0.1:$port/bgxz/index.html" "$work/out"; }
run_before() { "$before" "http://127.0.0.1:$port/bgxz/index.html" "$work/out"; }
run_curl_sync() { curl -s -K "$work/curl.cfg" && sync; }
run_curl() { curl -s -K "$work/curl.cfg"; }
run_wget() { wget -q -nc -P "$work/out" -i "$work/www/urls.txt"; }
# kestrova-get trusts the test authority alone, like curl through its configuration.
tls_get() { SSL_CERT_FILE="$work/ca/ca.crt" SSL_CERT_DIR="$work/no-certs" "$@"; }
run_tls_kestrova() { tls_get "$get" "https://127.0.0.1:$tls_port/bgxz/index.html" "$work/out"; }
run_tls_before() { tls_get "$before" "https://127.0.0.1:$tls_port/bgxz/index.html" "$work/out"; }
run_tls_curl_sync() { curl -s -K "$work/tls-curl.cfg" && sync; }
run_tls_curl() { curl -s -K "$work/tls-curl.cfg"; }
run_windows() { "$wine_run" "$windows" "http://127.0.0.1:$port/bgxz/index.html" "$(windows_path "$work/out")"; }
# By name: libcurl's Schannel matches certificates against DNS names only. Schannel has no
# folder of certificates, so only the file is named.
run_tls_windows() {
    SSL_CERT_FILE=$(windows_path "$work/ca/ca.crt") SSL_CERT_DIR='' \
        "$wine_run" "$windows" "https://localhost:$tls_port/bgxz/index.html" "$(windows_path "$work/out")"
}
# The slow link's cases: the same 200 forms through the relays.
run_slow_kestrova() { "$get" "http://127.0.0.1:$relay_port/slow/index.html" "$work/out"; }
run_slow_before() { "$before" "http://127.0.0.1:$relay_port/slow/index.html" "$work/out"; }
run_slow_curl_z() { curl -s -Z --parallel-max 4 -K "$work/slow-curl.cfg"; }
run_slow_curl() { curl -s -K "$work/slow-curl.cfg"; }
run_tls_slow_kestrova() { tls_get "$get" "https://127.0.0.1:$relay_tls_port/slow/index.html" "$work/out"; }
run_tls_slow_before() { tls_get "$before" "https://127.0.0.1:$relay_tls_port/slow/index.html" "$work/out"; }
run_tls_slow_curl_z() { curl -s -Z --parallel-max 4 -K "$work/slow-tls-curl.cfg"; }
run_tls_slow_curl() { curl -s -K "$work/slow-tls-curl.cfg"; }

declare -A times
# take_turns ROUNDS FILES CASE...: each case once per round, in turn.
take_turns() {
    local rounds=$1 files=$2 c
    shift 2
    for _ in $(seq "$rounds"); do
        for c in "$@"; do
            times[$c]+="$(time_once "run_$c") "
            check_out "$c" "$files"
        done
    done
}
# The median of one case's times, kept as one string of times each followed by a space.
m() {
    local -a values
    read -ra values <<<"${times[$1]}"
    printf '%s\n' "${values[@]}" | median_of
}
# Peak RSS in MiB of one run of a command.
peak_rss() {
    rm -rf "$work/out"; mkdir -p "$work/out"; sync
    /usr/bin/time -q -f "%M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || true
    echo $(($(tail -n1 "$work/time.txt") / 1024))
}

if has_part loopback; then
    cases=(kestrova curl_sync curl wget tls_kestrova tls_curl_sync tls_curl)
    [ -n "$before" ] && cases=(before tls_before "${cases[@]}")
    [ -n "$windows" ] && cases+=(windows tls_windows)
    take_turns "$runs" 1000 "${cases[@]}"
    k=$(m kestrova) cs=$(m curl_sync) c=$(m curl) w=$(m wget)
    kt=$(m tls_kestrova) cts=$(m tls_curl_sync) ct=$(m tls_curl)
    rss=$(peak_rss "$get" "http://127.0.0.1:$port/bgxz/index.html" "$work/out")

    echo "1000 forms of 20 KB (median of $runs):"
    [ -n "$before" ] && echo "  before: kestrova-get $(m before)s"
    echo "  kestrova-get ${k}s   curl -K + sync ${cs}s   curl -K ${c}s   wget -nc -i ${w}s"
    echo "  peak RSS of kestrova-get ${rss} MiB"
    awk -v k="$k" -v cs="$cs" -v c="$c" -v w="$w" \
        'BEGIN { printf "  kestrova-get / (curl + sync) = %.2f, / curl = %.2f, / wget = %.2f\n", k / cs, k / c, k / w }'
    [ -n "$before" ] && awk -v k="$k" -v b="$(m before)" -v cs="$cs" \
        'BEGIN { printf "  before / (curl + sync) = %.2f, kestrova-get / before = %.2f\n", b / cs, k / b }'
    [ -n "$windows" ] && awk -v win="$(m windows)" -v k="$k" -v cs="$cs" \
        'BEGIN { printf "  kestrova-get.exe under Wine %.2fs: / kestrova-get = %.2f, / (curl + sync) = %.2f\n", win, win / k, win / cs }'
    echo "1000 forms of 20 KB over HTTPS, HTTP/2 offered (median of $runs):"
    [ -n "$before" ] && echo "  before: kestrova-get $(m tls_before)s"
    echo "  kestrova-get ${kt}s   curl -K + sync ${cts}s   curl -K ${ct}s"
    awk -v k="$kt" -v cs="$cts" -v c="$ct" \
        'BEGIN { printf "  kestrova-get / (curl + sync) = %.2f, / curl = %.2f\n", k / cs, k / c }'
    [ -n "$before" ] && awk -v k="$kt" -v b="$(m tls_before)" -v cs="$cts" \
        'BEGIN { printf "  before / (curl + sync) = %.2f, kestrova-get / before = %.2f\n", b / cs, k / b }'
    [ -n "$windows" ] && awk -v win="$(m tls_windows)" -v k="$kt" -v cs="$cts" \
        'BEGIN { printf "  kestrova-get.exe under Wine %.2fs: / kestrova-get = %.2f, / (curl + sync) = %.2f\n", win, win / k, win / cs }'
    if [ -n "$windows" ]; then
        wine_start=$(median "$wine_run" cmd /c exit)
        echo "An empty Windows program's start under Wine (median of $runs): ${wine_start}s"
    fi
fi

if has_part slow; then
    for proto in "" tls_; do
        cases=("${proto}slow_kestrova" "${proto}slow_curl_z" "${proto}slow_curl")
        [ -n "$before" ] && cases=("${proto}slow_before" "${cases[@]}")
        take_turns "$slow_runs" 200 "${cases[@]}"
        [ -z "$proto" ] && echo "200 forms of 20 KB over a slow link (25 ms each way), HTTP/1.1 (median of $slow_runs):"
        [ -n "$proto" ] && echo "200 forms of 20 KB over a slow link (25 ms each way), HTTPS with HTTP/2 (median of $slow_runs):"
        k=$(m "${proto}slow_kestrova") cz=$(m "${proto}slow_curl_z") c=$(m "${proto}slow_curl")
        [ -n "$before" ] && b=$(m "${proto}slow_before") &&
            awk -v b="$b" -v cz="$cz" -v c="$c" \
                'BEGIN { printf "  before: kestrova-get %.2fs: / curl -Z = %.2f, / curl -K = %.2f\n", b, b / cz, b / c }'
        echo "  kestrova-get ${k}s   curl -Z --parallel-max 4 ${cz}s   curl -K one by one ${c}s"
        awk -v k="$k" -v cz="$cz" -v c="$c" \
            'BEGIN { printf "  kestrova-get / curl -Z = %.2f, / curl -K = %.2f\n", k / cz, k / c }'
    done
fi

if has_part big; then
    big_runs=3
    kb=$(runs=$big_runs median "$get" "http://127.0.0.1:$port/big/index.html" "$work/out")
    [ -n "$before" ] && kbbefore=$(runs=$big_runs median "$before" "http://127.0.0.1:$port/big/index.html" "$work/out")
    # shellcheck disable=SC2016  # the inner script gets its values as arguments
    cb=$(runs=$big_runs median sh -c 'curl -s -o "$1" "$2" && sync' sh "$work/out/form.doc" \
        "http://127.0.0.1:$port/big/form.doc")
    [ -n "$windows" ] && kbwin=$(runs=$big_runs median "$wine_run" "$windows" \
        "http://127.0.0.1:$port/big/index.html" "$(windows_path "$work/out")")
    rss=$(peak_rss "$get" "http://127.0.0.1:$port/big/index.html" "$work/out")
    echo "One 1 GiB form (median of $big_runs):"
    [ -n "$before" ] && awk -v b="$kbbefore" -v c="$cb" \
        'BEGIN { printf "  before: kestrova-get %.2fs: / (curl + sync) = %.2f\n", b, b / c }'
    echo "  kestrova-get ${kb}s   curl -o + sync ${cb}s   peak RSS of kestrova-get ${rss} MiB"
    awk -v k="$kb" -v c="$cb" 'BEGIN { printf "  kestrova-get / (curl + sync) = %.2f\n", k / c }'
    [ -n "$windows" ] && awk -v win="$kbwin" -v k="$kb" \
        'BEGIN { printf "  kestrova-get.exe under Wine %.2fs: / kestrova-get = %.2f\n", win, win / k }'
fi
true
