#!/usr/bin/env bash
# Installs what is missing (Debian packages), configures and builds into build/.
# Sourced by run.sh and test.sh; usable on its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}

# shellcheck source=packages.sh
source "$root/scripts/packages.sh"
install_missing $(grep -v '^#' "$root/scripts/packages.txt")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "$(nproc)"
