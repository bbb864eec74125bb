#!/usr/bin/env bash
# Builds the Debian package the way the README says (cpack -G DEB in the build folder) into
# OUT and checks its name, control fields and contents. The other packaging tests use it.
#   usage: deb_build_test.sh BUILD_DIR OUT VERSION
set -uo pipefail
build=$1 out=$2 version=$3

# No package from an earlier run may stand in for this one's, even when this one is skipped.
rm -rf "$out"
for tool in cpack dpkg-architecture dpkg-deb dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed; skipped"; exit 77; }
done
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
arch=$(dpkg --print-architecture)
deb="$out/kestrova_${version}_${arch}.deb"
[ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$out" && ls ./*.deb)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = kestrova ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), project() says $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
# Depends as dpkg-shlibdeps works them out from the programs' libraries, with versions.
depends=$(field Depends)
for lib in 'libc6 (>= ' 'libcurl4 (>= ' 'libqt6widgets6 (>= ' 'libqt6webenginecore6 (>= '; do
    [[ "$depends" == *"$lib"* ]] || fail "Depends lacks '$lib': $depends"
done

expected=(
    ./usr/bin/kestrova
    ./usr/bin/kestrova-get
    ./usr/bin/kestrova-nightly
    "./usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/kestrova/kestrova-banner.so"
    ./usr/share/applications/kestrova.desktop
    ./usr/share/icons/hicolor/scalable/apps/kestrova.svg
    ./usr/share/man/man1/kestrova.1.gz
    ./usr/share/man/man1/kestrova-get.1.gz
    ./usr/share/man/man1/kestrova-nightly.1.gz
    ./usr/share/metainfo/com.example.kestrova.metainfo.xml
    ./usr/lib/systemd/user/kestrova-nightly.service
    ./usr/lib/systemd/user/kestrova-nightly.timer
    ./usr/share/doc/kestrova/copyright
    ./usr/share/doc/kestrova/changelog.gz
)
# Every file is expected, nothing else is in the package (no test or benchmark program).
diff <(printf '%s\n' "${expected[@]}" | sort) \
    <(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort) >&2 ||
    fail "package files differ (< expected, > in the package)"
echo "ok: $(basename "$deb"), Depends: $depends"
