#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, with its exit status:
#   scripts/wine-run.sh [--prefix=WINEPREFIX] PROGRAM.exe [ARGUMENT...]
# The cross build's tests run through this (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR names
# it with the build folder's prefix). KESTROVA_WINEPREFIX, when set, wins over --prefix; with
# neither, Wine's own default prefix is used as it is. A wineserver kept running for the prefix
# (`wineserver -p`, as scripts/windows-test.sh does) makes each start take a tenth of a second.
set -euo pipefail
prefix=
if [[ "${1:-}" == --prefix=* ]]; then
    prefix=${1#--prefix=}
    shift
fi
prefix=${KESTROVA_WINEPREFIX:-$prefix}
# No Mono or Gecko install prompt when Wine makes the prefix; no Wine debug chatter (which also
# keeps Debian's wrapper from asking for the 32-bit Wine).
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEDEBUG=${WINEDEBUG:--all}

# Makes a prefix of ours once (some seconds), claiming Windows 10: a new Wine 8 prefix claims
# Windows 7, and libcurl sets up Schannel by the Windows version. Runs started together (ctest
# -j, test discovery while building) wait for the one making it.
ready_prefix() {
    local marker=$prefix/.kestrova-windows-10
    [ -f "$marker" ] && return
    mkdir -p "$(dirname "$prefix")"
    exec 9>"$prefix.lock"
    flock 9
    if [ ! -f "$marker" ]; then
        wine wineboot --init >/dev/null 2>&1
        wine winecfg -v win10 >/dev/null 2>&1
        touch "$marker"
    fi
    exec 9>&-
}

if [ -n "$prefix" ]; then
    export WINEPREFIX=$prefix
    ready_prefix
fi
exec wine "$@"
