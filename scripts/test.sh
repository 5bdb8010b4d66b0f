#!/usr/bin/env bash
# Builds and runs every test: the suite in a plain build, the example program against the
# installed package, the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the readers' fuzzer for FUZZ_SECONDS (60). Exits non-zero if anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh cmake make g++ binutils libgtest-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev \
  gnuplot-nox chromium libbenchmark-tools python3-scipy python3-numpy
# The man pages, their rendering check, and the pkg-config build of the example.
scripts/deps.sh scdoc groff-base man-db pkgconf
jobs=$(nproc)

# build/ is shared with scripts/bench.sh and scripts/sweep.sh, which configure it without the
# tests; every option a stage depends on is therefore given here, whatever the cache holds, and
# ctest fails when it finds no test instead of passing.
echo "== plain build" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_WERROR=ON -DGRIDTALLY_TESTS=ON \
  -DGRIDTALLY_SANITIZE=OFF
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"

echo "== example program against the installed package" >&2
rm -rf build/install build/example
cmake --install build --prefix build/install >/dev/null
cmake -S examples/matrix_sums -B build/example -DCMAKE_PREFIX_PATH="$PWD/build/install" >/dev/null
cmake --build build/example
build/example/matrix_sums examples/matrix_sums/example.txt | diff -u examples/matrix_sums/expected.txt -
if build/example/matrix_sums examples/matrix_sums/example.txt >/dev/full 2>build/example/full.err; then
  echo "matrix_sums: exit status 0 although its output went to /dev/full" >&2
  exit 1
fi
grep -qx 'matrix_sums: standard output: No space left on device' build/example/full.err ||
  { cat build/example/full.err >&2; echo "matrix_sums: lost output not reported" >&2; exit 1; }
# The same program built without CMake, from what pkg-config says of the installed matvec.
read -ra matvec_flags < <(PKG_CONFIG_PATH="$PWD/build/install/lib/pkgconfig" pkg-config --cflags --libs matvec)
g++ -std=c++20 -o build/example/matrix_sums_pc examples/matrix_sums/main.cpp "${matvec_flags[@]}"
build/example/matrix_sums_pc examples/matrix_sums/example.txt | diff -u examples/matrix_sums/expected.txt -
echo "matrix_sums: output as expected (CMake and pkg-config builds), lost output reported" >&2

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build" >&2
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DGRIDTALLY_WERROR=ON -DGRIDTALLY_TESTS=ON \
  -DGRIDTALLY_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$jobs"

echo "== fuzzing the readers" >&2
scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
