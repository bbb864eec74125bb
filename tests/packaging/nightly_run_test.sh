#!/usr/bin/env bash
# kestrova-nightly as the timer runs it, against a forms site that python3's http.server
# serves on loopback, with a stand-in notify-send on the PATH that records its arguments:
# a run that finds new forms raises one notification naming them, a run with nothing new
# stays silent, a failed run raises one saying so and where its report is. Every run
# leaves a report.
#   usage: nightly_run_test.sh KESTROVA_NIGHTLY MAKE_SITE
set -uo pipefail
nightly=$(realpath "$1") make_site=$(realpath "$2")
command -v python3 >/dev/null || { echo "python3 is not installed; skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-nightly-test.XXXXXX")
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# The stand-in: each call appends its arguments, one a line, then a line "== end ==".
mkdir -p "$work/stand-ins" "$work/home" "$work/site"
calls="$work/notify-calls"
cat >"$work/stand-ins/notify-send" <<STANDIN
#!/bin/sh
{ for argument in "\$@"; do printf '%s\n' "\$argument"; done; echo '== end =='; } >>"$calls"
STANDIN
chmod +x "$work/stand-ins/notify-send"
touch "$calls"
call_count() { grep -c '^== end ==$' "$calls"; }

port=$(free_port)
python3 "$make_site" "$work/site" "$port" >/dev/null || fail "cannot write the site"
(cd "$work/site" && exec python3 -m http.server --bind 127.0.0.1 "$port") >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
    python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/')" \
        2>/dev/null && break
    sleep 0.1
done

# XDG_STATE_HOME unset: the reports go under ~/.local/state/kestrova.
run_nightly() {
    env -u XDG_STATE_HOME HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" LC_ALL=C \
        PATH="$work/stand-ins:$PATH" KESTROVA_FOLDER="$work/forms" "$@" \
        timeout 120 "$nightly" >"$work/stdout.log" 2>"$work/stderr.log"
}
state="$work/home/.local/state/kestrova"
reports() { find "$state" -maxdepth 1 -name 'report-*.json' | sort; }
site_url="http://127.0.0.1:$port/sipo2008/bgxz/"

run_nightly KESTROVA_URL="$site_url" || fail "first run exited with $?: $(cat "$work/stderr.log")"
[ "$(call_count)" -eq 1 ] || fail "first run: $(call_count) notifications, expected 1"
forms=$(cut -f1 "$work/site/demo-manifest.tsv" | wc -l)
[ "$(grep -c '^new: ' "$calls")" -eq "$forms" ] || fail "the notification does not name all $forms forms: $(cat "$calls")"
grep -qx 'new: 发明专利请求书 (20100115)' "$calls" || fail "no new form named: $(cat "$calls")"
grep -q '^Kestrova: new or updated forms$' "$calls" || fail "unexpected summary: $(cat "$calls")"
[ "$(reports | wc -l)" -eq 1 ] || fail "first run: reports $(reports)"
grep -q '"end": "completed"' "$(reports)" || fail "the report does not say the run completed"

run_nightly KESTROVA_URL="$site_url" || fail "second run exited with $?: $(cat "$work/stderr.log")"
[ "$(call_count)" -eq 1 ] || fail "a run with nothing new raised a notification: $(cat "$calls")"
[ "$(reports | wc -l)" -eq 2 ] || fail "second run: reports $(reports)"

# Titles and dates come from the server, and notify-send's body is markup to most
# notification servers: "<b>" or "&amp;" in them must arrive as text.
python3 - "$work/site/sipo2008/bgxz/index.html" <<'FORGE'
import re, sys
path = sys.argv[1]
page = open(path, "rb").read().decode("gbk")
def forge(title, date, new_title):
    global page
    entry = re.search(r'<li><span class="time2">[^<]*</span>[^\n]*>' + title + '</a></li>', page)
    forged = re.sub(r'time2">[^<]*</span>', lambda _: 'time2">' + date + '</span>', entry.group(0))
    page = page.replace(entry.group(0), forged.replace(">" + title + "<", ">" + new_title + "<"))
