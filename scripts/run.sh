#!/usr/bin/env bash
# Sets up, builds, makes the demo feed and starts the launcher on it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"
launcher="$build/bin/korvane-launcher"
if [[ ! -x "$launcher" ]]; then
    echo "Built everything there is; the launcher's main window does not exist yet, so there is nothing to start."
    exit 0
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display: starting the launcher under xvfb-run."
    exec xvfb-run -a -s "-screen 0 1280x800x24" "$launcher" "$@"
fi
exec "$launcher" "$@"
