#!/usr/bin/env bash
# Installs what is missing (the Debian packages of packages.txt and an nginx program), configures and builds
# into build/. Run by run.sh and test.sh; usable on its own.
#   scripts/setup.sh [--packages-only [PACKAGE...]]
# KORVANE_SETUP_SYSROOT prefixes the system paths this script writes or reads (policy-rc.d, nginx's sites,
# systemd's run directory): the script's test points it at a temporary directory.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
sysroot=${KORVANE_SETUP_SYSROOT:-}
policy="$sysroot/usr/sbin/policy-rc.d"

# Packages named after --packages-only are wanted too (the fuzzing and sanitizer scripts add clang's).
extra=()
if [[ "${1:-}" == "--packages-only" ]]; then
    extra=("${@:2}")
fi
missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done < <(cat "$root/scripts/packages.txt"; printf '%s\n' "${extra[@]}")

# The tests start their own nginx on free loopback ports: any nginx program will do, from whatever package or
# built by hand. One that is there already is used as it is, and its server is never touched.
needs_nginx=0
if ! command -v nginx >/dev/null && [[ ! -x "$sysroot/usr/sbin/nginx" ]]; then
    needs_nginx=1
fi

wanted=("${missing[@]}")
if ((needs_nginx)); then
    wanted+=(nginx)
fi
if ((${#wanted[@]})); then
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages. Run this, then try again:"
        echo "  sudo apt-get update && sudo apt-get install -y ${wanted[*]}"
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
fi

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

remove_placed_policy() {
    rm -f "$policy"
    trap - EXIT INT TERM HUP
}

if ((needs_nginx)); then
    echo "Installing: nginx (its own server kept off)"
    # Exit status 101 keeps the package from starting its server; a policy already there stays as it is.
    if [[ ! -e "$policy" && ! -L "$policy" ]]; then
        trap remove_placed_policy EXIT
        trap 'exit 129' HUP
        trap 'exit 130' INT
        trap 'exit 143' TERM
        mkdir -p "$(dirname "$policy")"
        printf '#!/bin/sh\nexit 101\n' > "$policy"
        chmod 755 "$policy"
        apt-get install -y -q --no-install-recommends nginx
        remove_placed_policy
    else
        apt-get install -y -q --no-install-recommends nginx
    fi
    # This script installed it, so nothing else relies on its server: off at boot too, without the default
    # site on port 80.
    if [[ -d "$sysroot/run/systemd/system" ]]; then
        systemctl disable nginx.service || echo "Could not disable nginx.service; it may start at boot."
    fi
    rm -f "$sysroot/etc/nginx/sites-enabled/default"
fi

if [[ "${1:-}" == "--packages-only" ]]; then
    exit 0
fi
# The "linux" preset of CMakePresets.json (its binary directory is build/, or KORVANE_BUILD_DIR).
cmake -S "$root" --preset linux -B "$build" -DKORVANE_WERROR="${KORVANE_WERROR:-OFF}" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
