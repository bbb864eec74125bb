#!/usr/bin/env bash
# CI's Windows part: installs what is missing, builds libcurl and libpsl for Windows (cached),
# cross-builds kestrova-get.exe and the test suites into build-windows/ (the `windows` preset),
# runs the suites under Wine, makes and checks the zip, installs and uninstalls the installer
# under Wine, then runs the Linux-side tests that drive kestrova-get.exe under Wine against
# real servers. Arguments go to the Windows ctest (`-R Cookie`). Prints how long each step
# took.
#   scripts/windows-test.sh [--without-linux-side | --linux-side-only] [CTEST ARGUMENT...]
# CI runs the two halves apart (.ci/run): the Linux-side tests use ./test.sh's build/, which is
# busy until ./test.sh and clang-tidy are done, while the rest runs beside them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
cd "$root"

build=$root/build-windows
wineprefix=$build/wineprefix
exe=$build/bin/kestrova-get.exe
# The window's screenshot under Wine, kept from the run (tests/app/window_test.cpp).
screenshot=$build/kestrova-under-wine.png
start_all=$SECONDS

# Each step prints how long it took, or how long until it failed.
current_step=
step_start=0
wineserver_up=0
xvfb_pid=
finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [ "$status" -ne 0 ] && [ -n "$current_step" ]; then
        echo "=== windows: $current_step FAILED after $((SECONDS - step_start)) s"
    fi
    # The wineserver goes, with anything still running in the prefix, however the script ends.
    [ "$wineserver_up" -eq 0 ] || WINEPREFIX=$wineprefix wineserver -k 2>/dev/null || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
    exit "$status"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

step() {
    current_step=$1
    step_start=$SECONDS
    shift
    echo "=== windows: $current_step"
    "$@"
    echo "=== windows: $current_step took $((SECONDS - step_start)) s"
    current_step=
}

# One wineserver serves every Wine process of the run, so that each start costs ~0.1 s instead
# of ~1 s. A server of this prefix left by a run that was killed goes first; the prefix is made
# (scripts/wine-run.sh does that once) and the short-lived server of that first run waited
# for. Wine's own services start with the first program a server runs and then live as long
# as the server: started here with no output, they hold no test's output open, which ctest
# would wait for until its time-out.
start_wineserver() {
    WINEPREFIX=$wineprefix wineserver -k 2>/dev/null || true
    scripts/wine-run.sh "--prefix=$wineprefix" cmd /c ver
    WINEPREFIX=$wineprefix wineserver -w
    wineserver_up=1
    WINEPREFIX=$wineprefix wineserver -p
    scripts/wine-run.sh "--prefix=$wineprefix" cmd /c exit 0 </dev/null >/dev/null 2>&1
    # The desktop's process starts with the first program that needs the X display, and would
    # hold that program's output open: a program with a window starts it here.
    scripts/wine-run.sh "--prefix=$wineprefix" rundll32.exe user32.dll,GetDesktopWindow \
        </dev/null >/dev/null 2>&1
}

