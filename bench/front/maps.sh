#!/usr/bin/env bash
# Maps at 16 and 64 connections from two builds of ravelin-mapd, four rounds of 5 s,
# the order of the builds swapped each round.
# Usage: maps.sh BEFORE_BINARY AFTER_BINARY DATA_FILE
set -euo pipefail
source "$(dirname "$0")/two-services.sh"
start_two_services "$1" "$2" "$3"
path='/staticmap?center=59.944265,30.319948&zoom=10&size=640x640'
for round in 1 2 3 4; do
    order="before after"
    [ $((round % 2)) -eq 0 ] && order="after before"
    for conns in 16 64; do
        for b in $order; do
            out=$(wrk -t4 -c$conns -d5s --latency "http://127.0.0.1:${port[$b]}$path")
            echo "$b $conns $(awk '/Requests\/sec/ {print $2}' <<<"$out") req/s" \
                "p50 $(awk '$1=="50%" {print $2}' <<<"$out") p99 $(awk '$1=="99%" {print $2}' <<<"$out")" \
                "$(grep -o 'timeout [0-9]*' <<<"$out" || true)"
        done
    done
done
