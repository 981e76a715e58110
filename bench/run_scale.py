#!/usr/bin/python3
"""The benches at a year and at a decade of a busy site, side by side (run by hand).

Runs bench_queries, bench_reports, bench_exchange, bench_database and bench_start of the build at
100,000 and at 1,000,000 results (low priority, one program at a time), and prints one
table: each figure at both sizes with its reference of the same run, the ratio its bound
is about, the bound and whether it holds. The databases of each size are made once and
kept in the bench cache (build/bench/cache, or $QUORVEL_BENCH_CACHE); the first run of a
size makes them. The JSON of every run and the table are left in the output folder.

  bench/run_scale.py [--build BUILD] [--out FOLDER] [--sizes 100000,1000000] [--benches queries,...] [--reuse]

Figures are CPU times of the benchmark library, except the upgrade, whose copies wait for
the disk, and the writing of a record: their times are wall-clock times. A screen of a
list, read in about a millisecond, is the median of three runs.
"""
import argparse
import json
import os
import subprocess
import sys

BENCHES = ["queries", "reports", "exchange", "database", "start"]
LISTS = ["Results", "ProResults", "IndQuimicosResults"]


def run(build, out, bench, size, reuse):
    path = os.path.join(out, "%s-%d.json" % (bench, size))
    command = ["nice", "-n", "10", os.path.join(build, "bench", "bench_" + bench), "--results=%d" % size,
               "--benchmark_format=json", "--benchmark_out=" + path]
    if not (reuse and os.path.exists(path)):
        print("running", " ".join(command), file=sys.stderr, flush=True)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(path) as f:
        runs = json.load(f)["benchmarks"]
    figures = {}
    for r in runs:
        # A case run several times is taken by its median.
        if r.get("run_type") == "aggregate" and r.get("aggregate_name") != "median":
            continue
        # "FirstScreen/Results/all/min_time:0.300" -> "FirstScreen/Results/all"
        name = "/".join(part for part in r.get("run_name", r["name"]).split("/")
                        if not part.startswith(("min_time:", "min_warmup_time:", "iterations:", "repeats:", "real_time")))
        figures[name] = r
    return figures


def ms(figure, clock="cpu_time"):
    unit = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[figure["time_unit"]]
    return figure[clock] * unit


def text(value):
    if value >= 100:
        return "%.0f" % value
    if value >= 10:
        return "%.1f" % value
    if value >= 0.1:
        return "%.2f" % value
    return "%.4f" % value


class Table:
    def __init__(self, small, large):
        self.small, self.large = small, large
        self.rows = []
        self.failed = 0

    def add(self, case, small, large, ratio, bound, about):
        ok = "" if bound is None else ("yes" if ratio <= bound else "NO")
        if ok == "NO":
            self.failed += 1
        self.rows.append((case, small, large, "%.2f" % ratio, "-" if bound is None else "%g" % bound, ok, about))

    def markdown(self):
        return Table.markdown_of(self.small, self.large, self.rows)

    @staticmethod
    def markdown_of(small, large, rows):
        head = ("| case | %s | %s | ratio | bound | holds | the ratio is |\n|---|---|---|---|---|---|---|\n"
                % (small, large))
        return head + "".join("| %s |\n" % " | ".join(row) for row in rows)


def cross(table, small, large, name, reference, bound, clock="cpu_time", label=None):
    """A figure at both sizes: the ratio of its times; its plain reference of each run beside it,
    which shows the state of the machine in that run."""
    a, b = ms(small[name], clock), ms(large[name], clock)
    ra, rb = ms(small[reference], clock), ms(large[reference], clock)
    table.add(label or name, "%s ms" % text(a), "%s ms" % text(b), b / a, bound,
              "large / small (%s: %s / %s ms)" % (reference, text(ra), text(rb)))


