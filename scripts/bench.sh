#!/usr/bin/env bash
# Builds gridtally and runs it: scripts/bench.sh [ROWS COLS] (default 8000 8000).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_TESTS=OFF >/dev/null
cmake --build build --target gridtally -j "$(nproc)" >/dev/null
exec build/gridtally "${1:-8000}" "${2:-8000}"
