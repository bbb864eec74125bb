# shellcheck shell=bash
# Shared by windows-deps.sh and windows-qt.sh: fetching Debian source packages with apt-get
# source, with a deb-src entry in place only while it is needed. Sourced, not run; needs
# common.sh.

# True when apt knows every PACKAGE=VERSION given as a source package.
kestrova_apt_has_sources() {
    local wanted
    for wanted in "$@"; do
        apt-cache showsrc --only-source "${wanted%%=*}" 2>/dev/null |
            grep -qxF "Version: ${wanted#*=}" || return 1
    done
}

kestrova_deb_src_configured() {
    grep -sqE '^[[:space:]]*(deb-src[[:space:]]|Types:.*\<deb-src\>)' /etc/apt/sources.list \
        /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

# The deb-src twin of the system's Debian archive entries.
kestrova_deb_src_entry() {
    local system=/etc/apt/sources.list.d/debian.sources codename
    if [ -f "$system" ]; then
        sed -E 's/^Types:.*/Types: deb-src/' "$system"
        return
    fi
    # shellcheck source=/dev/null  # the system's, not ours to check
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat <<ENTRY
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
ENTRY
}

# Fetches and unpacks (Debian's patches applied) the source packages PACKAGE=VERSION... into
# the current folder. When apt has no source entries, one of ours is in place meanwhile and
# gone afterwards, however this ends (failure, Ctrl-C, kill), with apt's lists made to match
# again. A subshell of its own, so that its traps stay local.
kestrova_fetch_sources() (
    set -euo pipefail
    entry=/etc/apt/sources.list.d/kestrova-deb-src.sources
    created_entry=0
    # shellcheck disable=SC2317  # run by the EXIT trap below
    finish() {
        local status=$?
        trap - EXIT INT TERM HUP
        if [ "$created_entry" -eq 1 ]; then
            kestrova_as_root rm -f "$entry"
            kestrova_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq ||
                echo "apt-get update failed after removing $entry." >&2
        fi
        exit "$status"
    }
    trap finish EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM

    if ! kestrova_apt_has_sources "$@"; then
        if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
            echo "Need root or sudo to add a deb-src entry for apt-get source." >&2
            exit 1
        fi
        if ! kestrova_deb_src_configured && [ ! -e "$entry" ]; then
            created_entry=1
            echo "Adding $entry for apt-get source (removed again afterwards)."
            kestrova_deb_src_entry | kestrova_as_root tee "$entry" >/dev/null
        fi
        kestrova_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    fi
    apt-get source -qq "$@"
)

# The source package version a binary package was built from.
kestrova_source_version() {
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null ||
        { echo "$1 is not installed; it names the version to build." >&2 && return 1; }
}

# A Debian version's upstream part: no epoch, no Debian revision.
kestrova_upstream_version() {
    local version=${1#*:}
    echo "${version%-*}"
}
