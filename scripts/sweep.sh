#!/usr/bin/env bash
# Builds gridtally-sweep and runs it with the given options, e.g. scripts/sweep.sh --plot sweep.png
# The build happens in the checkout, the run where the caller stands, so that relative output
# paths name files there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
"$root/scripts/deps.sh" cmake make g++ libbenchmark-dev libcli11-dev nlohmann-json3-dev zlib1g-dev gnuplot-nox
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_TESTS=OFF >/dev/null
cmake --build "$root/build" --target gridtally-sweep -j "$(nproc)" >/dev/null
exec "$root/build/gridtally-sweep" "$@"
