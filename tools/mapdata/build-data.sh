#!/usr/bin/env bash
# Makes sure the map service's data file .cache/ravelin-map.sqlite is there and was
# written by the current ravelin-mapdata: fetches the sources and builds the builder
# when needed, then builds the file. Does nothing when the file is newer than the
# builder. Takes the build folder as its first argument (default: build/default).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/default}"
output="$root/.cache/ravelin-map.sqlite"
builder="$build/tools/mapdata/ravelin-mapdata"

if [ -f "$output" ] && { [ ! -x "$builder" ] || [ "$output" -nt "$builder" ]; }; then
    exit 0
fi

"$root/tools/mapdata/fetch-sources.sh" "$root/.cache/sources"
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target ravelin-mapdata
echo "Building $output"
# The street level of a real city: Neubrandenburg from the josm source package.
"$builder" --sources "$root/.cache/sources" --output "$output" \
    --osm "$root/.cache/sources/josm/nodist/data/neubrandenburg.osm.bz2"
