#!/usr/bin/env bash
# Installs what is missing, builds the program, the map service and its data, starts
# the service, runs the program and stops the service when the program ends.
# Safe to run again. Extra arguments go to the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${RAVELIN_PACKAGES[@]}"
build_preset default
build_map_data default

service_url="http://127.0.0.1:8765"
if curl -fsS --max-time 2 "$service_url/health" >/dev/null 2>&1; then
    echo "A map service already answers at $service_url; using it."
else
    "$RAVELIN_ROOT/build/default/service/ravelin-mapd" --listen 127.0.0.1:8765 \
        --data "$RAVELIN_MAP_DATA" &
    service_pid=$!
    trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null' EXIT
    wait_for_health "$service_url" "$service_pid"
fi

"$RAVELIN_ROOT/build/default/app/ravelin" "$@"
