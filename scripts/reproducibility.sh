#!/usr/bin/env bash
# scripts/reproducibility.sh: does a sweep's 95 % interval cover a re-run of the same sweep?
#
#   scripts/reproducibility.sh [-k K] [-b SWEEP_BINARY] [--cpu N] [--keep DIR] [-- SWEEP_OPTIONS...]
#
# Runs the same gridtally-sweep K times (default 2), one process after another, each pinned with
# --cpu N (default: the highest-numbered CPU this shell may run on) and saved with --json, then
# sets the runs side by side with the sweep's own --compare: its last lines are the re-run
# analysis (per penalty, the later medians inside the first run's interval, the intervals that
# overlap, the median half-width, and how often marked and unmarked penalties land beyond the
# precision). A run whose only failure was its picture (status 3) counts: its JSON is whole.
# --keep DIR keeps each run's JSON, table and messages there; else they go in a temporary
# directory, removed on exit.
set -euo pipefail
usage() { sed -n '4p' "$0" | sed 's/^#   /usage: /' >&2; exit 2; }
die() { echo "reproducibility.sh: $*" >&2; exit 2; }
runs=2 bin= cpu= keep= extra=()
while [ $# -gt 0 ]; do
  case $1 in
    -k) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    -b) [ $# -ge 2 ] || usage; bin=$2; shift 2 ;;
    --cpu) [ $# -ge 2 ] || usage; cpu=$2; shift 2 ;;
    --keep) [ $# -ge 2 ] || usage; keep=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "reproducibility.sh: unknown option '$1'" >&2; usage ;;
  esac
done
# -k 08 is eight runs, not an octal number.
[[ $runs =~ ^[0-9]+$ ]] && runs=$((10#$runs)) && [ "$runs" -ge 2 ] || die "-k takes a whole number of runs, 2 or more (got '$runs')"
bin=${bin:-$(dirname -- "$0")/../build/gridtally-sweep}
[ -x "$bin" ] || die "no executable sweep at '$bin' (build it, or give -b SWEEP_BINARY)"
# The last CPU of the list the kernel keeps (as "0-9,12"), with awk: a fresh machine may lack python3.
cpu=${cpu:-$(awk '/^Cpus_allowed_list:/ {n = split($2, parts, /[-,]/); print parts[n]}' /proc/self/status)}
[[ $cpu =~ ^[0-9]+$ ]] || die "--cpu takes a CPU number (got '$cpu')"
for a in "${extra[@]}"; do
  case $a in --json*|--cpu*|--compare*) die "'$a' is set by this script; leave it out of the sweep's options" ;; esac
done
if [ -n "$keep" ]; then
  mkdir -p -- "$keep" || die "cannot create '$keep'"
  dir=$keep
else
  dir=$(mktemp -d "${TMPDIR:-/tmp}/gridtally-repro-XXXXXX")
  trap 'rm -rf -- "$dir"' EXIT
fi
case $dir in /*) ;; *) dir=./$dir ;; esac # a name starting with - is never taken for an option
files=()
for ((i = 1; i <= runs; i++)); do
  echo "reproducibility.sh: run $i of $runs: $bin ${extra[*]} --cpu $cpu" >&2
  start=$SECONDS rc=0
  "$bin" "${extra[@]}" --cpu "$cpu" --json "$dir/run$i.json" >"$dir/run$i.out" 2>"$dir/run$i.err" || rc=$?
  case $rc in
    0) ;;
    3) echo "reproducibility.sh: run $i drew no picture (status 3); its JSON is whole" >&2 ;;
    *) cat -- "$dir/run$i.err" >&2; die "run $i of $runs failed with status $rc" ;;
  esac
  echo "reproducibility.sh: run $i took $((SECONDS - start)) s wall" >&2
  files+=("$dir/run$i.json")
done
"$bin" --compare "${files[@]}"
