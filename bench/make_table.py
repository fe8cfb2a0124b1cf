#!/usr/bin/env python3
"""Turns Google Benchmark JSON files into one Markdown table of pairs.

A benchmark named GROUP/ours is compared with GROUP/baseline from the same
run; the ratio is ours / baseline of the median real times (below 1: faster).
When both sides ran the same number of times in turn (VGN_BENCH_PAIRS), the
last column gives the median and the range of the ratios of each pair, which
a machine whose speed drifts between the turns disturbs less.
A GROUP/floor (the least the work can cost, measured in the same run) gets a
row of its own, "GROUP vs floor", set against the same GROUP/ours.
"""
import json
import re
import statistics
import sys
from collections import OrderedDict

# Parts Google Benchmark appends to a name for its options
# (UseRealTime, Iterations, Repetitions, Threads, MinTime).
OPTION_PART = re.compile(r"^(real_time|manual_time|process_time|(iterations|repeats|threads):\d+|min(_warmup)?_time:[\d.]+s?)$")


def base_name(name):
    parts = name.split("/")
    while len(parts) > 1 and OPTION_PART.match(parts[-1]):
        parts.pop()
    return "/".join(parts)

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def median_ns(entry):
    return entry["real_time"] * UNITS.get(entry.get("time_unit", "ns"), 1.0)


def fmt(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3f} {unit}"
    return f"{ns:.1f} ns"


def cell(text):
    # An error's message may hold anything: it stays on its row and in its column.
    return " ".join(str(text).split()).replace("|", "\\|")


def pair_text(sides):
    ours, base = sides.get("ours", []), sides.get("baseline", [])
    if len(ours) < 2 or len(ours) != len(base):
        return "-"
    ratios = [o / b for o, b in zip(ours, base)]
    return f"{statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]"


def main(paths):
    groups = OrderedDict()
    errors = OrderedDict()
    single = {}
    medians = {}
    runs = {}
    counted = {}
    for path in paths:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            # A benchmark that died mid-run leaves a cut-off file.
            print(f"skipping {path}: {e}", file=sys.stderr)
            continue
        for b in data.get("benchmarks", []):
            name = base_name(b.get("run_name", b.get("name", "")))
            group, _, side = name.rpartition("/")
            if side == "floor":
                group, side = group + " vs floor", "baseline"
            elif side not in ("ours", "baseline"):
                group, side = name, "ours"
            # Every group seen gets its row, whichever way its figures came:
            # repetitions reported as aggregates only, runs of their own (a
            # benchmark registered once per turn), or an error.
            groups.setdefault(group, {})
            if b.get("error_occurred"):
                errors.setdefault(group, {})[side] = b.get("error_message") or "error"
                continue
            # The median of the repetitions. A benchmark registered once per
            # turn (VGN_BENCH_PAIRS) has no aggregate: the median of its runs.
            run_type = b.get("run_type", "iteration")
            if run_type == "aggregate":
                if b.get("aggregate_name") == "median":
                    medians.setdefault(group, {})[side] = median_ns(b)
            elif run_type == "iteration":
                runs.setdefault(group, {}).setdefault(side, []).append(median_ns(b))
    for group in groups:
        for side, values in runs.get(group, {}).items():
            if side not in medians.get(group, {}):
                groups[group][side] = statistics.median(values)
                if len(values) == 1:
                    single.setdefault(group, set()).add(side)
                else:
                    counted.setdefault(group, {})[side] = len(values)
        groups[group].update(medians.get(group, {}))
    # A floor's row takes its ours from the group it belongs to.
    for group in list(groups):
        if group.endswith(" vs floor"):
            owner = group[: -len(" vs floor")]
            if "ours" in groups.get(owner, {}):
                groups[group]["ours"] = groups[owner]["ours"]
                if "ours" in single.get(owner, set()):
                    single.setdefault(group, set()).add("ours")
                if "ours" in counted.get(owner, {}):
                    counted.setdefault(group, {})["ours"] = counted[owner]["ours"]
                if "ours" in runs.get(owner, {}) and group in runs:
                    runs[group]["ours"] = runs[owner]["ours"]
            elif "ours" in errors.get(owner, {}):
                errors.setdefault(group, {})["ours"] = errors[owner]["ours"]
    print("| benchmark | ours (median) | baseline (median) | ratio | pair ratios |")
    print("|---|---:|---:|---:|---:|")
    for group, sides in groups.items():
        ours = sides.get("ours")
        base = sides.get("baseline")
        ratio = f"{ours / base:.2f}" if ours and base else "-"
        failed = errors.get(group, {})
        once = single.get(group, set())
        several = counted.get(group, {})

        def text(side, value):
            if value:
                if side in several:
                    shown = fmt(value) + f" ({several[side]} runs)"
                else:
                    shown = fmt(value) + (" (1 run)" if side in once else "")
                # Runs that failed beside others that did not: the figure is
                # of the others only, and says so.
                return shown + ("; error in a run: " + failed[side] if side in failed else "")
            return "error: " + failed[side] if side in failed else "-"

        # Repetitions that also left their aggregates were not run in turn:
        # their ratios one by one pair nothing.
        in_turn = not medians.get(group) and not (group.endswith(" vs floor") and medians.get(group[: -len(" vs floor")]))
        pairs = pair_text(runs.get(group, {})) if in_turn else "-"
        cells = [group, text("ours", ours), text("baseline", base), ratio, pairs]
        print("| " + " | ".join(cell(c) for c in cells) + " |")


if __name__ == "__main__":
    main(sys.argv[1:])
