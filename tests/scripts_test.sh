#!/usr/bin/env bash
# tests/scripts_test.sh SCRIPTS_DIR SWEEP_BINARY: runs scripts/sweep.sh and scripts/test.sh in
# throwaway checkouts that hold copies of those scripts beside a stand-in CMake project (no
# compiler, no package installs), and checks what the scripts do with the caller's paths and with
# a build directory that an earlier configure left without tests; and scripts/reproducibility.sh
# around the built sweep.
set -euo pipefail
scripts=$(cd "$1" && pwd -P)
sweep=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/gridtally-scripts-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A checkout named $1 holding the script $2 with the build it sources, a deps.sh that installs
# nothing, and the CMake project read from standard input.
checkout() {
  mkdir -p "$tmp/$1/scripts"
  cp "$scripts/$2" "$scripts/build_target.sh" "$tmp/$1/scripts/"
  printf '#!/bin/sh\nexit 0\n' >"$tmp/$1/scripts/deps.sh"
  chmod +x "$tmp/$1/scripts/deps.sh"
  cat >"$tmp/$1/CMakeLists.txt"
}

# sweep.sh: the stand-in gridtally-sweep writes its working directory into the file that its
# first argument names. A relative name must land where the caller stands, however the script
# itself is named.
checkout sweep sweep.sh <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_in LANGUAGES NONE)
option(GRIDTALLY_TESTS "" ON)
file(WRITE ${CMAKE_BINARY_DIR}/stand-in "#!/bin/sh\npwd -P > \"$1\"\n")
add_custom_target(gridtally-sweep COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/stand-in
                  ${CMAKE_BINARY_DIR}/gridtally-sweep
                  COMMAND chmod +x ${CMAKE_BINARY_DIR}/gridtally-sweep)
CMAKE
mkdir -p "$tmp/caller"
caller=$(cd "$tmp/caller" && pwd -P)
for invoked in "$tmp/sweep/scripts/sweep.sh" ../sweep/scripts/sweep.sh; do
  for name in out.txt "with space.txt"; do
    rm -f "$caller/$name" "$tmp/sweep/$name"
    (cd "$caller" && "$invoked" "$name" >/dev/null 2>"$tmp/said") || fail "sweep.sh ($invoked) exited non-zero"
    # It says that it builds and when it is done (how far it has come, the build's percentages, the
    # stand-in does not print).
    grep -q '^sweep.sh: building gridtally-sweep in ' "$tmp/said" || fail "sweep.sh did not say that it builds: $(cat "$tmp/said")"
    grep -q '^  gridtally-sweep: built in [0-9]* s$' "$tmp/said" || fail "sweep.sh did not say the build was done: $(cat "$tmp/said")"
    if [ ! -f "$caller/$name" ] || [ "$(cat "$caller/$name")" != "$caller" ]; then
      fail "sweep.sh ($invoked) did not run in the caller's directory or write '$name' there"
    fi
    [ ! -e "$tmp/sweep/$name" ] || fail "sweep.sh ($invoked) wrote '$name' into the checkout"
  done
done

# test.sh after a configure without tests (what bench.sh leaves in build/): the plain stage must
# still build and run the suite. The stand-in suite is one test that leaves a mark; the stages
# after it fail in this checkout, which is no concern here.
checkout tests-off test.sh <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_in LANGUAGES NONE)
option(GRIDTALLY_TESTS "" ON)
if(GRIDTALLY_TESTS)
  enable_testing()
  add_test(NAME suite COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/suite-ran)
endif()
CMAKE
cmake -S "$tmp/tests-off" -B "$tmp/tests-off/build" -DGRIDTALLY_TESTS=OFF >/dev/null
"$tmp/tests-off/scripts/test.sh" >"$tmp/tests-off.log" 2>&1 || true
[ -f "$tmp/tests-off/build/suite-ran" ] ||
  { cat "$tmp/tests-off.log" >&2; fail "test.sh ran no test in a build configured without tests"; }
# A plain stage whose tests all pass, none skipped, goes on to the next stage.
grep -q '^== example program' "$tmp/tests-off.log" ||
  { cat "$tmp/tests-off.log" >&2; fail "test.sh stopped after a plain stage that passed"; }

# test.sh with a suite of no tests at all: the plain stage fails and nothing after it runs.
checkout no-tests test.sh <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(stand_in LANGUAGES NONE)
enable_testing()
CMAKE
if "$tmp/no-tests/scripts/test.sh" >"$tmp/no-tests.log" 2>&1; then
  fail "test.sh passed with no test"
fi
if grep -q '^== example program' "$tmp/no-tests.log"; then
  cat "$tmp/no-tests.log" >&2
  fail "test.sh went past a plain stage that found no test"
fi

