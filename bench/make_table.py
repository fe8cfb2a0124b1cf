#!/usr/bin/env python3
"""Turns Google Benchmark JSON files into one Markdown table of pairs.

A benchmark named GROUP/ours is compared with GROUP/baseline from the same
run; the ratio is ours / baseline of the median real times (below 1: faster).
"""
import json
import sys
from collections import OrderedDict

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def median_ns(entry):
    return entry["real_time"] * UNITS.get(entry.get("time_unit", "ns"), 1.0)


def fmt(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3f} {unit}"
    return f"{ns:.1f} ns"


def main(paths):
    groups = OrderedDict()
    errors = OrderedDict()
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            # A benchmark that died mid-run leaves a cut-off file.
            print(f"skipping {path}: {e}", file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            name = b.get("run_name", b.get("name", ""))
            group, _, side = name.rpartition("/")
            if side not in ("ours", "baseline"):
                group, side = name, "ours"
            if b.get("error_occurred"):
                errors.setdefault(group, {})[side] = b.get("error_message", "error")
                groups.setdefault(group, {})
                continue
            if b.get("aggregate_name") != "median":
                continue
            groups.setdefault(group, {})[side] = median_ns(b)
    print("| benchmark | ours (median) | baseline (median) | ratio |")
    print("|---|---:|---:|---:|")
    for group, sides in groups.items():
        ours = sides.get("ours")
        base = sides.get("baseline")
        ratio = f"{ours / base:.2f}" if ours and base else "-"
        failed = errors.get(group, {})
        ours_text = fmt(ours) if ours else ("error: " + failed["ours"] if "ours" in failed else "-")
        base_text = fmt(base) if base else ("error: " + failed["baseline"] if "baseline" in failed else "-")
        print(f"| {group} | {ours_text} | {base_text} | {ratio} |")


if __name__ == "__main__":
    main(sys.argv[1:])
