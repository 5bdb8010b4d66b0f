#!/usr/bin/env bash
# The saved runs that sweep_compare_test compares: two runs of one small sweep (a.json, b.json)
# and one with no size in common with them (other.json), made in DIR whole or not at all. ctest
# runs it once before the suite (the fixture compare_runs); the suite run by hand runs it itself.
# usage: make_compare_runs.sh SWEEP_BINARY DIR
set -euo pipefail
sweep=$1
dir=$2
rm -rf "$dir" "$dir.part"
mkdir -p "$dir.part"
for name in a b; do
  "$sweep" --min 16 --max 64 --repetitions 7 --min-time 0.0005 --max-placements 3 --quiet --json "$dir.part/$name.json"
done
"$sweep" --min 128 --max 160 --repetitions 3 --min-time 0.0005 --max-placements 3 --quiet --json "$dir.part/other.json"
mv "$dir.part" "$dir"
