#!/usr/bin/python3
"""The campaign started with an interpreter that lacks its outside modules says what it
needs and ends, before any trial (run by CTest)."""
import os
import subprocess
import sys
import tempfile

CAMPAIGN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "campaign.py")


def main():
    with tempfile.TemporaryDirectory() as build:
        os.makedirs(os.path.join(build, "tools"))
        writer = os.path.join(build, "tools", "crash_writer")
        with open(writer, "w") as f:
            f.write("#!/bin/sh\nexit 1\n")
        os.chmod(writer, 0o755)
        # Without site packages Debian's interpreter has neither Cryptodome nor h5py.
        result = subprocess.run([sys.executable, "-S", CAMPAIGN, "--build", build, "prostate", "kvz", "status"],
                                capture_output=True, text=True, timeout=60)
    said = result.stdout + result.stderr
    failures = []
    if result.returncode == 0:
        failures.append("it ended with status 0")
    if "Traceback" in said:
        failures.append("it ended with a traceback")
    for needed in ("Cryptodome (Debian package python3-pycryptodome)", "for the writers prostate",
                   "h5py (Debian package python3-h5py)", "for the writers kvz"):
        if needed not in said:
            failures.append("it does not say %r" % needed)
    if "trials" in said:
        failures.append("it ran trials")
    if failures:
        sys.exit("campaign.py without its modules: " + "; ".join(failures) + "\n" + said)


if __name__ == "__main__":
    main()
