#!/usr/bin/env bash
# N ravelin-mapd replicas behind nginx with the configuration of deploy/nginx/, all on
# loopback ports, under load from wrk, for N = 1, 2 and 4: maps per second over distinct
# views (every one a cache miss, so the replicas draw them all), and the requests per
# second and cache hit ratio on one view asked again and again.
#
#   deploy/load-test.sh [BUILD_DIR] [DATA_FILE]    a run of about a minute
#   deploy/load-test.sh --check                    only check that the configuration parses
#
# Each replica gets REPLICA_THREADS worker threads (default 2), so that a replica stands
# for a fixed share of a machine; SECONDS_PER_RUN (default 5) sets each wrk run's length.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../scripts/common.sh"

check_only=0
if [ "${1:-}" = "--check" ]; then
    check_only=1
    shift
fi
build="${1:-$RAVELIN_ROOT/build/default}"
data="${2:-$RAVELIN_ROOT/.cache/ravelin-map.sqlite}"
threads="${REPLICA_THREADS:-2}"
seconds="${SECONDS_PER_RUN:-5}"
nginx="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx" ] || { echo "nginx is not installed (Debian package nginx)" >&2; exit 1; }

work="$(mktemp -d)"
chmod 755 "$work"
replicas=()
nginx_pid=""
stop_all() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    fi
    for pid in "${replicas[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    replicas=()
}
cleanup() {
    stop_all
    rm -rf "$work"
}
trap cleanup EXIT

# The shipped configuration with the cache, log and listen address of this run, inside
# a main file of its own; the upstream lists the replicas' addresses.
write_config() { # port, replica addresses...
    local port="$1"
    shift
    mkdir -p "$work/cache" "$work/tmp"
    sed -e "s|/var/cache/nginx/ravelin|$work/cache|" \
        -e "s|/var/log/nginx/ravelin.log|$work/access.log|" \
        -e "s|/var/log/nginx/ravelin-error.log|$work/error.log|" \
        -e "s|listen 127.0.0.1:8765;|listen 127.0.0.1:$port;|" \
        "$here/nginx/ravelin-mapd.conf" >"$work/site.conf"
    {
        sed -n '/^upstream/,/least_conn;/p' "$here/nginx/ravelin-mapd-upstream.conf"
        for address in "$@"; do echo "    server $address;"; done
        sed -n '/keepalive/,$p' "$here/nginx/ravelin-mapd-upstream.conf"
    } >"$work/upstream.conf"
    local user=""
    [ "$(id -u)" -eq 0 ] && user="user root;"
    cat >"$work/nginx.conf" <<CONF
$user
daemon off;
worker_processes 4;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 4096; }
http {
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    include $work/upstream.conf;
    include $work/site.conf;
}
CONF
}

if [ "$check_only" -eq 1 ]; then
    write_config 8765 127.0.0.1:8771 127.0.0.1:8772
    "$nginx" -t -q -p "$work" -e "$work/error.log" -c "$work/nginx.conf"
    # The unit too, where systemd is there to read it, pointed at this build's service.
    if command -v systemd-analyze >/dev/null && [ -x "$build/service/ravelin-mapd" ]; then
        mkdir -p "$work/units"
        sed -e "s|/usr/local/bin/ravelin-mapd|$build/service/ravelin-mapd|" \
            "$here/systemd/ravelin-mapd@.service" >"$work/units/ravelin-mapd@.service"
        ln -s "ravelin-mapd@.service" "$work/units/ravelin-mapd@8771.service"
        systemd-analyze verify --man=no "$work/units/ravelin-mapd@8771.service"
    fi
    exit 0
fi

command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
[ -f "$data" ] || { echo "no map data file at $data; build it first" >&2; exit 1; }

# A loopback port that nothing answers on now, below the range the system hands out to
# outgoing connections.
free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 12000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
    done
    return 1
}

wait_for_nginx() {
    for _ in $(seq 1 100); do
        curl -fsS --max-time 1 "$1/health" >/dev/null 2>&1 && return 0
        kill -0 "$nginx_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

view="/staticmap?center=59.944265,30.319948&zoom=10&size=640x640&markers=59.944265,30.319948,blues&key="
printf "%8s %12s %9s %9s %7s %14s %10s\n" replicas "maps/s" "p50 ms" "p99 ms" errors \
    "repeated req/s" "hit ratio"
for count in 1 2 4; do
    addresses=()
    for _ in $(seq 1 "$count"); do
        start_map_service "$build" "$data" "$work/replica-${#replicas[@]}.out" --threads "$threads"
        replicas+=("$MAP_SERVICE_PID")
        addresses+=("$MAP_SERVICE_ADDRESS")
    done
    # Another program may take the port between the look and nginx's bind: try again.
    for attempt in 1 2 3 4 5; do
        port="$(free_port)"
        rm -rf "$work/cache"
        write_config "$port" "${addresses[@]}"
        "$nginx" -p "$work" -e "$work/error.log" -c "$work/nginx.conf" 2>/dev/null &
        nginx_pid=$!
        base="http://127.0.0.1:$port"
        wait_for_nginx "$base" && break
        [ "$attempt" -lt 5 ] || { echo "nginx did not start" >&2; exit 1; }
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=""
    done

    # Distinct views: each replica's first map reads its shapes, so one map each first.
    for _ in $(seq 1 "$count"); do curl -fsS -o /dev/null "$base/staticmap?center=1,1&zoom=3&size=64x64&key="; done
    read -r _ _ _ rate p50 p99 errors <<<"$(wrk -t 4 -c 32 -d "${seconds}s" --timeout 10s \
        -s "$here/distinct-views.lua" "$base/" | grep '^RESULT')"

    : >"$work/access.log"
    read -r _ _ _ repeated _ _ repeated_errors <<<"$(wrk -t 4 -c 32 -d "${seconds}s" --timeout 10s \
        -s "$RAVELIN_ROOT/bench/http/summary.lua" "$base$view" | grep '^RESULT')"
    ratio="$(awk '{ total++ } $NF == "HIT" { hits++ } END { printf "%.4f", total ? hits / total : 0 }' \
        "$work/access.log")"
    printf "%8d %12s %9s %9s %7s %14s %10s\n" "$count" "$rate" "$p50" "$p99" \
        "$((errors + repeated_errors))" "$repeated" "$ratio"
    stop_all
done
