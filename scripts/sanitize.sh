#!/usr/bin/env bash
# Builds the whole tree with clang, AddressSanitizer and UndefinedBehaviorSanitizer into its own build directory
# (build-sanitize/) and runs every test there. Long: a script of its own, never part of test.sh.
# Usage: scripts/sanitize.sh [ctest options, e.g. -R tst_kv]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_SANITIZE_BUILD_DIR:-$root/build-sanitize}
# shellcheck source=sanitizers.sh
source "$root/scripts/sanitizers.sh"

cmake -S "$root" -B "$build" "${sanitizer_cmake_options[@]}" \
    -DCMAKE_C_FLAGS="$sanitizer_flags" -DCMAKE_CXX_FLAGS="$sanitizer_flags" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 1800 "$@"
