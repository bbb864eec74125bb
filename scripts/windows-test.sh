#!/usr/bin/env bash
# CI's Windows part: installs what is missing, builds libcurl and libpsl for Windows (cached),
# cross-builds kestrova-get.exe and the test suites into build-windows/ (the `windows` preset),
# runs the suites under Wine, makes and checks the zip, installs and uninstalls the installer
# under Wine, then runs the Linux-side tests that drive kestrova-get.exe under Wine against
# real servers. Arguments go to the Windows ctest (`-R Cookie`). Prints how long each step
# took.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
cd "$root"

build=$root/build-windows
wineprefix=$build/wineprefix
exe=$build/bin/kestrova-get.exe
start_all=$SECONDS

# Each step prints how long it took, or how long until it failed.
current_step=
step_start=0
wineserver_up=0
finish() {
    local status=$?
    trap - EXIT INT TERM HUP
    if [ "$status" -ne 0 ] && [ -n "$current_step" ]; then
        echo "=== windows: $current_step FAILED after $((SECONDS - step_start)) s"
    fi
    # The wineserver goes, with anything still running in the prefix, however the script ends.
    [ "$wineserver_up" -eq 0 ] || WINEPREFIX=$wineprefix wineserver -k 2>/dev/null || true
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

step packages kestrova_install_packages "${KESTROVA_BUILD_PACKAGES[@]}" \
    "${KESTROVA_NO_DISPLAY_PACKAGES[@]}" "${KESTROVA_DEMO_PACKAGES[@]}" \
    "${KESTROVA_TEST_PACKAGES[@]}" "${KESTROVA_WINDOWS_PACKAGES[@]}"
step "libcurl, libpsl and libxml2" scripts/windows-deps.sh "$build/deps"
step "wineserver" start_wineserver
step configure cmake --preset windows
step build cmake --build --preset windows
step "tests under Wine" ctest --preset windows "$@"
step "zip and installer" cpack --preset windows
step "zip contents" check_zip
step "installer under Wine" scripts/windows-installer-check.sh "$build"
step "Linux-side tests of kestrova-get.exe under Wine" linux_side_tests
echo "=== windows: all steps took $((SECONDS - start_all)) s"
