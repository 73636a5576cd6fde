"""End to end: the Welcome window in a real X server under a window manager:
its stacking over the main window, its button's load, its keys, minimising
together and its missing taskbar entry."""

import os
import subprocess
import unittest

from desktop import IdeTestCase

WELCOME = "Welcome!"

# _MOTIF_WM_HINTS bits
MWM_HINTS_FUNCTIONS, MWM_HINTS_DECORATIONS = 0x1, 0x2
MWM_FUNC_MINIMIZE, MWM_FUNC_MAXIMIZE, MWM_FUNC_CLOSE = 0x08, 0x10, 0x20
MWM_DECOR_MENU, MWM_DECOR_MINIMIZE, MWM_DECOR_MAXIMIZE = 0x10, 0x20, 0x40


class WelcomeOnADesktop(IdeTestCase):
    # --- helpers ------------------------------------------------------------

    def above(self, upper, lower):
        return self.desktop.above(upper, lower)

    def assert_welcome_above_main(self):
        self.desktop.wait_above(self.welcome, self.main,
                                "the Welcome window is not above the main window")
        self.desktop.wait_for(
            lambda: "_NET_WM_STATE_ABOVE" in self.desktop.window_state(self.welcome), 10,
            "the Welcome window does not stay on top")

    def new_window(self, known):
        """Waits for a client window that is not one of the known ones."""
        return self.desktop.wait_for(
            lambda: next((w for w in reversed(self.desktop.stacking()) if w not in known), None),
            10, "no new window")

    def activate_welcome(self):
        self.desktop.activate(self.welcome)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.welcome, 10,
                              "the Welcome window is not active")

    def open_dialog_from_welcome(self):
        """Enter on the Welcome window; returns the open dialog's window."""
        self.activate_welcome()
        self.desktop.key("Return")
        dialog = self.new_window({self.main, self.welcome})
        self.desktop.wait_for(lambda: self.desktop.active_window() == dialog, 10,
                              "the open dialog is not active")
        return dialog

    def confirm(self, dialog, path):
        self.desktop.type(path)
        # The first Enter may only take the completer's suggestion of that name.
        self.desktop.press_until("Return", lambda: dialog not in self.desktop.stacking(),
                                 "the open dialog does not take the name", window=dialog)

    def write(self, name, data):
        path = os.path.join(self.folder.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def wait_for_content(self, path, data):
        def content():
            try:
                with open(path, "rb") as f:
                    return f.read()
            except OSError:
                return None
        self.desktop.wait_for(lambda: content() == data, 10,
                              f"{path} holds {content()!r}, not {data!r}")

    def error_box(self):
        """The error message box: a second window titled like the main window."""
        return self.desktop.wait_for(
            lambda: next((w for w in self.desktop.windows("Orvo IDE") if w != self.main), None),
            10, "no error box")

    # --- cases --------------------------------------------------------------

    def test_after_start_up_it_floats_above_the_active_main_window(self):
        self.assertEqual(self.desktop.active_window(), self.main)
        self.assert_welcome_above_main()
        # The program places the window again once the window manager has
        # framed it; the assertions below read the placement after that.
        self.desktop.wait_for_placement(
            self.welcome, lambda outer: ((self.desktop.width - outer[0]) // 2,
                                         (self.desktop.height - outer[1]) // 2))
        g = self.desktop.geometry(self.welcome)
        self.assertEqual((g["width"], g["height"]), (313, 215))
        outer_width = g["width"] + g["left"] + g["right"]
        outer_height = g["height"] + g["top"] + g["bottom"]
        self.assertAlmostEqual(g["x"] - g["left"], (self.desktop.width - outer_width) // 2,
                               delta=1)
        self.assertAlmostEqual(g["y"] - g["top"], (self.desktop.height - outer_height) // 2,
                               delta=1)

    def test_no_taskbar_entry_of_its_own_and_nothing_on_the_title_bar(self):
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.desktop.window_state(self.welcome))
        self.assertNotIn("_NET_WM_STATE_SKIP_TASKBAR", self.desktop.window_state(self.main))
        # Not tied to the main window: the application owns both.
        transient = self.desktop.run("xprop", "-id", str(self.welcome), "WM_TRANSIENT_FOR",
                                     check=False)
        self.assertIn("not found", transient)
        # Moving it is all it offers; no window menu, no close, minimise or
        # maximise box is asked for.
        hints = self.desktop.run("xprop", "-id", str(self.welcome), "_MOTIF_WM_HINTS")
        flags, functions, decorations = (int(v, 16) for v in hints.split("=")[1].split(",")[:3])
        self.assertTrue(flags & MWM_HINTS_FUNCTIONS)
        self.assertEqual(functions & (MWM_FUNC_MINIMIZE | MWM_FUNC_MAXIMIZE | MWM_FUNC_CLOSE), 0)
        if flags & MWM_HINTS_DECORATIONS:
            self.assertEqual(decorations & (MWM_DECOR_MENU | MWM_DECOR_MINIMIZE |
                                            MWM_DECOR_MAXIMIZE), 0)

    def test_clicking_into_the_main_window_keeps_it_above(self):
        self.activate_welcome()
        g = self.desktop.geometry(self.main)
        # The editor's top-left part, which the centred Welcome window does not cover.
        self.desktop.click(g["x"] + 40, g["y"] + 60)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active")
        self.assert_welcome_above_main()

    def test_enter_opens_the_dialog_above_it_and_a_confirmed_file_loads(self):
        path = self.write("script.txt", b"one\ntwo")
        dialog = self.open_dialog_from_welcome()
        self.desktop.wait_above(dialog, self.welcome, "the dialog is not above the Welcome window")
        self.desktop.wait_above(dialog, self.main, "the dialog is not above the main window")
        self.confirm(dialog, path)
        self.desktop.wait_no_window(WELCOME)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active")
        # F2 writes the editor text back: the loaded text, its line break now CR LF.
        self.desktop.key("F2")
        self.wait_for_content(path, b"one\r\ntwo")

    def test_it_gives_up_its_rank_while_a_modal_window_is_up(self):
        # The window manager's own state, not only the stacking it leads to.
        def keeps_rank():
            return "_NET_WM_STATE_ABOVE" in self.desktop.window_state(self.welcome)
        dialog = self.open_dialog_from_welcome()
        self.desktop.wait_for(lambda: not keeps_rank(), 10,
                              "the Welcome window keeps its rank under the open dialog")
        self.confirm(dialog, os.path.join(self.folder.name, "missing.txt"))
        box = self.error_box()
        self.desktop.wait_for(lambda: not keeps_rank(), 10,
                              "the Welcome window keeps its rank under the error box")
        self.desktop.activate(box)
        self.desktop.key("Return")
        self.desktop.wait_for(keeps_rank, 10, "the Welcome window does not take its rank back")

    def test_a_name_that_does_not_exist_shows_the_error_above_it_and_it_stays(self):
        missing = os.path.join(self.folder.name, "missing.txt")
        dialog = self.open_dialog_from_welcome()
        self.confirm(dialog, missing)
        box = self.error_box()
        self.desktop.wait_above(box, self.welcome, "the error box is not above the Welcome window")
        self.assertEqual(self.desktop.windows(WELCOME), [self.welcome])
        self.desktop.activate(box)
        self.desktop.key("Return")  # OK
        self.desktop.wait_for(lambda: box not in self.desktop.stacking(), 10,
                              "the error box stays")
        self.assertEqual(self.desktop.windows(WELCOME), [self.welcome])
        self.assert_welcome_above_main()
        # Its button works again.
        dialog = self.open_dialog_from_welcome()
        self.desktop.key("Escape")
        self.desktop.wait_no_window(WELCOME)

    def test_minimise_and_restore_of_the_main_window_take_it_along(self):
        self.desktop.run("xdotool", "windowminimize", "--sync", str(self.main))
        self.desktop.wait_no_window(WELCOME)
        self.desktop.activate(self.main)
        self.desktop.wait_window(WELCOME)
        self.assert_welcome_above_main()
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.desktop.window_state(self.welcome))

    def test_f5_while_it_is_active_runs_the_run_command(self):
        self.activate_welcome()
        self.desktop.key("F5")
        # Before any Open the save to the empty name fails; nothing is written.
        box = self.error_box()
        self.desktop.wait_above(box, self.welcome, "the error box is not above the Welcome window")
        self.desktop.activate(box)
        self.desktop.key("Return")
        self.desktop.wait_for(lambda: box not in self.desktop.stacking(), 10,
                              "the error box stays")
        self.assertEqual(os.listdir(self.folder.name), [])
        self.assertEqual(self.desktop.windows(WELCOME), [self.welcome])

    def test_alt_f4_hides_it_and_loads_nothing(self):
        self.activate_welcome()
        before = set(self.desktop.stacking())
        self.desktop.key("alt+F4")
        self.desktop.wait_no_window(WELCOME)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active")
        self.desktop.wait_for(lambda: set(self.desktop.stacking()) == before - {self.welcome}, 10,
                              f"windows {self.desktop.stacking()}, not {before - {self.welcome}}")
        self.assertTrue(self.ide.running())

    def test_another_application_comes_in_front_of_it(self):
        other = subprocess.Popen(["xmessage", "-name", "other", "-title", "Other application",
                                  "-geometry", "500x400+390+312", "another application"],
                                 env=self.desktop.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            window = self.desktop.wait_window("Other application")
            self.desktop.activate(window)
            self.desktop.wait_for(
                lambda: "_NET_WM_STATE_ABOVE" not in self.desktop.window_state(self.welcome),
                10, "the Welcome window keeps its rank while another application is active")
            self.desktop.wait_for(lambda: self.above(window, self.welcome), 10,
                                  "the other application is not in front of the Welcome window")
            # Back in the application, the Welcome window is on top again.
            self.desktop.activate(self.main)
            self.assert_welcome_above_main()
            self.desktop.wait_for(lambda: self.above(self.welcome, window), 10,
                                  "the Welcome window is not on top again")
        finally:
            other.terminate()
            other.wait(5)

    def test_the_about_window_opens_beneath_it(self):
        self.desktop.key("alt+a")
        about = self.desktop.wait_window("About Orvo IDE")
        self.desktop.wait_for(lambda: self.desktop.active_window() == about, 10,
                              "the About window is not active")
        self.desktop.wait_above(self.welcome, about, "the About window is not beneath it")


if __name__ == "__main__":
    unittest.main(verbosity=2)
