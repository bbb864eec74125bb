#!/usr/bin/env bash
# kestrova_install_packages (scripts/common.sh) however the install ends: apt-get fails, is
# killed, or the user presses Ctrl-C. The policy file that keeps services from starting must
# be in place while apt-get runs and gone afterwards; one that was there before stays.
# Stand-ins for apt-get, dpkg-query, sudo and systemctl come first on PATH, and the policy
# file lives in a scratch folder, so nothing on the machine is touched.
#   usage: install_packages_test.sh COMMON_SH
set -uo pipefail
set -m  # the install runs in a process group of its own, as from a terminal
common_sh=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- stand-ins' log" >&2
    cat "$work/log" >&2 2>/dev/null
    echo "--- install's output" >&2
    cat "$work/out" >&2 2>/dev/null
    exit 1
}

mkdir "$work/bin"
cat >"$work/bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
[ "$1" = update ] && exit 0
# Services must not be allowed to start while packages install.
if [ -x "$KESTROVA_POLICY_RC_D" ]; then "$KESTROVA_POLICY_RC_D" nginx start; echo "policy says $?" >>"$FAKE_LOG"; fi
case "$FAKE_APT" in
    fail) exit 100 ;;
    kill) kill -KILL $$ ;;
    hang) : >"$FAKE_STARTED"; exec sleep 60 ;;
esac
for arg; do case "$arg" in -*|install) ;; *) echo "$arg" >>"$FAKE_INSTALLED" ;; esac; done
EOF
cat >"$work/bin/dpkg-query" <<'EOF'
#!/bin/sh
for pkg; do :; done
grep -qxF "$pkg" "$FAKE_INSTALLED" 2>/dev/null || exit 1
printf 'install ok installed'
EOF
cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
exec "$@"
EOF
cat >"$work/bin/systemctl" <<'EOF'
#!/bin/sh
echo "systemctl $*" >>"$FAKE_LOG"
EOF
chmod +x "$work/bin/"*

export PATH="$work/bin:$PATH" FAKE_LOG="$work/log" FAKE_INSTALLED="$work/installed"
export FAKE_STARTED="$work/started" KESTROVA_POLICY_RC_D="$work/policy-rc.d"

# Starts an install of a made-up server package (with a service) and tool in the background,
# the way run.sh calls it; sets `install`, its process id.
start_install() {
    : >"$work/log"
    rm -f "$FAKE_STARTED"
    FAKE_APT=$1 bash -c 'set -euo pipefail
        source "$1"
        KESTROVA_QUIET_SERVICES=(kestrova-fake-server:kestrova-fake)
        kestrova_install_packages kestrova-fake-server kestrova-fake-tool' \
        install "$common_sh" >"$work/out" 2>&1 &
    install=$!
}
# Waits for the install to end; sets `status`.
finish_install() {
    wait "$install"
    status=$?
}
policy_was_in_force() { grep -qx "policy says 101" "$work/log"; }

# apt-get fails, or dies: an error status, and no policy file left behind.
for mode in fail kill; do
    rm -f "$FAKE_INSTALLED"
    start_install "$mode"
    finish_install
    [ "$status" -ne 0 ] || fail "$mode: the install reported success"
    policy_was_in_force || fail "$mode: services were not kept from starting during the install"
    [ ! -e "$KESTROVA_POLICY_RC_D" ] || fail "$mode: the policy file was left behind"
    ! grep -q systemctl "$work/log" || fail "$mode: touched a service of a package not installed"
done

# Ctrl-C while apt-get runs: the whole group gets SIGINT, as from a terminal.
start_install hang
for ((i = 0; i < 100; i++)); do
    [ -e "$FAKE_STARTED" ] && break
    sleep 0.1
done
[ -e "$FAKE_STARTED" ] || fail "Ctrl-C: apt-get install never started"
kill -INT -- "-$install"
for ((i = 0; i < 100; i++)); do
    kill -0 "$install" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$install" 2>/dev/null && { kill -KILL -- "-$install"; fail "Ctrl-C: still running 10 s later"; }
finish_install
[ "$status" -ne 0 ] || fail "Ctrl-C: the install reported success"
[ ! -e "$KESTROVA_POLICY_RC_D" ] || fail "Ctrl-C: the policy file was left behind"

# Success: the policy file goes, and the new server's service is kept from starting at boot.
rm -f "$FAKE_INSTALLED"
start_install succeed
finish_install
[ "$status" -eq 0 ] || fail "succeed: the install failed ($status)"
policy_was_in_force || fail "succeed: services were not kept from starting during the install"
[ ! -e "$KESTROVA_POLICY_RC_D" ] || fail "succeed: the policy file was left behind"
[ "$(grep systemctl "$work/log")" = "systemctl disable --quiet kestrova-fake.service" ] ||
    fail "succeed: the new service was not disabled at boot, exactly once"
# Everything is there now: apt-get is not run at all, and no service is touched.
start_install fail
finish_install
[ "$status" -eq 0 ] && [ ! -s "$work/log" ] || fail "nothing missing: still ran $(cat "$work/log")"

# Someone else's policy file stays as it was, whatever the outcome.
printf '#!/bin/sh\nexit 101\n# theirs\n' >"$KESTROVA_POLICY_RC_D"
chmod 755 "$KESTROVA_POLICY_RC_D"
cp "$KESTROVA_POLICY_RC_D" "$work/theirs"
for mode in fail succeed; do
    rm -f "$FAKE_INSTALLED"
    start_install "$mode"
    finish_install
    cmp -s "$KESTROVA_POLICY_RC_D" "$work/theirs" || fail "$mode: removed or changed a policy file not its own"
done
echo "ok: no policy file left after a failed, killed, interrupted or successful install"
