#!/usr/bin/env bash
# Time from process start to a visible window under Wine, whole processes on a virtual X server
# of their own, in alternating rounds after one warm-up: kestrova.exe (with its banner module,
# which Wine runs without a browser engine) and the floor, window_floor.exe, a plain static Qt
# Widgets window of the same size and title. One wineserver serves every round, as on a desktop
# where Wine is already up.
#
#   bench/app/windows-window-start-bench.sh [WINDOWS_BUILD] [LINUX_BUILD]
#
# WINDOWS_BUILD (default build-windows, configured with -DKESTROVA_WINDOW=ON as
# scripts/windows-test.sh does) holds bin/kestrova.exe and bin/window_floor.exe; LINUX_BUILD
# (default build, with -DKESTROVA_BUILD_BENCH=ON) holds bin/window_start, the X timer.
# ROUNDS (default 7) sets the number of counted rounds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
windows=$(cd "${1:-$root/build-windows}" && pwd)
linux=$(cd "${2:-$root/build}" && pwd)
rounds=${ROUNDS:-7}

for file in "$windows/bin/kestrova.exe" "$windows/bin/window_floor.exe" "$linux/bin/window_start"; do
    [ -f "$file" ] || { echo "missing $file: build it first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "needs xvfb-run (Debian: xvfb xauth)" >&2; exit 1; }

work=$(mktemp -d)
export WINEPREFIX=$work/prefix
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
export WINEDLLOVERRIDES=mscoree,mshtml= WINEDEBUG=-all

cat >"$work/round.sh" <<'ROUND'
#!/usr/bin/env bash
set -euo pipefail
windows=$1 linux=$2 work=$3 counted=$4
for name in kestrova window_floor; do
    line=$("$linux/bin/window_start" Kestrova wine "$windows/bin/$name.exe" 2>>"$work/$name.log" \
        </dev/null) || { echo "$name: no figures" >&2; tail -5 "$work/$name.log" >&2; exit 1; }
    [ "$counted" = 1 ] && echo "$line" >>"$work/$name.txt"
done
exit 0
ROUND
chmod +x "$work/round.sh"

# shellcheck disable=SC2016  # the inner script gets its values as arguments
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    wine wineboot --init >/dev/null 2>&1
    wineserver -p
    "$1" "$2" "$3" "$4" 0
    for ((i = 0; i < $5; i++)); do "$1" "$2" "$3" "$4" 1; done
' _ "$work/round.sh" "$windows" "$linux" "$work" "$rounds"

median() {  # FILE COLUMN
    awk -v c="$2" '{print $c}' "$1" | sort -g |
        awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
size() {
    x86_64-w64-mingw32-strip -o "$work/stripped.exe" "$1"
    wc -c <"$work/stripped.exe"
}
echo "Medians of $rounds rounds under Wine, from process start (mapped, first drawn):"
for name in kestrova window_floor; do
    printf '%-18s mapped %6.3f s  drawn %6.3f s  stripped %s bytes\n' "$name.exe" \
        "$(median "$work/$name.txt" 1)" "$(median "$work/$name.txt" 2)" \
        "$(size "$windows/bin/$name.exe")"
done
awk -v a="$(median "$work/kestrova.txt" 2)" -v b="$(median "$work/window_floor.txt" 2)" \
    'BEGIN {printf "kestrova.exe against the floor, drawn: %.2f×\n", a / b}'
