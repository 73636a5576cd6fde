"""End to end: Script > Run (F5) in a real X server saves the script and starts
the interpreter Orvo.exe, played by a stand-in script that notes its starts."""

import ctypes
import os
import shutil
import signal
import tempfile
import time
import unittest

from desktop import Desktop, Program

IDE = os.environ["ORVO_IDE"]

# Notes the start, says hello on the output it was given, then lets that output
# go (so that the IDE's output ends with the IDE) and sleeps when asked to.
STAND_IN = """#!/bin/sh
count=$#
PATH=/usr/bin:/bin
while read -r name value rest; do
    case $name in
    SigIgn:) ignored=$value ;;
    SigBlk:) blocked=$value ;;
    esac
done < /proc/$$/status
printf '%s|%s|%s|%s|%s|%s|%s\\n' WHO "$count" "$$" "$(pwd -P)" \\
    "${QT_QPA_PLATFORM-(unset)}" "$ignored" "$blocked" >> "$ORVO_RUN_LOG"
echo "stand-in WHO started"
exec >/dev/null 2>&1
if [ -n "$ORVO_STAND_IN_SLEEP" ]; then exec sleep "$ORVO_STAND_IN_SLEEP"; fi
"""

PR_SET_CHILD_SUBREAPER = 36


def write_stand_in(folder, who):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "Orvo.exe")
    with open(path, "w") as f:
        f.write(STAND_IN.replace("WHO", who))
    os.chmod(path, 0o755)


