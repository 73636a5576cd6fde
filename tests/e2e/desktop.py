"""A real X desktop for the end-to-end tests: Xvfb with the openbox window
manager and a session bus of its own, the real Orvo IDE program, and a
person's keyboard through xdotool."""

import ctypes
import ctypes.util
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

XDOTOOL = shutil.which("xdotool") or "/usr/bin/xdotool"
IMPORT = "/usr/bin/import"  # ImageMagick's screenshot tool


def require(available, reason):
    """Skips a test that this machine cannot run, saying why; where every test
    must run (the CI test command sets ORVO_REQUIRE_ALL_TESTS), fails it instead."""
    if available:
        return
    if os.environ.get("ORVO_REQUIRE_ALL_TESTS", "") not in ("", "0"):
        raise AssertionError(f"this test must run here but cannot: {reason}")
    raise unittest.SkipTest(reason)


def start_session_bus(env, folder):
    """A D-Bus session bus for the programs on one desktop. Without one, the
    first program that asks for it makes libdbus autolaunch a bus that lives as
    long as the X server, beyond the program and the test. The bus listens in
    the folder that the desktop makes XDG_RUNTIME_DIR, where libdbus also looks
    when no address is set. Returns the daemon, in a process group of its own,
    and the bus's address."""
    daemon = shutil.which("dbus-daemon")
    require(daemon, "dbus-daemon is not installed")
    bus = subprocess.Popen([daemon, "--session", "--nofork", "--print-address=1",
                            f"--address=unix:path={os.path.join(folder, 'bus')}"],
                           env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                           start_new_session=True)
    address = bus.stdout.readline().strip()
    bus.stdout.close()
    if not address:
        bus.wait(5)
        raise RuntimeError("the session bus did not start")
    return bus, address


def end_process_group(process):
    """Ends a process that leads a group of its own, and whatever it started there."""
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


