#!/usr/bin/env bash
# Time from process start to a visible window, whole processes on a virtual X server of
# their own (Xvfb), in alternating rounds after one warm-up each: the program; the program
# copied alone into a folder without its banner module (the window as it is before the
# banner arrives); and the floor, a plain Qt Widgets window of the same size and title that
# links no Qt WebEngine. For each, when the window is mapped and when it is first drawn, and
# its memory (PSS) then; for the program also when the banner is shown, and its memory once
# the banner is on screen: PSS summed over it and the browser processes it started.
#
#   bench/app/window-start-bench.sh [BUILD_DIR] [OTHER_KESTROVA]
#
# BUILD_DIR (default build) holds bin/kestrova with its banner module, bin/window_floor and
# bin/window_start (cmake --build build --target kestrova window_floor window_start; a build
# configured with -DKESTROVA_BUILD_BENCH=ON). OTHER_KESTROVA, when
# given, is another build of the program timed in the same rounds (say, an older one).
# ROUNDS (default 7) sets the number of counted rounds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
other=${2:-}
rounds=${ROUNDS:-7}

for tool in kestrova window_floor window_start; do
    [ -x "$build/bin/$tool" ] || { echo "missing $build/bin/$tool: build it first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "needs xvfb-run (Debian: xvfb xauth)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
# The program finds its banner module relative to its own folder: alone, it finds none.
mkdir -p "$work/alone/bin"
cp "$build/bin/kestrova" "$work/alone/bin/"

# One round: each program once, its figures appended to its own file.
cat >"$work/round.sh" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
build=$1 work=$2 other=$3 counted=$4
measure() {  # NAME [--banner] PROGRAM
    local name=$1
    shift
    local line
    line=$("$build/bin/window_start" "$@" 2>>"$work/$name.log" </dev/null) || {
        echo "$name: no figures (see below)" >&2
        tail -5 "$work/$name.log" >&2
        exit 1
    }
    [ "$counted" = 1 ] && echo "$line" >>"$work/$name.txt"
    return 0
}
measure program --banner Kestrova "$build/bin/kestrova"
measure alone Kestrova "$work/alone/bin/kestrova"
measure floor Kestrova "$build/bin/window_floor"
[ -z "$other" ] || measure other --banner Kestrova "$other"
EOF
chmod +x "$work/round.sh"

export XDG_RUNTIME_DIR="$work/runtime"
# Chromium will not start as root with its sandbox on.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# A real X server of its own: the helper needs a plain root window and no window manager.
unset QT_QPA_PLATFORM
# shellcheck disable=SC2016  # the inner script gets its values as arguments
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$1" "$2" "$3" "$4" 0
    for ((i = 0; i < $5; i++)); do "$1" "$2" "$3" "$4" 1; done
' _ "$work/round.sh" "$build" "$work" "$other" "$rounds"

# Columns: mapped drawn banner maps drawn_pss_kib pss_kib processes.
median() {  # FILE COLUMN
    awk -v c="$2" '{print $c}' "$1" | sort -g |
        awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
range() {  # FILE COLUMN
    awk -v c="$2" '{print $c}' "$1" | sort -g | awk 'NR == 1 {lo = $1} {hi = $1} END {print lo "–" hi}'
}
mib() { awk -v k="$1" 'BEGIN {printf "%.0f", k / 1024}'; }
report() {  # NAME LABEL
    local file="$work/$1.txt"
    printf '%-28s mapped %6.3f s  drawn %6.3f s (%s)  PSS drawn %4s MiB' "$2" \
        "$(median "$file" 1)" "$(median "$file" 2)" "$(range "$file" 2)" "$(mib "$(median "$file" 5)")"
    if [ "$(awk '{print $3}' "$file" | head -1)" != "-" ]; then
        printf '  banner shown %6.3f s (%s)  PSS with banner %4s MiB (%s processes)  most maps %s' \
            "$(median "$file" 3)" "$(range "$file" 3)" "$(mib "$(median "$file" 6)")" \
            "$(median "$file" 7)" "$(awk '{print $4}' "$file" | sort -g | tail -1)"
    fi
    echo
}
ratio() {  # NAME COLUMN: NAME's median over the floor's
    awk -v a="$(median "$work/$1.txt" "$2")" -v b="$(median "$work/floor.txt" "$2")" \
        'BEGIN {printf "%.2f", a / b}'
}
echo "Medians of $rounds rounds, from process start (min–max in brackets):"
report program "kestrova"
report alone "kestrova without its module"
report floor "plain Qt window (floor)"
[ -z "$other" ] || report other "$(basename "$other")"
echo "kestrova against the floor: mapped $(ratio program 1)×, drawn $(ratio program 2)×"
