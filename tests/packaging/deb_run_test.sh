#!/usr/bin/env bash
# The package's kestrova-get works on its own: the package is unpacked with dpkg-deb -x into
# a scratch root, and the kestrova-get found there fetches the demo forms site (demo/) from a
# real nginx on loopback, every form byte for byte.
#   usage: deb_run_test.sh OUT VERSION MAKE_SITE_PY
set -uo pipefail
out=$1 version=$2 make_site=$3
nginx=/usr/sbin/nginx

command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed; skipped"; exit 77; }
[ -x "$nginx" ] || { echo "nginx is not installed; skipped"; exit 77; }
debs=("$out/kestrova_${version}_"*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $out (did packaging.DebBuilds run?); skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-deb-test.XXXXXX")
server=
cleanup() {
    if [ -n "$server" ]; then
        kill -TERM "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log "$work"/nginx/*.log; do
        [ -f "$log" ] && { echo "--- $(basename "$log")" >&2; cat "$log" >&2; }
    done
    exit 1
}
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

dpkg-deb -x "${debs[0]}" "$work/root" || fail "dpkg-deb -x failed"
get="$work/root/usr/bin/kestrova-get"
[ "$("$get" --version)" = "kestrova-get $version" ] || fail "--version says '$("$get" --version)'"

# nginx serving the demo site on a free port, in the foreground, everything in $work/nginx.
start_nginx() {
    local i
    mkdir -p "$work/nginx"
    # A port picked as free may be taken before nginx binds it: three tries.
    for _ in 1 2 3; do
        port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
        rm -rf "$work/site"
        python3 "$make_site" "$work/site" "$port" >/dev/null || fail "make-site.py failed"
        {
            # Without a master process nginx never changes user; as root it must be told to
            # stay root to read the scratch folders.
            [ "$(id -u)" -eq 0 ] && echo "user root;"
            cat <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx/client_body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $work/site;
  }
}
CONF
        } >"$work/nginx/nginx.conf"
        "$nginx" -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" \
            >>"$work/nginx/output.log" 2>&1 &
        server=$!
        for ((i = 0; i < 100; i++)); do
            listening "$port" && return 0
            kill -0 "$server" 2>/dev/null || break
            sleep 0.1
        done
        kill -TERM "$server" 2>/dev/null
        wait "$server" 2>/dev/null
        server=
    done
    fail "nginx did not start"
}
start_nginx

mkdir "$work/config"
# No setproxy.ini is read but the scratch one's (none); the seconds need one separator only.
XDG_CONFIG_HOME="$work/config" LC_ALL=C timeout 60 "$get" "http://127.0.0.1:$port/sipo2008/bgxz/" \
    "$work/out" >"$work/stdout.log" 2>"$work/stderr.log"
status=$?
[ "$status" -eq 0 ] || fail "the package's kestrova-get exited with $status"

mapfile -t names < <(cut -f1 "$work/site/demo-manifest.tsv")
mapfile -t stored < <(cut -f2 "$work/site/demo-manifest.tsv")
[ "${#names[@]}" -gt 0 ] || fail "empty manifest"
diff <(printf '%s\n' "${names[@]}" | LC_ALL=C sort) <(ls -A "$work/out" | LC_ALL=C sort) >&2 ||
    fail "downloaded files differ from the manifest (< manifest, > folder)"
for i in "${!names[@]}"; do
    cmp -s "$work/site/${stored[$i]}" "$work/out/${names[$i]}" || fail "${names[$i]} differs"
done
n=${#names[@]}
grep -qE "^forms listed $n, downloaded $n, skipped 0, failed 0, bytes [0-9]+, seconds [0-9.]+$" \
    "$work/stderr.log" || fail "unexpected summary"
echo "ok: the packaged kestrova-get $version fetched all $n demo forms from nginx"
