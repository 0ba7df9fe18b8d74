#!/usr/bin/env bash
# ravelin-mapd under load from wrk, a separate process, over loopback, on the real data
# file: for each kind of request and 1, 4, 16 and 64 connections, throughput, p50, p99,
# errors, the cores the service used and the share of the CPU the host gave to others
# (steal, on a virtual machine); beside them, in the same run, the floors measured
# in-process (the same look-ups, the whole answers without HTTP, the same render and
# encode), and the round trip of a minimal epoll responder over the same loopback (a
# fixed answer of the size of /health's: what no server can beat on this machine). Then
# the service's memory after each 10^4 of 10^5 mixed requests.
#
#   bench/http/load.sh [BUILD_DIR] [DATA_FILE]     (defaults: build/default, .cache/ravelin-map.sqlite)
#
# SECONDS_PER_RUN (default 5) sets each wrk run's length; MIXED_REQUESTS (default 100000)
# the least count of the memory run, which goes in runs of 5 s; LOAD_CORES (default 1)
# the cores kept for wrk (0: wrk and the service share all of them).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../scripts/common.sh"
root="$RAVELIN_ROOT"
build="${1:-$root/build/default}"
data="${2:-$root/.cache/ravelin-map.sqlite}"
seconds="${SECONDS_PER_RUN:-5}"
mixed="${MIXED_REQUESTS:-100000}"
command -v wrk >/dev/null || { echo "wrk is not installed (Debian package wrk)" >&2; exit 1; }
[ -f "$data" ] || { echo "no map data file at $data; build it first" >&2; exit 1; }

# wrk gets cores of its own (LOAD_CORES of them, default 1, one wrk thread each) and the
# service, the responder and the in-process floors the rest: a server's clients do not
# share its cores, and on shared ones the p99 of small answers measured the turns the
# service's threads took with wrk's.
all_cores="$(nproc --all)"
load_cores="${LOAD_CORES:-1}"
wrk_run=(wrk)
wrk_threads=4
if [ "$load_cores" -ge 1 ] && [ "$(nproc)" = "$all_cores" ] \
    && [ "$all_cores" -gt $((load_cores + 1)) ]; then
    taskset -c -p "$load_cores-$((all_cores - 1))" $$ >/dev/null
    wrk_run=(taskset -c "0-$((load_cores - 1))" wrk)
    wrk_threads="$load_cores"
    echo "# wrk on cores 0-$((load_cores - 1)), the service and the floors on $load_cores-$((all_cores - 1))"
fi

