#!/usr/bin/env bash
# The demo forms site end to end: demo/serve.sh on a free loopback port, one kestrova-get run
# that must fetch every form the site's manifest names, byte for byte, then the site must
# stop cleanly on SIGTERM and on Ctrl-C (SIGINT to its process group).
#   usage: demo_test.sh SERVE_SH KESTROVA_GET
set -uo pipefail
set -m  # each background job in a process group of its own, as a terminal would start it
serve_sh=$1
get=$2

if [ -e "$(dirname "$get")/setproxy.ini" ]; then
    echo "a setproxy.ini beside kestrova-get takes precedence over the test's settings; skipped"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-demo-test.XXXXXX")
server=
cleanup() {
    [ -n "$server" ] && kill -TERM "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do
        echo "--- $(basename "$log")" >&2
        cat "$log" >&2
    done
    exit 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Starts the site; sets `server`, `port`, `url` and `site` (the folder it serves).
start_site() {
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    url="http://127.0.0.1:$port/sipo2008/bgxz/"
    "$serve_sh" "$port" >"$work/serve.log" 2>&1 &
    server=$!
    local i
    for ((i = 0; i < 300; i++)); do
        grep -qxF "Demo forms site: $url" "$work/serve.log" && break
        kill -0 "$server" 2>/dev/null || fail "demo/serve.sh ended before serving"
        sleep 0.1
    done
    [ "$i" -lt 300 ] || fail "no address line from demo/serve.sh within 30 s"
    site=$(sed -n 's/^Site files: //p' "$work/serve.log")
    [ -f "$site/demo-manifest.tsv" ] || fail "no manifest under '$site'"
}

# Sends `signal` to `target`; the site must end within 10 s, its folder gone, its port closed.
stop_site() {
    local signal=$1 target=$2 i
    kill "-$signal" -- "$target"
    for ((i = 0; i < 100; i++)); do
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$server" 2>/dev/null && fail "demo/serve.sh still runs 10 s after SIG$signal"
    wait "$server"
    local status=$?
    server=
    [ "$status" -eq 0 ] || fail "demo/serve.sh exited with $status after SIG$signal"
    [ ! -e "$site" ] || fail "SIG$signal left the site folder $site"
    listening "$port" && fail "port $port still answers after SIG$signal"
    return 0
}

start_site
mapfile -t names < <(cut -f1 "$site/demo-manifest.tsv")
mapfile -t stored < <(cut -f2 "$site/demo-manifest.tsv")
[ "${#names[@]}" -gt 0 ] || fail "empty manifest"

mkdir "$work/config"
out="$work/out"
# The completion line follows the locale's decimal separator; this test needs only one.
LC_ALL=C XDG_CONFIG_HOME="$work/config" timeout 60 "$get" "$url" "$out" >"$work/stdout.log" 2>"$work/stderr.log"
status=$?
[ "$status" -eq 0 ] || fail "kestrova-get exited with $status"

# Exactly the manifest's files, nothing half-written beside them, each as the site has it.
diff <(printf '%s\n' "${names[@]}" | LC_ALL=C sort) <(ls -A "$out" | LC_ALL=C sort) >&2 ||
    fail "downloaded files differ from the manifest (< manifest, > folder)"
bytes=0
for i in "${!names[@]}"; do
    cmp -s "$site/${stored[$i]}" "$out/${names[$i]}" || fail "${names[$i]} differs from ${stored[$i]}"
    bytes=$((bytes + $(stat -c %s "$site/${stored[$i]}")))
done

# One start line per form in page order, then the completion line.
expected=()
for name in "${names[@]}"; do expected+=("开始下载${name%"("*").doc"}..."); done
mapfile -t lines <"$work/stdout.log"
last=${lines[${#lines[@]} - 1]}
[[ "$last" =~ ^下载完毕,共费时[0-9.]+秒！$ ]] || fail "last line is not the completion line: $last"
diff <(printf '%s\n' "${expected[@]}") <(printf '%s\n' "${lines[@]:0:${#lines[@]}-1}") >&2 ||
    fail "log lines differ (< expected, > got)"
n=${#names[@]}
grep -qE "^forms listed $n, downloaded $n, skipped 0, failed 0, bytes $bytes, seconds " \
    "$work/stderr.log" || fail "unexpected summary"

stop_site TERM "$server"
start_site
stop_site INT "-$server"
echo "ok: ${#names[@]} demo forms downloaded; the site stops on SIGTERM and on Ctrl-C"