def process_status(pid):
    """The state letter and the parent of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[1])


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().split(b"\0")
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
    except OSError:
        return f"process {pid}"
    line = " ".join(word.decode(errors="replace") for word in words if word)
    return line or f"[{name}]"  # a finished process has no command line left


def reap(pid):
    """Collects a finished child; False while it still runs."""
    try:
        return os.waitpid(pid, os.WNOHANG)[0] == pid
    except ChildProcessError:
        return True


def children_of(pid):
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            status = process_status(int(entry))
            if status and status[1] == pid:
                children.append(int(entry))
    return children


class RunOnADesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Interpreters that the IDE lets go come to this process, which can then
        # end them and collect them when a test is over.
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl")
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.root = os.path.realpath(self.folder.name)
        self.bin = os.path.join(self.root, "bin")
        self.scripts = os.path.join(self.root, "scripts")
        self.log = os.path.join(self.root, "starts.log")
        write_stand_in(self.bin, "path")
        os.makedirs(self.scripts)
        self.script = os.path.join(self.scripts, "hello.txt")
        with open(self.script, "wb") as f:
            f.write(b"print 1\r\n")
        self.ide = None

    def tearDown(self):
        if self.ide:
            self.ide.stop()
        interpreters = [start["pid"] for start in self.starts()]
        for pid in interpreters:
            if process_status(pid):
                os.kill(pid, signal.SIGKILL)
        survivors = self.collect_children(interpreters)
        self.folder.cleanup()
        if survivors:
            self.fail("processes outlived the test: " + "; ".join(survivors))

    def collect_children(self, expected, timeout=10):
        """Collects the interpreters that came to this process. Anything else
        that did is ended too, and its command line returned."""
        desktop = {process.pid for process in self.desktop.processes()}
        survivors = []
        deadline = time.monotonic() + timeout
        while True:
            children = [pid for pid in children_of(os.getpid()) if pid not in desktop]
            for pid in children:
                if pid not in expected:
                    survivors.append(command_line(pid))
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    expected.append(pid)
            if all([reap(pid) for pid in children]):
                return survivors
            if time.monotonic() > deadline:
                return survivors + [f"{command_line(pid)} (not ended after {timeout} s)"
                                    for pid in children if process_status(pid)]
            time.sleep(0.05)

    def start_ide(self, executable=IDE, path_folders=None, sleep=True, extra_env=None):
        path = ":".join((path_folders if path_folders is not None else [self.bin])
                        + ["/usr/bin", "/bin"])
        env = {"PATH": path, "ORVO_RUN_LOG": self.log,
               "ORVO_STAND_IN_SLEEP": "600" if sleep else ""}
        env.update(extra_env or {})
        self.ide = Program(self.desktop, executable, cwd=self.root, extra_env=env)
        self.main = self.desktop.wait_window("Orvo IDE")
        self.welcome = self.desktop.wait_window("Welcome!")
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active")

    def open_script(self):
        """File > Open through the menu's access keys, the path typed in the dialog."""
        self.desktop.key("alt+f")
        self.desktop.key("o")
        self.desktop.wait_for(lambda: "Open" in self.desktop.active_name(), 10, "no open dialog")
        self.desktop.key("ctrl+a")
        self.desktop.type(self.script)
        self.desktop.key("Return")
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the open dialog stays")

    def script_bytes(self):
        with open(self.script, "rb") as f:
            return f.read()

    def starts(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            lines = [line.rstrip("\n").split("|") for line in f if line.strip()]
        return [{"who": who, "count": int(count), "pid": int(pid), "folder": folder,
                 "platform": platform, "ignored": int(ignored, 16), "blocked": int(blocked, 16)}
                for who, count, pid, folder, platform, ignored, blocked in lines]

    def wait_for_starts(self, count):
        self.desktop.wait_for(lambda: len(self.starts()) >= count, 15,
                              f"the interpreter did not start {count} times")
        starts = self.starts()
        self.assertEqual(len(starts), count)
        return starts

    def test_f5_from_the_main_and_the_welcome_window_and_the_interpreter_outlives_the_ide(self):
        self.start_ide()
        self.open_script()
        self.desktop.type("x")
        self.desktop.key("F5")
        first = self.wait_for_starts(1)[0]
        self.assertEqual(self.script_bytes(), b"xprint 1\r\n")
        self.assertEqual(first["who"], "path")
        self.assertEqual(first["count"], 0)
        self.assertEqual(first["folder"], self.scripts)
        # No finished child of the IDE lingers.
        self.assertEqual([pid for pid in children_of(self.ide.process.pid)
                          if process_status(pid)[0] == "Z"], [])

        welcome_before = self.desktop.geometry(self.welcome)
        self.desktop.activate(self.welcome)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.welcome, 10,
                              "the Welcome window is not active")
        self.desktop.key("F5")
        second = self.wait_for_starts(2)[1]
        self.assertEqual(second["count"], 0)
        self.assertEqual(second["folder"], self.scripts)
        self.assertNotEqual(second["pid"], first["pid"])
        self.assertTrue(self.desktop.windows("Welcome!"))
        welcome_after = self.desktop.geometry(self.welcome)
        self.assertEqual((welcome_after["x"], welcome_after["y"]),
                         (welcome_before["x"], welcome_before["y"]))
        self.assertFalse(self.desktop.windows("Orvo.exe"))

        self.desktop.activate(self.main)
        self.desktop.key("alt+F4")
        self.assertEqual(self.ide.wait(), 0)
        # Both interpreters go on after the IDE has ended, and their output
        # went where the IDE's went.
        for start in (first, second):
            status = process_status(start["pid"])
            self.assertIsNotNone(status, "the interpreter ended with the IDE")
            self.assertNotEqual(status[0], "Z", "the interpreter ended with the IDE")
        self.assertEqual(self.ide.stdout.count("stand-in path started"), 2)

    def test_an_interpreter_that_ends_does_not_linger_as_a_zombie_of_the_ide(self):
        self.start_ide(sleep=False)
        self.open_script()
        self.desktop.key("F5")
        start = self.wait_for_starts(1)[0]

        def collected_or_let_go():
            status = process_status(start["pid"])
            return status is None or status[1] != self.ide.process.pid

        self.desktop.wait_for(collected_or_let_go, 10,
                              "the ended interpreter stays a zombie of the IDE")
        self.assertTrue(self.ide.running())

    def test_the_interpreter_gets_the_users_environment_and_default_signals(self):
        # Bit n - 1 stands for signal n; the numbers from 32 up to SIGRTMIN are
        # the C library's own, which its posix_spawn leaves ignored.
        library_own = sum(1 << (number - 1) for number in range(32, signal.SIGRTMIN))
        for users_platform in (None, "xcb"):
            with self.subTest(users_platform=users_platform):
                if self.ide:
                    self.ide.stop()
                if os.path.exists(self.log):
                    os.remove(self.log)
                self.start_ide(sleep=False, extra_env={"QT_QPA_PLATFORM": users_platform}
                               if users_platform else None)
                self.open_script()
                self.desktop.key("F5")
                start = self.wait_for_starts(1)[0]
                # The IDE picks its platform for itself; the interpreter sees
                # the user's choice, or none.
                self.assertEqual(start["platform"], users_platform or "(unset)")
                # SIGXFSZ, which the IDE ignores for itself, is at its default.
                self.assertEqual(hex(start["ignored"] & ~library_own), "0x0")
                self.assertEqual(start["blocked"], 0)

    def test_the_ides_own_folder_comes_before_the_path(self):
        app = os.path.join(self.root, "app")
        os.makedirs(app)
        copy = os.path.join(app, "Orvo_IDE")
        shutil.copy2(IDE, copy)
        write_stand_in(app, "app")
        self.start_ide(executable=copy, sleep=False)
        self.open_script()
        self.desktop.key("F5")
        start = self.wait_for_starts(1)[0]
        self.assertEqual(start["who"], "app")
        self.assertEqual(start["folder"], self.scripts)

    def test_missing_interpreter_shows_the_shells_message_and_the_editor_goes_on(self):
        self.start_ide(path_folders=[])
        self.open_script()
        self.desktop.type("y")
        self.desktop.key("F5")
        box = self.desktop.wait_window("Orvo.exe")
        self.desktop.wait_for(lambda: self.desktop.active_window() == box, 10,
                              "the message is not in front")
        self.assertEqual(self.script_bytes(), b"yprint 1\r\n")
        self.desktop.key("Return")
        self.desktop.wait_no_window("Orvo.exe")
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active again")
        self.desktop.type("z")
        self.desktop.key("F2")
        self.desktop.wait_for(lambda: self.script_bytes() == b"yzprint 1\r\n", 10,
                              "the editor does not go on")
        self.assertEqual(self.starts(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
