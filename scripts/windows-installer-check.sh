#!/usr/bin/env bash
# Runs the Windows installer of a cross build under Wine as a silent install for one user does,
# checks where everything went, then uninstalls silently and checks that it all went away:
#   scripts/windows-installer-check.sh BUILD_DIR
# BUILD_DIR is the cross build folder after `cpack --preset windows`; its Wine prefix
# (BUILD_DIR/wineprefix, scripts/windows-test.sh's) is used. Every Wine run has a time-out.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:?usage: windows-installer-check.sh BUILD_DIR}" && pwd)
prefix=$build/wineprefix
# Seconds for one Wine run; an install takes a few.
limit=${KESTROVA_WINE_TIMEOUT:-120}

fail() {
    echo "installer check: $*" >&2
    exit 1
}

# A variable of the build's CPack configuration.
cpack_value() {
    sed -nE "s/^set\\($1 \"(.*)\"\\)\$/\\1/p" "$build/CPackConfig.cmake"
}

wine_run() {
    timeout -k 10 "$limit" "$root/scripts/wine-run.sh" "--prefix=$prefix" "$@"
}

# A folder of the Windows user (%LOCALAPPDATA%...) as Windows names it, without the CR.
windows_folder() {
    wine_run cmd /c echo "%$1%" | tr -d '\r'
}

unix_path() {
    WINEPREFIX=$prefix timeout -k 10 "$limit" winepath -u "$1" 2>/dev/null
}

# The files under a folder, one a line with its size.
files_of() {
    (cd "$1" && find . -type f -printf '%P %s\n' | LC_ALL=C sort)
}

# Succeeds when the registry key exists.
registry_has() {
    wine_run reg query "$1" >/dev/null 2>&1
}

installer=$build/$(cpack_value CPACK_KESTROVA_INSTALLER_NAME).exe
zip=$build/$(cpack_value CPACK_PACKAGE_FILE_NAME).zip
shortcut_name=$(cpack_value CPACK_KESTROVA_SHORTCUT_NAME)
shortcut_target=$(cpack_value CPACK_KESTROVA_SHORTCUT_TARGET)
registry_key=$(cpack_value CPACK_PACKAGE_INSTALL_REGISTRY_KEY)
[ -f "$installer" ] || fail "no $installer (cpack --preset windows makes it)"
[ -f "$zip" ] || fail "no $zip, the list of what the installer must install"
echo "$installer: $(wc -c <"$installer") bytes"

# Windows starts the installer without asking for administrator rights only when its
# manifest says so; Wine does not ask either way.
grep -qa 'level="asInvoker"' "$installer" ||
    fail "the installer's manifest asks for more than the user's own rights"

local_app_data=$(windows_folder LOCALAPPDATA)
install_dir_windows="$local_app_data\\Programs\\Kestrova"
install_dir=$(unix_path "$install_dir_windows")
programs=$(unix_path "$(windows_folder APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs")
user_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$registry_key"
machine_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$registry_key"
drive_c=$prefix/drive_c
if [ -z "$install_dir" ] || [ -z "$programs" ]; then
    fail "Wine names no per-user folders"
fi

# What a run that was cut short left in the prefix goes first.
rm -rf "$install_dir"
[ -z "$shortcut_name" ] || rm -f "$programs/$shortcut_name.lnk"
wine_run reg delete "$user_key" /f >/dev/null 2>&1 || true

# Everything the programs' install rules install, as the zip holds it.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
cmake -E chdir "$unpacked" cmake -E tar xf "$zip"
expected=$(find "$unpacked" -mindepth 1 -maxdepth 1 -type d)

wine_run "$installer" /S || fail "the silent install ended with status $?"
[ -d "$install_dir" ] || fail "nothing in $install_dir_windows"
[ -f "$install_dir/Uninstall.exe" ] || fail "no uninstaller in $install_dir_windows"
# By name and size: stripping stamps each copy of a program with its own time.
diff <(files_of "$expected") <(files_of "$install_dir" | grep -v '^Uninstall\.exe ') ||
    fail "$install_dir_windows does not hold what the zip holds"
if [ -n "$shortcut_name" ]; then
    shortcut=$programs/$shortcut_name.lnk
    [ -f "$shortcut" ] || fail "no Start-menu shortcut $shortcut_name.lnk"
    grep -qaF "$install_dir_windows\\$shortcut_target" "$shortcut" ||
        fail "$shortcut_name.lnk does not start $install_dir_windows\\$shortcut_target"
fi
registry_has "$user_key" || fail "no uninstall entry $user_key"
if registry_has "$machine_key"; then fail "the install wrote $machine_key"; fi
for folder in "Program Files" "Program Files (x86)" ProgramData; do
    if find "$drive_c/$folder" -iname 'kestrova*' 2>/dev/null | grep -q .; then
        fail "the install wrote under C:\\$folder"
    fi
done
wine_run "$install_dir_windows\\kestrova-get.exe" --version >/dev/null ||
    fail "the installed kestrova-get.exe does not run"
echo "installed into $install_dir_windows: $(find "$install_dir" -type f | wc -l) files"

# An uninstaller copies itself away and returns at once; _?= keeps it in place and makes
# the run wait, and it then leaves itself behind.
wine_run "$install_dir_windows\\Uninstall.exe" /S "_?=$install_dir_windows" ||
    fail "the silent uninstall ended with status $?"
left=$(find "$install_dir" -mindepth 1 ! -name Uninstall.exe -printf '%P\n')
[ -z "$left" ] || fail "the uninstall left in $install_dir_windows: $left"
if [ -n "$shortcut_name" ] && [ -e "$programs/$shortcut_name.lnk" ]; then
    fail "the uninstall left the shortcut $shortcut_name.lnk"
fi
if registry_has "$user_key"; then fail "the uninstall left $user_key"; fi
rm -rf "$install_dir"
echo "uninstalled: no file, shortcut or registry entry left"
