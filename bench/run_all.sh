#!/usr/bin/env bash
# Runs every benchmark of a release tree and prints one table of pairs.
# A benchmark named GROUP/ours is set against GROUP/baseline of the same run.
#   run_all.sh BUILD_DIR [benchmark args...]
# Each benchmark that chooses no count of its own is repeated
# VGN_BENCH_REPETITIONS times (default 5) and reported by its aggregates.
# A benchmark that is listed but not built, or that fails, is reported and the
# others still run; the exit status is then non-zero.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [benchmark args...]" >&2
  exit 2
fi
build=$1; shift
here=$(dirname "$(readlink -f "$0")")
list=$build/bench/benchmarks.txt
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ ! -s "$list" ]; then
  echo "no benchmarks are built in $build" >&2
  exit 1
fi
i=0
failed=0
while read -r exe; do
  [ -n "$exe" ] || continue
  i=$((i+1))
  if [ ! -x "$exe" ]; then
    echo "not built: $exe" >&2
    failed=1
    continue
  fi
  echo "running $(basename "$exe")..." >&2
  if ! "$exe" --benchmark_repetitions="${VGN_BENCH_REPETITIONS:-5}" --benchmark_report_aggregates_only=true \
         --benchmark_format=json --benchmark_out="$out/$i.json" --benchmark_out_format=json "$@" >/dev/null \
         </dev/null; then
    echo "failed: $exe" >&2
    failed=1
  fi
done < "$list"
shopt -s nullglob
results=("$out"/*.json)
if [ ${#results[@]} -eq 0 ]; then
  echo "no benchmark produced results" >&2
  exit 1
fi
python3 "$here/make_table.py" "${results[@]}" | tee "$here/results.md"
exit $failed
