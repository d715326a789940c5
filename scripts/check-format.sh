#!/usr/bin/env bash
# Fails when a source file of ours differs from what the repository's .clang-format makes of it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
files=$(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' 2>/dev/null || find launcher platform tests bench -name '*.cpp' -o -name '*.h')
[[ -n "$files" ]] || exit 0
# shellcheck disable=SC2086
if ! clang-format --dry-run --Werror $files; then
    echo "Formatting differs from .clang-format: run 'clang-format -i' on the files above."
    exit 1
fi
echo "Formatting: ok"
