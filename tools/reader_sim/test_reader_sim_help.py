#!/usr/bin/python3
"""reader_sim.py --help: every option has its help text, and every command of the control
port is listed there and in README.md beside the simulator."""
import pathlib
import re
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
SIM = HERE / "reader_sim.py"


def option_entries(help_text):
    """{option: its help text} of the "options:" section."""
    entries, current = {}, None
    section = help_text.split("\noptions:\n", 1)[1].split("\n\n", 1)[0]
    for line in section.splitlines():
        if re.match(r"^  -", line):
            usage, _, text = line.strip().partition("  ")
            current = usage.split()[0].rstrip(",")
            if usage.startswith("-h,"):
                current = "--help"
            entries[current] = text.strip()
        elif current and line.startswith("   "):
            entries[current] = (entries[current] + " " + line.strip()).strip()
    return entries


def main():
    done = subprocess.run([sys.executable, str(SIM), "--help"], capture_output=True, text=True)
    failures = []
    if done.returncode != 0:
        failures.append("--help ended with %d: %s" % (done.returncode, done.stderr))
    out = done.stdout
    usage = out.split("\n\n", 1)[0]
    options = set(re.findall(r"\[(--[a-z-]+)", usage)) - {"--help"}
    entries = option_entries(out)
    if not options:
        failures.append("no option in the usage line")
    for option in sorted(options):
        if not entries.get(option):
            failures.append("%s has no help text" % option)

    source = SIM.read_text()
    commands = set(re.findall(r'cmd == "([a-z_]+)"', source))
    listed = out.split("\n\n")[-1]
    readme = (HERE / "README.md").read_text()
    for command in sorted(commands):
        if not re.search(r"^  %s\b" % re.escape(command), listed, re.M):
            failures.append("the control command %s is not listed by --help" % command)
        if "| `%s` |" % command not in readme:
            failures.append("the control command %s is not in README.md" % command)
    if "README.md" not in listed:
        failures.append("--help does not point to README.md")

    for failure in failures:
        print("FAIL:", failure)
    print("%d options, %d control commands checked" % (len(options), len(commands)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