class Desktop:
    """One X server with a window manager and a session bus, started for a test
    class. With a second monitor (width, height), the desktop spans two monitors
    side by side, the second right of the first and aligned with its top."""

    def __init__(self, width=1280, height=1024, second_monitor=None):
        self.width, self.height = width, height
        self.monitors = [(0, 0, width, height)]
        if second_monitor:
            self.monitors.append((width, 0) + tuple(second_monitor))
        desktop_width = max(x + w for x, y, w, h in self.monitors)
        desktop_height = max(y + h for x, y, w, h in self.monitors)
        self.home = tempfile.mkdtemp(prefix="orvo-e2e-home-")
        self.env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        for variable in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            self.env.pop(variable, None)
        self.xvfb = self.bus = self.wm = None
        try:
            self.bus, self.env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(self.env, self.home)
            self.display = self.start_xvfb(desktop_width, desktop_height)
            if len(self.monitors) > 1:
                set_monitors(self.display, self.monitors)
            self.env["DISPLAY"] = self.display
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.wait_for(lambda: self.root_property("_NET_SUPPORTING_WM_CHECK"), 10,
                          "the window manager did not start")
        except BaseException:
            self.close()
            raise

    def start_xvfb(self, width, height):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
             f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        return ":" + number

    def processes(self):
        """The processes that make up the desktop itself."""
        return [p for p in (self.xvfb, self.bus, self.wm) if p]

    def close(self):
        for process in (self.wm, self.xvfb):
            if not process:
                continue
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if self.bus:
            end_process_group(self.bus)
        shutil.rmtree(self.home, ignore_errors=True)

    # --- X queries --------------------------------------------------------

    def run(self, *command, check=True):
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=30)
        if check and result.returncode != 0:
            raise RuntimeError(f"{command} failed: {result.stderr}")
        return result.stdout

    def root_property(self, name):
        out = self.run("xprop", "-root", name, check=False)
        return "not found" not in out and "no such atom" not in out and out.strip() != ""

    def windows(self, name, visible_only=True):
        args = [XDOTOOL, "search"]
        if visible_only:
            args.append("--onlyvisible")
        args += ["--name", f"^{re.escape(name)}$"]
        out = self.run(*args, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, name, timeout=15):
        found = self.wait_for(lambda: self.windows(name), timeout, f"no window named {name!r}")
        return found[0]

    def wait_no_window(self, name, timeout=10):
        self.wait_for(lambda: not self.windows(name), timeout, f"window {name!r} stays")

    def geometry(self, window):
        """The client area's absolute position and size, and the frame extents."""
        out = self.run("xwininfo", "-id", str(window))
        values = {}
        for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                           ("width", "Width"), ("height", "Height")):
            values[key] = int(re.search(rf"{label}:\s+(-?\d+)", out).group(1))
        extents = self.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS", check=False)
        numbers = [int(n) for n in re.findall(r"\d+", extents.split("=")[-1])] \
            if "=" in extents else [0, 0, 0, 0]
        values["left"], values["right"], values["top"], values["bottom"] = numbers[:4]
        return values

    def frame(self, window):
        """The outer frame's top-left corner and size, the window manager's
        decoration included."""
        g = self.geometry(window)
        return (g["x"] - g["left"], g["y"] - g["top"],
                g["width"] + g["left"] + g["right"], g["height"] + g["top"] + g["bottom"])

    def wait_for_placement(self, window, wanted, timeout=5):
        """Waits until the frame's top-left corner is where wanted((width, height))
        says, once the window manager has framed the window. Returns the corner
        and the wanted one, which differ when the time ran out."""
        def placement():
            x, y, width, height = self.frame(window)
            return (x, y), wanted((width, height))

        def framed_and_placed():
            if "=" not in self.run("xprop", "-id", str(window), "_NET_FRAME_EXTENTS",
                                   check=False):
                return False
            placed, target = placement()
            return placed == target

        try:
            self.wait_for(framed_and_placed, timeout, "")
        except AssertionError:
            pass
        return placement()

    def active_window(self):
        out = self.run(XDOTOOL, "getactivewindow", check=False).strip()
        return int(out) if out else None

    def active_name(self):
        return self.run(XDOTOOL, "getactivewindow", "getwindowname", check=False).strip()

    def window_state(self, window):
        return self.run("xprop", "-id", str(window), "_NET_WM_STATE", check=False)

    def stacking(self):
        """Client windows from bottom to top."""
        out = self.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
        return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def above(self, upper, lower):
        stacking = self.stacking()
        return upper in stacking and lower in stacking and \
            stacking.index(upper) > stacking.index(lower)

    def wait_above(self, upper, lower, message, timeout=10):
        self.wait_for(lambda: self.above(upper, lower), timeout, message)

    def screenshot(self, path):
        self.run(IMPORT, "-window", "root", path)
        return path

    # --- a person's hands -------------------------------------------------

    def key(self, *keys):
        self.run(XDOTOOL, "key", "--delay", "60", *keys)
        time.sleep(0.3)

    def type(self, text):
        self.run(XDOTOOL, "type", "--delay", "30", text)
        time.sleep(0.3)

    def activate(self, window):
        self.run(XDOTOOL, "windowactivate", "--sync", str(window), check=False)
        time.sleep(0.3)

    def click(self, x, y, button=1):
        self.run(XDOTOOL, "mousemove", "--sync", str(x), str(y), "click", str(button))
        time.sleep(0.3)

    def open_through_the_menu(self, path, main):
        """File > Open through the menu's access keys, as a person does, typing
        the path into the dialog; returns once the main window is active."""
        self.key("alt+f")
        self.key("o")
        self.wait_for(lambda: self.active_name() not in ("Orvo IDE", ""), 10, "no open dialog")
        self.type(path)
        self.key("Return")
        self.wait_for(lambda: self.active_window() == main, 10,
                      "the main window is not active again")

    def press_until(self, key, done, message, window, attempts=3, timeout=5):
        """Presses a key in the active window until done() holds, waiting for it
        after each press: a key that a popup such as a completer took is pressed
        again, but only while the window is still the active one, so that a slow
        window's next key never lands in the window behind it."""
        for _ in range(attempts):
            if self.active_window() != window:
                break
            self.key(key)
            if self.poll(done, timeout):
                return
        self.wait_for(done, timeout, message)

    # --- helpers ------------------------------------------------------------

    @staticmethod
    def poll(condition, timeout):
        """The condition's value once it holds, or None after timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    @classmethod
    def wait_for(cls, condition, timeout, message):
        value = cls.poll(condition, timeout)
        if not value:
            raise AssertionError(message)
        return value


class _MonitorInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_ulong), ("primary", ctypes.c_int),
                ("automatic", ctypes.c_int), ("noutput", ctypes.c_int),
                ("x", ctypes.c_int), ("y", ctypes.c_int),
                ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("mwidth", ctypes.c_int), ("mheight", ctypes.c_int),
                ("outputs", ctypes.POINTER(ctypes.c_ulong))]


class _ScreenResources(ctypes.Structure):
    _fields_ = [("timestamp", ctypes.c_ulong), ("configTimestamp", ctypes.c_ulong),
                ("ncrtc", ctypes.c_int), ("crtcs", ctypes.POINTER(ctypes.c_ulong)),
                ("noutput", ctypes.c_int), ("outputs", ctypes.POINTER(ctypes.c_ulong))]


def set_monitors(display, monitors):
    """Divides the X screen into RandR monitors (x, y, width, height), the
    first primary, as a desktop with several monitors has them. Qt makes a
    QScreen of each, and the server's Xinerama shows them to the window
    manager. Xvfb cannot place screens side by side under +xinerama: it puts
    each at the origin."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    xrandr = ctypes.CDLL(ctypes.util.find_library("Xrandr"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xrandr.XRRGetScreenResources.restype = ctypes.POINTER(_ScreenResources)
    xrandr.XRRGetScreenResources.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xrandr.XRRSetMonitor.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(_MonitorInfo)]
    connection = x11.XOpenDisplay(display.encode())
    if not connection:
        raise RuntimeError(f"cannot open display {display}")
    try:
        root = x11.XDefaultRootWindow(connection)
        resources = xrandr.XRRGetScreenResources(connection, root)
        if not resources or resources.contents.noutput < 1:
            raise RuntimeError("the X server has no RandR output")
        # The first monitor takes the server's one output, so that the output
        # no longer makes a monitor of its own across the whole screen.
        output = ctypes.c_ulong(resources.contents.outputs[0])
        for number, (x, y, width, height) in enumerate(monitors):
            info = _MonitorInfo(
                name=x11.XInternAtom(connection, f"ORVO-E2E-{number}".encode(), 0),
                primary=int(number == 0), automatic=0, noutput=int(number == 0),
                x=x, y=y, width=width, height=height,
                mwidth=width * 254 // 960, mheight=height * 254 // 960,
                outputs=ctypes.pointer(output) if number == 0 else None)
            xrandr.XRRSetMonitor(connection, root, ctypes.byref(info))
        x11.XSync(connection, 0)
    finally:
        x11.XCloseDisplay(connection)


