#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it. Safe to run again.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_packages "${RAVELIN_PACKAGES[@]}"
build_preset default
exec "$RAVELIN_ROOT/build/default/app/ravelin" "$@"
