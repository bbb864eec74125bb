#!/usr/bin/env bash
# The man pages, as the build fills them in, format without a single warning: with groff
# (all warnings on) and with man-db's own check, which is what lintian runs on them.
#   usage: man_pages_test.sh PAGE...
set -uo pipefail
command -v groff >/dev/null || { echo "groff is not installed; skipped"; exit 77; }
failed=0
for page in "$@"; do
    name=$(basename "$page")
    if grep -n '@[A-Z_]*@' "$page"; then
        echo "FAIL: $name: a placeholder was not filled in" >&2
        failed=1
    fi
    warnings=$(LC_ALL=C.UTF-8 groff -k -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "FAIL: $name: groff warns:" >&2
        echo "$warnings" >&2
        failed=1
    fi
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
        if [ -n "$warnings" ]; then
            echo "FAIL: $name: man --warnings:" >&2
            echo "$warnings" >&2
            failed=1
        fi
    fi
done
[ "$failed" -eq 0 ] && echo "ok: $# man pages format without warnings"
exit "$failed"