# Wine draws the window's tests on an X display of their own: a free one of Xvfb's, until the
# script ends.
start_display() {
    local number
    for number in $(seq 90 130); do
        [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || break
    done
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=:$number
    local tries
    for tries in $(seq 50); do
        [ -e "/tmp/.X11-unix/X$number" ] && return
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "Xvfb did not start on :$number (after $tries tries)." >&2
    return 1
}

# The programs and the banner module need nothing but Windows' own DLLs: every DLL they import
# is one the Windows of Wine's prefix has in its system folder, or an API set of Windows 10.
check_imports() {
    local file dll missing=()
    local system=$wineprefix/drive_c/windows/system32
    for file in "$@"; do
        while read -r dll; do
            # API sets name parts of Windows itself, which its loader maps; they are no files.
            [[ "${dll,,}" == api-ms-win-* ]] && continue
            if ! find "$system" -maxdepth 1 -iname "$dll" | grep -q .; then
                missing+=("$(basename "$file"): $dll")
            fi
        done < <(x86_64-w64-mingw32-objdump -p "$file" | sed -nE 's/^\s*DLL Name: (.*)$/\1/p')
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        printf 'Not a DLL of Windows: %s\n' "${missing[@]}" >&2
        return 1
    fi
    local stripped
    stripped=$(mktemp)
    for file in "$@"; do
        x86_64-w64-mingw32-strip -o "$stripped" "$file"
        echo "$(basename "$file"): $(wc -c <"$file") bytes, stripped $(wc -c <"$stripped")"
    done
    rm -f "$stripped"
}

# The zip holds the program, its README and the licence, at the top of its one folder.
check_zip() {
    local zip listing file
    zip=$build/$(sed -nE 's/^set\(CPACK_PACKAGE_FILE_NAME "(.*)"\)$/\1/p' "$build/CPackConfig.cmake").zip
    listing=$(cmake -E tar tf "$zip")
    for file in kestrova-get.exe README-windows.txt LICENSE.txt; do
        if ! grep -qE "^[^/]+/$file\$" <<<"$listing"; then
            echo "$zip lacks $file; it holds:" >&2
            echo "$listing" >&2
            return 1
        fi
    done
    echo "$zip: $(wc -c <"$zip") bytes; kestrova-get.exe $(wc -c <"$exe") bytes unstripped"
}

# The Linux-side tests that run kestrova-get.exe under Wine (label `wine`), in ./test.sh's
# build/, which finds the program through KESTROVA_WINDOWS_GET; they share this run's prefix
# and wineserver through KESTROVA_WINEPREFIX.
linux_side_tests() {
    # The options are ./test.sh's, so that neither run makes the other rebuild anything.
    kestrova_build "$root" -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=ON \
        "-DKESTROVA_WERROR=${KESTROVA_WERROR:-OFF}" "-DKESTROVA_WINDOWS_GET=$exe" \
        kestrova-get wine_e2e_tests
    # One at a time: the runs share one prefix and wineserver, and a run under a German
    # locale raced with one started beside it (its completion line came with a full stop).
    KESTROVA_WINEPREFIX=$wineprefix ctest --test-dir build -L wine --no-tests=error \
        --output-on-failure -j 1
}

# Qt for Windows, built once and cached (scripts/windows-qt.sh); where it is goes to qt-prefix.
qt_for_windows() {
    scripts/windows-qt.sh >"$build/qt-prefix"
}

# A Linux path as the programs under Wine name it (Z: is the Linux root).
winepath_of() {
    echo "Z:${1//\//\\}"
}

# Tests that Wine is known to stall now and then, and only these, get a second run when they
# fail: a closing window whose probe process Wine had not let go of within its time (seen once
# in 20 runs, and once in CI). Any other failure fails at once. Each retry is named in the output
# and, when KESTROVA_RETRIED_LOG names a file, added there as a line.
retried_under_wine='^app\.(scale2\.)?Shutdown\.'

windows_tests() {
    ctest --preset windows "$@" && return 0
    local failed=() line name
    mapfile -t failed < "$build/Testing/Temporary/LastTestsFailed.log"
    [ "${#failed[@]}" -gt 0 ] || return 1
    for line in "${failed[@]}"; do
        name=${line#*:}
        if ! [[ "$name" =~ $retried_under_wine ]]; then
            echo "=== windows: $name failed; it gets no second run" >&2
            return 1
        fi
    done
    for line in "${failed[@]}"; do
        echo "=== windows: retrying ${line#*:}, which Wine is known to stall now and then"
        [ -z "${KESTROVA_RETRIED_LOG:-}" ] || echo "${line#*:}" >>"$KESTROVA_RETRIED_LOG"
    done
    ctest --preset windows --rerun-failed
}

# The window's screenshot test saves what it took where the run keeps it.
tests_under_wine() (
    export KESTROVA_SCREENSHOT
    KESTROVA_SCREENSHOT=$(winepath_of "$screenshot")
    windows_tests "$@"
)

halves=all
case "${1:-}" in
    --without-linux-side) halves=windows; shift ;;
    --linux-side-only) halves=linux-side; shift ;;
esac

if [ "$halves" = linux-side ]; then
    step "X display" start_display
    step "wineserver" start_wineserver
    step "Linux-side tests of kestrova-get.exe under Wine" linux_side_tests
    echo "=== windows: all steps took $((SECONDS - start_all)) s"
    exit 0
fi

step packages kestrova_install_packages "${KESTROVA_BUILD_PACKAGES[@]}" \
    "${KESTROVA_NO_DISPLAY_PACKAGES[@]}" "${KESTROVA_DEMO_PACKAGES[@]}" \
    "${KESTROVA_TEST_PACKAGES[@]}" "${KESTROVA_WINDOWS_PACKAGES[@]}"
step "libcurl, libpsl and libxml2" scripts/windows-deps.sh "$build/deps"
step "Qt for Windows" qt_for_windows
step "X display" start_display
step "wineserver" start_wineserver
step configure cmake --preset windows -DKESTROVA_WINDOW=ON \
    "-DKESTROVA_WINDOWS_QT=$(cat "$build/qt-prefix")"
step build cmake --build --preset windows
step "imports" check_imports "$exe" "$build/bin/kestrova.exe" "$build/bin/kestrova-banner.dll"
rm -f "$screenshot"
step "tests under Wine" tests_under_wine "$@"
step "zip and installer" cpack --preset windows
step "zip contents" check_zip
step "installer under Wine" scripts/windows-installer-check.sh "$build"
[ "$halves" = windows ] || step "Linux-side tests of kestrova-get.exe under Wine" linux_side_tests
echo "=== windows: all steps took $((SECONDS - start_all)) s"
