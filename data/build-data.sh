#!/usr/bin/env bash
# Makes sure the map service's data file .cache/ravelin-map.sqlite exists: fetches the
# sources and builds ravelin-mapdata when needed, then builds the file. Does nothing
# when the file is already there. Takes the build folder as its first argument
# (default: build/default).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
output="$root/.cache/ravelin-map.sqlite"

[ -f "$output" ] && exit 0

"$root/data/fetch-sources.sh" "$root/.cache/sources"
if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target ravelin-mapdata
echo "Building $output"
"$build/data/ravelin-mapdata" --sources "$root/.cache/sources" --output "$output"
