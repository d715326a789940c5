#!/usr/bin/env bash
# Compiles every plain-C++ source of platform/ for Windows (MinGW-w64, -fsyntax-only, UNICODE), as the build
# compiles it on Linux (flags from the configured build's compile_commands.json), against the dependencies'
# portable headers from the Debian packages. The Qt programs are left out. Exit status 1 when one fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_BUILD_DIR:-$root/build}
compiler=x86_64-w64-mingw32-g++-posix

if ! command -v "$compiler" >/dev/null; then
    echo "check-windows: $compiler is missing (Debian package g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi
if [[ ! -f "$build/compile_commands.json" ]]; then
    echo "check-windows: $build is not configured; run scripts/setup.sh first" >&2
    exit 1
fi

work="$build/windows-check"
rm -rf "$work"
# Only the dependencies' own header folders, never the host's system directories. OpenSSL keeps its
# configuration headers in the multiarch folder, so it gets a second directory searched after the first.
mkdir -p "$work/include" "$work/include-arch"
for header in nlohmann openssl sodium sodium.h zstd.h zstd_errors.h; do
    ln -s "/usr/include/$header" "$work/include/$header"
done
ln -s /usr/include/x86_64-linux-gnu/curl "$work/include/curl"
ln -s /usr/include/x86_64-linux-gnu/openssl "$work/include-arch/openssl"
# MinGW carries some POSIX headers that MSVC lacks: these stand in for them and stop the compile.
for header in unistd.h sys/file.h sys/mman.h sys/time.h sys/wait.h sys/socket.h dirent.h strings.h poll.h; do
    mkdir -p "$(dirname "$work/posix-only/$header")"
    echo "#error \"<$header> is POSIX-only (MSVC has none): keep it behind #if !defined(_WIN32)\"" \
        >"$work/posix-only/$header"
done

cmake -DBUILD_DIR="$build" -DSOURCE_DIR="$root" -DOUT_DIR="$work/sources" \
      -DHEADER_DIRS="$work/posix-only;$work/include;$work/include-arch" -P "$root/scripts/check-windows.cmake" >/dev/null
count=$(find "$work/sources" -name '*.rsp' | wc -l)
if ((count == 0)); then
    echo "check-windows: no sources found in $build/compile_commands.json" >&2
    exit 1
fi

failed=0
find "$work/sources" -name '*.rsp' -print0 |
    xargs -0 -P "$(nproc)" -I{} sh -c "$compiler @'{}' || { echo '{}' >>'$work/failed'; }" || failed=1
if [[ -f "$work/failed" ]]; then
    echo "check-windows: $(wc -l <"$work/failed") of $count sources do not compile for Windows:" >&2
    sed -e 's|.*/||' -e 's|\.rsp$||' -e 's|__|/|g' -e 's|^|  |' "$work/failed" >&2
    exit 1
fi
((failed == 0)) || exit 1
echo "check-windows: $count sources compile for Windows"
