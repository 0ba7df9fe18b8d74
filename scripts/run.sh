#!/usr/bin/env bash
# Installs what running needs, builds the program, the map service and its data (no
# tests, benchmarks or fuzz targets), and runs the program, which starts its own map
# service unless one is configured or answers. Safe to run again. Extra arguments go to
# the program.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# Checked before anything is installed or built: without a display the window cannot
# open, and Qt would abort only at the end of the build.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'TEXT'
run.sh: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set), so the window
has nowhere to open. Run it from a desktop session, or on a virtual display:
    xvfb-run -a scripts/run.sh                 (Debian package xvfb)
or with no display at all, where nothing is shown:
    QT_QPA_PLATFORM=offscreen scripts/run.sh
TEXT
    exit 1
fi

install_packages "${RAVELIN_RUN_PACKAGES[@]}"
build_preset run
build_map_data run

exec "$RAVELIN_ROOT/build/run/app/ravelin" "$@"
