#!/usr/bin/env bash
# Time and peak memory of ravelin-mapdata's OpenStreetMap import: the world layer alone
# (the floor), with the bundled Neubrandenburg extract, and with a larger extract made
# of COPIES copies of it (default 7, about a million nodes), each moved 0.25 degrees
# further east with its ids offset, so that nothing of one copy meets another.
# Takes the build folder as its first argument (default: build/default).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
copies="${COPIES:-7}"
builder="$build/tools/mapdata/ravelin-mapdata"
sources="$root/.cache/sources"
extract="$sources/josm/nodist/data/neubrandenburg.osm.bz2"
[ -x "$builder" ] && [ -f "$extract" ] || {
    echo "build ravelin-mapdata and fetch the sources first (tools/mapdata/build-data.sh)" >&2
    exit 1
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Ids and refs offset by copy * 10^9, longitudes moved; the nodes of every copy first,
# then the ways, then the relations, as OpenStreetMap files are sorted.
bzcat "$extract" | python3 -c '
import re, sys
copies = int(sys.argv[1])
lines = sys.stdin.readlines()
head = [l for l in lines[:5] if l.lstrip().startswith(("<?xml", "<osm"))]
body = [l for l in lines if not l.lstrip().startswith(("<?xml", "<osm", "</osm", "<bound"))]
number = re.compile(r"\b(id|ref)=([\x27\"])(-?\d+)\2")
lon = re.compile(r"\blon=([\x27\"])(-?[\d.]+)\1")
first = lambda tag: next(i for i, l in enumerate(body) if l.lstrip().startswith(tag))
ways, relations = first("<way"), first("<relation")
sections = [body[:ways], body[ways:relations], body[relations:]]
out = sys.stdout
out.writelines(head)
for section in sections:
    for copy in range(copies):
        offset = copy * 10**9
        shift = copy * 0.25
        for line in section:
            line = number.sub(lambda m: "%s=\"%d\"" % (m.group(1), int(m.group(3)) + offset), line)
            line = lon.sub(lambda m: "lon=\"%.7f\"" % (float(m.group(2)) + shift), line)
            out.write(line)
out.write("</osm>\n")
' "$copies" >"$work/larger.osm"
nodes="$(grep -c '<node' "$work/larger.osm")"

run() {
    local label="$1"
    shift
    /usr/bin/time -f "%e s, %M KiB peak" -o "$work/time" "$builder" --sources "$sources" \
        --output "$work/out.sqlite" "$@"
    printf '%-32s %s, file %s MB\n' "$label" "$(cat "$work/time")" \
        "$(($(stat -c %s "$work/out.sqlite") / 1000000))"
}

run "world layer alone (floor)"
run "with the bundled extract" --osm "$extract"
run "with $copies copies ($nodes nodes)" --osm "$work/larger.osm"