class Program:
    """The real Orvo IDE executable running on a Desktop. Its output goes to
    files, so that a chatty program never blocks on a full pipe."""

    def __init__(self, desktop, executable, cwd=None, extra_env=None):
        env = dict(desktop.env)
        env.update(extra_env or {})
        self._out = tempfile.TemporaryFile(mode="w+")
        self._err = tempfile.TemporaryFile(mode="w+")
        self.stdout = self.stderr = ""
        self.process = subprocess.Popen([executable], cwd=cwd, env=env,
                                        stdout=self._out, stderr=self._err, text=True)

    def wait(self, timeout=15):
        code = self.process.wait(timeout)
        for stream, name in ((self._out, "stdout"), (self._err, "stderr")):
            if not stream.closed:
                stream.seek(0)
                setattr(self, name, stream.read())
                stream.close()
        return code

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.kill()
        self.wait(5)


class DesktopTestCase(unittest.TestCase):
    """Tests that share one desktop per test class."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()


class IdeTestCase(DesktopTestCase):
    """Each test starts the IDE in a temporary working folder and begins once
    the main window is up and active, with the Welcome window above it."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.ide = Program(self.desktop, os.environ["ORVO_IDE"], cwd=self.folder.name)
        try:
            self.main = self.desktop.wait_window("Orvo IDE")
            self.welcome = self.desktop.wait_window("Welcome!")
            self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                                  "the main window is not active")
        except BaseException:
            # unittest runs no tearDown after a failed setUp; an IDE left
            # running would stand in the way of the next test.
            self.ide.stop()
            self.folder.cleanup()
            raise

    def tearDown(self):
        self.ide.stop()
        self.folder.cleanup()
