#!/usr/bin/env bash
# The nightly systemd user units pass systemd-analyze verify with nothing to say. verify
# also wants the service's program to exist, and the service names it bare (systemd finds it
# in /usr/bin or /usr/local/bin once installed), so the copy checked here names the one just
# built instead; everything else is checked as installed. The man page they point to is
# looked up among the ones built.
#   usage: nightly_units_test.sh SERVICE TIMER KESTROVA_NIGHTLY MAN_PAGE...
set -uo pipefail
service=$1 timer=$2 get=$(realpath "$3")
shift 3
man_pages=("$@")
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed; skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-units-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
grep -qx 'ExecStart=kestrova-nightly' "$service" || {
    echo "FAIL: the service no longer starts kestrova-nightly as this test expects" >&2
    exit 1
}
sed "s|^ExecStart=kestrova-nightly\$|ExecStart=$get|" "$service" >"$work/kestrova-nightly.service"
cp "$timer" "$work/kestrova-nightly.timer"

# A user manager of its own for the check: a scratch runtime folder and home, so neither the
# machine's nor the user's units take part (in a container there is often no runtime folder).
mkdir -p "$work/runtime" "$work/home" "$work/man/man1"
chmod 700 "$work/runtime"
cp "${man_pages[@]}" "$work/man/man1/"
report=$(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_RUNTIME_DIR="$work/runtime" MANPATH="$work/man" systemd-analyze verify --user \
    "$work/kestrova-nightly.service" "$work/kestrova-nightly.timer" 2>&1)
status=$?
echo "$report"
if [ "$status" -ne 0 ] && grep -q "Failed to initialize manager" <<<"$report"; then
    echo "systemd-analyze cannot start a user manager here; skipped"
    exit 77
fi
[ "$status" -eq 0 ] || { echo "FAIL: systemd-analyze verify exited with $status" >&2; exit 1; }
[ -z "$report" ] || { echo "FAIL: systemd-analyze verify has remarks" >&2; exit 1; }

# A oneshot service has no start time-out unless it is given one: a night that never ends
# (a server trickling bytes, a site retrying for hours) would hold up every later one. The
# last TimeoutStartSec= or TimeoutSec= of [Service] counts, read as systemd reads it; it must
# leave a large site time (an hour at least) and end long before the next night.
service_lines=$(sed -n '/^\[Service\]/,/^\[/p' "$service")
grep -qx 'Type=oneshot' <<<"$service_lines" || { echo "FAIL: the service is no oneshot" >&2; exit 1; }
timeout=$(sed -n 's/^Timeout\(Start\)\{0,1\}Sec=//p' <<<"$service_lines" | tail -n 1)
[ -n "$timeout" ] || { echo "FAIL: the service has no start time-out" >&2; exit 1; }
# "μs", or "us" outside a UTF-8 locale; "infinity" reads as 2^64 - 1, past shell arithmetic.
micros=$(systemd-analyze timespan "$timeout" 2>/dev/null | sed -n -E 's/^ *(μ|u)s: //p')
hour=3600000000
if ! [[ "$micros" =~ ^[0-9]{1,15}$ ]] || ((micros < hour || micros > 20 * hour)); then
    echo "FAIL: the start time-out '$timeout' is not between 1 h and 20 h" >&2
    exit 1
fi
echo "ok: the nightly service and timer verify; a night is stopped after $timeout"
