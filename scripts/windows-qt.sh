#!/usr/bin/env bash
# Builds Qt for Windows (Core, Gui, Widgets, Test and the Windows platform and style plugins),
# static, with mingw-w64, from Debian's own qt6-base source of the version the Linux window
# uses, and prints the folder it is installed in (the last line on stdout):
#   scripts/windows-qt.sh [--fetch] [CACHE]
# The build is kept in CACHE (default /var/cache/kestrova, or ~/.cache/kestrova when that
# cannot be written), in a folder named by the Qt version and a hash of everything that makes
# it what it is, so that later clones, runs and CI on the same machine take it as it is. It
# appears there whole or not at all, and two runs at once build it once: the second waits for
# the first. With --fetch it only installs what the build needs and fetches the source, so
# that a build started afterwards in the background uses neither apt nor the network (CI).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
source "$root/scripts/deb-source.sh"

host=x86_64-w64-mingw32
jobs=$(nproc)

# Everything that makes the built Qt what it is.
stamp_text() {
    echo "qt6-base $qt_version"
    echo "compiler $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
    echo "mingw-w64 $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
    echo "host tools $(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
    # The recipe, not the whole script: a change to how it is run builds nothing anew.
    echo "recipe $(declare -f write_toolchain configure_qt build_qt | sha256sum | cut -d' ' -f1)"
}

check_tools() {
    local tool missing=()
    for tool in "$host-gcc-posix" "$host-g++-posix" "$host-windres" cmake ninja dpkg-source \
        /usr/lib/qt6/libexec/moc /usr/lib/qt6/libexec/rcc /usr/lib/qt6/libexec/uic; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Missing: ${missing[*]} (scripts/windows-test.sh installs them)." >&2
        return 1
    fi
}

# Prints how long a step took: step NAME COMMAND...
step() {
    local name=$1 start=$SECONDS
    shift
    echo "--- qt: $name" >&2
    "$@"
    echo "--- qt: $name took $((SECONDS - start)) s" >&2
}

write_toolchain() {
    cat >"$1" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $host-gcc-posix)
set(CMAKE_CXX_COMPILER $host-g++-posix)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
}

configure_qt() {
    local tree=$1 build=$2 install=$3
    # Only what the window and its tests use: no network, D-Bus, SQL, XML, printing, OpenGL,
    # Vulkan, FreeType, Markdown or ODF, image format plugins (PNG is Gui's own) or Direct2D;
    # Qt's own copies of its third-party code, so the result needs nothing more. Debian drops
    # the tablet headers the Windows plugin would need, and 6.4.2's Windows plugin asks for
    # the DirectWrite 3 font database, which Gui builds only with Direct2D. Of the widgets and
    # Gui's extras, those no window of ours shows go too (graphics view, style sheets, the
    # standard dialogs but the message box, undo, PDF, movies, tray icon...): they are a
    # fifth of the build. Accessibility stays: the window names its controls for screen readers.
    cmake -S "$tree" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$build.toolchain.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DCMAKE_INSTALL_PREFIX="$install" -DCMAKE_BUILD_TYPE=MinSizeRel \
        -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DQT_BUILD_EXAMPLES_BY_DEFAULT=OFF -DQT_BUILD_TESTS_BY_DEFAULT=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_xml=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_testlib=ON \
        -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
        -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_freetype=OFF -DFEATURE_textmarkdownreader=OFF \
        -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF \
        -DFEATURE_gif=OFF -DFEATURE_jpeg=OFF -DFEATURE_ico=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_system_jpeg=OFF \
        -DFEATURE_graphicsview=OFF -DFEATURE_mdiarea=OFF -DFEATURE_calendarwidget=OFF \
        -DFEATURE_datetimeedit=OFF -DFEATURE_dockwidget=OFF -DFEATURE_wizard=OFF \
        -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF -DFEATURE_filedialog=OFF \
        -DFEATURE_columnview=OFF -DFEATURE_splashscreen=OFF -DFEATURE_lcdnumber=OFF \
        -DFEATURE_dial=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_fontcombobox=OFF \
        -DFEATURE_toolbox=OFF -DFEATURE_undoview=OFF -DFEATURE_undogroup=OFF \
        -DFEATURE_undostack=OFF -DFEATURE_undocommand=OFF -DFEATURE_style_stylesheet=OFF \
        -DFEATURE_systemtrayicon=OFF -DFEATURE_pdf=OFF -DFEATURE_movie=OFF \
        -DFEATURE_sessionmanager=OFF -DFEATURE_sharedmemory=OFF -DFEATURE_systemsemaphore=OFF \
        -DFEATURE_textbrowser=OFF -DFEATURE_syntaxhighlighter=OFF \
        >"$build.configure.log" 2>&1 ||
        { tail -n 60 "$build.configure.log" >&2 && return 1; }
}

build_qt() {
    local build=$1
    ninja -C "$build" -j "$jobs" >"$build.build.log" 2>&1 ||
        { grep -B2 -A12 -m3 'error' "$build.build.log" >&2; tail -n 20 "$build.build.log" >&2 && return 1; }
}

# Fetches and unpacks the source into WORK, unless an earlier --fetch did.
fetch_qt() {
    local work=$1
    [ -f "$work/.fetched" ] && return
    rm -rf "$work"
    mkdir -p "$work"
    (cd "$work" && step "fetch qt6-base $qt_version" kestrova_fetch_sources "qt6-base=$qt_version") >&2
    touch "$work/.fetched"
}

main() {
    local fetch_only=0
    if [ "${1:-}" = --fetch ]; then
        fetch_only=1
        shift
        kestrova_install_packages "${KESTROVA_WINDOWS_PACKAGES[@]}" >&2
    fi
    check_tools
    qt_version=$(kestrova_source_version qt6-base-dev)
    local cache stamp hash prefix work
    cache=$(kestrova_cache_folder "${1:-}")
    stamp=$(stamp_text)
    hash=$(sha256sum <<<"$stamp" | cut -c1-12)
    prefix=$cache/qt6-windows-$(kestrova_upstream_version "$qt_version")-$hash
    work=$prefix.work

    exec 9>"$cache/qt6-windows.lock"
    flock 9
    if [ -f "$prefix/.stamp" ]; then
        echo "--- qt: Qt $qt_version for Windows already built in $prefix" >&2
        echo "$prefix"
        return
    fi
    fetch_qt "$work"
    [ "$fetch_only" -eq 0 ] || return 0
    rm -rf "$work/build" "$prefix.new"
    local tree
    tree=$work/qtbase-everywhere-src-$(kestrova_upstream_version "$qt_version")
    [ -d "$tree" ] || tree=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt*base*' | head -n 1)
    write_toolchain "$work/build.toolchain.cmake"
    step "configure" configure_qt "$tree" "$work/build" "$prefix.new"
    step "build (ninja, $jobs jobs)" build_qt "$work/build"
    step "install" cmake --install "$work/build" >"$work/install.log"
    echo "$stamp" >"$prefix.new/.stamp"
    mv "$prefix.new" "$prefix"
    rm -rf "$work"
    echo "$prefix"
}

main "$@"
