#!/usr/bin/env bash
# Builds and runs every test: the suite in a plain build, the example program against the
# installed package, the suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the readers' fuzzer for FUZZ_SECONDS (60). Exits non-zero if anything fails.
#
# Each stage prints one line; its whole output goes to a log under build/logs/, named on that line.
# A failing stage prints the failures in full and stops the run. The fuzzer needs nothing the
# other stages build, so it runs beside them from the plain suite on, and is waited for last.
set -euo pipefail
cd "$(dirname "$0")/.."
logs=build/logs
mkdir -p "$logs"
jobs=$(nproc)
started=$SECONDS

# How far the command writing LOG has come: a build's percentage, ctest's count of tests done,
# or else the log's last line.
how_far() {
  local log=$1 at
  at=$(grep -o '^\[ *[0-9]*%\]' "$log" 2>/dev/null | tail -n 1 | tr -d '[] ') || true
  if [[ -n $at ]]; then
    echo "built $at"
    return
  fi
  at=$(grep -o '^ *[0-9]*/[0-9]* Test' "$log" 2>/dev/null | tail -n 1 | tr -d ' ') || true
  if [[ -n $at ]]; then
    echo "${at%Test} tests done"
    return
  fi
  at=$(tail -n 1 "$log" 2>/dev/null | cut -c 1-70) || true
  echo "${at:-started}"
}

# ticker NAME LOG T0: every 30 s, a line saying what the stage is doing and how far it has come,
# until it is ended.
ticker() {
  local sleeper=
  trap '[[ -n $sleeper ]] && kill "$sleeper" 2>/dev/null; exit 0' TERM
  while :; do
    sleep 30 &
    sleeper=$!
    wait "$sleeper"
    echo "   $1: $(how_far "$2"), $((SECONDS - $3)) s so far"
  done
}

# The fuzzer running in the background, if any; stopped with its children when the script ends early.
fuzz_pid=
stop_fuzzing() {
  [[ -n $fuzz_pid ]] || return 0
  pkill -P "$fuzz_pid" 2>/dev/null || true
  kill "$fuzz_pid" 2>/dev/null || true
}
trap stop_fuzzing EXIT

# The fuzzer's result once it has ended: its status, and its log to show on failure.
fuzzing_ended() {
  local status=0
  wait "$fuzz_pid" || status=$?
  fuzz_pid=
  cat "$logs/fuzz.log"
  return "$status"
}

# step NAME LOG COMMAND...: runs the command with its output in LOG, saying every 30 s how far it
# has come; on failure shows what failed. The command runs in the foreground, with the signal
# handling the script was given, and only the ticker beside it.
step() {
  local name=$1 log=$2
  shift 2
  local t0=$SECONDS ok=0 tick
  ticker "$name" "$log" "$t0" &
  tick=$!
  # shellcheck disable=SC2064 # the ticker of this step, now
  trap "kill $tick 2>/dev/null; stop_fuzzing" EXIT
  if "$@" >"$log" 2>&1; then
    ok=1
  fi
  kill "$tick" 2>/dev/null || true
  wait "$tick" 2>/dev/null || true
  trap stop_fuzzing EXIT
  if ((ok)); then
    echo "   $name: ok ($((SECONDS - t0)) s)"
    return 0
  fi
  echo "   $name: FAILED (full output: $log)"
  # A ctest log: each failing test's own output, then the summary. Anything else: its end.
  if grep -q 'tests failed out of' "$log"; then
    awk '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*(Failed|Exception|Timeout)/ {show=1}
         /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* Passed/ {show=0}
         show' "$log" | head -n 300
    sed -n '/tests failed out of/,$p' "$log"
  else
    tail -n 60 "$log"
  fi
  exit 1
}

# ctest's count, the tests skipped apart from those passed, and each skipped test with the reason
# it gave (from ctest's full log of the run). A parameterised test's line carries its parameter
# between the name and the dots, so the name is the first word after "Test #N:".
summary() {
  local log=$1 dir=$2 total skipped names name
  total=$(sed -n 's/.*tests passed, [0-9]* tests failed out of \([0-9]*\)/\1/p' "$log" | tail -n 1)
  names=$({ grep '\*\*\*Skipped' "$log" || true; } | sed -n 's/.*Test *#[0-9]*: \([^ ]*\) .*/\1/p')
  skipped=$(grep -c . <<<"$names" || true)
  echo "   $((${total:-0} - skipped)) tests passed, $skipped skipped (of ${total:-?})"
  while read -r name; do
    [[ -n $name ]] || continue
    echo "   skipped $name: $(awk -v t="$name" '
      / Testing: / {n=$0; sub(/^.* Testing: /, "", n); sub(/  # GetParam\(\) = .*$/, "", n); if (n == t) found=1}
      found && /: Skipped$/ {getline; print; exit}' "$dir/Testing/Temporary/LastTest.log"*)"
  done <<<"$names"
}

echo "== packages"
step "install what is missing" "$logs/deps.log" scripts/deps.sh cmake make ninja-build g++ binutils libgtest-dev \
  libbenchmark-dev libcli11-dev nlohmann-json3-dev gnuplot-nox chromium libbenchmark-tools python3-scipy \
  python3-numpy scdoc groff-base man-db pkgconf zlib1g-dev libboost-dev libcapstone-dev

# build/ is shared with scripts/bench.sh and scripts/sweep.sh, which configure it without the
# tests; every option a stage depends on is therefore given here, whatever the cache holds, and
# ctest fails when it finds no test instead of passing.
echo "== plain build"
step configure "$logs/plain-configure.log" cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DGRIDTALLY_WERROR=ON \
  -DGRIDTALLY_TESTS=ON -DGRIDTALLY_SANITIZE=OFF
step build "$logs/plain-build.log" cmake --build build -j "$jobs"
scripts/fuzz.sh "${FUZZ_SECONDS:-60}" >"$logs/fuzz.log" 2>&1 &
fuzz_pid=$!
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

# build-sanitize is this script's alone, and Ninja builds it: it compiles a target's files while
# the libraries that the target links are still being built, where make waits for them (the
# sweep's stage libraries build one after another under make). Its progress is written as make's,
# for the ticker. A build-sanitize that make built is started afresh.
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
if [[ -f build-sanitize/CMakeCache.txt ]] && ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' build-sanitize/CMakeCache.txt; then
  rm -rf build-sanitize
fi
step configure "$logs/sanitize-configure.log" cmake -G Ninja -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug \
  -DGRIDTALLY_WERROR=ON -DGRIDTALLY_TESTS=ON -DGRIDTALLY_SANITIZE=ON
NINJA_STATUS='[%p] ' step build "$logs/sanitize-build.log" cmake --build build-sanitize -j "$jobs"
step ctest "$logs/sanitize-ctest.log" ctest --test-dir build-sanitize --output-on-failure --no-tests=error -j "$jobs"
summary "$logs/sanitize-ctest.log" build-sanitize

echo "== fuzzing the readers (started with the plain suite)"
step "fuzz_readers for ${FUZZ_SECONDS:-60} s" "$logs/fuzz-result.log" fuzzing_ended

echo "== every stage passed in $((SECONDS - started)) s (logs in $logs/)"
