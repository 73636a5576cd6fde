#!/usr/bin/env bash
# Builds Orvo IDE and its benchmark programs in Release and prints the table of
# one full benchmark run. Usage: bench/run.sh [BUILD_DIR [--quick]] (default
# build/bench; --quick only tries the programs out).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build/bench}")

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DORVO_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j2 --target Orvo_IDE orvo_bench orvo_bench_bare_window \
    orvo_bench_startup_probe orvo_bench_text orvo_bench_view >/dev/null
exec /usr/bin/python3 "$source_dir/bench/measure.py" "$build_dir" "${@:2}"
