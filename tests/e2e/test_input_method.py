"""End to end: a real input method (ibus with m17n engines) composing text in
the script editor: what it commits is saved byte for byte, consecutive
commits are one undo step, and its candidate window opens beside the caret."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from desktop import DesktopTestCase, Program, require

IBUS = shutil.which("ibus")
IBUS_DAEMON = shutil.which("ibus-daemon")
M17N_ENGINE = "/usr/libexec/ibus-engine-m17n"


class Screen:
    """A screenshot in ImageMagick's binary PPM: its magic, width, height and
    largest value, one blank, then the pixels row by row, three values each,
    of one byte or, above 255, two."""

    def __init__(self, data):
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        if not header:
            raise ValueError(f"not a screenshot: {data[:40]!r}")
        self.width = int(header.group(1))
        self.size = 3 if int(header.group(3)) < 256 else 6
        self.data = memoryview(data)[header.end():]

    def row(self, y, left, right):
        """The pixels from left up to right in row y."""
        start = self.size * (y * self.width + left)
        return bytes(self.data[start:start + self.size * (right - left)])

    @staticmethod
    def changed_box(before, after, area, hidden):
        """The smallest box (left, top, right, bottom, the last two past the
        end) around the pixels of area (x, y, width, height) that differ
        between two screens, leaving out those in the hidden rectangles; None
        when none differs."""
        left, top, width, height = area
        box = None
        for y in range(top, top + height):
            old, new = before.row(y, left, left + width), after.row(y, left, left + width)
            if old == new:
                continue
            size = before.size
            for x in range(left, left + width):
                i = size * (x - left)
                if old[i:i + size] == new[i:i + size] or any(
                        hx <= x < hx + hw and hy <= y < hy + hh for hx, hy, hw, hh in hidden):
                    continue
                box = (x, y, x + 1, y + 1) if box is None else (
                    min(box[0], x), box[1], max(box[2], x + 1), y + 1)
        return box


class InputMethod(DesktopTestCase):
    def setUp(self):
        require(IBUS and IBUS_DAEMON and os.path.exists(M17N_ENGINE),
                "ibus with its m17n engines is not installed")
        self.folder = tempfile.TemporaryDirectory()
        self.ide = None
        subprocess.run([IBUS_DAEMON, "--daemonize", "--replace", "--xim"], env=self.desktop.env,
                       check=True, timeout=30)
        # The candidate window is the panel's, which the daemon starts.
        self.desktop.wait_for(lambda: any("ibus-ui-gtk3" in self.command_line(pid)
                                          for pid in self.ibus_processes()),
                              15, "ibus's panel did not start")

    def tearDown(self):
        if self.ide:
            self.ide.stop()
        self.folder.cleanup()
        subprocess.run([IBUS, "exit"], env=self.desktop.env, capture_output=True, timeout=30)
        # The exit is asynchronous. A panel of this daemon that is still up
        # when the next test's daemon starts connects to that daemon, and
        # the next test's own panel may then show no candidates at all.
        if not self.desktop.poll(lambda: not self.ibus_processes(), 10):
            for pid in self.ibus_processes():
                os.kill(pid, signal.SIGKILL)

    @staticmethod
    def command_line(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            return f"{pid} {b' '.join(words).decode(errors='replace')}"
        except OSError:
            return f"{pid} (ended)"

    def ibus_processes(self):
        """The ibus processes that run for this desktop: its daemon, panel
        and engines, by the desktop's home folder in their environment."""
        home = f"HOME={self.desktop.home}".encode()
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/comm") as comm, open(f"/proc/{pid}/environ", "rb") as env:
                    if comm.read().startswith("ibus") and home in env.read().split(b"\0"):
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def start(self, engine):
        """Starts the IDE with the input method's engine chosen for every
        window, as a user who writes in that language has it."""
        env = self.desktop.env

        def chosen():
            subprocess.run([IBUS, "engine", engine], env=env, capture_output=True, timeout=30)
            result = subprocess.run([IBUS, "engine"], env=env, capture_output=True, text=True,
                                    timeout=30)
            return result.stdout.strip() == engine
        self.desktop.wait_for(chosen, 15, f"ibus did not take the engine {engine}")
        # The engine's own process starts after ibus has taken its name; a
        # window that comes up before it is ready types the keys unchanged.
        time.sleep(3)
        self.ide = Program(self.desktop, os.environ["ORVO_IDE"], cwd=self.folder.name,
                           extra_env={"QT_IM_MODULE": "ibus"})
        self.main = self.desktop.wait_window("Orvo IDE")
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active")
        # ibus gives each window's input context the engine last chosen for
        # it; choosing again with the editor focused makes it the editor's.
        self.desktop.wait_for(chosen, 15, f"ibus did not take the engine {engine}")
        time.sleep(1)

    def editor_bytes(self):
        """The editor's exact bytes, as a copy of the whole text puts them on
        the clipboard for the program itself (what a save writes)."""
        self.desktop.key("ctrl+a", "ctrl+c")

        def copied():
            result = subprocess.run(
                ["xclip", "-o", "-selection", "clipboard", "-t",
                 "application/x-orvo-ide-editor-bytes"],
                env=self.desktop.env, capture_output=True, timeout=10)
            return result.stdout if result.returncode == 0 else None
        self.desktop.wait_for(lambda: copied() is not None, 5, "nothing copied")
        return copied()

    def candidates(self):
        """The input method's candidate windows on screen: (x, y, width, height)."""
        found = []
        for line in self.desktop.run("xwininfo", "-root", "-tree").splitlines():
            if '"ibus-ui-gtk3"' in line and "10x10+" not in line:
                size, _, position = line.split()[-2].partition("+")
                width, height = map(int, size.split("x"))
                x, y = map(int, position.split("+"))
                found.append((x, y, width, height))
        return found

    def screen(self):
        """The whole screen as it shows now."""
        path = self.desktop.screenshot(os.path.join(self.folder.name, "screen.ppm"))
        with open(path, "rb") as image:
            data = image.read()
        os.remove(path)
        return Screen(data)

    def compose(self, engine, attempt, expected):
        """Runs attempt, which types into the empty editor through the engine
        and says whether it got through its own checks, until it does and the
        editor holds the expected text, for up to 40 seconds. Two things of
        ibus's own, not of the editor, make an attempt fail, and the text is
        then taken back, the engine chosen again, and attempt run once more:
        right after the editor gets the focus, its input context may not
        have the engine yet, and the keys arrive as they are (ASCII only); and
        a key that the engine commits its composition on and passes on, such
        as the space, may reach the editor before the commit does (the same
        characters in another order). An attempt whose candidate window did
        not open is run again too, until the time is up."""
        deadline = time.monotonic() + 40
        while True:
            finished = attempt()
            typed = self.editor_bytes()
            if finished and typed == expected.encode():
                return
            reordered = sorted(typed.decode(errors="replace")) == sorted(expected)
            again = not finished or typed.isascii() or reordered
            if not again or time.monotonic() > deadline:
                engines = self.desktop.run(IBUS, "engine", check=False).strip()
                running = "\n".join(self.command_line(pid) for pid in self.ibus_processes())
                self.fail(f"{'' if finished else 'no candidate window; '}the editor holds "
                          f"{typed!r}, not {expected.encode()!r}; ibus's engine is {engines!r}; "
                          f"ibus runs:\n{running}")
            self.desktop.key("ctrl+a", "Delete")
            subprocess.run([IBUS, "engine", engine], env=self.desktop.env, capture_output=True,
                           timeout=30)
            time.sleep(1)

    def type_and_commit(self, letters):
        """Types the letters and the space that commits their composition.
        The space goes once the engine has taken the letters, which it does
        asynchronously."""
        self.desktop.type(letters)
        time.sleep(0.5)
        self.desktop.type(" ")
        time.sleep(0.5)

    def test_composed_text_is_typed_and_undone_in_one_step(self):
        require(shutil.which("xclip"), "xclip is not installed")
        engine = "m17n:hi:itrans"
        self.start(engine)

        def type_namaste():
            self.type_and_commit("namaste")
            return True
        self.compose(engine, type_namaste, "नमस्ते ")
        # Ctrl+Z with the keyboard's own layout: the composing engine may
        # keep control keys for itself.
        subprocess.run([IBUS, "engine", "xkb:us::eng"], env=self.desktop.env, timeout=30)
        time.sleep(0.5)
        self.desktop.key("ctrl+End", "ctrl+z")
        # A mark typed after the undo, so that the copy is not of an empty
        # text, which would leave the clipboard as it was.
        self.desktop.type("x")
        self.assertEqual(self.editor_bytes(), b"x")

    def test_the_candidate_window_opens_beside_the_caret(self):
        require(shutil.which("xclip"), "xclip is not installed")
        engine = "m17n:zh:tonepy"
        self.start(engine)

        # Digits that the engine passes on as typed, so that the caret and
        # the composition stand far from the row's start.
        prefix = "1234567890" * 6

        def choose_from_the_candidates():
            g = self.desktop.geometry(self.main)
            # The editor, under the menu bar of the window's 552 pixels.
            editor = (g["x"], g["y"] + g["height"] - 552, g["width"], 552)
            empty = self.screen()
            self.desktop.type(prefix)
            self.type_and_commit("abc")
            self.desktop.type("ni3")
            if not self.desktop.poll(self.candidates, 5):
                return False
            candidates = self.candidates()
            # What the typing drew: the row, its right end where the
            # composition ends, the caret there. The Welcome window may
            # have come up over the editor meanwhile.
            welcome = [self.desktop.frame(window) for window in self.desktop.windows("Welcome!")]
            row = Screen.changed_box(empty, self.screen(), editor, candidates + welcome)
            self.assertIsNotNone(row, "nothing drawn")
            row_left, row_top, caret_x, row_bottom = row
            self.assertGreater(caret_x - row_left, 300, (row, g))
            x, y, width, height = candidates[0]
            where = (candidates, row)
            # Beside the caret, right below its row or, where the screen has
            # no room below, right above it.
            self.assertLessEqual(abs(x - caret_x), 40, where)
            self.assertTrue(row_bottom - 4 <= y <= row_bottom + 24 or
                            row_top - 24 <= y + height <= row_top + 4, where)
            self.desktop.key("1")
            time.sleep(0.5)
            return True
        self.compose(engine, choose_from_the_candidates, prefix + "abc 你")
