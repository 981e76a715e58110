#!/usr/bin/python3
"""The documentation check fails on each kind of broken reference, and on nothing else."""
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
CHECK = HERE / "check_docs.py"

# Each broken reference of the fixture, as the check names it.
BROKEN = [
    "README.md: links to docs/guide.md, which does not exist",
    "docs/manual.md: links to #starting-up, a section that it does not have",
    'README.md: points to "Nowhere", a section it does not have',
    'docs/manual.md: points to "Copies lost", a section it does not have',
    'station/settings.ini: points to the section "Restoring a backup" of docs/manual.md, which it does not have',
    "docs/manual.md: a command block names scripts/no-such-script, which does not exist",
    "docs/manual.md: names the manual page quorvel-restore(8), which resources/desktop/ does not have",
]
# A manual page that groff warns about, whatever its words for the warning.
BROKEN_PAGE = "resources/desktop/quorvel-broken.8: groff warns: "


def run(root):
    done = subprocess.run([sys.executable, str(CHECK), "--man", str(root)], capture_output=True, text=True)
    failures = [line[len("FAIL: "):] for line in done.stdout.splitlines() if line.startswith("FAIL: ")]
    return done.returncode, failures, done.stdout + done.stderr


def main():
    problems = []
    status, failures, output = run(HERE / "fixtures" / "broken")
    if status != 1:
        problems.append("the broken fixture passed (status %d)" % status)
    for expected in BROKEN:
        if expected not in failures:
            problems.append("not found: " + expected)
    if not any(found.startswith(BROKEN_PAGE) for found in failures):
        problems.append("not found: " + BROKEN_PAGE + "...")
    for found in failures:
        if found not in BROKEN and not found.startswith(BROKEN_PAGE):
            problems.append("a sound reference taken for broken: " + found)
    status, failures, sound_output = run(HERE / "fixtures" / "sound")
    if status != 0 or failures:
        problems.append("the sound fixture failed: " + sound_output)
    for problem in problems:
        print("FAIL:", problem)
    if problems:
        print(output)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
