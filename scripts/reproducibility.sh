#!/usr/bin/env bash
# scripts/reproducibility.sh: does a sweep's 95 % interval cover a re-run of the same sweep?
#
#   scripts/reproducibility.sh [-k K] [-b SWEEP_BINARY] [--cpu N] [--keep DIR] [-v] [-- SWEEP_OPTIONS...]
#   scripts/reproducibility.sh --analyze RUN1.json RUN2.json [...]
#
# Runs the same gridtally-sweep K times (default 2), one process after another, each pinned to
# CPU N with the sweep's own --cpu (default: the highest-numbered CPU this shell may run on), each
# writing --json into a temporary directory that is removed on exit (Ctrl-C included). Then, per
# figure with an interval (col_sums / row_sums, opt_col_sums / row_sums, and under --explain the
# variants' penalties and each part of col_sums' cost), it reports against the first run:
#   inside   the share of the later runs' medians that fall inside the first run's interval
#   overlap  the share of the later runs' intervals that overlap the first run's
#   half-w   the median of (high - low) / 2 as a % of the figure (for --explain's parts, as a %
#            of col_sums' ns per element, since a part can be near 0), over every run's cells,
#            for all sizes and for the sizes whose matrix is larger than the L2 cache
# and the same shares split by the first run's flag on the cell (the JSON's "noisy").
# The wall time of each run is printed. --keep DIR also copies each run's JSON, standard output
# and standard error into DIR. --analyze compares saved --json files and runs nothing.
# -v lists the cells whose later interval does not overlap the first run's.
# The JSON field names read are set in one place: FIELDS at the top of the Python part below.
set -euo pipefail

usage() {
  sed -n '4,5p' "$0" | sed 's/^#   /usage: /' >&2
  exit 2
}
die() { echo "reproducibility.sh: $*" >&2; exit 2; }

runs=2
bin=
cpu=
keep=
verbose=0
analyze=0
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    -k) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    -b) [ $# -ge 2 ] || usage; bin=$2; shift 2 ;;
    --cpu) [ $# -ge 2 ] || usage; cpu=$2; shift 2 ;;
    --keep) [ $# -ge 2 ] || usage; keep=$2; shift 2 ;;
    -v) verbose=1; shift ;;
    --analyze) analyze=1; shift; break ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "reproducibility.sh: unknown option '$1'" >&2; usage ;;
  esac
done

here=$(cd "$(dirname "$0")" && pwd -P)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/gridtally-repro-XXXXXX")
child=
cleanup() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; wait "$child" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'echo "reproducibility.sh: interrupted" >&2; exit 130' INT
trap 'exit 143' TERM HUP

now() { if [ -n "${EPOCHREALTIME:-}" ]; then echo "${EPOCHREALTIME/,/.}"; else date +%s.%N; fi; }

