#!/usr/bin/env bash
# Sets everything up, builds Orvo IDE and runs every test: the unit and widget
# suites on Qt's offscreen platform and the end-to-end suite in Xvfb; then the
# fuzz targets for a bounded time and the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure
fuzz/run.sh build
tests/run-sanitized.sh build/asan
