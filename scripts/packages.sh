# Sourced by the set-up, fuzzing and sanitizer scripts: install_missing PACKAGE... installs the Debian packages
# not installed yet (as root with apt-get; otherwise prints the one command to run and fails).
install_missing() {
    local missing=() pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    ((${#missing[@]})) || return 0
    if [[ $(id -u) -ne 0 ]]; then
        echo "Missing Debian packages. Run this, then try again:"
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
        return 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
    # The package starts a default web server on port 80; the tests run their own.
    if [[ " ${missing[*]} " == *" nginx-light "* ]]; then
        (systemctl stop nginx || service nginx stop || pkill -x nginx) >/dev/null 2>&1 || true
    fi
}
