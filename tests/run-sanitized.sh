#!/usr/bin/env bash
# Builds Orvo IDE with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# the whole test suite (unit, widget and end-to-end) against that build. Any
# report fails the run: a sanitized process stops at its first error, and since
# a program started by a test may report without the test noticing, every
# report is also written to a file of its own and the run fails when one exists.
# Usage: tests/run-sanitized.sh [build folder]   (default: build/asan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/asan}")
reports=$build/sanitizer-reports

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVO_SANITIZE=ON -DORVO_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j2

rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"
# QtTest stops a test function after 5 minutes; a 100 MB file under the
# sanitizers can take longer than that on a busy machine.
export QTEST_FUNCTION_TIMEOUT=1200000

status=0
ctest --test-dir "$build" --output-on-failure || status=1
if [ -n "$(ls -A "$reports")" ]; then
    for report in "$reports"/*; do
        echo "=== $report"
        cat "$report"
    done
    echo "Sanitizer reports: $(ls "$reports" | wc -l)" >&2
    status=1
fi
exit $status
