#!/usr/bin/env bash
# Builds the readers' libFuzzer target with clang and runs it: scripts/fuzz.sh [SECONDS] (60).
# Fails on any crash, leak, sanitizer report or disagreement with fscanf.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh clang libclang-rt-14-dev
seconds=${1:-60}
out=build-fuzz
mkdir -p "$out/corpus"
rm -f "$out"/sanitizer.* "$out"/crash-* "$out"/leak-*
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -Isrc tests/fuzz_readers.cpp src/matvec_util.cpp -o "$out/fuzz_readers"

# The readers report every refused input on the standard streams, so those are closed
# (-close_fd_mask=3); sanitizer reports go to files instead and fail the run.
export ASAN_OPTIONS="log_path=$PWD/$out/sanitizer:detect_leaks=1"
export UBSAN_OPTIONS="log_path=$PWD/$out/sanitizer:print_stacktrace=1"
status=0
"$out/fuzz_readers" -max_total_time="$seconds" -close_fd_mask=3 -rss_limit_mb=4096 \
  -artifact_prefix="$out/" -print_final_stats=1 "$out/corpus" tests/fuzz_seeds 2>"$out/fuzz.log" || status=$?
tail -n 15 "$out/fuzz.log"
if compgen -G "$out/sanitizer.*" >/dev/null; then
  cat "$out"/sanitizer.*
  status=1
fi
[ "$status" -eq 0 ] || { echo "fuzzing found a problem (status $status); inputs in $out/" >&2; exit 1; }
echo "fuzz_readers: ${seconds}s without a crash, leak, sanitizer report or disagreement"
