#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one for a bounded time on a copy
# of its seed corpus, so that the committed corpus stays as it is. Fails when
# a target crashes, its oracle fails or a sanitizer reports anything.
# Usage: fuzz/run.sh [build root]   (targets build in <build root>/fuzz, default build/fuzz)
# ORVO_FUZZ_SECONDS sets the time per target (default 45).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-$here/../build}")/fuzz
seconds=${ORVO_FUZZ_SECONDS:-45}
targets=(normalise editor_bytes script_memo period access_keys text_document wrap_map)

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzzer}"

export UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$here/../tests/lsan.supp:print_suppressions=0
status=0
for target in "${targets[@]}"; do
    work=$build/run/$target
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp -R "$here/corpus/$target/." "$work/corpus/"
    log=$work/log.txt
    result=passed
    # A found fault leaves its input in the work folder as crash-*, leak-* etc.
    if ! (cd "$work" && "$build/${target}_fuzzer" -max_total_time="$seconds" -timeout=30 \
              -print_final_stats=1 -artifact_prefix="$work/" corpus) >"$log" 2>&1; then
        result=FAILED
        status=1
    fi
    executions=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
    printf '%-14s %12s executions in %ss: %s\n' "$target" "${executions:-?}" "$seconds" "$result"
    if [ "$result" = FAILED ]; then
        tail -n 60 "$log"
        ls "$work" | grep -E '^(crash|leak|timeout|oom|slow-unit)-' || true
    fi
done
exit $status
