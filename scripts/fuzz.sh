#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz) with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# build-fuzz/ and runs them side by side, at most one per core, each for SECONDS (default 60).
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (default: every target, e.g. catalogue manifest reportpacket)
# Each run starts from the repository's seed corpus and keeps what it finds in build-fuzz/fuzz-corpus/<target>/;
# a crashing input lands in build-fuzz/fuzz-findings/ and makes the script fail. Figures: build-fuzz/fuzz-logs/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KORVANE_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
# shellcheck source=sanitizers.sh
source "$root/scripts/sanitizers.sh"

flags="$sanitizer_flags -fsanitize=fuzzer-no-link"
cmake -S "$root" -B "$build" "${sanitizer_cmake_options[@]}" -DKORVANE_FUZZ=ON -DKORVANE_BUILD_BENCH=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target fuzzers

targets=("$@")
if ((${#targets[@]} == 0)); then
    for program in "$build"/fuzz/fuzz-*; do
        targets+=("${program##*/fuzz-}")
    done
fi
# The settings and state targets write each input to a file: in memory where possible, or they crawl.
if [[ -z "${TMPDIR:-}" && -d /dev/shm && -w /dev/shm ]]; then
    export TMPDIR=/dev/shm
fi
logs="$build/fuzz-logs"
findings="$build/fuzz-findings"
mkdir -p "$logs" "$findings"

run_target() {
    local name=$1 corpus="$build/fuzz-corpus/$1"
    mkdir -p "$corpus"
    "$build/fuzz/fuzz-$name" "$corpus" "$root/tests/fuzz/$name/corpus" -max_total_time="$seconds" \
        -max_len=65536 -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/$name-" \
        >"$logs/$name.log" 2>&1
}

jobs_running=0
for name in "${targets[@]}"; do
    if ((jobs_running >= $(nproc))); then
        wait -n || true
        jobs_running=$((jobs_running - 1))
    fi
    run_target "$name" &
    jobs_running=$((jobs_running + 1))
done
status=0
wait || status=1

printf '%-14s %14s %10s %10s %8s\n' target executions exec/s coverage crashes
for name in "${targets[@]}"; do
    log="$logs/$name.log"
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    crashes=$(find "$findings" -name "$name-*" | wc -l)
    printf '%-14s %14s %10s %10s %8s\n' "$name" "${executions:-?}" "${rate:-?}" "${coverage:-?}" "$crashes"
    ((crashes == 0)) && [[ -n "$executions" ]] || status=1
done
exit $status