def within(table, small, large, name, reference, bound, clock="cpu_time", label=None):
    """A figure against its reference of the same run, at each size."""
    for size, figures in (("small", small), ("large", large)):
        a, r = ms(figures[name], clock), ms(figures[reference], clock)
        table.add("%s (%s)" % (label or name, size), "%s ms" % text(a) if size == "small" else "",
                  "%s ms" % text(a) if size == "large" else "", a / r, bound, "against %s: %s ms" % (reference, text(r)))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--out", default=os.path.join(here, "..", "out", "bench"))
    parser.add_argument("--sizes", default="100000,1000000")
    parser.add_argument("--benches", default=",".join(BENCHES))
    parser.add_argument("--reuse", action="store_true", help="take the JSON of an earlier run where there is one")
    args = parser.parse_args()
    small_size, large_size = (int(s) for s in args.sizes.split(","))
    benches = args.benches.split(",")
    os.makedirs(args.out, exist_ok=True)
    small, large = {}, {}
    for bench in benches:
        small.update(run(args.build, args.out, bench, small_size, args.reuse))
        large.update(run(args.build, args.out, bench, large_size, args.reuse))

    table = Table("%d results" % small_size, "%d results" % large_size)
    if "queries" in benches:
        for name in sorted(small):
            if name.startswith("FirstScreen/"):
                lst = name.split("/")[1]
                cross(table, small, large, name, "PlainScreen/" + lst, 2.0)
        for name in sorted(small):
            if name.startswith("LastScreen/"):
                cross(table, small, large, name, "PlainScreen/" + name.split("/")[1], None)
        for lst in LISTS:
            within(table, small, large, "AllRows/" + lst, "RawStep/" + lst, 1.5)
            for size, figures in (("small", small), ("large", large)):
                held = figures["AllRows/" + lst]["heldBytesPerRow"]
                heap = figures["AllRows/" + lst]["heapBytesPerRow"]
                own = figures["RawStep/" + lst]["ownBytesPerRow"]
                table.add("bytes per row held by the list of %s (%s)" % (lst, size),
                          "%.0f B (heap %.0f B)" % (held, heap) if size == "small" else "",
                          "%.0f B (heap %.0f B)" % (held, heap) if size == "large" else "", held / own, 2.0,
                          "against the rows' own data: %.0f B" % own)
    if "reports" in benches:
        for name in ("BM_ControlChartsYear", "BM_RiskScoreYear"):
            cross(table, small, large, name, "BM_PlainMonthStep", 1.5)
        # The report is written on a thread of its own: its time is the wall clock's.
        cross(table, small, large, "BM_MonthReportPdf", "BM_PlainMonthStep", 1.5, clock="real_time")
        within(table, small, large, "BM_MonthReportPdf", "BM_PlainMonthStep", 100, clock="real_time",
               label="BM_MonthReportPdf against stepping its rows")
        cross(table, small, large, "BM_RiskScoreHistory", "BM_PlainMonthStep", None,
              label="BM_RiskScoreHistory (every cycle the sterilizer ever had)")
        cross(table, small, large, "BM_SterilizerList", "BM_PlainMonthStep", None,
              label="BM_SterilizerList (the distinct sterilizers of every result)")
    if "exchange" in benches:
        within(table, small, large, "BM_FirstRecordName", "BM_PlainListing", 1.5)
        within(table, small, large, "BM_NextRecordNameAfterOutsideChange", "BM_PlainListing", 1.5)
        cross(table, small, large, "BM_NextRecordName", "BM_PlainListing", None)
        cross(table, small, large, "BM_WriteRecord", "BM_PlainListing", None, clock="real_time")
    if "database" in benches:
        within(table, small, large, "BM_OpenAndUpgradeVersion20", "BM_PlainSqlcipherUpgrade", 1.5, clock="real_time",
               label="upgrade v20 -> 27 with its copies and the list indexes")
        for size, figures in (("small", small), ("large", large)):
            ours, tool = figures["BM_OpenAndUpgradeVersion20"], figures["BM_PlainSqlcipherUpgrade"]
            table.add("of it the schema steps with their %d copies (%s)" % (ours["copies"], size),
                      "%.1f s" % ours["stepsSeconds"] if size == "small" else "",
                      "%.1f s" % ours["stepsSeconds"] if size == "large" else "",
                      ours["stepsSeconds"] / tool["stepsSeconds"], 1.5,
                      "against the tool's steps: %.1f s" % tool["stepsSeconds"])
            table.add("of it the list indexes (%s)" % size,
                      "%.1f s" % ours["indexSeconds"] if size == "small" else "",
                      "%.1f s" % ours["indexSeconds"] if size == "large" else "",
                      ours["indexSeconds"] / tool["indexSeconds"], 1.5,
                      "against the tool's indexes: %.1f s" % tool["indexSeconds"])
            table.add("planned for the progress display (%s)" % size,
                      "%.1f s" % ours["plannedSeconds"] if size == "small" else "",
                      "%.1f s" % ours["plannedSeconds"] if size == "large" else "",
                      ours["plannedSeconds"] / (ms(ours, "real_time") / 1000), None, "against the work's own time")
        cross(table, small, large, "BM_InsertResultOneTransactionEach", "BM_ResultExists", None, clock="real_time")
        within(table, small, large, "BM_EditStoredResult/1", "BM_EditStoredResult/0", 1.5, clock="real_time",
               label="an edit with its record in the trail of changes, against one without")
    if "start" in benches:
        # The start grows only by what the check of the database takes beyond the splash
        # window it runs beside; the tool's quick_check of the same file shows that part.
        cross(table, small, large, "BM_StationStart", "BM_SqlcipherQuickCheck", None, clock="real_time",
              label="BM_StationStart (to the sign-in window, the splash window's 4.6 s in it)")
        cross(table, small, large, "BM_OpenCurrentDatabase", "BM_SqlcipherQuickCheck", None, clock="real_time",
              label="BM_OpenCurrentDatabase (the data module alone, checking the file itself)")
    result = table.markdown()
    # The sorted first screens in short: per list, how many, the median and the worst ratio.
    summary = ""
    for lst in LISTS:
        rows = [r for r in table.rows if r[0].startswith("FirstScreen/%s/sorted:" % lst)]
        if rows:
            ratios = sorted(float(r[3]) for r in rows)
            worst = max(rows, key=lambda r: float(r[3]))
            summary += ("| FirstScreen/%s sorted by each of its %d columns, ascending and descending (%d cases) "
                        "| | | median %.2f, worst %s (%s) | 2 | %s | |\n"
                        % (lst, len(rows) // 2, len(rows), ratios[len(ratios) // 2], worst[3], worst[0].split(":", 1)[1],
                           "yes" if float(worst[3]) <= 2 else "NO"))
    with open(os.path.join(args.out, "scale-summary.md"), "w") as f:
        kept = [r for r in table.rows if "/sorted:" not in r[0]]
        f.write(Table.markdown_of(table.small, table.large, kept) + summary)
    with open(os.path.join(args.out, "scale.md"), "w") as f:
        f.write(result)
    print(result)
    print("summary without the sorted cases one by one: " + os.path.join(args.out, "scale-summary.md"), file=sys.stderr)
    print("%d of %d bounds hold" % (sum(1 for r in table.rows if r[5] == "yes"),
                                    sum(1 for r in table.rows if r[5])), file=sys.stderr)
    return 1 if table.failed else 0


if __name__ == "__main__":
    sys.exit(main())
