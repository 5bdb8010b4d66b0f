#!/usr/bin/env bash
# Builds gridtally and runs it: scripts/bench.sh [ROWS COLS] (default 8000 8000).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
scripts/deps.sh cmake make g++
# shellcheck source=scripts/build_target.sh
. "$root/scripts/build_target.sh"
build gridtally
exec build/gridtally "${1:-8000}" "${2:-8000}"
