# Sourced by wrk.sh and maps.sh: starts two builds of ravelin-mapd on loopback ports
# the system picks and fills port[before] and port[after]; both end with the script.
# Usage: start_two_services BEFORE_BINARY AFTER_BINARY DATA_FILE
declare -A port pid
start_two_services() {
    local work
    work="$(mktemp -d)"
    "$1" --listen 127.0.0.1:0 --data "$3" >"$work/before.out" 2>/dev/null &
    pid[before]=$!
    "$2" --listen 127.0.0.1:0 --data "$3" >"$work/after.out" 2>/dev/null &
    pid[after]=$!
    trap "kill ${pid[before]} ${pid[after]}; rm -rf '$work'" EXIT
    for b in before after; do
        until [ -s "$work/$b.out" ]; do sleep 0.1; done
        port[$b]=$(sed 's/.*://' "$work/$b.out")
    done
}
