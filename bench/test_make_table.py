#!/usr/bin/env python3
"""Checks make_table.py over hand-written Google Benchmark JSON files: every
pair gets its row whichever way it was reported, and an error is a row."""
import contextlib
import io
import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_table  # noqa: E402


def run(name, real_time, unit="ms", **extra):
    entry = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
             "repetition_index": 0, "threads": 1, "iterations": 1,
             "real_time": real_time, "cpu_time": real_time, "time_unit": unit}
    entry.update(extra)
    return entry


def aggregates(name, median, mean, unit="ms"):
    """What --benchmark_report_aggregates_only leaves of five repetitions."""
    out = []
    for agg, value in (("mean", mean), ("median", median), ("stddev", 0.5), ("cv", 0.01)):
        out.append({"name": f"{name}_{agg}", "run_name": name, "run_type": "aggregate",
                    "repetitions": 5, "threads": 1, "aggregate_name": agg,
                    "aggregate_unit": "percentage" if agg == "cv" else "time",
                    "iterations": 5, "real_time": value, "cpu_time": value, "time_unit": unit})
    return out


def failed(name, message):
    return {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 1,
            "repetition_index": 0, "threads": 1, "iterations": 0, "real_time": 0.0,
            "cpu_time": 0.0, "time_unit": "ns", "error_occurred": True, "error_message": message}


class MakeTableTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.paths = []

    def tearDown(self):
        self.dir.cleanup()

    def add(self, benchmarks, raw=None):
        path = os.path.join(self.dir.name, f"{len(self.paths)}.json")
        with open(path, "w") as f:
            f.write(raw if raw is not None else json.dumps({"context": {}, "benchmarks": benchmarks}))
        self.paths.append(path)

    def table(self):
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            make_table.main(self.paths)
        lines = out.getvalue().splitlines()
        self.assertEqual(lines[0], "| benchmark | ours (median) | baseline (median) | ratio | pair ratios |")
        rows = {}
        for line in lines[2:]:
            cells = [c.strip() for c in line.strip().strip("|").split(" | ")]
            self.assertEqual(len(cells), 5, line)
            self.assertNotIn(cells[0], rows, "a group printed twice")
            rows[cells[0]] = cells[1:]
        return rows

    def test_aggregates_only_pairs_and_floor_each_get_a_row(self):
        # The median aggregate is the figure, not the mean.
        self.add(aggregates("Locate/ours", 20.0, 35.0) + aggregates("Locate/baseline", 8.0, 9.0) +
                 aggregates("GenerarCount/ours/real_time", 600.0, 700.0, "us") +
                 aggregates("GenerarCount/baseline/real_time", 400.0, 410.0, "us") +
                 aggregates("GenerarCount/floor/real_time", 500.0, 520.0, "us") +
                 aggregates("GrabarLog", 1.5, 1.6, "s"))
        rows = self.table()
        self.assertEqual(rows["Locate"], ["20.000 ms", "8.000 ms", "2.50", "-"])
        self.assertEqual(rows["GenerarCount"], ["600.000 us", "400.000 us", "1.50", "-"])
        self.assertEqual(rows["GenerarCount vs floor"], ["600.000 us", "500.000 us", "1.20", "-"])
        self.assertEqual(rows["GrabarLog"], ["1.500 s", "-", "-", "-"])
        self.assertEqual(list(rows), ["Locate", "GenerarCount", "GenerarCount vs floor", "GrabarLog"])

    def test_runs_in_turn_give_medians_and_pair_ratios(self):
        # Three turns, the baseline first in the second one.
        self.add([run("Procesar/ours/real_time", 30.0), run("Procesar/baseline/real_time", 10.0),
                  run("Procesar/baseline/real_time", 20.0), run("Procesar/ours/real_time", 50.0),
                  run("Procesar/ours/real_time", 44.0), run("Procesar/baseline/real_time", 40.0),
                  run("Procesar/floor/real_time", 15.0), run("Procesar/floor/real_time", 25.0),
                  run("Procesar/floor/real_time", 22.0)])
        rows = self.table()
        # Pair ratios 3.00, 2.50, 1.10; medians 44 and 20.
        self.assertEqual(rows["Procesar"], ["44.000 ms (3 runs)", "20.000 ms (3 runs)", "2.20", "2.50 [1.10-3.00]"])
        # Against the floor: 30/15, 50/25, 44/22.
        self.assertEqual(rows["Procesar vs floor"], ["44.000 ms (3 runs)", "22.000 ms (3 runs)", "2.00", "2.00 [2.00-2.00]"])

    def test_repetitions_with_their_aggregates_are_no_pairs(self):
        # Without --benchmark_report_aggregates_only each repetition comes
        # beside the aggregates: the median is the figure, and repetitions
        # that ran one side after the other give no pair ratios.
        self.add([run("LocalQuerys1M/ours/iterations:1/repeats:3", v) for v in (95.0, 93.0, 94.0)] +
                 aggregates("LocalQuerys1M/ours/iterations:1/repeats:3", 94.0, 94.0) +
                 [run("LocalQuerys1M/baseline/iterations:1/repeats:3", v) for v in (40.0, 39.0, 41.0)] +
                 aggregates("LocalQuerys1M/baseline/iterations:1/repeats:3", 40.0, 40.0) +
                 [run("LocalQuerys1M/floor/iterations:1/repeats:3", v) for v in (50.0, 47.0, 48.0)] +
                 aggregates("LocalQuerys1M/floor/iterations:1/repeats:3", 47.0, 47.0))
        rows = self.table()
        self.assertEqual(rows["LocalQuerys1M"], ["94.000 ms", "40.000 ms", "2.35", "-"])
        self.assertEqual(rows["LocalQuerys1M vs floor"], ["94.000 ms", "47.000 ms", "2.00", "-"])

    def test_a_single_run_says_so(self):
        self.add([run("MaintenanceRun/ours/iterations:1/real_time", 2.0, "s"),
                  run("MaintenanceRun/baseline/iterations:1/real_time", 4.0, "s")])
        self.assertEqual(self.table()["MaintenanceRun"], ["2.000 s (1 run)", "4.000 s (1 run)", "0.50", "-"])

    def test_errors_are_rows(self):
        self.add(aggregates("Locate/baseline", 8.0, 8.0) + [failed("Locate/ours", "a key was not found"),
                 failed("DiviPol/ours/real_time", "no server | port 1"),
                 failed("DiviPol/baseline/real_time", "no server")])
        rows = self.table()
        self.assertEqual(rows["Locate"], ["error: a key was not found", "8.000 ms", "-", "-"])
        self.assertEqual(rows["DiviPol"], ["error: no server \\| port 1", "error: no server", "-", "-"])

    def test_failed_owner_shows_in_its_floor_row(self):
        self.add([failed("GenerarCount/ours/real_time", "status 1")] +
                 aggregates("GenerarCount/baseline/real_time", 400.0, 400.0, "us") +
                 aggregates("GenerarCount/floor/real_time", 500.0, 500.0, "us"))
        rows = self.table()
        self.assertEqual(rows["GenerarCount"], ["error: status 1", "400.000 us", "-", "-"])
        self.assertEqual(rows["GenerarCount vs floor"], ["error: status 1", "500.000 us", "-", "-"])

    def test_one_failed_turn_beside_good_ones(self):
        self.add([run("Procesar/ours/real_time", 30.0), run("Procesar/baseline/real_time", 10.0),
                  failed("Procesar/baseline/real_time", "timeout"), run("Procesar/ours/real_time", 50.0)])
        ours, base, ratio, _ = self.table()["Procesar"]
        self.assertEqual(ours, "40.000 ms (2 runs)")
        self.assertEqual(base, "10.000 ms (1 run); error in a run: timeout")
        self.assertEqual(ratio, "4.00")

    def test_a_cut_off_file_is_skipped_and_the_others_still_count(self):
        self.add(None, raw='{"benchmarks": [{"name": "Locate/ours", "real_')
        self.add(aggregates("Locate/ours", 20.0, 20.0) + aggregates("Locate/baseline", 10.0, 10.0))
        self.assertEqual(self.table()["Locate"], ["20.000 ms", "10.000 ms", "2.00", "-"])


if __name__ == "__main__":
    unittest.main()
