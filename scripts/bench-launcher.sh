#!/usr/bin/env bash
# The launcher's start-up and responsiveness figures: builds what the benchmark needs into build/ and runs it
# under xvfb-run (a real X server), or on the offscreen platform when xvfb-run is missing.
#   scripts/bench-launcher.sh [--rounds N] [--install-mib N] [--work DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
if [[ ! -f "$build/build.ninja" && ! -f "$build/Makefile" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target bench-launcher bench-launcher-probe bench-empty-window kvpublish korvane-demo-feed
args=(--bin "$build/bin" --demo-feed "file://$build/demo-feed" "$@")
if command -v xvfb-run >/dev/null; then
    echo "Display: Xvfb (xvfb-run)"
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/bench-launcher" "${args[@]}"
fi
echo "Display: offscreen"
QT_QPA_PLATFORM=offscreen exec "$build/bin/bench-launcher" "${args[@]}"