# reproducibility.sh around the real sweep: eight tiny sweeps (-k 08, not an octal number) kept
# in a directory whose name starts with -, then --compare's re-run analysis of them. They run on
# the first CPU this test may run on (under taskset -c 10,11 that is not CPU 0).
mkdir -p "$tmp/repro/tmpdir"
cpu=$(awk '/^Cpus_allowed_list:/ {split($2, first, /[-,]/); print first[1]}' /proc/self/status)
if ! (cd "$tmp/repro" && TMPDIR="$tmp/repro/tmpdir" "$scripts/reproducibility.sh" -b "$sweep" -k 08 --cpu "$cpu" \
    --keep -kept -- --quick --min 16 --max 24 --min-time 0.0005 >ran 2>&1); then
  cat "$tmp/repro/ran" >&2; fail "reproducibility.sh -k 08 --keep -kept exited non-zero"
fi
grep -q "^re-runs against run 1: [0-9]* of [0-9]* (.*) later penalties inside run 1's 95 % interval" "$tmp/repro/ran" ||
  { cat "$tmp/repro/ran" >&2; fail "reproducibility.sh gave no re-run analysis"; }
[ -s "$tmp/repro/-kept/run1.json" ] && [ -s "$tmp/repro/-kept/run2.json" ] || fail "reproducibility.sh kept no runs in -kept"
[ "$(grep -c "s wall" "$tmp/repro/ran")" -eq 8 ] || fail "reproducibility.sh gave no wall time per run"

# Stand-in sweeps that write a real run's JSON where --json says and end with $STATUS at run
# $FAIL_RUN; --compare goes to the real sweep. A run that drew no picture (status 3) still counts;
# any other failure stops the script non-zero, naming the run, and the temporary directory goes.
cat >"$tmp/repro/sweep" <<STANDIN
#!/usr/bin/env bash
[ "\$1" != --compare ] || exec "$sweep" "\$@"
n=\$(( \$(cat "$tmp/repro/count" 2>/dev/null || echo 0) + 1 ))
echo "\$n" >"$tmp/repro/count"
while [ \$# -gt 0 ]; do [ "\$1" != --json ] || cp "$tmp/repro/-kept/run\$n.json" "\$2"; shift; done
[ "\${FAIL_RUN:-0}" != "\$n" ] || { echo "stand-in failure" >&2; exit "\$STATUS"; }
STANDIN
chmod +x "$tmp/repro/sweep"
rm -f "$tmp/repro/count"
if ! FAIL_RUN=2 STATUS=3 TMPDIR="$tmp/repro/tmpdir" "$scripts/reproducibility.sh" -b "$tmp/repro/sweep" --cpu 0 \
    >"$tmp/repro/picture" 2>&1; then
  cat "$tmp/repro/picture" >&2; fail "reproducibility.sh stopped at a run whose only failure was its picture"
fi
grep -q 'run 2 drew no picture (status 3)' "$tmp/repro/picture" && grep -q '^re-runs against run 1:' "$tmp/repro/picture" ||
  { cat "$tmp/repro/picture" >&2; fail "reproducibility.sh did not compare a run without its picture"; }
rm -f "$tmp/repro/count"
if FAIL_RUN=2 STATUS=1 TMPDIR="$tmp/repro/tmpdir" "$scripts/reproducibility.sh" -b "$tmp/repro/sweep" \
    --cpu 0 >"$tmp/repro/failed" 2>&1; then
  fail "reproducibility.sh exited 0 when the second run failed"
fi
grep -q 'run 2 of 2 failed with status 1' "$tmp/repro/failed" ||
  { cat "$tmp/repro/failed" >&2; fail "reproducibility.sh did not say which run failed"; }
[ -z "$(ls -A "$tmp/repro/tmpdir")" ] || fail "reproducibility.sh left its temporary directory"

# Without --cpu: the highest-numbered CPU this shell may run on, found on a machine without
# python3 too (here a python3 that cannot run stands first on the PATH).
mkdir -p "$tmp/repro/no-python"
printf '#!/bin/sh\necho "python3: not installed" >&2\nexit 127\n' >"$tmp/repro/no-python/python3"
chmod +x "$tmp/repro/no-python/python3"
highest=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
rm -f "$tmp/repro/count"
if ! PATH="$tmp/repro/no-python:$PATH" TMPDIR="$tmp/repro/tmpdir" "$scripts/reproducibility.sh" -b "$tmp/repro/sweep" \
    >"$tmp/repro/default-cpu" 2>&1; then
  cat "$tmp/repro/default-cpu" >&2; fail "reproducibility.sh without --cpu failed where python3 is missing"
fi
[ "$(grep -c -- " --cpu $highest\$" "$tmp/repro/default-cpu")" -eq 2 ] ||
  { cat "$tmp/repro/default-cpu" >&2; fail "reproducibility.sh without --cpu did not run both sweeps on CPU $highest"; }

[ "$failures" -eq 0 ] || exit 1
echo "scripts: sweep.sh runs where the caller stands; test.sh always runs the whole suite;"
echo "  reproducibility.sh runs K sweeps and gives --compare's re-run analysis of them"
