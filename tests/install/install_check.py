#!/usr/bin/python3
"""What an installation holds, as `cmake --install` lays it out for the package, and what
scripts/install-service installs from a checkout. Outside tools are the oracles: ldd for
the libraries, desktop-file-validate and appstreamcli for the menu entry and its
description, dpkg-parsechangelog for the package's version.

Usage: install_check.py SOURCE_DIR BUILD_DIR PROJECT_VERSION
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE, BUILD, VERSION = sys.argv[1], sys.argv[2], sys.argv[3]
del sys.argv[1:4]


def run(*argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kw)


def settings_keys(text):
    """The keys a settings file sets (comment lines left out)."""
    keys = set()
    for line in text.splitlines():
        line = line.strip()
        if line and line[0] not in "#;[" and "=" in line:
            keys.add(line.split("=", 1)[0].strip())
    return keys


class InstalledLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="quorvel-install-")
        cls.stage = os.path.join(cls.tmp, "stage")
        done = run("cmake", "--install", BUILD, "--prefix", "/usr", env=dict(os.environ, DESTDIR=cls.stage))
        assert done.returncode == 0, done.stdout + done.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def path(self, p):
        return os.path.join(self.stage, p.lstrip("/"))

    def test_the_program_folder_holds_every_program_in_the_layout_the_station_expects(self):
        for p in ["quorvel", "quorvel-backup", "Sondarix", "pexcrypt", "quorvel-setup", "main/main",
                  "main/Get_Pexandro_Calib", "main/scanner_check",
                  "main/sample_vault", "main/decode_check", "main/scanner_driver/Pexandro_calib_scan"]:
            with self.subTest(program=p):
                self.assertTrue(os.access(self.path("/usr/lib/quorvel/" + p), os.X_OK))
        for p in ["notification.wav", "results.lrf", "calibration.lrf", "main/dtmx_weights.kvz",
                  "main/libquorvel_installation.so", "main/libpexandro_Pexandro.so",
                  "main/libpexandro_chemical_indicator.so", "main/libpexandro_symbol_net.so"]:
            with self.subTest(file=p):
                self.assertTrue(os.path.isfile(self.path("/usr/lib/quorvel/" + p)))
        # The same modules as the build's analyzer folder.
        built = {f for f in os.listdir(os.path.join(BUILD, "app/main")) if f.endswith(".so")}
        installed = {f for f in os.listdir(self.path("/usr/lib/quorvel/main")) if f.endswith(".so")}
        self.assertEqual(built, installed)

    def test_every_installed_program_finds_its_libraries_and_none_in_the_build(self):
        folder = self.path("/usr/lib/quorvel")
        for root, _, files in os.walk(folder):
            for f in files:
                p = os.path.join(root, f)
                if os.path.islink(p) or not (f.endswith(".so") or os.access(p, os.X_OK)):
                    continue
                with self.subTest(file=os.path.relpath(p, folder)):
                    ldd = run("ldd", p)
                    self.assertNotIn("not found", ldd.stdout)
                    self.assertNotIn(BUILD, ldd.stdout)
                    dyn = run("readelf", "-d", p).stdout
                    self.assertNotIn(BUILD, dyn)
                    self.assertNotIn(SOURCE, dyn)
        # The installed service starts from there (it prints its usage for an unknown option).
        self.assertEqual(run(self.path("/usr/lib/quorvel/Sondarix"), "--help").returncode, 2)
        self.assertEqual(run(self.path("/usr/lib/quorvel/quorvel-backup"), "--restore").returncode, 2)

    def test_the_sites_files_are_in_etc_and_reached_from_the_program_folder(self):
        links = {
            "/usr/lib/quorvel/quorvel.ini": "/etc/quorvel/quorvel.ini",
            "/usr/lib/quorvel/sondarix.ini": "/etc/quorvel/sondarix.ini",
            "/usr/lib/quorvel/readers.conf": "/etc/quorvel/readers.conf",
            "/usr/lib/quorvel/main/bin": "/etc/quorvel/analyzer",
            "/usr/lib/quorvel/main/scanner_driver/scanner_d.ini": "/var/lib/quorvel/scanner_driver/scanner_d.ini",
        }
        for link, target in links.items():
            with self.subTest(link=link):
                self.assertEqual(os.readlink(self.path(link)), target)
        self.assertTrue(os.path.isdir(self.path("/etc/quorvel/analyzer")))
        # The real defaults: nothing set, above all no sweep and no short probe interval;
        # the station's settings name the setup step that gives it its administrator.
        expected = {"quorvel.ini": {"SetupCommand"}, "sondarix.ini": set(), "readers.conf": set()}
        for f, keys in expected.items():
            with self.subTest(settings=f):
                with open(self.path("/etc/quorvel/" + f)) as text:
                    self.assertEqual(settings_keys(text.read()) if f != "readers.conf" else set(), keys)
        with open(self.path("/etc/quorvel/quorvel.ini")) as text:
            self.assertIn("\nSetupCommand = quorvel-setup\n", text.read())
        with open(self.path("/etc/quorvel/readers.conf")) as text:
            self.assertFalse([l for l in text if l.strip() and not l.startswith("#")])

    def test_the_unit_users_and_data_folder_are_systemds(self):
        with open(self.path("/lib/systemd/system/Sondarix.service")) as f:
            unit = f.read()
        for line in ["ExecStart=/usr/lib/quorvel/Sondarix", "User=sondarix", "Restart=on-failure",
                     "ProtectSystem=strict", "ProtectHome=yes", "StateDirectory=sondarix",
                     "WantedBy=multi-user.target", "Alias=sondarix.service", "Documentation=man:Sondarix(8)"]:
            self.assertIn("\n" + line + "\n", unit)
        # The manual pages it and the commands name, without a warning of man(1)'s own check.
        for page in ["man8/Sondarix.8", "man8/quorvel-setup.8", "man8/quorvel-backup.8", "man1/quorvel.1"]:
            with self.subTest(manual=page):
                path = self.path("/usr/share/man/" + page)
                self.assertTrue(os.path.isfile(path))
                if shutil.which("man"):
                    checked = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path,
                                  env=dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80"))
                    self.assertEqual((checked.returncode, checked.stderr), (0, ""))
        self.assertNotIn("@QUORVEL", unit)
        if shutil.which("systemd-analyze"):
            copy = os.path.join(self.tmp, "Sondarix.service")
            with open(copy, "w") as f:
                f.write(unit.replace("ExecStart=/usr/lib/quorvel/Sondarix",
                                     "ExecStart=" + self.path("/usr/lib/quorvel/Sondarix")))
            # The manual page is the installation's, checked above, not one of this machine.
            verified = run("systemd-analyze", "verify", "--man=no", copy)
            self.assertEqual((verified.returncode, verified.stderr), (0, ""))
        with open(self.path("/usr/lib/sysusers.d/quorvel.conf")) as f:
            sysusers = [l.split() for l in f if l.strip() and not l.startswith("#")]
        self.assertEqual([e[:2] for e in sysusers], [["u", "sondarix"], ["g", "quorvel"], ["u", "quorvel-backup"]])
        self.assertEqual(sysusers[2][2], "-:quorvel")  # its primary group is the station users'
        with open(self.path("/usr/lib/tmpfiles.d/quorvel.conf")) as f:
            tmpfiles = [l.split() for l in f if l.strip() and not l.startswith("#")]
        self.assertIn(["d", "/var/lib/quorvel", "2770", "root", "quorvel", "-"], tmpfiles)
        # What is made there is the group's to write, whoever makes it, by the folders' own
        # default ACL (systemd-tmpfiles sets it).
        for folder in ["/var/lib/quorvel", "/var/lib/quorvel/scanner_driver"]:
            self.assertIn(["a+", folder, "-", "-", "-", "-", "default:group::rwx,default:other::---"], tmpfiles)
        self.assertIn(["d", "/var/backups/quorvel", "2750", "quorvel-backup", "quorvel", "-"], tmpfiles)
        self.assertFalse(os.path.exists(self.path("/var/lib/quorvel")))  # never a file of the package

    def test_the_backup_units(self):
        with open(self.path("/lib/systemd/system/quorvel-backup.service")) as f:
            service = f.read()
        with open(self.path("/lib/systemd/system/quorvel-backup.timer")) as f:
            timer = f.read()
        for line in ["Type=oneshot", "ExecStart=/usr/lib/quorvel/quorvel-backup", "User=quorvel-backup",
                     "Documentation=man:quorvel-backup(8)",
                     "Group=quorvel", "ProtectSystem=strict", "ReadWritePaths=/var/lib/quorvel -/var/backups/quorvel"]:
            self.assertIn("\n" + line + "\n", service)
        self.assertNotIn("@QUORVEL", service)
        for line in ["OnCalendar=daily", "Persistent=true", "WantedBy=timers.target"]:
            self.assertIn("\n" + line + "\n", timer)
        if shutil.which("systemd-analyze"):
            folder = os.path.join(self.tmp, "backup-units")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "quorvel-backup.service"), "w") as f:
                f.write(service.replace("ExecStart=/usr/lib/quorvel/quorvel-backup",
                                        "ExecStart=" + self.path("/usr/lib/quorvel/quorvel-backup")))
            with open(os.path.join(folder, "quorvel-backup.timer"), "w") as f:
                f.write(timer)
            # Its manual page is the installation's, checked above, not one of this machine.
            verified = run("systemd-analyze", "verify", "--man=no", os.path.join(folder, "quorvel-backup.timer"),
                           os.path.join(folder, "quorvel-backup.service"))
            self.assertEqual((verified.returncode, verified.stderr), (0, ""))

    def test_the_command_and_the_menu_entry(self):
        with open(self.path("/usr/bin/quorvel")) as f:
            command = f.read()
        # The user's own files (a PDF in the home folder, ~/.config) keep the user's mask.
        self.assertNotIn("umask", command)
        self.assertIn('\nexec /usr/lib/quorvel/quorvel "$@"\n', command)
        self.assertTrue(os.access(self.path("/usr/bin/quorvel"), os.X_OK))
        # The administrator's commands on root's PATH, links to the programs beside the station.
        for command in ["quorvel-setup", "quorvel-backup"]:
            with self.subTest(command=command):
                self.assertEqual(os.readlink(self.path("/usr/sbin/" + command)), "../lib/quorvel/" + command)
                self.assertTrue(os.access(self.path("/usr/sbin/" + command), os.X_OK))
        # The backups' program through its link: its libraries found, its manual page named.
        helped = run(self.path("/usr/sbin/quorvel-backup"), "--help")
        self.assertEqual((helped.returncode, helped.stderr), (0, ""))
        self.assertIn("See quorvel-backup(8).", helped.stdout)
        desktop = self.path("/usr/share/applications/quorvel.desktop")
        if shutil.which("desktop-file-validate"):
            checked = run("desktop-file-validate", desktop)
            self.assertEqual((checked.returncode, checked.stdout), (0, ""))
        self.assertTrue(os.path.isfile(self.path("/usr/share/icons/hicolor/scalable/apps/quorvel.svg")))
        if shutil.which("appstreamcli"):
            checked = run("appstreamcli", "validate", "--no-net", "--pedantic",
                          self.path("/usr/share/metainfo/org.quorvel.station.metainfo.xml"))
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_the_package_version_is_the_projects(self):
        if not shutil.which("dpkg-parsechangelog"):
            self.skipTest("dpkg-parsechangelog is not installed")
        changelog = run("dpkg-parsechangelog", "-l", os.path.join(SOURCE, "debian/changelog"), "-SVersion")
        self.assertEqual(changelog.stdout.strip(), VERSION)


class InstallService(unittest.TestCase):
    """scripts/install-service from a checkout: the real defaults, never the demonstration's."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="quorvel-install-service-")

    def tearDown(self):
        shutil.rmtree(self.root)

    def install(self):
        done = run(os.path.join(SOURCE, "scripts/install-service"), "--build", BUILD, "--root", self.root)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def read(self, p):
        with open(os.path.join(self.root, p)) as f:
            return f.read()

    def test_installs_the_defaults_and_replaces_the_demonstration_files_of_an_earlier_run(self):
        self.install()
        self.assertEqual(self.read("opt/quorvel/sondarix.ini"), self.read_source("station/discovery/sondarix.ini"))
        self.assertEqual(settings_keys(self.read("opt/quorvel/sondarix.ini")), set())
        self.assertIn("\nExecStart=/opt/quorvel/Sondarix\n", self.read("etc/systemd/system/Sondarix.service"))

        # What scripts/run-station installed before: replaced by the defaults.
        demo = {"opt/quorvel/sondarix.ini": "tools/reader_sim/demo-sondarix.ini",
                "opt/quorvel/readers.conf": "tools/reader_sim/demo-readers.conf"}
        for installed, source in demo.items():
            shutil.copy(os.path.join(SOURCE, source), os.path.join(self.root, installed))
        # A site's own files stay.
        site = self.install()
        self.assertIn("replacing the demonstration file", site.stderr)
        self.assertEqual(settings_keys(self.read("opt/quorvel/sondarix.ini")), set())
        self.assertNotIn("127.0.0.2", self.read("opt/quorvel/readers.conf"))
        with open(os.path.join(self.root, "opt/quorvel/readers.conf"), "a") as f:
            f.write("192.168.10.21 KEx12 Washer room\n")
        self.install()
        self.assertIn("Washer room", self.read("opt/quorvel/readers.conf"))

    @staticmethod
    def read_source(p):
        with open(os.path.join(SOURCE, p)) as f:
            return f.read()


if __name__ == "__main__":
    unittest.main(verbosity=2)
