#!/usr/bin/env bash
# tests/scripts_test.sh SCRIPTS_DIR: runs scripts/sweep.sh and scripts/test.sh in throwaway
# checkouts that hold copies of those scripts beside a stand-in CMake project (no compiler, no
# package installs), and checks what the scripts do with the caller's paths and with a build
# directory that an earlier configure left without tests.
set -euo pipefail
scripts=$(cd "$1" && pwd -P)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/gridtally-scripts-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# A checkout named $1 holding the script $2, a deps.sh that installs nothing, and the CMake
# project read from standard input.
checkout() {
  mkdir -p "$tmp/$1/scripts"
  cp "$scripts/$2" "$tmp/$1/scripts/"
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

# reproducibility.sh --analyze on two hand-made runs: run 1's col_sums / row_sums is 1.0 at four
# sizes, [0.9, 1.1] at the two small ones (flagged) and [0.8, 1.2] at the two beyond the 4 KiB L2;
# run 2's medians fall inside at the 1st and 4th size, and its intervals overlap at the 1st, 3rd
# and 4th. One part (page_part) at the first size neither lies inside nor overlaps. Extra fields
# and a record of another kind must be ignored.
mkdir -p "$tmp/repro/tmpdir"
python3 - "$tmp/repro" <<'PYFIX'
import json, sys
out = sys.argv[1]
sizes = [16, 32, 64, 128]
runs = {
    1: [(1.0, 0.9, 1.1, 1), (1.0, 0.9, 1.1, 1), (1.0, 0.8, 1.2, 0), (1.0, 0.8, 1.2, 0)],
    2: [(1.0, 0.98, 1.02, 0), (1.2, 1.18, 1.22, 0), (1.3, 1.15, 1.45, 1), (0.95, 0.93, 0.97, 0)],
}
parts = {1: (0.1, 0.0, 0.2), 2: (0.5, 0.3, 0.7)}
for k, cells in runs.items():
    bench = [{"name": "placement", "run_type": "placement", "offset": 64 * k}]
    for side, (m, lo, hi, flag) in zip(sizes, cells):
        name = f"/rows:{side}/cols:{side}/repeats:9"
        bench.append({"run_name": "row_sums" + name, "aggregate_name": "median", "noisy": 0.0,
                      "ns_per_element": 0.5, "read_GBps": 8.0, "penalty_vs_row_sums": 1.0,
                      "penalty_ci_low": 1.0, "penalty_ci_high": 1.0})
        col = {"run_name": "col_sums" + name, "aggregate_name": "median", "noisy": float(flag),
               "ns_per_element": 2.0, "penalty_vs_row_sums": m, "penalty_ci_low": lo,
               "penalty_ci_high": hi, "some_new_field": [1, 2]}
        if side == 16:
            col.update(page_part_ns=parts[k][0], page_part_ci_low=parts[k][1],
                       page_part_ci_high=parts[k][2])
        bench.append(col)
        bench.append({"run_name": "col_sums" + name, "aggregate_name": "max",
                      "penalty_vs_row_sums": 99.0, "penalty_ci_low": 99.0, "penalty_ci_high": 99.0})
    doc = {"context": {"gridtally_cache_L2": "4096", "gridtally_cpu": "3"}, "benchmarks": bench}
    with open(f"{out}/run{k}.json", "w") as fh:
        json.dump(doc, fh)
PYFIX
squeeze() { tr -s ' ' <"$1"; }
if ! TMPDIR="$tmp/repro/tmpdir" "$scripts/reproducibility.sh" --analyze "$tmp/repro/run1.json" "$tmp/repro/run2.json" \
    >"$tmp/repro/report" 2>&1; then
  cat "$tmp/repro/report" >&2; fail "reproducibility.sh --analyze exited non-zero"
fi
# Half-widths in % of the figure: run 1 10, 10, 20, 20; run 2 2, 1.67, 11.54, 2.11: the median
# of all eight is 10.00, of the four beyond L2 (11.54 + 20) / 2 = 15.77. The part: 5 and 10 % of
# 2.0 ns, median 7.50.
for want in 'col_sums / row_sums 4 2/4 50.0% 3/4 75.0% 10.00 15.77' \
            'col_sums: page_part 1 0/1 0.0% 0/1 0.0% 7.50 -' \
            'col_sums / row_sums 2 1/2 50.0% 1/2 50.0% | 2 1/2 50.0% 2/2 100.0%' \
            '2 of 4 sizes of run 1 are beyond it' \
            'col_sums / row_sums 1/2 50.0% | 1/2 50.0%'; do
  squeeze "$tmp/repro/report" | grep -qF -- "$want" ||
    { cat "$tmp/repro/report" >&2; fail "reproducibility.sh --analyze: no line with '$want'"; }
done
! grep -q 'row_sums / row_sums' "$tmp/repro/report" || fail "reproducibility.sh compared row_sums with itself"

# reproducibility.sh running stand-in sweeps: each writes run N's JSON where --json says, and
# the script's temporary directory is gone afterwards; a sweep that fails stops it non-zero.
cat >"$tmp/repro/sweep" <<'STANDIN'
#!/usr/bin/env bash
n=$(( $(cat "$(dirname "$0")/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$(dirname "$0")/count"
[ "${FAIL_RUN:-0}" != "$n" ] || { echo "stand-in failure" >&2; exit 3; }
while [ $# -gt 0 ]; do [ "$1" != --json ] || cp "$(dirname "$0")/run$n.json" "$2"; shift; done
STANDIN
chmod +x "$tmp/repro/sweep"
rm -f "$tmp/repro/count"
if ! TMPDIR="$tmp/repro/tmpdir" "$scripts/reproducibility.sh" -b "$tmp/repro/sweep" --cpu 0 \
    >"$tmp/repro/ran" 2>&1; then
  cat "$tmp/repro/ran" >&2; fail "reproducibility.sh with a stand-in sweep exited non-zero"
fi
squeeze "$tmp/repro/ran" | grep -qF 'col_sums / row_sums 4 2/4 50.0% 3/4 75.0%' ||
  { cat "$tmp/repro/ran" >&2; fail "reproducibility.sh did not compare the stand-in's two runs"; }
[ "$(grep -c 's wall' "$tmp/repro/ran")" -eq 2 ] || fail "reproducibility.sh gave no wall time per run"
rm -f "$tmp/repro/count"
if FAIL_RUN=2 TMPDIR="$tmp/repro/tmpdir" "$scripts/reproducibility.sh" -b "$tmp/repro/sweep" \
    --cpu 0 >"$tmp/repro/failed" 2>&1; then
  fail "reproducibility.sh exited 0 when the second run failed"
fi
grep -q 'run 2 of 2 failed.*status 3' "$tmp/repro/failed" ||
  { cat "$tmp/repro/failed" >&2; fail "reproducibility.sh did not say which run failed"; }
[ -z "$(ls -A "$tmp/repro/tmpdir")" ] || fail "reproducibility.sh left its temporary directory"

[ "$failures" -eq 0 ] || exit 1
echo "scripts: sweep.sh runs where the caller stands; test.sh always runs the whole suite;"
echo "  reproducibility.sh counts medians inside and intervals overlapping the first run's"
