#!/usr/bin/env bash
# Builds and runs the updater library benchmark (bench/kv): kvctl against zstd|tar, curl and sha256sum.
# Usage: scripts/bench-kv.sh [BUILD_DIR] [-- bench-kv options, e.g. --size-mib 256 --work /big/disk/dir]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build"
if [[ $# -gt 0 && "$1" != "--" ]]; then
    build=$1
    shift
fi
[[ "${1:-}" == "--" ]] && shift
for tool in cmake ninja zstd tar sha256sum curl; do
    command -v "$tool" >/dev/null || { echo "bench-kv: $tool is missing (see the README's set-up command)" >&2; exit 1; }
done
[[ -x /usr/sbin/nginx ]] || command -v nginx >/dev/null || { echo "bench-kv: nginx is missing" >&2; exit 1; }
[[ -f "$build/CMakeCache.txt" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench-kv kvctl kvpublish
exec "$build/bin/bench-kv" "$@"
