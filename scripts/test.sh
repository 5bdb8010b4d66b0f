#!/usr/bin/env bash
# Builds and runs every test: the suite in a plain build, the example program against the
# installed package, the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the readers' fuzzer for FUZZ_SECONDS (60). Exits non-zero if anything fails.
#
# Each stage prints one line; its whole output goes to a log under build/logs/, named on that line.
# A failing stage prints the failures in full and stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build/logs
mkdir -p "$logs"
jobs=$(nproc)
started=$SECONDS

# step NAME LOG COMMAND...: runs the command with its output in LOG; on failure shows what failed.
step() {
  local name=$1 log=$2
  shift 2
  local t0=$SECONDS
  if "$@" >"$log" 2>&1; then
    echo "   $name: ok ($((SECONDS - t0)) s)"
    return 0
  fi
  echo "   $name: FAILED (full output: $log)"
  # A ctest log: each failing test's own output, then the summary. Anything else: its end.
  if grep -q 'tests failed out of' "$log"; then
    awk '/^[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*(Failed|Exception|Timeout)/ {show=1}
         /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed/ {show=0}
         show' "$log" | head -n 300
    sed -n '/tests failed out of/,$p' "$log"
  else
    tail -n 60 "$log"
  fi
  exit 1
}

# ctest's count, and each skipped test with the reason it gave (from ctest's full log of the run).
summary() {
  local log=$1 dir=$2 total name
  total=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)/\1/p' "$log" | tail -n 1)
  echo "   ${total:-?} tests passed"
  { grep -o 'Test *#[0-9]*: [^ ]* \.*\*\*\*Skipped' "$log" || true; } | sed 's/Test *#[0-9]*: \([^ ]*\) .*/\1/' |
    while read -r name; do
      echo "   skipped $name: $(awk -v t="Testing: $name" '
        index($0, t) {found=1}
        found && /: Skipped$/ {getline; print; exit}' "$dir/Testing/Temporary/LastTest.log")"
    done
}

echo "== packages"
step "install what is missing" "$logs/deps.log" scripts/deps.sh cmake make g++ binutils libgtest-dev \
  libbenchmark-dev libcli11-dev nlohmann-json3-dev gnuplot-nox chromium libbenchmark-tools python3-scipy \
  python3-numpy scdoc groff-base man-db pkgconf zlib1g-dev

# build/ is shared with scripts/bench.sh and scripts/sweep.sh, which configure it without the
# tests; every option a stage depends on is therefore given here, whatever the cache holds, and
# ctest fails when it finds no test instead of passing.
echo "== plain build"
step configure "$logs/plain-configure.log" cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_WERROR=ON \
  -DGRIDTALLY_TESTS=ON -DGRIDTALLY_SANITIZE=OFF
step build "$logs/plain-build.log" cmake --build build -j "$jobs"
step ctest "$logs/plain-ctest.log" ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
summary "$logs/plain-ctest.log" build

echo "== example program against the installed package"
example() {
  rm -rf build/install build/example
  cmake --install build --prefix build/install
  cmake -S examples/matrix_sums -B build/example -DCMAKE_PREFIX_PATH="$PWD/build/install"
  cmake --build build/example
  build/example/matrix_sums examples/matrix_sums/example.txt | diff -u examples/matrix_sums/expected.txt -
  if build/example/matrix_sums examples/matrix_sums/example.txt >/dev/full 2>build/example/full.err; then
    echo "matrix_sums: exit status 0 although its output went to /dev/full"
    return 1
  fi
  grep -qx 'matrix_sums: standard output: No space left on device' build/example/full.err ||
    { cat build/example/full.err; echo "matrix_sums: lost output not reported"; return 1; }
  # The same program built without CMake, from what pkg-config says of the installed matvec.
  local matvec_flags
  read -ra matvec_flags < <(PKG_CONFIG_PATH="$PWD/build/install/lib/pkgconfig" pkg-config --cflags --libs matvec)
  g++ -std=c++20 -o build/example/matrix_sums_pc examples/matrix_sums/main.cpp "${matvec_flags[@]}"
  build/example/matrix_sums_pc examples/matrix_sums/example.txt | diff -u examples/matrix_sums/expected.txt -
  echo "matrix_sums: output as expected (CMake and pkg-config builds), lost output reported"
}
step "install, build and run matrix_sums (CMake and pkg-config)" "$logs/example.log" example

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
step configure "$logs/sanitize-configure.log" cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DGRIDTALLY_WERROR=ON -DGRIDTALLY_TESTS=ON -DGRIDTALLY_SANITIZE=ON
step build "$logs/sanitize-build.log" cmake --build build-sanitize -j "$jobs"
step ctest "$logs/sanitize-ctest.log" ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$jobs"
summary "$logs/sanitize-ctest.log" build-sanitize

echo "== fuzzing the readers"
step "fuzz_readers for ${FUZZ_SECONDS:-60} s" "$logs/fuzz.log" scripts/fuzz.sh "${FUZZ_SECONDS:-60}"

echo "== every stage passed in $((SECONDS - started)) s (logs in $logs/)"
