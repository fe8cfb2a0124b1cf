#!/usr/bin/env bash
# Runs every benchmark of a release tree and prints one table of pairs.
# A benchmark named GROUP/ours is set against GROUP/baseline of the same run.
#   run_all.sh BUILD_DIR [benchmark args...]
set -euo pipefail
build=$1; shift || true
here=$(dirname "$(readlink -f "$0")")
list=$build/bench/benchmarks.txt
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ ! -s "$list" ]; then
  echo "no benchmarks are built in $build" >&2
  exit 1
fi
i=0
while read -r exe; do
  [ -n "$exe" ] || continue
  i=$((i+1))
  echo "running $(basename "$exe")..." >&2
  "$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
         --benchmark_format=json --benchmark_out="$out/$i.json" --benchmark_out_format=json "$@" >/dev/null
done < "$list"
python3 "$here/make_table.py" "$out"/*.json | tee "$here/results.md"