work="$(mktemp -d)"
cleanup() {
    if [ -n "${RESPONDER_PID:-}" ]; then
        kill "$RESPONDER_PID" 2>/dev/null || true
        wait "$RESPONDER_PID" 2>/dev/null || true
    fi
    if [ -n "${MAP_SERVICE_PID:-}" ]; then
        kill "$MAP_SERVICE_PID" 2>/dev/null || true
        wait "$MAP_SERVICE_PID" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

start_map_service "$build" "$data" "$work/out"
base="http://$MAP_SERVICE_ADDRESS"

# CPU seconds a process has used so far (user + system).
cpu_seconds() {
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"
}
# The machine's CPU counters so far, "steal total": on a virtual machine the share the
# host gave to others is the steal column of each run, the runs whose figures to distrust.
cpu_counters() {
    awk '/^cpu / { total = 0; for (i = 2; i <= NF; ++i) total += $i; print $9, total; exit }' /proc/stat
}
# The resident size, and its parts: the service's own memory, and the pages of the
# read-only data file's map (bounded by the file's size, shared and given back on demand).
rss_mb() {
    awk '/^VmRSS/ { all = $2 } /^RssAnon/ { own = $2 } /^RssFile/ { file = $2 }
        END { printf "%.1f (own %.1f, data file and libraries %.1f)", all / 1024, own / 1024, file / 1024 }' \
        "/proc/$MAP_SERVICE_PID/status"
}

spb="%D0%A1%D0%B0%D0%BD%D0%BA%D1%82-%D0%9F%D0%B5%D1%82%D0%B5%D1%80%D0%B1%D1%83%D1%80%D0%B3"
declare -A targets=(
    [health]="/health"
    [forward]="/maps/geo?q=$spb&output=xml&key=&gl=ru"
    [reverse]="/maps/geo?ll=59.944265,30.319948&output=xml&key="
    [map-z10]="/staticmap?center=59.944265,30.319948&zoom=10&size=640x640&markers=59.944265,30.319948,blues&key="
    [map-z3]="/staticmap?center=59.944265,30.319948&zoom=3&size=640x640&markers=59.944265,30.319948,blues&key="
)
order=(health forward reverse map-z10 map-z3)

# Each target once, so that the first-use reads are not measured, and each must answer 200.
for name in "${order[@]}"; do
    status="$(curl -s -o /dev/null -w '%{http_code}' "$base${targets[$name]}")"
    [ "$status" = 200 ] || { echo "$name answered $status" >&2; exit 1; }
done

echo "# in-process floors (Google Benchmark, one thread, median of 3)"
floor() { # benchmark executable, filter
    "$build/bench/$1" --benchmark_filter="$2" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true 2>/dev/null | awk '/_median/ { print "  " $1, $2, $3 }'
}
floor bench_mapdata '^BM_FindPlaces/0$|^BM_PlacesAt/0$'
RAVELIN_MAP_DATA="$data" floor bench_service_answer '^BM_ServiceAnswer/(1|2)$'
RAVELIN_MAP_DATA="$data" floor bench_map_render '^BM_RenderAndEncode/(3|10)$|^BM_EncodeOnly/(3|10)$'

"$build/bench/bench_http_responder" >"$work/responder" &
RESPONDER_PID=$!
for _ in $(seq 1 100); do
    responder="$(sed -n 's/.*listening on \([0-9.]*:[0-9]*\).*/\1/p' "$work/responder")"
    [ -n "$responder" ] && break
    sleep 0.1
done
[ -n "$responder" ] || { echo "the floor responder did not start" >&2; exit 1; }

# One wrk run: name, connections, URL, pid whose cores are counted.
run() {
    local name="$1" connections="$2" url="$3" pid="$4"
    local threads=$((connections < wrk_threads ? connections : wrk_threads))
    local before after line requests wall rate p50 p99 errors cores
    local steal_before total_before steal_after total_after steal
    before="$(cpu_seconds "$pid")"
    read -r steal_before total_before <<<"$(cpu_counters)"
    line="$("${wrk_run[@]}" -t "$threads" -c "$connections" -d "${seconds}s" --timeout 10s \
        -s "$here/summary.lua" "$url" | grep '^RESULT')"
    after="$(cpu_seconds "$pid")"
    read -r steal_after total_after <<<"$(cpu_counters)"
    read -r _ requests wall rate p50 p99 errors <<<"$line"
    cores="$(awk -v a="$after" -v b="$before" -v w="$wall" 'BEGIN { printf "%.2f", (a - b) / w }')"
    steal="$(awk -v s="$((steal_after - steal_before))" -v t="$((total_after - total_before))" \
        'BEGIN { printf "%.0f%%", (t > 0 ? 100 * s / t : 0) }')"
    printf "%-9s %5d %10s %9s %9s %7s %6s %6s\n" "$name" "$connections" "$rate" "$p50" "$p99" \
        "$errors" "$cores" "$steal"
}

echo
echo "# over HTTP from wrk, ${seconds} s a run, kept-alive connections"
printf "%-9s %5s %10s %9s %9s %7s %6s %6s\n" what conns "req/s" "p50 ms" "p99 ms" errors cores steal
for connections in 1 64; do
    run responder "$connections" "http://$responder/health" "$RESPONDER_PID"
done
for name in "${order[@]}"; do
    for connections in 1 4 16 64; do
        run "$name" "$connections" "$base${targets[$name]}" "$MAP_SERVICE_PID"
    done
done

echo
echo "# memory: $mixed mixed requests or more over 16 connections, resident size as they go"
echo "  start: $(rss_mb) MB"
total=0
total_errors=0
while [ "$total" -lt "$mixed" ]; do
    line="$("${wrk_run[@]}" -t "$wrk_threads" -c 16 -d 5s --timeout 10s -s "$here/mixed.lua" "$base/" | grep '^RESULT')"
    read -r _ requests _ _ _ _ errors <<<"$line"
    total=$((total + requests))
    total_errors=$((total_errors + errors))
    echo "  after $total: $(rss_mb) MB, errors $total_errors"
done
