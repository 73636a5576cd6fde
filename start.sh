#!/usr/bin/env bash
# Sets everything up, builds Orvo IDE and starts it on this desktop.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build/release --target Orvo_IDE
exec build/release/src/Orvo_IDE
