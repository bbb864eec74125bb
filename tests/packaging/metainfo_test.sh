#!/usr/bin/env bash
# The AppStream metainfo the package installs validates without a single remark, pedantic
# ones included. Only loopback is reachable, so its web address is not fetched.
#   usage: metainfo_test.sh METAINFO_XML
set -uo pipefail
metainfo=$1
command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed; skipped"; exit 77; }
report=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1)
status=$?
echo "$report"
[ "$status" -eq 0 ] || { echo "FAIL: appstreamcli validate exited with $status" >&2; exit 1; }
if grep -qE '^[A-Z]: ' <<<"$report"; then
    echo "FAIL: appstreamcli has remarks" >&2
    exit 1
fi
