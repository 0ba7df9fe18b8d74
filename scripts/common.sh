# Shared by the README's commands. Sourced, not run.
set -euo pipefail

RAVELIN_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export RAVELIN_ROOT

# Debian packages the build, the tests and the data need.
RAVELIN_PACKAGES=(
    cmake ninja-build g++ pkg-config git ca-certificates
    qt6-base-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins
    libcurl4-openssl-dev libxml2-dev libsqlite3-dev libcpp-httplib-dev libbenchmark-dev
    zlib1g-dev
    locales fonts-dejavu-core
    nodejs npm
    clang libclang-rt-14-dev
)

# Installs what is missing; does nothing when everything is there.
install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The GUI tests run under a comma-decimal locale.
ensure_test_locale() {
    locale -a 2>/dev/null | grep -qi '^ru_RU\.utf-\?8$' && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" localedef -i ru_RU -f UTF-8 ru_RU.UTF-8
}

# Configures once, then builds incrementally.
build_preset() {
    local preset="$1"
    cd "$RAVELIN_ROOT"
    [ -f "build/$preset/build.ninja" ] || cmake --preset "$preset"
    cmake --build --preset "$preset"
}