forge("意见陈述书", "<b>08-06-20 &amp; <i>", "意见&陈述书>x")
forge("补正书", "<i>10-01-01", "补正书")
open(path, "wb").write(page.encode("gbk"))
FORGE
run_nightly KESTROVA_URL="$site_url" || fail "markup run exited with $?: $(cat "$work/stderr.log")"
[ "$(call_count)" -eq 2 ] || fail "markup run: $(call_count) notifications in all, expected 2"
last=$(tac "$calls" | sed -n '2,/^== end ==$/p' | tac)
grep -qxF 'new: 意见&amp;陈述书&gt;x (20&lt;b&gt;080620 &amp;amp; &lt;i&gt;)' <<<"$last" ||
    fail "the forged title and date are not escaped: $last"
grep -qxF 'updated: 补正书 20080620 -&gt; 20&lt;i&gt;100101' <<<"$last" ||
    fail "the forged date is not escaped: $last"
grep -q '[<>]' <<<"$last" && fail "markup reached notify-send: $last"

dead="http://127.0.0.1:$(free_port)/bgxz/"
before=$(reports)
run_nightly KESTROVA_URL="$dead" && fail "a run against a dead address exited with 0"
[ "$(call_count)" -eq 3 ] || fail "failed run: $(call_count) notifications in all, expected 3"
last=$(tac "$calls" | sed -n '2,/^== end ==$/p' | tac)
newest=$(comm -13 <(echo "$before") <(reports))
grep -q '^Kestrova: the nightly run failed$' <<<"$last" || fail "no failure notification: $last"
grep -qxF "Report: $newest" <<<"$last" || fail "the notification does not name $newest: $last"
grep -q '"end": "listing failed"' "$newest" || fail "the failed run's report: $(cat "$newest")"
last_notification() { tac "$calls" | sed -n '2,/^== end ==$/p' | tac; }

# A title that tries to forge a line of the notification ends the run at that form, and the
# notification names no form it did not save.
python3 - "$work/site/sipo2008/bgxz/index.html" <<'FORGE'
import sys
page = open(sys.argv[1], "rb").read()
title = "说明书附图".encode("gbk")
forged = title + b"\nupdated: " + "伪造".encode("gbk") + b" 1 -> 2"
open(sys.argv[1], "wb").write(page.replace(b">" + title + b"<", b">" + forged + b"<", 1))
FORGE
run_nightly KESTROVA_URL="$site_url" && fail "a run that ended at a forged title exited with 0"
[ "$(call_count)" -eq 4 ] || fail "forged title: $(call_count) notifications in all, expected 4"
last=$(last_notification)
grep -q '^Kestrova: the nightly run failed$' <<<"$last" || fail "no failure notification: $last"
grep -qE '^(new|updated): ' <<<"$last" && fail "a forged line reached the notification: $last"

# A run killed before it wrote its report: the notification says so and names no file.
stall_port=$(free_port)
# A server that takes connections and never answers.
python3 -c "import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', $stall_port)); s.listen(); held = []
while True: held.append(s.accept())" &
staller=$!
for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $stall_port))" \
        2>/dev/null && break
    sleep 0.1
done
run_nightly KESTROVA_URL="http://127.0.0.1:$stall_port/bgxz/" &
runner=$!
for _ in $(seq 50); do
    pkill -TERM -f "kestrova-get --report .*127.0.0.1:$stall_port/" && break
    sleep 0.1
done
wait "$runner" && fail "a stopped run exited with 0"
kill "$staller" 2>/dev/null
[ "$(call_count)" -eq 5 ] || fail "stopped run: $(call_count) notifications in all, expected 5"
last=$(last_notification)
grep -q '^Kestrova: the nightly run was stopped$' <<<"$last" || fail "no stopped notification: $last"
grep -q 'report-' <<<"$last" && fail "the notification names a report that was never written: $last"
echo "ok: notifications for new forms, markup in titles and dates, a failed run, a forged title and a stopped run, none for a quiet run; $(reports | wc -l) reports"
