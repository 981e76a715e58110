#!/usr/bin/python3
"""Soak run: every fuzz target for a given time, then the kill -9 campaign of every writer;
or, with --department, a long department week through the station's main window.

Builds the fuzz tree (clang, libFuzzer, build-fuzz/) and the sanitizer tree's crash
writer (build-san/), runs each fuzz target of tests/fuzz/ for --minutes, at most --jobs
at a time, each from its seed corpus in tests/fuzz/corpus/<target>/ (new inputs go to
a working corpus under --out, the seeds stay as they are), and then
tools/crash_campaign/campaign.py with --trials kills per writer against the sanitizer
build. Prints one table (target, seeds, executions or trials, failures) and exits
non-zero when anything failed. A target without seeds is refused before anything is
built. Run by hand or on a schedule, never in CI (docs/developer.md,
"Fuzzing and the soak run").

--department ROUNDS builds the station's test program in build/ and runs the department
week of tests/station/app/DepartmentWeekTest.cpp for ROUNDS simulated minutes, with the
database's own busy time-out, the seed given (--seed) or drawn and printed. It prints the
test's line "finished stored lost duplicated wrong_entries stuck_on_reader" and exits
non-zero unless nothing was lost, duplicated, wrong or stuck.

  soak.py [--minutes M] [--trials N] [--jobs J] [--out DIR] [--no-build]
          [--fuzzers NAME ...] [--writers NAME ...]
  soak.py --department ROUNDS [--seed S] [--busy-ms MS] [--jobs J] [--out DIR] [--no-build]
  soak.py --check-seeds     only the seed check: every target and its seeds
"""
import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
FUZZ_BUILD = os.path.join(ROOT, "build-fuzz")
BUILD = os.path.join(ROOT, "build")
SAN_BUILD = os.path.join(ROOT, "build-san")
CAMPAIGN = os.path.join(ROOT, "tools", "crash_campaign", "campaign.py")


def fuzz_targets():
    """The targets tests/fuzz/CMakeLists.txt declares, in its order."""
    with open(os.path.join(ROOT, "tests", "fuzz", "CMakeLists.txt")) as f:
        return re.findall(r"^quorvel_add_fuzzer\((\w+)", f.read(), re.MULTILINE)


def seed_count(target):
    """How many seed inputs tests/fuzz/corpus/<target>/ holds."""
    folder = os.path.join(ROOT, "tests", "fuzz", "corpus", target)
    if not os.path.isdir(folder):
        return 0
    return sum(1 for name in os.listdir(folder) if os.path.isfile(os.path.join(folder, name)))


def unseeded(targets):
    return [target for target in targets if seed_count(target) == 0]


def run(argv, log):
    print("+ " + " ".join(argv), flush=True)
    with open(log, "ab") as out:
        return subprocess.run(argv, stdout=out, stderr=subprocess.STDOUT).returncode


def build(targets, jobs, logs):
    log = os.path.join(logs, "build.log")
    steps = [
        ["cmake", "-S", ROOT, "-B", FUZZ_BUILD, "-G", "Ninja", "-DQUORVEL_FUZZ=ON", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"],
        ["cmake", "--build", FUZZ_BUILD, "-j", str(jobs), "--target"] + targets,
        ["cmake", "-S", ROOT, "-B", SAN_BUILD, "-G", "Ninja", "-DQUORVEL_SANITIZE=ON"],
        ["cmake", "--build", SAN_BUILD, "-j", str(jobs), "--target", "crash_writer"],
    ]
    for step in steps:
        if run(step, log) != 0:
            sys.exit("the build failed; see " + log)


def fuzz(target, seconds, out):
    """Runs one target; (executions, failures, note)."""
    binary = os.path.join(FUZZ_BUILD, "fuzz", target)
    seeds = os.path.join(ROOT, "tests", "fuzz", "corpus", target)
    corpus = os.path.join(out, "corpus", target)
    artifacts = os.path.join(out, "artifacts", target)
    os.makedirs(corpus, exist_ok=True)
    os.makedirs(artifacts, exist_ok=True)
    log = os.path.join(out, "logs", target + ".log")
    argv = [binary, "-max_total_time=%d" % seconds, "-print_final_stats=1", "-timeout=30", "-rss_limit_mb=2560",
            "-artifact_prefix=" + artifacts + "/", corpus]
    argv.append(seeds)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1",
               ASAN_OPTIONS="detect_leaks=1:abort_on_error=0")
    with open(log, "wb") as f:
        # A hung target is ended well after its time (libFuzzer ends it at its own time).
        try:
            code = subprocess.run(argv, stdout=f, stderr=subprocess.STDOUT, env=env,
                                  timeout=seconds + 600, cwd=out).returncode
        except subprocess.TimeoutExpired:
            code = -1
    with open(log, "rb") as f:
        text = f.read().decode(errors="replace")
    found = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
    executions = int(found[-1]) if found else 0
    if code == 0:
        return executions, 0, ""
    crash = re.findall(r"Test unit written to (\S+)", text)
    return executions, 1, "exit %d, %s (log %s)" % (code, crash[-1] if crash else "no input saved", log)


