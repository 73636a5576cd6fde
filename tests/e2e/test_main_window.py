"""End to end: the application shell and the main window in a real X server."""

import os
import subprocess
import unittest

from desktop import Desktop, IdeTestCase, Program

IDE = os.environ["ORVO_IDE"]
FAILING_START = os.environ["ORVO_FAILING_START"]


class MainWindowOnADesktop(IdeTestCase):
    def test_main_window_is_centred_with_its_client_size(self):
        def centred():
            g = self.desktop.geometry(self.main)
            outer_width = g["width"] + g["left"] + g["right"]
            outer_height = g["height"] + g["top"] + g["bottom"]
            return (abs(g["x"] - g["left"] - (self.desktop.width - outer_width) // 2) <= 1 and
                    abs(g["y"] - g["top"] - (self.desktop.height - outer_height) // 2) <= 1)

        # The frame's size is known only once the window manager has framed the
        # window; the placement follows it then.
        self.desktop.wait_for(centred, 5, f"not centred: {self.desktop.geometry(self.main)}")
        g = self.desktop.geometry(self.main)
        self.assertEqual(g["width"], 734)
        self.assertGreater(g["height"], 552)  # the menu bar lies above the 552 pixels

    def test_typed_text_lands_in_the_editor_and_exit_ends_with_code_0(self):
        target = os.path.join(self.folder.name, "typed.txt")
        self.desktop.type("hello")
        self.desktop.key("Return")
        self.desktop.type("world")
        # File > Save as..., through the menu's access keys.
        self.desktop.key("alt+f")
        self.desktop.key("a")
        self.desktop.wait_for(lambda: "Save" in self.desktop.active_name(), 10, "no save dialog")
        self.desktop.key("ctrl+a")
        self.desktop.type(target)
        self.desktop.key("Return")
        self.desktop.wait_for(lambda: os.path.exists(target), 10, "nothing saved")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"hello\r\nworld")
        self.desktop.key("alt+f")
        self.desktop.key("e")
        self.assertEqual(self.ide.wait(), 0)

    def test_close_requests_end_the_application_with_code_0(self):
        self.desktop.key("alt+a")  # the About window shows too
        self.desktop.wait_window("About Orvo IDE")
        self.desktop.activate(self.main)
        self.desktop.key("alt+F4")
        self.assertEqual(self.ide.wait(), 0)
        self.desktop.wait_no_window("Welcome!")


class StartUp(unittest.TestCase):
    def test_start_up_failure_shows_application_error_and_exits_with_1(self):
        desktop = Desktop()
        try:
            program = Program(desktop, FAILING_START)
            box = desktop.wait_window("Application Error")
            desktop.activate(box)
            desktop.key("Return")
            self.assertEqual(program.wait(), 1)
            self.assertRegex(program.stderr,
                             r"Exception EFCreateError in module Orvo_IDE_failing_start at "
                             r"[0-9A-F]+\.\nCannot create file \"\"\. Start-up failed for a test\.")
            self.assertFalse(desktop.windows("Orvo IDE"))
        finally:
            desktop.close()

    def test_without_a_display_one_clear_line(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        result = subprocess.run([IDE], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertIn("display", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
