#!/usr/bin/env bash
# Builds gridtally-sweep and runs it with the given options, e.g. scripts/sweep.sh --plot sweep.png
# The build happens in the checkout, the run where the caller stands, so that relative output
# paths name files there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)
"$root/scripts/deps.sh" cmake make g++ libbenchmark-dev libcli11-dev nlohmann-json3-dev zlib1g-dev libboost-dev libcapstone-dev pkgconf gnuplot-nox
# shellcheck source=scripts/build_target.sh
. "$root/scripts/build_target.sh"
build gridtally-sweep
exec "$root/build/gridtally-sweep" "$@"