def campaign(trials, writers, out):
    """Runs the kill -9 campaign; {writer: (trials, failures)} and its exit code."""
    log = os.path.join(out, "logs", "campaign.log")
    argv = [sys.executable, CAMPAIGN, "--build", SAN_BUILD, "--trials", str(trials),
            "--keep", os.path.join(out, "campaign-failures")] + writers
    os.makedirs(os.path.join(out, "campaign-failures"), exist_ok=True)
    print("+ " + " ".join(argv), flush=True)
    with open(log, "wb") as f:
        code = subprocess.run(argv, stdout=f, stderr=subprocess.STDOUT).returncode
    with open(log) as f:
        text = f.read()
    rows = {}
    for writer, count, failures in re.findall(
            r"^(\w+)\s+trials\s+(\d+)\s+kills inside a write\s+\d+\s+failures\s+(\d+)", text, re.MULTILINE):
        rows[writer] = (int(count), int(failures))
    return rows, code, log


def department(rounds, seed, busy_ms, jobs, out, no_build):
    """Runs the department week; its exit code."""
    logs = os.path.join(out, "logs")
    log = os.path.join(logs, "department.log")
    if not no_build:
        steps = [
            ["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
             "-DQUORVEL_DEBUG_INFO=OFF", "-DQUORVEL_UNITY_TESTS=ON"],
            ["cmake", "--build", BUILD, "-j", str(jobs), "--target", "station_app_tests"],
        ]
        for step in steps:
            if run(step, os.path.join(logs, "build.log")) != 0:
                sys.exit("the build failed; see " + os.path.join(logs, "build.log"))
    print("department week: %d rounds, seed %d" % (rounds, seed), flush=True)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", QUORVEL_DEPARTMENT_ROUNDS=str(rounds),
               QUORVEL_DEPARTMENT_SEED=str(seed), QUORVEL_DEPARTMENT_BUSY_MS=str(busy_ms))
    argv = [os.path.join(BUILD, "tests", "station_app_tests"), "--gtest_filter=DepartmentWeek.*"]
    started = time.monotonic()
    with open(log, "wb") as f:
        code = subprocess.run(argv, stdout=f, stderr=subprocess.STDOUT, env=env,
                              cwd=os.path.join(BUILD, "tests", "station", "app")).returncode
    with open(log, errors="replace") as f:
        text = f.read()
    summary = re.search(r"^(department week: seed .*)$", text, re.MULTILINE)
    found = re.search(r"^finished stored lost duplicated wrong_entries stuck_on_reader\n(\d+) (\d+) (\d+) (\d+) (\d+) (\d+)$",
                      text, re.MULTILINE)
    if summary:
        print(summary.group(1))
    if not found:
        print("no result line; see " + log)
        return 1
    print("finished stored lost duplicated wrong_entries stuck_on_reader")
    print(" ".join(found.groups()))
    print("%.0f minutes; log %s" % ((time.monotonic() - started) / 60, log))
    bad = any(int(n) for n in found.groups()[2:])
    return 1 if bad or code != 0 else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10, help="minutes per fuzz target (10)")
    parser.add_argument("--trials", type=int, default=100, help="kills per writer (100)")
    parser.add_argument("--jobs", type=int, default=3, help="fuzz targets run at once, and build jobs (3)")
    parser.add_argument("--out", default=os.path.join(ROOT, "out", "soak"), help="logs, corpora and crashes")
    parser.add_argument("--no-build", action="store_true", help="use the trees as they are")
    parser.add_argument("--fuzzers", nargs="*", help="fuzz targets (all)")
    parser.add_argument("--writers", nargs="*", default=[], help="writers of the campaign (all)")
    parser.add_argument("--department", type=int, metavar="ROUNDS",
                        help="run the department week for ROUNDS simulated minutes instead")
    parser.add_argument("--seed", type=int, help="seed of the department week (drawn and printed)")
    parser.add_argument("--busy-ms", type=int, default=5000,
                        help="the database's busy time-out in the department week (5000, the station's)")
    parser.add_argument("--check-seeds", action="store_true", help="check that every target has seeds, and end")
    args = parser.parse_args()

    if args.department is not None:
        out = os.path.abspath(args.out)
        os.makedirs(os.path.join(out, "logs"), exist_ok=True)
        seed = args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "big") % 1000000
        sys.exit(department(args.department, seed, args.busy_ms, args.jobs, out, args.no_build))

    targets = args.fuzzers if args.fuzzers is not None else fuzz_targets()
    unknown = set(targets) - set(fuzz_targets())
    if unknown:
        sys.exit("no fuzz target " + " ".join(sorted(unknown)))
    if args.check_seeds:
        for target in targets:
            print("%-24s %3d seeds" % (target, seed_count(target)))
    # A target that starts from nothing spends its minutes finding what a seed would give.
    empty = unseeded(targets)
    if empty:
        sys.exit("no seed inputs for %s: put a few real inputs into tests/fuzz/corpus/<target>/"
                 % " ".join(empty))
    if args.check_seeds:
        return
    out = os.path.abspath(args.out)
    for sub in ("logs", "artifacts"):
        shutil.rmtree(os.path.join(out, sub), ignore_errors=True)
        os.makedirs(os.path.join(out, sub))
    started = time.monotonic()
    if not args.no_build:
        build(targets, args.jobs, os.path.join(out, "logs"))

    rows = []
    notes = []
    seconds = max(1, int(args.minutes * 60))
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        futures = {target: pool.submit(fuzz, target, seconds, out) for target in targets}
        for target in targets:
            executions, failures, note = futures[target].result()
            rows.append((target, "%d" % seed_count(target), "%d executions" % executions, failures))
            print("%-24s %12d executions   failures %d" % (target, executions, failures), flush=True)
            if note:
                notes.append("%s: %s" % (target, note))

    writers, code, log = campaign(args.trials, args.writers, out)
    for writer, (count, failures) in writers.items():
        rows.append(("kill -9 " + writer, "", "%d trials" % count, failures))
    if code != 0 and not any(f for _, (_, f) in writers.items()):
        rows.append(("kill -9 campaign", "", "exit %d" % code, 1))
    if code != 0:
        notes.append("campaign: see " + log)

    width = max(len(r[0]) for r in rows)
    print()
    print("%-*s  %5s  %-20s  %s" % (width, "target", "seeds", "executions or trials", "failures"))
    print("%s  %s  %s  %s" % ("-" * width, "-" * 5, "-" * 20, "-" * 8))
    for target, seeds, amount, failures in rows:
        print("%-*s  %5s  %-20s  %d" % (width, target, seeds, amount, failures))
    total = sum(r[3] for r in rows)
    print("\n%d failures; %.0f minutes in all" % (total, (time.monotonic() - started) / 60))
    for note in notes:
        print("  " + note)
    sys.exit(1 if total else 0)


if __name__ == "__main__":
    main()
