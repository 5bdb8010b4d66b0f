#!/usr/bin/env bash
# Builds and runs every test: once in a plain build, once under AddressSanitizer and
# UndefinedBehaviorSanitizer. Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ binutils libgtest-dev libbenchmark-dev
jobs=$(nproc)

echo "== plain build" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build" >&2
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGRIDTALLY_WERROR=ON -DGRIDTALLY_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
