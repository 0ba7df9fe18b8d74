#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the default build, then the
# sanitizer build, then the tests that run threads against each other under
# ThreadSanitizer (the tsan preset builds only those), then the check of the Debian
# package and the fuzz targets. The map data is built first, so that the checks of the
# real data file run too. Safe to run again.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${RAVELIN_PACKAGES[@]}"
ensure_test_locale

for preset in default asan tsan; do
    echo "== $preset build"
    build_preset "$preset"
    [ "$preset" = default ] && build_map_data default
    echo "== $preset tests"
    ctest --preset "$preset" -j "$(nproc)"
done

echo "== Debian package"
bash "$RAVELIN_ROOT/scripts/check-package.sh" "$RAVELIN_ROOT/build/default"

echo "== fuzz targets"
bash "$RAVELIN_ROOT/scripts/fuzz.sh" 60
