#!/usr/bin/env bash
# Sets everything up, builds Orvo IDE and runs every test: the unit and widget
# suites on Qt's offscreen platform and the end-to-end suite in Xvfb.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test
ctest --test-dir build/test --output-on-failure
