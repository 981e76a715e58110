#!/usr/bin/python3
"""Kill -9 campaign against the writers of both programs (run by hand; docs/design.md,
"Finished results that cannot be stored").

For each writer it starts crash_writer in a fresh folder, kills it with SIGKILL at a
random moment of its writes, and checks what is left with tools from outside the
project: hashlib, pycryptodome, h5py, xmllint and the sqlcipher tool. A write must leave
the previous or the new complete file, never a torn one. Prints one line per writer:
trials, kills that landed inside a write, failures.

  campaign.py [--build BUILD] [--trials N] [--seed S] [--keep FOLDER] [writer ...]
"""
import argparse
import base64
import glob
import hashlib
import json
import os
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

WRITERS = ["buffer", "prostate", "xml", "kvz", "upgrade", "result", "status"]

DATABASE_PHRASE = "Campaign-Phrase 21"
PRO_PHRASE = "Kc3mPgN7aQ"
ANALYZER_KEY = "Cq4Wn8Xr2Tz6Ym1B"
DATABASE_KEY = hashlib.sha256(DATABASE_PHRASE.encode()).hexdigest()

# How long after the child is ready the kill may come, in seconds: several writes of
# the looping writers; the upgrade's window is its own measured length.
WINDOW = {"buffer": 0.3, "prostate": 0.3, "xml": 0.6, "kvz": 0.8, "result": 0.3, "status": 0.2}


# What each writer's check needs from outside the project: (kind, name, Debian package).
NEEDS = {
    "prostate": [("module", "Cryptodome", "python3-pycryptodome")],
    "result": [("module", "Cryptodome", "python3-pycryptodome"), ("tool", "xmllint", "libxml2-utils")],
    "kvz": [("module", "h5py", "python3-h5py")],
    "xml": [("tool", "xmllint", "libxml2-utils")],
    "upgrade": [("tool", "sqlcipher", "sqlcipher")],
}


class Failure(Exception):
    pass


def missing_needs(writers):
    """One line per module or tool that the chosen writers need and this system lacks."""
    import importlib.util

    lines = []
    for kind, name, package in sorted({need for writer in writers for need in NEEDS.get(writer, [])}):
        if kind == "module":
            found = importlib.util.find_spec(name) is not None
            what = "the Python module %s (Debian package %s), which %s does not have" % (name, package,
                                                                                         sys.executable)
        else:
            found = shutil.which(name) is not None
            what = "the program %s (Debian package %s), which is not on the PATH" % (name, package)
        if not found:
            users = " ".join(w for w in writers if (kind, name, package) in NEEDS.get(w, []))
            lines.append("  %s, for the writers %s" % (what, users))
    return lines


def filler(generation, size):
    """The padding text crash_writer puts into a write."""
    text = ""
    while len(text) < size:
        text += "g%d-%d " % (generation, len(text))
    return text[:size]


# Every temporary file of the station carries this marker (data/SafeFile.h).
TEMPORARY_MARKER = "~quorvel-tmp-"

# ---- the child -----------------------------------------------------------------------


