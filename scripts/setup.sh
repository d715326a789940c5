#!/usr/bin/env bash
# Installs what is missing (Debian packages), configures and builds into build/.
# Sourced by run.sh and test.sh; usable on its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done < "$root/scripts/packages.txt"

if ((${#missing[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages. Run this, then try again:"
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
    # The package starts a default web server on port 80; the tests run their own.
    if [[ " ${missing[*]} " == *" nginx-light "* ]]; then
        (systemctl stop nginx || service nginx stop || pkill -x nginx) >/dev/null 2>&1 || true
    fi
fi

# The "linux" preset of CMakePresets.json (its binary directory is build/, or KORVANE_BUILD_DIR).
cmake -S "$root" --preset linux -B "$build" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
