#!/usr/bin/env bash
# lintian finds no error in the package that deb_build_test.sh made. Its warnings and notes
# are printed, not failed on.
#   usage: deb_lintian_test.sh OUT VERSION
set -uo pipefail
out=$1 version=$2
command -v lintian >/dev/null || { echo "lintian is not installed; skipped"; exit 77; }
debs=("$out/kestrova_${version}_"*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $out (did packaging.DebBuilds run?); skipped"; exit 77; }
lintian --fail-on error --info "${debs[0]}"
