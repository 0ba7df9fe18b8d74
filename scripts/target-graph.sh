#!/usr/bin/env bash
# Prints how the project's libraries and programs link one another (tests, benchmarks
# and fuzz targets left out) and fails when the layering is broken: the service and the
# data builder must not reach the program's client libraries, and the program must not
# reach the service's.
#   scripts/target-graph.sh [build folder, default build/default]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="${1:-$RAVELIN_ROOT/build/default}"
dot="$(mktemp -d)"
trap 'rm -rf "$dot"' EXIT
cmake --graphviz="$dot/targets.dot" "$build" >/dev/null

# Edges "from -> to" between the project's own targets, from the comments graphviz writes.
edges="$(sed -n 's@.*// \(\(ravelin\)[^ ]*\) -> \(ravelin[^ ]*\)$@\1 \3@p' "$dot/targets.dot" \
    | grep -v '_settings$' | sort -u)"
echo "$edges" | awk '{ print $1 " -> " $2 }'

reaches() { # reaches FROM TO: whether FROM links TO, directly or through others
    local seen=" $1 " queue=("$1")
    while [ ${#queue[@]} -gt 0 ]; do
        local node="${queue[0]}"
        queue=("${queue[@]:1}")
        for next in $(echo "$edges" | awk -v n="$node" '$1 == n { print $2 }'); do
            [ "$next" = "$2" ] && return 0
            case "$seen" in *" $next "*) ;; *) seen+="$next "; queue+=("$next") ;; esac
        done
    done
    return 1
}

broken=0
for from in ravelin-mapd ravelin-mapdata; do
    for to in ravelin_net ravelin_features ravelin_window; do
        if reaches "$from" "$to"; then echo "layering broken: $from links $to" >&2; broken=1; fi
    done
done
for to in ravelin_mapdata ravelin_mapd; do
    if reaches ravelin "$to"; then echo "layering broken: ravelin links $to" >&2; broken=1; fi
done
[ "$broken" -eq 0 ] && echo "layering holds"
exit "$broken"
