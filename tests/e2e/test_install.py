"""End to end: the Debian package, built by CPack from this build, installed the
ways a user installs it, and the program started from where it was installed in
a real X server, with its launcher entry, its icon and its metadata."""

import configparser
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

from PIL import Image

from desktop import Desktop, Program, require

CPACK = os.environ.get("ORVO_CPACK", "cpack")
CPACK_CONFIG = os.environ["ORVO_CPACK_CONFIG"]
RESOURCES = os.path.join(os.path.dirname(__file__), "..", "..", "resources")
APP_ID = "org.orvo.OrvoIDE"
PACKAGE = "orvo-ide"

DESKTOP_ENTRY = f"usr/share/applications/{APP_ID}.desktop"
METAINFO = f"usr/share/metainfo/{APP_ID}.metainfo.xml"
ICON_48 = f"usr/share/icons/hicolor/48x48/apps/{APP_ID}.png"
ICON_SCALABLE = f"usr/share/icons/hicolor/scalable/apps/{APP_ID}.svg"
PROGRAM = "usr/bin/Orvo_IDE"


def run(*command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, timeout=600, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n"
                             f"{result.stdout}\n{result.stderr}")
    return result.stdout


def stop(program):
    program.stop()
    program.process.communicate()  # closes its output pipes


def desktop_entry(root):
    entry = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    entry.optionxform = str  # keys are case-sensitive
    with open(os.path.join(root, DESKTOP_ENTRY), encoding="utf-8") as f:
        entry.read_file(f)
    return entry["Desktop Entry"]


def launch_command(root):
    """The launcher's command line, as a desktop would run it."""
    command = shlex.split(desktop_entry(root)["Exec"])
    if any(re.fullmatch(r"%[fFuUdDnNickvm]", word) for word in command):
        raise AssertionError(f"the launcher passes files to a program that reads none: {command}")
    return command


def window_icons(desktop, window):
    """The images of _NET_WM_ICON as {(width, height): [ARGB, ...]}."""
    out = desktop.run("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON", check=False)
    if "=" not in out:
        return {}
    values = [int(n) for n in re.findall(r"\d+", out.split("=", 1)[1])]
    icons = {}
    while len(values) >= 2:
        width, height = values[:2]
        icons[(width, height)] = values[2:2 + width * height]
        values = values[2 + width * height:]
    return icons


def argb_pixels(path):
    with Image.open(path) as image:
        pixels = image.convert("RGBA").getdata()
    return [(a << 24) | (r << 16) | (g << 8) | b for r, g, b, a in pixels]


def same_picture(shown, expected):
    """X keeps the icon unpremultiplied, Qt premultiplies on the way: colours of
    translucent pixels may be rounded, by at most one step of their visible value."""
    if len(shown) != len(expected):
        return False
    for got, want in zip(shown, expected):
        alpha = want >> 24
        if got >> 24 != alpha:
            return False
        for shift in (16, 8, 0):
            difference = abs(((got >> shift) & 0xFF) - ((want >> shift) & 0xFF))
            if difference * alpha > 255:
                return False
    return True


class InstalledPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="orvo-package-")
        os.chmod(cls.work, 0o755)  # apt's download user reads the package from here
        run(CPACK, "--config", CPACK_CONFIG, "-B", cls.work)
        packages = [name for name in os.listdir(cls.work) if name.endswith(".deb")]
        assert len(packages) == 1, packages
        cls.package = os.path.join(cls.work, packages[0])
        cls.root = os.path.join(cls.work, "root")
        run("dpkg-deb", "-x", cls.package, cls.root)
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run("dpkg-deb", "--field", self.package, name).strip()

    def start_installed(self, root, path):
        """Starts the program through the launcher entry, as the desktop's menu would."""
        command = launch_command(root)
        program = Program(self.desktop, command[0], cwd=self.work, extra_env={"PATH": path})
        self.addCleanup(stop, program)
        window = self.desktop.wait_window("Orvo IDE")
        return program, window

    def check_running_program(self, program, window, root):
        self.assertEqual(os.path.realpath(f"/proc/{program.process.pid}/exe"),
                         os.path.realpath(os.path.join(root, PROGRAM)))
        # The window carries the application icon, the same picture as the theme's.
        icons = self.desktop.wait_for(lambda: window_icons(self.desktop, window), 10,
                                      "the window has no icon")
        self.assertIn((48, 48), icons)
        self.assertTrue(same_picture(icons[(48, 48)], argb_pixels(os.path.join(root, ICON_48))))
        # Desktops match the window to its launcher through its class.
        wm_class = re.findall(r'"([^"]*)"',
                              self.desktop.run("xprop", "-id", str(window), "WM_CLASS"))
        self.assertIn(desktop_entry(root)["StartupWMClass"], wm_class)
        stop(program)
        self.desktop.wait_no_window("Orvo IDE")

    def test_package_fields_and_dependencies(self):
        self.assertEqual(self.field("Package"), PACKAGE)
        metainfo = ElementTree.parse(os.path.join(self.root, METAINFO))
        newest = metainfo.getroot().find("releases/release").get("version")
        self.assertEqual(self.field("Version"), newest)
        self.assertEqual(self.field("Architecture"),
                         run("dpkg", "--print-architecture").strip())
        depends = {re.split(r"[\s(]", item.strip())[0]
                   for item in self.field("Depends").split(",")}
        for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "libxcb1",
                       "qt6-qpa-plugins", "fonts-liberation"):
            self.assertIn(needed, depends)

    def test_contents_are_the_program_launcher_icons_and_metadata(self):
        listing = run("dpkg-deb", "--contents", self.package)
        files = sorted(line.split()[-1].lstrip("./") for line in listing.splitlines()
                       if not line.startswith("d"))
        self.assertEqual(files, sorted([PROGRAM, DESKTOP_ENTRY, METAINFO, ICON_48, ICON_SCALABLE]))
        self.assertTrue(os.access(os.path.join(self.root, PROGRAM), os.X_OK))
        with Image.open(os.path.join(self.root, ICON_48)) as icon:
            self.assertEqual(icon.size, (48, 48))
        with open(os.path.join(RESOURCES, "mainicon.png"), "rb") as source, \
                open(os.path.join(self.root, ICON_48), "rb") as installed:
            self.assertEqual(installed.read(), source.read())
        svg = ElementTree.parse(os.path.join(self.root, ICON_SCALABLE)).getroot()
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")

    def test_installed_launcher_and_metadata_validate(self):
        output = run("desktop-file-validate", os.path.join(self.root, DESKTOP_ENTRY))
        self.assertEqual(output.strip(), "")
        # The tree check also finds the launcher that the metadata names.
        run("appstreamcli", "validate-tree", "--no-net", "--strict", self.root)
        entry = desktop_entry(self.root)
        self.assertEqual(entry["Name"], "Orvo IDE")
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertIn("Development", entry["Categories"].split(";"))
        self.assertEqual(entry["Terminal"], "false")
        program = launch_command(self.root)[0]
        self.assertTrue(os.path.exists(os.path.join(self.root, "usr/bin", program)))

    def test_apt_accepts_the_package(self):
        # A simulation works for every user and needs every dependency to be
        # known to apt; a real installation follows below when the test runs as root.
        output = run("apt-get", "install", "--simulate", "--no-install-recommends", self.package)
        self.assertRegex(output, rf"(?m)^Inst {PACKAGE} ")

    def test_program_starts_from_the_unpacked_package(self):
        path = os.path.join(self.root, "usr/bin") + os.pathsep + os.environ.get("PATH", "")
        program, window = self.start_installed(self.root, path)
        self.check_running_program(program, window, self.root)

    def test_apt_installs_it_and_the_program_starts_from_usr_bin(self):
        require(os.geteuid() == 0,
                "installing on the machine needs root; the unpacked package was tested")
        state = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE],
                               capture_output=True, text=True)
        require(state.returncode != 0 or state.stdout.strip() in ("", "not-installed"),
                f"{PACKAGE} is installed here already; the test leaves it alone")
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        apt = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
        self.addCleanup(subprocess.run, apt + ["purge", PACKAGE], env=env,
                        capture_output=True, timeout=600)
        run(*apt, "install", "--no-install-recommends", self.package, env=env)
        self.assertIn("install ok installed",
                      run("dpkg-query", "-W", "-f=${Status}", PACKAGE))
        program, window = self.start_installed("/", "/usr/bin:/bin")
        self.check_running_program(program, window, "/")


if __name__ == "__main__":
    unittest.main(verbosity=2)
