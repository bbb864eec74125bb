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
echo "ok: the nightly service and timer verify"
