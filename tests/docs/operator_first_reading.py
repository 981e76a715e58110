#!/usr/bin/python3
"""The operator's first steps run as docs/operator.md gives them, one section after the other.

    operator_first_reading.py REPOSITORY_ROOT BUILD_DIR

A fresh clone has, after the README's command (scripts/run-station), what CMake's
configuration lays into build/ and what the targets of that script build, nothing more.
From the build tree this check takes exactly that (the targets' dependency graph, ninja's
own) and lays it out in a checkout of its own: every program or folder under build/ that a
command of README.md or docs/operator.md names must be there. Then it follows the
document's first three sections as a new user does, in their order, in that checkout and
on a network of its own (a network namespace: the addresses 127.0.0.x and the ports 13013
and 24 are its own, whatever runs on the machine):

1. "Starting the station from a checkout": the checkout's scripts/run-station, which keeps
   running (the station waits for the administrator's first password), with the
   offscreen platform for a desktop. Its Sondarix must answer on 127.0.0.1:13013.
2. "Trying the station with a simulated reader": each command in the order given; a
   simulator keeps running, as in a terminal of its own, and its ready line's control_port
   takes the place of the document's. Sondarix must list each reader with the model, lote
   and serial the document gives, and log no doubt about a model.
3. "A first reading through "ANALYZE"": its commands, then the press on ANALYZE in the
   station that is open, that is, what that button starts, as the station starts it: the
   calibration fetcher and the analyzer host in the station's main/ folder, with the
   station's own environment. The reading must end with status 0 and its result file.

A command that starts another station while the first is open fails the check (one station
runs per data folder; the second is refused). The command's programs (sudo) must be
installed by scripts/install-deps, which the checkout itself does not run (nor cmake: the
build is laid out already). Where no network namespace can be made, the check is skipped
(exit code 77).
"""
import json
import os
import pathlib
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_docs import split_blocks  # noqa: E402

START = "Starting the station from a checkout"
READERS = "Trying the station with a simulated reader"
ANALYZE = 'A first reading through "ANALYZE"'
STATION = "build/app/quorvel"
SKIP = 77
INSIDE = "OPERATOR_FIRST_READING_NETWORK"

# What the section on the simulated readers says Sondarix lists: address, model, lote-serial.
LISTED = [("127.0.0.2", "QX3676WL", "0045-123"), ("127.0.0.3", "KEx12", "0045-007")]
MODEL_DOUBT = "name the model in the readers file"


def sections(path):
    """[(heading, [blocks, each a list of command lines (continued lines joined)])] of a
    Markdown document, in its order."""
    out, title, text = [], None, []
    for line in path.read_text(encoding="utf-8").split("\n") + ["## end"]:
        heading = re.match(r"^##+\s+(.*?)\s*$", line)
        if heading:
            if title is not None:
                blocks = []
                for block in split_blocks("\n".join(text))[1]:
                    joined = re.sub(r"\\\n\s*", " ", "\n".join(l[4:] if l.startswith("    ") else l for l in block))
                    commands = [c.strip() for c in joined.split("\n") if c.strip()]
                    if commands:
                        blocks.append(commands)
                out.append((title, blocks))
            title, text = heading.group(1), []
        else:
            text.append(line)
    return out


def fail(text):
    sys.exit("FAILED: " + text)


def built_by_the_readme(root, build):
    """The README's command, the targets it builds, and every path under BUILD_DIR/app that a
    fresh clone then has (relative to BUILD_DIR)."""
    commands = [c for _, blocks in sections(root / "README.md") for b in blocks for c in b]
    if "scripts/run-station" not in commands:
        fail("README.md gives no command scripts/run-station")
    script = (root / "scripts/run-station").read_text()
    targets = re.search(r"^cmake --build build --target (.+)$", script, re.M)
    if not targets:
        fail("scripts/run-station builds no targets this check can read")
    targets = targets.group(1).split()
    graph = subprocess.run(["ninja", "-C", str(build), "-t", "graph"] + targets, capture_output=True, text=True,
                           check=True).stdout
    closure = set(re.findall(r'label="([^"]+)"', graph))
    listed = subprocess.run(["ninja", "-C", str(build), "-t", "targets", "all"], capture_output=True, text=True,
                            check=True).stdout
    produced = {line.rsplit(": ", 1)[0] for line in listed.splitlines() if ": " in line}
    fresh = set()
    for path in (build / "app").rglob("*"):
        rel = path.relative_to(build).as_posix()
        # What no build step makes is the configuration's; what one makes, only when it is the README's.
        if path.is_file() and (rel not in produced or rel in closure):
            fresh.add(rel)
    return targets, fresh


def named_under_build(command):
    return [w[len("build/"):] for w in re.findall(r"(?<![\w/$.-])build/[\w./-]+", command)]


