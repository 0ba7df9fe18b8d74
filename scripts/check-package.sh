#!/usr/bin/env bash
# Builds the Debian package from a build folder (default build/default) and the data file,
# validates its metainfo and runs lintian on it, installs it with dpkg, starts the
# installed ravelin offscreen with no settings and checks that it started its own map
# service, showed the start-up map and status text, and left no service behind when it
# was killed. The package is removed again on every way out. Installs as root, or
# through sudo.
#   scripts/check-package.sh [build folder]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="${1:-$RAVELIN_ROOT/build/default}"
fail() {
    echo "check-package: $*" >&2
    exit 1
}

echo "== metainfo"
appstreamcli validate --no-net "$RAVELIN_ROOT/packaging/org.ravelin.Ravelin.metainfo.xml"

echo "== package"
cmake --build "$build"
(cd "$build" && cpack --config CPackConfig.cmake -B "$build/package" >/dev/null)
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
package="$build/package/ravelin_${version}_amd64.deb"
[ -f "$package" ] || fail "no $package"
dpkg-deb --field "$package" Depends

echo "== lintian"
lintian --fail-on error,warning --info "$package"

echo "== installed"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
if dpkg-query -W -f='${Status}' ravelin 2>/dev/null | grep -q "install ok installed"; then
    fail "a ravelin package is installed already; the check would replace it"
fi
# The program runs in a network namespace of its own where the system allows one, so that
# no service of the machine answers at the default address; elsewhere that address must
# be free.
isolated=()
if unshare -n sh -c 'ip link set lo up' >/dev/null 2>&1; then
    isolated=(unshare -n sh -c 'ip link set lo up && exec "$@"' sh)
elif curl -fsS --max-time 2 http://127.0.0.1:8765/health >/dev/null 2>&1; then
    fail "a map service answers at 127.0.0.1:8765, so ravelin would not start its own"
fi
work="$(mktemp -d)"
program_pid=""
cleanup() {
    [ -z "$program_pid" ] || kill -KILL "$program_pid" 2>/dev/null || true
    "${sudo[@]}" dpkg --purge ravelin >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
"${sudo[@]}" dpkg -i "$package" >/dev/null

# A user with no settings: a home of its own, no service address, no keys.
mkdir -p "$work/home"
"${isolated[@]}" env -i PATH=/usr/bin:/bin HOME="$work/home" LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="ravelin.startup.info=true" ravelin \
    >"$work/log" 2>&1 &
program_pid=$!
for _ in $(seq 1 600); do
    grep -q "window shown" "$work/log" && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
cat "$work/log"
grep -q "ravelin.service: started /usr/bin/ravelin-mapd" "$work/log" \
    || fail "the installed ravelin did not start its own map service"
grep -Eq 'window shown: map [1-9][0-9]*x[1-9][0-9]*, status "[^"]+"' "$work/log" \
    || fail "the installed ravelin showed no start-up map or no status text"
service_pid="$(sed -n 's/.*ravelin-mapd (process \([0-9]*\)).*/\1/p' "$work/log")"

# Killed, the program runs none of its own cleanup: the service must end by itself.
kill -KILL "$program_pid"
wait "$program_pid" 2>/dev/null || true
program_pid=""
timeout 10 tail --pid="$service_pid" -f /dev/null \
    || fail "ravelin-mapd (process $service_pid) outlived the killed program"
echo "package check passed: $package"