files=()
if [ "$analyze" = 1 ]; then
  [ $# -ge 2 ] || die "--analyze needs two or more JSON files"
  files=("$@")
  : >"$tmp/times"
else
  [[ $runs =~ ^[0-9]+$ ]] && [ "$runs" -ge 2 ] || die "-k takes a whole number of runs, 2 or more (got '$runs')"
  if [ -z "$bin" ]; then bin=$here/../build/gridtally-sweep; fi
  [ -x "$bin" ] || die "no executable sweep at '$bin' (build it, or give -b SWEEP_BINARY)"
  if [ -z "$cpu" ]; then
    cpu=$(python3 -c 'import os; print(max(os.sched_getaffinity(0)))')
  fi
  [[ $cpu =~ ^[0-9]+$ ]] || die "--cpu takes a CPU number (got '$cpu')"
  for a in "${extra[@]}"; do
    case $a in
      --json|--json=*|--cpu|--cpu=*|--compare|--compare=*)
        die "'$a' is set by this script (use its --cpu); leave it out of the sweep's options" ;;
    esac
  done
  if [ -n "$keep" ]; then mkdir -p "$keep" || die "cannot create '$keep'"; fi
  load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')
  echo "reproducibility.sh: $runs runs of $bin --cpu $cpu ${extra[*]} (load average $load)" >&2
  : >"$tmp/times"
  for ((i = 1; i <= runs; i++)); do
    json=$tmp/run$i.json
    echo "reproducibility.sh: run $i of $runs ..." >&2
    start=$(now)
    rc=0
    "$bin" "${extra[@]}" --cpu "$cpu" --json "$json" >"$tmp/run$i.out" 2>"$tmp/run$i.err" &
    child=$!
    wait "$child" || rc=$?
    child=
    end=$(now)
    secs=$(python3 -c 'import sys; print("%.1f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$start" "$end")
    if [ -n "$keep" ]; then
      for f in "$tmp/run$i.out" "$tmp/run$i.err" "$json"; do [ ! -e "$f" ] || cp "$f" "$keep/"; done
    fi
    if [ "$rc" -ne 0 ]; then
      echo "reproducibility.sh: run $i of $runs failed: '$bin' exited with status $rc after $secs s; its last messages:" >&2
      tail -n 5 "$tmp/run$i.err" >&2 || true
      exit 1
    fi
    [ -s "$json" ] || { echo "reproducibility.sh: run $i of $runs wrote no JSON to $json" >&2; exit 1; }
    echo "reproducibility.sh: run $i of $runs done in $secs s" >&2
    printf '%s\t%s\n' "$i" "$secs" >>"$tmp/times"
    files+=("$json")
  done
fi

python3 - "$tmp/times" "$verbose" "${files[@]}" <<'PY'
import json, math, os, re, statistics, sys

# Every JSON name this analysis reads. The sweep's JSON is Google Benchmark's format; entries
# and fields not named here are ignored, so new records (per-round placements, ...) do no harm.
FIELDS = {
    "context": "context",                # object with the run's context
    "benchmarks": "benchmarks",          # list of runs and aggregates
    "aggregate": "aggregate_name",       # an aggregate's kind ...
    "median": "median",                  # ... the one read
    "run_name": "run_name",              # "<kernel>/rows:<R>/cols:<C>/repeats:<N>"
    "run_name_pattern": r"^(?P<kernel>[^/]+)/rows:(?P<rows>\d+)/cols:(?P<cols>\d+)",
    "penalty": "penalty_vs_row_sums",    # the median's penalty against the reference kernel
    "penalty_low": "penalty_ci_low",     # its 95 % interval
    "penalty_high": "penalty_ci_high",
    "part_suffix": "_ns",                # --explain's parts: <part>_ns with <part>_ci_low/_high
    "part_low_suffix": "_ci_low",
    "part_high_suffix": "_ci_high",
    "ns_per_element": "ns_per_element",  # the scale of a part's half-width
    "read_GBps": "read_GBps",            # with ns_per_element: the bytes per element
    "flag": "noisy",                     # 1 where the sweep flagged the cell
    "reference_kernel": "row_sums",      # the denominator of every penalty
    "ctx_l2": "gridtally_cache_L2",      # L2 bytes; else context caches[] level 2
    "ctx_caches": "caches",
    "ctx_partial": "gridtally_partial",  # "yes" when the run was cut short
    "ctx_cpu": "gridtally_cpu",
    "ctx_date": "date",
}
F = FIELDS
DEFAULT_ELEMENT_BYTES = 4

times_file, verbose, paths = sys.argv[1], sys.argv[2] == "1", sys.argv[3:]
times = {}
with open(times_file) as fh:
    for line in fh:
        i, s = line.split()
        times[int(i)] = float(s)

def fail(msg):
    print("reproducibility.sh: " + msg, file=sys.stderr)
    sys.exit(1)

def number(v):
    if isinstance(v, bool) or not isinstance(v, (int, float)):
        return None
    return float(v) if math.isfinite(v) else None

def l2_bytes(ctx):
    v = ctx.get(F["ctx_l2"])
    try:
        if v is not None and int(v) > 0:
            return int(v), "the JSON context"
    except (TypeError, ValueError):
        pass
    for c in ctx.get(F["ctx_caches"], []) or []:
        if isinstance(c, dict) and c.get("level") == 2 and number(c.get("size")):
            return int(c["size"]), "the JSON context's caches"
    base = "/sys/devices/system/cpu/cpu0/cache"
    try:
        for d in sorted(os.listdir(base)):
            with open(os.path.join(base, d, "level")) as fh:
                if fh.read().strip() != "2":
                    continue
            with open(os.path.join(base, d, "size")) as fh:
                s = fh.read().strip()
            mult = {"K": 1024, "M": 1024 ** 2, "G": 1024 ** 3}.get(s[-1:], 1)
            return int(s.rstrip("KMG")) * mult, base
    except OSError:
        pass
    return None, "nowhere"

def load(path):
    try:
        with open(path) as fh:
            doc = json.load(fh)
    except (OSError, ValueError) as e:
        fail(f"cannot read {path}: {e}")
    ctx = doc.get(F["context"], {}) or {}
    pat = re.compile(F["run_name_pattern"])
    medians = {}
    for b in doc.get(F["benchmarks"], []) or []:
        if not isinstance(b, dict) or b.get(F["aggregate"]) != F["median"]:
            continue
        m = pat.match(str(b.get(F["run_name"], "")))
        if m:
            medians[(m["kernel"], int(m["rows"]), int(m["cols"]))] = b
    if not medians:
        fail(f"{path} holds no median of the sweep")
    # Bytes per element, from the reference kernel's bandwidth and time per element.
    ebytes = {}
    for (k, r, c), b in medians.items():
        if k == F["reference_kernel"]:
            g, n = number(b.get(F["read_GBps"])), number(b.get(F["ns_per_element"]))
            if g and n:
                ebytes[(r, c)] = round(g * n)
    # Figures with an interval: (label, rows, cols) -> (median, low, high, scale, flag)
    figs = {}
    for (k, r, c), b in medians.items():
        flag = number(b.get(F["flag"]))
        flag = None if flag is None else flag != 0
        if k != F["reference_kernel"]:
            vals = [number(b.get(F[x])) for x in ("penalty", "penalty_low", "penalty_high")]
            if None not in vals:
                figs[(f"{k} / {F['reference_kernel']}", r, c)] = (*vals, vals[0], flag)
        scale = number(b.get(F["ns_per_element"]))
        for key in b:
            if not key.endswith(F["part_suffix"]):
                continue
            part = key[: -len(F["part_suffix"])]
            vals = [number(b.get(key)), number(b.get(part + F["part_low_suffix"])),
                    number(b.get(part + F["part_high_suffix"]))]
            if None not in vals and scale:
                figs[(f"{k}: {part}", r, c)] = (*vals, scale, flag)
    return {"path": path, "ctx": ctx, "figs": figs, "ebytes": ebytes,
            "sizes": {(r, c) for (_, r, c) in medians}}

runs = [load(p) for p in paths]
first = runs[0]
l2, l2_from = l2_bytes(first["ctx"])

def beyond_l2(r, c):
    if l2 is None:
        return False
    return r * c * first["ebytes"].get((r, c), DEFAULT_ELEMENT_BYTES) > l2

def size_text(n):
    for unit, m in (("GiB", 1024 ** 3), ("MiB", 1024 ** 2), ("KiB", 1024)):
        if n >= m:
            return f"{n / m:g} {unit}"
    return f"{n} B"

def pct(a, n):
    return f"{a:>4}/{n:<4} {100.0 * a / n:5.1f}%" if n else f"{'-':>16}"

def med(xs):
    return f"{statistics.median(xs):7.2f}" if xs else f"{'-':>7}"

# Header: the runs.
for i, run in enumerate(runs, 1):
    ctx = run["ctx"]
    wall = f"{times[i]:8.1f} s wall" if i in times else "  (saved run)"
    extra = "  PARTIAL (cut short)" if str(ctx.get(F["ctx_partial"], "no")) == "yes" else ""
    print(f"run {i}: {wall}  {len(run['sizes']):3d} sizes  CPU {ctx.get(F['ctx_cpu'], '?')}  "
          f"{ctx.get(F['ctx_date'], '?')}  {os.path.basename(run['path'])}{extra}")
nbeyond = sum(1 for (r, c) in first["sizes"] if beyond_l2(r, c))
print(f"L2 {size_text(l2) if l2 else '?'} (from {l2_from}); {nbeyond} of {len(first['sizes'])} "
      f"sizes of run 1 are beyond it")
print()

labels = []
for (label, _, _) in sorted(first["figs"], key=lambda k: (":" in k[0], k[0])):
    if label not in labels:
        labels.append(label)

def compare(label, flag_filter=None):
    inside = overlap = n = 0
    misses = []
    for (lab, r, c), (m1, lo1, hi1, _, f1) in first["figs"].items():
        if lab != label or (flag_filter is not None and f1 != flag_filter):
            continue
        for j, run in enumerate(runs[1:], 2):
            other = run["figs"].get((lab, r, c))
            if other is None:
                continue
            m2, lo2, hi2 = other[:3]
            n += 1
            inside += lo1 <= m2 <= hi1
            ok = lo1 <= hi2 and lo2 <= hi1
            overlap += ok
            if not ok:
                misses.append(f"  {lab:34s} {r:>6} x {c:<6} run 1 {m1:.4g} [{lo1:.4g}, {hi1:.4g}]"
                              f"  run {j} {m2:.4g} [{lo2:.4g}, {hi2:.4g}]")
    return inside, overlap, n, misses

def halfwidths(label, beyond):
    out = []
    for run in runs:
        for (lab, r, c), (m, lo, hi, scale, _) in run["figs"].items():
            if lab == label and (not beyond or beyond_l2(r, c)) and scale:
                out.append(100.0 * (hi - lo) / 2 / abs(scale))
    return out

print(f"{'':36s} {'':6s}   {'later medians':^16}      {'later intervals':^16}      "
      f"{'median half-width %':^16}")
print(f"{'figure (against run 1)':36s} {'cells':>6}   {'inside run 1':^16}      "
      f"{'overlap run 1':^16}      {'all':>7}  {'>L2':>7}")
all_misses = []
for label in labels:
    ins, ov, n, misses = compare(label)
    all_misses += misses
    print(f"{label:36s} {n:6d}   {pct(ins, n)}      {pct(ov, n)}      "
          f"{med(halfwidths(label, False))}  {med(halfwidths(label, True))}")
if any(":" in l for l in labels):
    print("(a part's half-width is a % of the kernel's ns per element, not of the part)")
print()

print(f"{'flag in run 1 (' + F['flag'] + ')':36s}     {'flagged':^41s}  |        "
      f"{'not flagged':^41s}".rstrip())
print(f"{'':36s}     {'cells':>5}  {'inside':^16}  {'overlap':^16}  |        "
      f"{'cells':>5}  {'inside':^16}  {'overlap':^16}".rstrip())
pool = {True: [0, 0, 0], False: [0, 0, 0]}
for label in labels:
    row = []
    for flag in (True, False):
        ins, ov, n, _ = compare(label, flag)
        if ":" not in label:
            pool[flag][0] += ins; pool[flag][1] += ov; pool[flag][2] += n
        row.append(f"{n:5d}  {pct(ins, n)}  {pct(ov, n)}")
    print(f"{label:36s}     {row[0]}  |        {row[1]}")
print(f"{'every penalty':36s}     "
      f"{pool[True][2]:5d}  {pct(pool[True][0], pool[True][2])}  {pct(pool[True][1], pool[True][2])}"
      f"  |        {pool[False][2]:5d}  {pct(pool[False][0], pool[False][2])}  "
      f"{pct(pool[False][1], pool[False][2])}")
print()

# A flag should sort the figures: re-runs of a flagged penalty should land beyond the stated
# precision more often than re-runs of an unflagged one.
PRECISION = 0.05
def differ(label, flag):
    d = n = 0
    for (lab, r, c), (m1, _, _, _, f1) in first["figs"].items():
        if lab != label or f1 != flag or not m1:
            continue
        for run in runs[1:]:
            other = run["figs"].get((lab, r, c))
            if other is not None:
                n += 1
                d += abs(other[0] / m1 - 1) > PRECISION + 1e-12
    return d, n
print(f"{'later medians beyond +-5 % of run 1':36s}     {'flagged':^16s}  |  {'not flagged':^16s}")
pooled = {True: [0, 0], False: [0, 0]}
for label in labels:
    cells = []
    for flag in (True, False):
        d, n = differ(label, flag)
        if ":" not in label:
            pooled[flag][0] += d; pooled[flag][1] += n
        cells.append(pct(d, n))
    print(f"{label:36s}     {cells[0]}  |  {cells[1]}")
print(f"{'every penalty':36s}     {pct(*pooled[True])}  |  {pct(*pooled[False])}")
if verbose and all_misses:
    print()
    print("intervals that do not overlap run 1's:")
    print("\n".join(all_misses))
PY