def installed_packages(root):
    """The packages scripts/install-deps installs."""
    text = (root / "scripts/install-deps").read_text()
    listed = re.search(r"^packages=\((.*?)^\)", text, re.M | re.S)
    if not listed:
        fail("scripts/install-deps lists no packages this check can read")
    return {w for line in listed.group(1).split("\n") for w in line.split("#")[0].split()}


def package_of(path):
    """The package that installed a program, as dpkg knows its path (/bin or /usr/bin)."""
    for known in dict.fromkeys([path, os.path.realpath(path), re.sub(r"^/usr/", "/", path)]):
        found = subprocess.run(["dpkg", "-S", known], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    return None


def programs_installed(root, doc, titles):
    """Every program that a command of these sections runs from the PATH is on a package of
    scripts/install-deps (or an essential one): a fresh machine has it after the README's
    command."""
    packages = installed_packages(root)
    missing = []
    for _, blocks in (s for s in sections(root / doc) if s[0] in titles):
        for command in (c for b in blocks for c in b):
            words = shlex.split(command, comments=True)
            while words and re.match(r"^\w+=", words[0]):
                words.pop(0)
            if not words or "/" in words[0]:
                continue
            program = words[0]
            kind = subprocess.run(["bash", "-c", 'type -t "$1"', "-", program], capture_output=True,
                                  text=True).stdout.strip()
            if kind in ("builtin", "keyword"):
                continue
            owner = None
            if kind == "file":
                owner = package_of(shutil.which(program))
            if owner is None and program in packages:
                continue
            if owner is not None and (owner in packages or subprocess.run(
                    ["dpkg-query", "-W", "-f=${Essential}", owner], capture_output=True,
                    text=True).stdout == "yes"):
                continue
            missing.append("%s: %s (package %s; in: %s)" % (doc, program, owner or "?", command))
    if missing:
        fail("the first steps run programs that scripts/install-deps does not install:\n  " + "\n  ".join(missing))


def lay_out(root, build, fresh, checkout):
    """The checkout: the tree's tools, scripts/run-station, and build/ with what a fresh clone
    has. Programs are copies (each finds its files beside its own path), every other file a
    link."""
    (checkout / "tools").symlink_to(root / "tools")
    (checkout / "scripts").mkdir()
    shutil.copy2(root / "scripts/run-station", checkout / "scripts/run-station")
    # The packages are the machine's already (programs_installed checks the list).
    stand_in(checkout / "scripts/install-deps", "exit 0")
    for rel in sorted(fresh):
        source, target = build / rel, checkout / "build" / rel
        target.parent.mkdir(parents=True, exist_ok=True)
        if os.access(source, os.X_OK):
            shutil.copy2(source, target)
        else:
            target.symlink_to(source)


def stand_in(path, body):
    path.write_text("#!/bin/sh\n" + body + "\n")
    path.chmod(0o755)


def refresh():
    """Sondarix's answer to "Refresh" on 127.0.0.1:13013, or None."""
    try:
        with socket.create_connection(("127.0.0.1", 13013), timeout=3) as s:
            s.sendall(b"Refresh")
            s.settimeout(3)
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
            return data.decode("utf-8", "replace")
    except OSError:
        return None


def stations(checkout):
    """The pids of the checkout's station programs that run."""
    program = str(checkout / STATION)
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if os.readlink(entry / "exe") == program:
                    found.append(int(entry.name))
            except OSError:
                pass
    return sorted(found)


def wait_for(what, seconds, step=0.2):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        got = what()
        if got:
            return got
        time.sleep(step)
    return what()


def tail(path, size=3000):
    path = pathlib.Path(path)
    return path.read_text(errors="replace")[-size:] if path.exists() else "(no %s)" % path.name


class Run:
    """The user's terminals: what keeps running is ended with the check."""

    def __init__(self, tmp, checkout, env):
        self.tmp, self.checkout, self.env = tmp, checkout, env
        self.background = []
        self.count = 0

    def start(self, command, name):
        self.count += 1
        log = self.tmp / ("%02d-%s.log" % (self.count, name))
        out = open(log, "wb")
        process = subprocess.Popen(["bash", "-c", command], cwd=self.checkout, env=self.env, stdout=out,
                                   stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
        out.close()
        self.background.append(process)
        return process, log

    def run(self, commands, timeout=300):
        done = subprocess.run(["bash", "-c", "\n".join(commands)], cwd=self.checkout, env=self.env,
                              capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL)
        return done

    def end(self):
        for process in reversed(self.background):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in reversed(self.background):
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            process.wait()


def first_line(path):
    text = path.read_text(errors="replace")
    return text.split("\n", 1)[0] if "\n" in text else None


def a_station_starts(command):
    return STATION in command or "scripts/run-station" in command


def first_section(run, blocks, data):
    commands = [c for b in blocks for c in b]
    if commands != ["scripts/run-station"]:
        fail("\"%s\" gives other commands than scripts/run-station: %s" % (START, commands))
    process, log = run.start("scripts/run-station", "run-station")
    station = wait_for(lambda: stations(run.checkout) if process.poll() is None else [-1], 120)
    if not station or station == [-1]:
        fail("scripts/run-station started no station that keeps running (ended with %s):\n%s"
             % (process.poll(), tail(log)))
    if not wait_for(lambda: (data / "quorvel.lock").exists(), 30):
        fail("the station of scripts/run-station holds no lock in the data folder %s" % data)
    if not wait_for(refresh, 30):
        fail("no discovery service answers on 127.0.0.1:13013 beside the station:\n%s"
             % tail(data / "sondarix.log"))
    return process, station[0], log


def second_section(run, blocks, data):
    ready = []
    for block in blocks:
        if any(a_station_starts(c) for c in block):
            fail("\"%s\" starts another station while the first is open: %s" % (READERS, block))
        if all("reader_sim.py" in c for c in block):
            for command in block:
                process, log = run.start(command, "reader")
                line = wait_for(lambda: process.poll() is not None or first_line(log), 30)
                try:
                    ready.append(json.loads(line))
                except (TypeError, ValueError):
                    fail("the simulator of %r printed no ready line (ended with %s):\n%s"
                         % (command, process.poll(), tail(log)))
            continue
        if not ready:
            fail("\"%s\" gives a block before any simulator runs: %s" % (READERS, block))
        # The block's control_port is the ready line's of the first simulator (its comment says so).
        script = [re.sub(r"(/dev/tcp/127\.0\.0\.1/)\d+", r"\g<1>%d" % ready[0]["control_port"], c) for c in block]
        done = run.run(script, timeout=60)
        answers = [json.loads(l) for l in done.stdout.splitlines() if l.strip().startswith("{")]
        if done.returncode != 0 or not answers or not all(a.get("ok") for a in answers):
            fail("the commands %s ended with %d:\n%s%s" % (block, done.returncode, done.stdout, done.stderr))

    def listed():
        answer = refresh() or ""
        rows = [l.split("\t") for l in answer.replace("\r", "").split("\n") if "\t" in l]
        # Sondarix reads lote and serial only of a reader no station holds: "-" where the
        # station took the reader first (it reads them itself).
        return all(any(r[2:3] == [address] and r[0].startswith(model) and r[1] in (serial, "-") for r in rows)
                   for address, model, serial in LISTED) and answer

    answer = wait_for(listed, 90, 1)
    if not answer:
        fail("Sondarix does not list the readers as \"%s\" gives them (%s); it answers:\n%s\nits log:\n%s"
             % (READERS, ", ".join("%s %s %s" % l for l in LISTED), refresh(), tail(data / "sondarix.log")))
    # The station offers each: it has a link to it.
    station_log = data / "quorvel.log"
    linked = lambda: station_log.exists() and all(
        "SUCCESFULL ON %s " % a in station_log.read_text(errors="replace") for a, _, _ in LISTED)
    if not wait_for(linked, 60, 1):
        fail("the station has no link to each reader of the document (%s):\n%s"
             % (", ".join(a for a, _, _ in LISTED), tail(station_log)))
    log = (data / "sondarix.log").read_text(errors="replace")
    if MODEL_DOUBT in log:
        fail("Sondarix doubts the model of a reader of the document:\n%s"
             % "\n".join(l for l in log.splitlines() if MODEL_DOUBT in l))
    return ready


def press_analyze(run, station, data):
    """What ANALYZE starts, from the station's program folder, with the station's environment."""
    environment = dict(e.split("=", 1) for e in pathlib.Path("/proc/%d/environ" % station).read_bytes()
                       .decode("utf-8", "replace").split("\0") if "=" in e)
    folder = pathlib.Path(os.readlink("/proc/%d/exe" % station)).parent / "main"
    log = run.tmp / "analyze.log"
    with open(log, "wb") as out:
        for program in ("Get_Pexandro_Calib", "main"):
            subprocess.run([str(folder / program)], cwd=folder, env=environment, stdin=subprocess.DEVNULL,
                           stdout=out, stderr=subprocess.STDOUT, timeout=300)
    results = pathlib.Path(environment.get("QUORVEL_DATA_DIR", str(data))) / "reading_results"
    status_file = results / "Scanner_process.txt"
    status = status_file.read_text().strip() if status_file.exists() else "(no status file)"
    dat = results / "IndicadoresQuimicos.dat"
    if status != "0" or not dat.exists() or not dat.stat().st_size:
        fail("ANALYZE in the station of scripts/run-station ended with status %s:\n%s\nthe analyzer's log:\n%s"
             % (status, tail(log), tail(pathlib.Path(environment.get("QUORVEL_DATA_DIR", str(data)))
                                        / "pexandro.log")))


def in_a_network_of_its_own():
    """Runs the check again in a network namespace of its own (as root, or as root of a
    user namespace), with its loopback up; exits with the check's code."""
    if os.environ.get(INSIDE):
        if subprocess.run(["ip", "link", "set", "lo", "up"]).returncode != 0:
            print("no loopback in the network namespace: skipped")
            sys.exit(SKIP)
        return
    unshare = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
    probe = subprocess.run(unshare + ["true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("no network namespace can be made here (%s): skipped" % probe.stderr.strip())
        sys.exit(SKIP)
    sys.exit(subprocess.run(unshare + [sys.executable] + sys.argv, env=dict(os.environ, **{INSIDE: "1"})).returncode)


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    root, build = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    targets, fresh = built_by_the_readme(root, build)
    folders = {str(pathlib.PurePosixPath(f).parent) for f in fresh}
    folders |= {str(p) for f in folders for p in pathlib.PurePosixPath(f).parents}

    # Every program or folder of the build that the documents' commands name.
    missing = []
    for doc in ("README.md", "docs/operator.md"):
        for _, blocks in sections(root / doc):
            for command in (c for b in blocks for c in b):
                for rel in named_under_build(command):
                    if rel not in fresh and rel.rstrip("/") not in folders:
                        missing.append("%s: build/%s (in: %s)" % (doc, rel, command))
    if missing:
        fail("the documents name what scripts/run-station does not build (its targets: %s):\n  %s"
             % (" ".join(targets), "\n  ".join(missing)))
    programs_installed(root, "docs/operator.md", (START, READERS, ANALYZE))

    document = sections(root / "docs/operator.md")
    titles = [t for t, _ in document]
    for title in (START, READERS, ANALYZE):
        if title not in titles:
            fail("docs/operator.md has no section \"%s\"" % title)
    if not titles.index(START) < titles.index(READERS) < titles.index(ANALYZE):
        fail("docs/operator.md does not give \"%s\", \"%s\" and \"%s\" in this order" % (START, READERS, ANALYZE))
    blocks = dict(document)

    in_a_network_of_its_own()
    with tempfile.TemporaryDirectory(prefix="first-reading-") as tmp:
        tmp = pathlib.Path(tmp)
        checkout = tmp / "checkout"
        checkout.mkdir()
        lay_out(root, build, fresh, checkout)
        # The build is laid out already; sudo: the check is root (of its namespace).
        path = tmp / "path"
        path.mkdir()
        stand_in(path / "cmake", "exit 0")
        stand_in(path / "sudo", 'exec "$@"')
        (tmp / "home").mkdir()
        (tmp / "runtime").mkdir(mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("QUORVEL_", "SANE_", "QT_", "DISPLAY", "WAYLAND_", "DBUS_", "XDG_"))}
        env.update(PWD=str(checkout), HOME=str(tmp / "home"), XDG_RUNTIME_DIR=str(tmp / "runtime"),
                   PATH="%s:%s" % (path, os.environ["PATH"]), QT_QPA_PLATFORM="offscreen")
        env.pop(INSIDE, None)
        # scripts/run-station's data folder where the machine has no system one (a fresh
        # machine's); on a machine with one, the same folder in the checkout.
        data = checkout / "data"
        if pathlib.Path("/var/lib/quorvel").is_dir():
            env["QUORVEL_DATA_DIR"] = str(data)

        run = Run(tmp, checkout, env)
        try:
            _, station, _ = first_section(run, blocks[START], data)
            readers = second_section(run, blocks[READERS], data)
            for block in blocks[ANALYZE]:
                if any(a_station_starts(c) for c in block) and stations(checkout):
                    process, log = run.start("\n".join(block), "station")
                    time.sleep(10)
                    fail("\"%s\" starts another station while the one of \"%s\" is open, which is refused "
                         "(one station per data folder; after 10 s: %s): %s\n%s"
                         % (ANALYZE, START, "ended with %d" % process.returncode if process.poll() is not None
                            else "still waiting", block, tail(log)))
                done = run.run(block)
                if done.returncode != 0:
                    fail("the commands %s ended with %d:\n%s%s" % (block, done.returncode, done.stdout, done.stderr))
            if stations(checkout) != [station]:
                fail("the station of scripts/run-station is no longer the one open: %s" % stations(checkout))
            press_analyze(run, station, data)
        except SystemExit as failed:
            run.end()
            for log in sorted(tmp.glob("*.log")):
                print("---- %s:\n%s" % (log.name, tail(log, 1500)), file=sys.stderr)
            raise failed
        run.end()
        print("docs/operator.md as a new user follows it: scripts/run-station (targets %s), %d simulated readers "
              "listed as given, ANALYZE in that station with status 0" % (" ".join(targets), len(readers)))


if __name__ == "__main__":
    main()
