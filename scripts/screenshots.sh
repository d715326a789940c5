#!/usr/bin/env bash
# Saves pictures of the launcher's windows under docs/screenshots/ (or the given folder): every window as its form
# builds it (korvane-form-preview), then the real windows on the demo feed with one version installed
# (korvane-window-preview). Both run under Xvfb with the Roboto and URW (Helvetica) fonts, so the pictures come out
# the same anywhere.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
out=${1:-$root/docs/screenshots}

missing=()
for pkg in xvfb xauth fonts-roboto fonts-urw-base35; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done
if ((${#missing[@]})); then
    echo "Missing Debian packages. Run this, then try again:"
    echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
    exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvane-form-preview korvane-window-preview
mkdir -p "$out"
# A fixed screen and no desktop settings of the caller's: the same pixels on every machine.
for program in korvane-form-preview korvane-window-preview; do
    env -u QT_QPA_PLATFORM -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS \
        xvfb-run -a -s "-screen 0 1280x800x24" "$build/bin/$program" "$out"
done
