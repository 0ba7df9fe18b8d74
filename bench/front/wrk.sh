#!/usr/bin/env bash
# Two builds of ravelin-mapd side by side, each case on one and then the other, twice:
# /health, a geocoder search and a 640x640 map at zoom 10, at 1 to 64 connections.
# Usage: wrk.sh BEFORE_BINARY AFTER_BINARY DATA_FILE
set -euo pipefail
source "$(dirname "$0")/two-services.sh"
start_two_services "$1" "$2" "$3"
geo='/maps/geo?q=%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0&output=xml'
map='/staticmap?center=59.944265,30.319948&zoom=10&size=640x640'
cases=("/health 1" "/health 64" "$geo 1" "$geo 16" "$geo 64" "$map 1" "$map 16" "$map 64")
printf "%-7s %-12s %5s %10s %9s %9s\n" build path conns req/s p50 p99
for round in 1 2; do
    for c in "${cases[@]}"; do
        path=${c% *} conns=${c##* }
        threads=$((conns < 4 ? conns : 4))
        for b in before after; do
            out=$(wrk -t$threads -c$conns -d4s --latency "http://127.0.0.1:${port[$b]}$path")
            printf "%-7s %-12s %5s %10s %9s %9s %s\n" $b "${path:0:12}" $conns \
                "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
                "$(awk '$1=="50%" {print $2}' <<<"$out")" "$(awk '$1=="99%" {print $2}' <<<"$out")" \
                "$(grep -E 'Non-2xx|Socket errors' <<<"$out" | tr -s ' ' | tr '\n' ' ')"
        done
    done
done
