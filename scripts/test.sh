#!/usr/bin/env bash
# Sets up and builds like run.sh, then checks formatting, compiles the platform code for Windows and runs every
# test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
# Warnings fail the build here, so none reaches main.
KORVANE_WERROR=ON "$root/scripts/setup.sh"
"$root/scripts/check-format.sh"
"$root/scripts/check-windows.sh"
cd "$root"
ctest --preset linux --test-dir "$build" --parallel "$(nproc)"
