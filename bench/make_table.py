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
    for path in paths:
        with open(path) as f:
            data = json.load(f)
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
            group, _, side = name.rpartition("/")
            if side not in ("ours", "baseline"):
                group, side = name, "ours"
            groups.setdefault(group, {})[side] = median_ns(b)
    print("| benchmark | ours (median) | baseline (median) | ratio |")
    print("|---|---:|---:|---:|")
    for group, sides in groups.items():
        ours = sides.get("ours")
        base = sides.get("baseline")
        ratio = f"{ours / base:.2f}" if ours and base else "-"
        print(f"| {group} | {fmt(ours) if ours else '-'} | {fmt(base) if base else '-'} | {ratio} |")


if __name__ == "__main__":
    main(sys.argv[1:])