class Child:
    def __init__(self, tool, writer, folder, env):
        read, write = os.pipe()
        self.read = read
        child_env = dict(env, CRASH_REPORT_FD=str(write))
        self.proc = subprocess.Popen(
            [tool, writer, folder], pass_fds=(write,), env=child_env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(write)
        self.buffer = b""
        self.lines = []

    def _take(self, timeout):
        ready, _, _ = select.select([self.read], [], [], timeout)
        if not ready:
            return True
        chunk = os.read(self.read, 65536)
        if not chunk:
            return False
        self.buffer += chunk
        *complete, self.buffer = self.buffer.split(b"\n")
        self.lines += [line.decode() for line in complete]
        return True

    def wait_ready(self, timeout=300):
        end = time.monotonic() + timeout
        while not any(line.startswith("ready") for line in self.lines):
            if time.monotonic() > end or not self._take(end - time.monotonic()):
                self.proc.kill()
                raise Failure("child not ready: " + self.proc.communicate()[1].decode(errors="replace")[-400:])
        return next(line for line in self.lines if line.startswith("ready")).split()[1:]

    def kill_after(self, delay):
        end = time.monotonic() + delay
        while time.monotonic() < end and self.proc.poll() is None:
            self._take(max(0.0, end - time.monotonic()))
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
        elif self.proc.returncode != 0:
            # Only the upgrade ends by itself, when the kill would have come after it.
            raise Failure("child failed (%d): %s" % (self.proc.returncode, self.proc.stderr.read().decode(errors="replace")[-400:]))
        self.proc.wait()
        while self._take(None):
            pass
        os.close(self.read)
        self.proc.stderr.close()

    def run_to_end(self, timeout=600):
        _, err = self.proc.communicate(timeout=timeout)
        while self._take(0):
            pass
        os.close(self.read)
        if self.proc.returncode != 0:
            raise Failure("child failed (%d): %s" % (self.proc.returncode, err.decode(errors="replace")[-400:]))

    def state(self):
        """(last complete write, the write under way or None, its begin fields)."""
        done, begun, fields = 0, None, []
        for line in self.lines:
            parts = line.split()
            if parts[0] == "begin":
                begun, fields = int(parts[1]), parts[2:]
            elif parts[0] == "end":
                done, begun = int(parts[1]), None
        return done, begun, fields


# ---- checks, one per writer -----------------------------------------------------------


def xmllint(paths, data=None):
    result = subprocess.run(["xmllint", "--noout"] + paths, input=data, capture_output=True)
    if result.returncode != 0:
        raise Failure("xmllint: " + result.stderr.decode(errors="replace")[:300])


def sqlcipher(path, sql):
    """The output lines of `sql` run by the sqlcipher tool on the file opened with the key."""
    script = "PRAGMA key = '%s';\nSELECT '--';\n%s\n" % (DATABASE_KEY, sql)
    result = subprocess.run(["sqlcipher", "-batch", path], input=script.encode(), capture_output=True)
    if result.returncode != 0 or result.stderr:
        raise Failure("sqlcipher %s: %s" % (os.path.basename(path), result.stderr.decode(errors="replace")[:300]))
    lines = result.stdout.decode().splitlines()
    return lines[lines.index("--") + 1:] if "--" in lines else []


def pro_state_text(data):
    """Deciphers a protein-test state file (AES-256, CBC over whole blocks, the tail by
    XOR with the forward cipher of the last cipher block)."""
    from Cryptodome.Cipher import AES

    key = hashlib.sha256(PRO_PHRASE.encode()).digest()
    ecb = AES.new(key, AES.MODE_ECB)
    chain = ecb.encrypt(bytes(16))
    whole = len(data) // 16 * 16
    plain = AES.new(key, AES.MODE_CBC, chain).decrypt(data[:whole]) if whole else b""
    last = data[whole - 16:whole] if whole else chain
    tail = bytes(a ^ b for a, b in zip(data[whole:], ecb.encrypt(last)))
    return (plain + tail).decode("utf-8")


def check_buffer(folder, child, ready):
    done, begun, _ = child.state()
    # The digest of every write, announced before it started; write 0 is the set-up's.
    digests = {0: ready[0]}
    for parts in (line.split() for line in child.lines):
        if parts[0] == "begin":
            digests[int(parts[1])] = parts[2]
    with open(os.path.join(folder, "quorvelv.dat"), "rb") as f:
        found = hashlib.sha256(f.read()).hexdigest()
    if found not in (digests[done], digests.get(begun)):
        raise Failure("the buffer file is neither write %d nor write %s" % (done, begun))


def check_prostate(folder, child, ready):
    done, begun, _ = child.state()
    with open(ready[0], "rb") as f:
        text = pro_state_text(f.read())
    lines = text.split("\r\n")
    if len(lines) != 34 or lines[-1] != "":
        raise Failure("the state file holds %d lines" % (len(lines) - 1))
    cycle = int(lines[20])
    if cycle not in (done, begun) or lines[27] != filler(cycle, 4000):
        raise Failure("the state file is neither write %d nor write %s" % (done, begun))


def check_xml(folder, child, ready):
    done, begun, _ = child.state()
    records = sorted(glob.glob(os.path.join(folder, "QuorvelExchange", "PEXANDRO", "SI", "*.xml")))
    if len(records) not in (done, done + (begun is not None)):
        raise Failure("%d records after %d complete writes" % (len(records), done))
    if records:
        xmllint(records)
    seen = sorted(int(ET.parse(r).getroot().findtext(".//Observations").split()[1]) for r in records)
    if seen != list(range(1, len(records) + 1)):
        raise Failure("records of writes %s" % seen)


def check_kvz(folder, child, ready):
    import h5py

    done, begun, fields = child.state()
    counts = {200 + 5 * done}
    if begun is not None:
        counts.add(int(fields[1]))
    seeds = []
    with h5py.File(os.path.join(folder, "bak_file.kvz"), "r") as f:
        for model, group in f["SN0042"]["data"].items():
            for name, entry in group.items():
                image = entry["img"][()]
                meta = json.loads(entry.attrs["metadata"])
                base = meta["seed"] % 192
                if image.shape != (120, 90, 3) or image.min() < base or image.max() > base + 63:
                    raise Failure("image %s/%s does not hold its picture" % (model, name))
                seeds.append(meta["seed"])
    if len(seeds) not in counts or sorted(seeds) != list(range(len(seeds))):
        raise Failure("%d images, expected %s" % (len(seeds), sorted(counts)))


def result_text(path):
    from Cryptodome.Cipher import AES

    with open(path, "rb") as f:
        raw = base64.b64decode(f.read())
    return AES.new(ANALYZER_KEY.encode(), AES.MODE_CFB, raw[:16], segment_size=8).decrypt(raw[16:])


def check_result(folder, child, ready):
    done, begun, _ = child.state()
    text = result_text(os.path.join(folder, "IndicadoresQuimicos.dat"))
    xmllint(["-"], text)
    root = ET.fromstring(text)
    generation = int(root.findtext("Pexandro_sn")[2:])
    batches = {b.text for b in root.iter("AI10")}
    if generation not in (done, begun) or len(root.findall("IndicadorQuimico")) != 300 \
            or batches != {"G%d" % generation}:
        raise Failure("the result file is neither write %d nor write %s" % (done, begun))
    # Beside it at most the temporary of the write that was killed, and nothing in the clear.
    for name in os.listdir(folder):
        if name == "IndicadoresQuimicos.dat":
            continue
        if not re.fullmatch(r"\.IndicadoresQuimicos\.dat\.[0-9a-f]{6}\.tmp", name):
            raise Failure("the killed write left %s" % name)
        with open(os.path.join(folder, name), "rb") as f:
            if b"<" in f.read():
                raise Failure("the killed write left the result in the clear in %s" % name)


def check_status(folder, child, ready):
    done, begun, _ = child.state()
    with open(os.path.join(folder, "Scanner_process.txt")) as f:
        text = f.read()
    if text not in (str(done), str(begun)):
        raise Failure("the status file holds %r after write %d" % (text, done))


# ---- the database fixture and its check ------------------------------------------------

# A database as version 22 left it (the tables of version 20, encrypted), with results
# enough that the upgrade's copies and table rebuilds take their time. Only the tables
# that steps 23 to 27 rewrite are there.
FIXTURE_SQL = """
CREATE TABLE USERS (id INTEGER PRIMARY KEY, level INTEGER, enabled BOOLEAN, username CHAR(16), password CHAR(64),
  reset_pwd BOOLEAN);
CREATE TABLE CONFIG (id INTEGER PRIMARY KEY, option CHAR(16), value CHAR(64));
CREATE UNIQUE INDEX idxOption ON CONFIG (option);
CREATE TABLE RESULTS (Slot INTEGER NOT NULL, Serial INTEGER NOT NULL, Operator CHAR(16) NOT NULL,
  Start_time DATETIME NOT NULL, Finish_time DATETIME NOT NULL, Brand CHAR(32) NOT NULL, Product_code CHAR(32) NOT NULL,
  Batch CHAR(24) NOT NULL, Mode INTEGER NOT NULL, Result INTEGER NOT NULL, Visual_result INTEGER,
  SCBI_status INTEGER NOT NULL, SP_risk INTEGER NOT NULL, Avg_temp INTEGER NOT NULL, Book CHAR(16) NOT NULL,
  Sheet CHAR(16) NOT NULL, Cycle INTEGER NOT NULL, Sterilizer CHAR(32), Steril_serial CHAR(24), Load_number CHAR(16),
  Prog_number CHAR(16), Conditions CHAR (32), Observations CHAR (64), Sync_status INTEGER NOT NULL, Aux1 INTEGER,
  Aux2 INTEGER, Aux3 INTEGER, Aux4 CHAR(32), Archive_time DATETIME NOT NULL, Last_edit DATETIME, Checkpoint INTEGER,
  Process Integer, DValue Integer, Lote CHAR (32) NOT NULL DEFAULT 'QX3676WL', PRIMARY KEY (Slot, Start_time));
CREATE TABLE PRO_RESULTS (Serial INTEGER NOT NULL, Operator CHAR(16) NOT NULL, Start_time DATETIME NOT NULL,
  Finish_time DATETIME NOT NULL, Brand CHAR(32) NOT NULL, Product_code CHAR(32) NOT NULL, Batch CHAR(24) NOT NULL,
  Mode INTEGER NOT NULL, Result INTEGER NOT NULL, Visual_result INTEGER, Protein_level INTEGER,
  Avg_temp INTEGER NOT NULL, Book CHAR(16) NOT NULL, Sheet CHAR(16) NOT NULL, Cycle INTEGER NOT NULL,
  Washer CHAR(32), Washer_serial CHAR(24), Prog_number CHAR(16), Surface CHAR(32), Identification CHAR(32),
  Observations CHAR (64), Sync_status INTEGER NOT NULL, Aux1 INTEGER, Aux2 INTEGER, Aux3 INTEGER, Aux4 CHAR(32),
  Archive_time DATETIME NOT NULL, Last_edit DATETIME, Checkpoint INTEGER, Target_Time DATETIME, Group_ID CHAR (32),
  Slot INTEGER NOT NULL DEFAULT 1, Lote CHAR (32) NOT NULL DEFAULT 'QX3676WL', Umbral INTEGER NOT NULL DEFAULT 10,
  CheckIqas BOOLEAN DEFAULT -1, PRIMARY KEY (Serial, Start_time));
CREATE TABLE IND_QUIMICOS_RESULTS (Slot INTEGER NOT NULL, Date DATETIME, GTIN CHAR(32) NOT NULL,
  Operator CHAR(16) NOT NULL, ExpirationDate DATETIME, ProductionDate DATETIME, Entity CHAR(32) NOT NULL,
  Brand CHAR(32) NOT NULL, AddID CHAR(32) NOT NULL, Batch CHAR(32) NOT NULL, Serial CHAR(32), ResultInd INTEGER,
  VisualResult INTEGER, ImageInd CHAR(16), Sterilizer CHAR(32), Steril_serial CHAR(24), Cycle CHAR(16) NOT NULL,
  Time CHAR(16) NOT NULL, Temperature CHAR(16) NOT NULL, Package CHAR(16), Location CHAR(16), Concentration CHAR(16),
  RHumidity CHAR(16), DetergentType CHAR(16), Book CHAR(16) NOT NULL, Sheet CHAR(16) NOT NULL, Load_number CHAR (16),
  Prog_number CHAR(16), WaterPress CHAR(16), WaterHard CHAR(16), ImageSave BLOB, Observations CHAR (64),
  QuantityLog CHAR (64), PRIMARY KEY (Slot));
INSERT INTO CONFIG (option, value) VALUES ('dbv', '22'), ('Umbral', '10'), ('company', 'Campaign');
INSERT INTO USERS VALUES (1, 0, 1, 'admin', 'x', 0);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {results})
INSERT INTO RESULTS (Slot, Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result,
  SCBI_status, SP_risk, Avg_temp, Book, Sheet, Cycle, Sterilizer, Steril_serial, Observations, Sync_status,
  Archive_time, Process, DValue, Lote)
  SELECT i % 12 + 1, i % 97, 'op', 2458000 + i / 24.0, 2458000 + i / 24.0 + 0.1, 'Brand', 'PC', 'B' || i, 3, i % 3,
    1, 50, 600, 'bk', 'sh', i, 'St' || (i % 5), 'S-' || (i % 7), printf('%.60d', i), 0, 2458000 + i / 24.0 + 0.2,
    1, 2500 + i % 10, 'QX3676WL0007' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {pro})
INSERT INTO PRO_RESULTS (Serial, Operator, Start_time, Finish_time, Brand, Product_code, Batch, Mode, Result,
  Protein_level, Avg_temp, Book, Sheet, Cycle, Washer, Washer_serial, Observations, Sync_status, Archive_time, Slot, Lote)
  SELECT i % 50, 'op', 2458000 + i / 24.0, 2458000 + i / 24.0 + 0.01, 'Pro', '1', 'PB', 1, 3, i % 40, 550, 'b', 's', i,
    'W', 'W-' || (i % 3), 'pro', 0, 2458000 + i / 24.0 + 0.02, i % 3 + 1, 'QX3676WL0007' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {iq})
INSERT INTO IND_QUIMICOS_RESULTS (Slot, Date, GTIN, Operator, Entity, Brand, AddID, Batch, ResultInd, VisualResult,
  Cycle, Time, Temperature, Book, Sheet, ImageSave, Observations)
  SELECT i, 2458000 + i, '0123', 'op', 'Maker', 'Brand', 'AX', 'LOT', 0, i % 2, '3', '20', '134', 'b', 's',
    randomblob(3000), 'iq' FROM n;
"""
FIXTURE_ROWS = {"results": 20000, "pro": 4000, "iq": 600}
# What the rows add up to; the upgrade must keep every one.
ROW_SUMS = ("SELECT count(*), sum(Serial), sum(DValue), sum(Cycle) FROM RESULTS;"
            "SELECT count(*), sum(Serial), sum(Protein_level) FROM PRO_RESULTS;"
            "SELECT count(*), sum(Slot), sum(length(ImageSave)) FROM IND_QUIMICOS_RESULTS;")


def make_database(folder):
    path = os.path.join(folder, "quorvelp.db")
    sqlcipher(path, FIXTURE_SQL.format(**FIXTURE_ROWS))
    return sqlcipher(path, ROW_SUMS)


def database_files(folder):
    # Later copies of one second carry "_<n>" after the bracket.
    copies = glob.glob(os.path.join(folder, "quorvelp [[]Backup *].db"))
    copies += glob.glob(os.path.join(folder, "quorvelp [[]Backup *]_[0-9][0-9]*.db"))
    return [os.path.join(folder, "quorvelp.db")] + sorted(copies)


def check_database_intact(folder):
    for path in database_files(folder):
        lines = sqlcipher(path, "PRAGMA integrity_check; SELECT value FROM CONFIG WHERE option = 'dbv';")
        if lines[:1] != ["ok"] or len(lines) != 2:
            raise Failure("%s: %s" % (os.path.basename(path), lines))


def check_upgrade(folder, sums, tool, env):
    check_database_intact(folder)
    # The next start: the upgrade resumes where the kill stopped it, and finishes.
    Child(tool, "upgrade", folder, env).run_to_end()
    check_database_intact(folder)
    if sqlcipher(os.path.join(folder, "quorvelp.db"), "SELECT value FROM CONFIG WHERE option = 'dbv';") != ["27"]:
        raise Failure("the upgrade did not reach version 27")
    if sqlcipher(os.path.join(folder, "quorvelp.db"), ROW_SUMS) != sums:
        raise Failure("rows lost or changed by the upgrade")
    left = [name for name in os.listdir(folder) if TEMPORARY_MARKER in name]
    if left:
        raise Failure("temporary files left after the next start: %s" % left)


# ---- the campaign -----------------------------------------------------------------------


def settings(folder):
    path = os.path.join(folder, "quorvel.ini")
    with open(path, "w") as f:
        f.write("DatabasePassPhrase=%s\nPROStatePassPhrase=%s\nAnalyzerResultKey=%s\nDataDir=%s\n"
                % (DATABASE_PHRASE, PRO_PHRASE, ANALYZER_KEY, folder))
    env = dict(os.environ, QUORVEL_SETTINGS=path, QT_QPA_PLATFORM="offscreen")
    return env


CHECKS = {"buffer": check_buffer, "prostate": check_prostate, "xml": check_xml, "kvz": check_kvz,
          "result": check_result, "status": check_status}


def campaign(name, tool, work, env, trials, rng, keep):
    inside = failures = 0
    template = None
    sums = None
    window = WINDOW.get(name)
    if name in ("xml", "upgrade"):
        # A data folder with its database, made once and copied for every trial.
        template = os.path.join(work, name + "-template")
        os.makedirs(template)
        if name == "upgrade":
            sums = make_database(template)
            timing = os.path.join(work, "upgrade-timing")
            shutil.copytree(template, timing)
            started = time.monotonic()
            Child(tool, "upgrade", timing, env).run_to_end()
            window = (time.monotonic() - started) * 1.1
            shutil.rmtree(timing)
        else:
            child = Child(tool, "xml", template, env)
            child.wait_ready()
            child.kill_after(0)
            shutil.rmtree(os.path.join(template, "QuorvelExchange"), ignore_errors=True)
    for trial in range(trials):
        folder = os.path.join(work, "%s-%03d" % (name, trial))
        if template:
            shutil.copytree(template, folder)
        else:
            os.makedirs(folder)
        try:
            child = Child(tool, name, folder, env)
            ready = child.wait_ready()
            child.kill_after(rng.uniform(0, window))
            if child.state()[1] is not None:
                inside += 1
            if name == "upgrade":
                check_upgrade(folder, sums, tool, env)
            else:
                CHECKS[name](folder, child, ready)
            shutil.rmtree(folder)
        except Failure as failure:
            failures += 1
            print("  %s trial %d: %s" % (name, trial, failure), file=sys.stderr)
            if keep:
                shutil.move(folder, os.path.join(keep, os.path.basename(folder)))
            else:
                shutil.rmtree(folder, ignore_errors=True)
    if template:
        shutil.rmtree(template)
    return inside, failures


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"), help="the build folder")
    parser.add_argument("--trials", type=int, default=100, help="kills per writer (100)")
    parser.add_argument("--seed", type=int, default=None, help="seed of the kill moments")
    parser.add_argument("--keep", help="folder that keeps the folders of failed trials")
    parser.add_argument("writers", nargs="*", default=WRITERS, help="writers (all): " + " ".join(WRITERS))
    args = parser.parse_args()
    tool = os.path.join(args.build, "tools", "crash_writer")
    if not os.access(tool, os.X_OK):
        sys.exit("no %s: build the target crash_writer first" % tool)
    for writer in args.writers:
        if writer not in WRITERS:
            sys.exit("no writer %s (%s)" % (writer, " ".join(WRITERS)))
    missing = missing_needs(args.writers)
    if missing:
        sys.exit("campaign.py checks what the writers leave with tools from outside the project and needs:\n"
                 + "\n".join(missing) + "\nInstall them (scripts/install-deps does), or run it with /usr/bin/python3.")
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print("seed %d" % seed)
    total = 0
    with tempfile.TemporaryDirectory(prefix="crash-campaign-") as work:
        env = settings(work)
        for writer in args.writers:
            inside, failures = campaign(writer, tool, work, env, args.trials, rng, args.keep)
            total += failures
            print("%-9s trials %4d   kills inside a write %4d   failures %d" % (writer, args.trials, inside, failures),
                  flush=True)
    sys.exit(1 if total else 0)


if __name__ == "__main__":
    main()
