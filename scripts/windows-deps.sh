#!/usr/bin/env bash
# Builds the Windows cross build's libraries, static, into PREFIX (lib/, include/,
# lib/pkgconfig/):
#   scripts/windows-deps.sh PREFIX
# libcurl (HTTP and HTTPS only, TLS through Windows' Schannel, HTTP/2 through nghttp2), nghttp2
# (the library alone), libpsl (with the public suffix list built in) and libxml2 (its HTML
# parser; no iconv, no HTTP), each from Debian's own source package of the version the Linux
# build uses, with Debian's patches. PREFIX/.stamp records the versions and this script's hash: a
# second run with the same ones does nothing. The sources are fetched and built in
# PREFIX.work/, beside PREFIX.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
source "$root/scripts/deb-source.sh"

prefix=${1:?usage: windows-deps.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
work=$prefix.work
host=x86_64-w64-mingw32
jobs=$(($(nproc) < 2 ? $(nproc) : 2))
# Debian's list of public suffixes, the one the Linux libpsl carries too.
suffix_list=/usr/share/publicsuffix/public_suffix_list.dat
# Ours on top of Debian's: HTTP/2 over Schannel (the patch says why).
curl_patch=$root/scripts/patches/curl-schannel-alpn.patch

# Everything that makes the built libraries what they are.
stamp_text() {
    echo "curl $curl_version"
    echo "nghttp2 $nghttp2_version"
    echo "libpsl $psl_version"
    echo "libxml2 $xml2_version"
    echo "publicsuffix $(dpkg-query -W -f='${Version}' publicsuffix)"
    echo "compiler $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
    echo "mingw-w64 $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
    echo "script $(sha256sum <"${BASH_SOURCE[0]}" | cut -d' ' -f1)"
    echo "curl patch $(sha256sum <"$curl_patch" | cut -d' ' -f1)"
}

# Prints how long a step took: step NAME COMMAND...
step() {
    local name=$1 start=$SECONDS
    shift
    echo "--- deps: $name"
    "$@"
    echo "--- deps: $name took $((SECONDS - start)) s"
}

check_tools() {
    local tool missing=()
    for tool in "$host-gcc-posix" "$host-ar" "$host-windres" make meson ninja cmake pkg-config \
        python3 dpkg-source patch; do
        command -v "$tool" >/dev/null || missing+=("$tool")
    done
    [ -f "$suffix_list" ] || missing+=("$suffix_list (publicsuffix)")
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Missing: ${missing[*]} (scripts/windows-test.sh installs them)." >&2
        return 1
    fi
}

# The unpacked tree carries the GnuTLS and NSS flavours' patches last; Debian's own build takes
# them off again for the OpenSSL flavour, and so do we (newest first).
unpatch_curl_flavours() {
    local tree=$1 patch
    if [ "$(tail -n 2 "$tree/.pc/applied-patches" | tr '\n' ' ')" != "90_gnutls.patch 99_nss.patch " ]; then
        echo "curl's source no longer ends with the GnuTLS and NSS patches; see debian/rules." >&2
        return 1
    fi
    for patch in 99_nss.patch 90_gnutls.patch; do
        patch -d "$tree" -R -p1 --quiet <"$tree/debian/patches/$patch"
    done
}

# libpsl through its Meson build (Debian's tree has no generated configure): the list built in,
# no IDN library at run time, since the engine only asks about ASCII and punycode names.
build_psl() {
    local tree=$1
    cat >"$work/mingw.meson" <<CROSS
[binaries]
c = '$host-gcc-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = ['$prefix/lib/pkgconfig']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
    meson setup "$work/psl-build" "$tree" --cross-file "$work/mingw.meson" \
        --prefix "$prefix" --libdir lib --buildtype release --default-library static \
        -Druntime=no -Dbuiltin=true -Ddocs=false "-Dpsl_file=$suffix_list" >"$work/psl-setup.log" ||
        { cat "$work/psl-setup.log" >&2 && return 1; }
    ninja -C "$work/psl-build" -j "$jobs" src/libpsl.a
    meson install -C "$work/psl-build" --no-rebuild --quiet --tags devel
}

# nghttp2's library alone, static, through its CMake build (Debian's tree has no generated
# configure; the project asks for a C++ compiler too, which the library does not use), with
# the toolchain of our own cross build.
# NGHTTP2_STATICLIB keeps its functions from being marked for export, which would give every
# program linking it an export table; libcurl is compiled with it too. Its clock is Windows'
# GetTickCount64: 1.52.0 does not link when it also finds winpthreads' clock_gettime.
build_nghttp2() {
    local tree=$1
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH='' \
        cmake -S "$tree" -B "$work/nghttp2-build" -G Ninja -Wno-dev \
        --toolchain "$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
        -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
        -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DHAVE_CLOCK_GETTIME=0 \
        -DWITH_LIBXML2=OFF -DWITH_JEMALLOC=OFF >"$work/nghttp2-setup.log" 2>&1 ||
        { tail -n 40 "$work/nghttp2-setup.log" >&2 && return 1; }
    ninja -C "$work/nghttp2-build" -j "$jobs" >"$work/nghttp2-make.log" ||
        { tail -n 40 "$work/nghttp2-make.log" >&2 && return 1; }
    cmake --install "$work/nghttp2-build" >/dev/null
}

# libcurl through the source's own configure (the one upstream generated: Debian's patches to
# configure.ac touch only GSS-API and LDAP, both left out here, so nothing is regenerated).
# UNICODE makes it a Unicode build, which takes file names (CURLOPT_CAINFO) in UTF-8 like the
# rest of the program instead of in the ANSI code page.
build_curl() {
    local tree=$1
    mkdir -p "$work/curl-build"
    (
        cd "$work/curl-build"
        "$tree/configure" --host="$host" --prefix="$prefix" \
            CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" RC="$host-windres" \
            CPPFLAGS="-I$prefix/include -DPSL_STATIC -DNGHTTP2_STATICLIB -DUNICODE -D_UNICODE" \
            LDFLAGS="-L$prefix/lib" \
            PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= \
            --disable-shared --enable-static --disable-dependency-tracking --enable-optimize \
            --disable-debug --disable-curldebug --disable-manual --disable-silent-rules \
            --enable-http --disable-ftp --disable-file --disable-ldap --disable-ldaps \
            --disable-rtsp --disable-dict --disable-telnet --disable-tftp --disable-pop3 \
            --disable-imap --disable-smb --disable-smtp --disable-gopher --disable-mqtt \
            --disable-unix-sockets --disable-ntlm-wb --disable-pthreads \
            --enable-threaded-resolver --with-schannel --without-ca-bundle --without-ca-path \
            --with-libpsl --without-zlib --without-brotli --without-zstd --without-libidn2 \
            --without-winidn --without-libssh2 --without-libssh "--with-nghttp2=$prefix" \
            --without-librtmp --without-libgsasl --without-hyper >"$work/curl-configure.log" 2>&1 ||
            { tail -n 40 "$work/curl-configure.log" >&2 && exit 1; }
        grep -A40 'curl version:' "$work/curl-configure.log"
        # configure leaves HTTP/2 out, without failing, when nghttp2 does not link.
        grep -q '^#define USE_NGHTTP2 1' lib/curl_config.h ||
            { echo "libcurl would be built without HTTP/2; see $work/curl-build/config.log." >&2 && exit 1; }
        make -j "$jobs" -C lib >"$work/curl-make.log" ||
            { tail -n 40 "$work/curl-make.log" >&2 && exit 1; }
        make -C lib install >/dev/null
        make -C include install >/dev/null
        make install-pkgconfigDATA >/dev/null
    )
    rm -f "$prefix"/lib/*.la
}

# libxml2 through the source's own configure, for its HTML parser alone: the engine decodes
# pages itself (code pages on Windows), so no iconv, and nothing that reaches the network,
# compresses or needs Python. Debian's tree ships the generated configure.
build_xml2() {
    local tree=$1
    # Debian's patches touch Makefile.am (where the HTML manual goes), which would make make
    # regenerate the build files with automake; the generated ones serve as they are.
    touch "$tree/aclocal.m4"
    touch "$tree/configure"
    find "$tree" -name Makefile.in -exec touch {} +
    touch "$tree/config.h.in"
    mkdir -p "$work/xml2-build"
    (
        cd "$work/xml2-build"
        "$tree/configure" --host="$host" --prefix="$prefix" \
            CC="$host-gcc-posix" AR="$host-ar" RANLIB="$host-ranlib" \
            --disable-shared --enable-static --disable-dependency-tracking \
            --without-python --without-zlib --without-lzma --without-iconv --without-icu \
            --without-http --without-ftp --without-modules --without-debug \
            --without-catalog --without-docbook --without-legacy >"$work/xml2-configure.log" 2>&1 ||
            { tail -n 40 "$work/xml2-configure.log" >&2 && exit 1; }
        make -j "$jobs" libxml2.la >"$work/xml2-make.log" 2>&1 ||
            { tail -n 40 "$work/xml2-make.log" >&2 && exit 1; }
        make install-libLTLIBRARIES install-pkgconfigDATA >/dev/null
        make -C include install >/dev/null
    )
    rm -f "$prefix"/lib/*.la
}

main() {
    check_tools
    curl_version=$(kestrova_source_version libcurl4-openssl-dev)
    nghttp2_version=$(kestrova_source_version libnghttp2-dev)
    psl_version=$(kestrova_source_version libpsl-dev)
    xml2_version=$(kestrova_source_version libxml2-dev)
    local wanted
    wanted=$(stamp_text)
    if [ -f "$prefix/.stamp" ] && [ "$(cat "$prefix/.stamp")" = "$wanted" ]; then
        echo "--- deps: curl $curl_version, nghttp2 $nghttp2_version, libpsl $psl_version and libxml2 $xml2_version already built in $prefix"
        return
    fi

    rm -rf "$work" "$prefix"
    mkdir -p "$work" "$prefix"
    (cd "$work" && step "fetch curl $curl_version, nghttp2 $nghttp2_version, libpsl $psl_version and libxml2 $xml2_version" \
        kestrova_fetch_sources "curl=$curl_version" "nghttp2=$nghttp2_version" \
        "libpsl=$psl_version" "libxml2=$xml2_version")
    local curl_tree nghttp2_tree psl_tree xml2_tree
    curl_tree=$work/curl-$(kestrova_upstream_version "$curl_version")
    nghttp2_tree=$work/nghttp2-$(kestrova_upstream_version "$nghttp2_version")
    psl_tree=$work/libpsl-$(kestrova_upstream_version "$psl_version")
    xml2_tree=$work/libxml2-$(kestrova_upstream_version "$xml2_version")
    unpatch_curl_flavours "$curl_tree"
    patch -d "$curl_tree" -p1 --quiet --forward <"$curl_patch"
    step "libpsl (meson, static)" build_psl "$psl_tree"
    step "nghttp2 (cmake, static, the library alone)" build_nghttp2 "$nghttp2_tree"
    step "libcurl (configure, static, Schannel, HTTP/2)" build_curl "$curl_tree"
    step "libxml2 (configure, static, HTML parser)" build_xml2 "$xml2_tree"
    for pc in libcurl libnghttp2 libpsl libxml-2.0; do
        [ -f "$prefix/lib/pkgconfig/$pc.pc" ] || { echo "No $pc.pc was installed." >&2 && exit 1; }
    done
    echo "$wanted" >"$prefix/.stamp"
}

main
