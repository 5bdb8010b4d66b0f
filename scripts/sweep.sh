#!/usr/bin/env bash
# Builds gridtally-sweep and runs it with the given options, e.g. scripts/sweep.sh --plot sweep.png
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ libbenchmark-dev libcli11-dev gnuplot-nox
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_TESTS=OFF >/dev/null
cmake --build build --target gridtally-sweep -j "$(nproc)" >/dev/null
exec build/gridtally-sweep "$@"
