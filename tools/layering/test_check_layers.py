#!/usr/bin/env python3
"""The layering check on small trees: it passes a clean one and names each kind of fault."""
import pathlib
import subprocess
import sys
import tempfile

CHECK = pathlib.Path(__file__).with_name("check_layers.py")


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = pathlib.Path(root, "station", name)
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECK), root], capture_output=True, text=True)
        return done.returncode, done.stdout


CASES = [
    # (what, files, expected exit code, text the report must hold)
    ("downward includes only", {
        "data/Log.h": '#include "platform/KeepAwake.h"\n#include "installation/Installation.h"\n#include <QString>\n',
        "platform/KeepAwake.h": "",
        "ui/incubation/Tab.cpp": '#include "ui/mainwindow/Main.h"\n#include "ui/common/Dialogs.h"\n',
        "ui/mainwindow/Main.h": '#include "ui/common/Dialogs.h"\n',
        "ui/common/Dialogs.h": '#include "data/Log.h"\n',
    }, 0, "ui/incubation [13] -> ui/mainwindow [12]: 1"),
    ("an include that reaches up", {
        "data/Archive.cpp": '#include "devices/ProRegister.h"\n',
        "devices/ProRegister.h": "",
    }, 1, "data [6] includes devices [9]"),
    ("families side by side", {
        "ui/results/Tabs.cpp": '#include "ui/protein/ProTab.h"\n',
        "ui/protein/ProTab.h": "",
    }, 1, "ui/results [13] includes ui/protein [13]"),
    ("an include that runs up inside the data floor", {
        "data/base/Log.cpp": '#include "data/records/Archive.h"\n',
        "data/records/Archive.h": "",
    }, 1, "data/base [2] includes data/records [4]"),
    ("a family that reaches up to the data module's front", {
        "data/records/Archive.cpp": '#include "data/datamodule.h"\n',
        "data/datamodule.h": '#include "data/records/Archive.h"\n',
        "data/records/Archive.h": "",
    }, 1, "data/records [4] includes data [6]"),
    ("a circle", {
        "ui/mainwindow/Main.cpp": '#include "app/Wiring.h"\n',
        "app/Wiring.h": '#include "ui/mainwindow/Main.h"\n',
    }, 1, "circle: app -> ui/mainwindow -> app"),
    ("a folder without a floor", {
        "gadgets/Thing.h": '#include "data/Log.h"\n',
        "data/Log.h": "",
    }, 1, "station/gadgets has no floor"),
    ("an include not written from station/", {
        "data/Log.cpp": '#include "Log.h"\n',
        "data/Log.h": "",
    }, 1, "is not written from the station folder"),
]

failures = 0
for what, files, code, text in CASES:
    got, out = run(files)
    if got != code or text not in out:
        failures += 1
        print(f"FAIL {what}: exit {got} (expected {code}), report:\n{out}")
    else:
        print(f"ok   {what}")
sys.exit(1 if failures else 0)
