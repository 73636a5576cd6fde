"""End to end: File > Open, editing and F2 in a real X server, with real keys."""

import os
import unittest

from desktop import IdeTestCase



class FileCommandsOnADesktop(IdeTestCase):
    def open_through_the_menu(self, path):
        self.desktop.open_through_the_menu(path, self.main)

    def test_open_edit_and_f2_write_the_editor_text_with_crlf(self):
        path = os.path.join(self.folder.name, "script.txt")
        with open(path, "wb") as f:
            f.write(b"first\nsecond\rthird")
        self.open_through_the_menu(path)
        self.desktop.key("ctrl+End")
        self.desktop.key("Return")
        self.desktop.type("fourth")
        self.desktop.key("F2")
        self.desktop.wait_for(lambda: open(path, "rb").read().endswith(b"fourth"), 10,
                              "F2 did not save")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"first\r\nsecond\r\nthird\r\nfourth")
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["script.txt"])

    def test_a_name_that_does_not_exist_shows_the_error_and_f2_creates_it(self):
        path = os.path.join(self.folder.name, "new.txt")
        self.desktop.type("kept")
        self.desktop.key("alt+f")
        self.desktop.key("o")
        self.desktop.wait_for(lambda: self.desktop.active_name() not in ("Orvo IDE", ""), 10,
                              "no open dialog")
        self.desktop.type(path)
        self.desktop.key("Return")
        self.desktop.wait_for(lambda: len(self.desktop.windows("Orvo IDE")) == 2, 10,
                              "no error box")
        self.desktop.key("Return")  # OK
        self.desktop.wait_for(lambda: len(self.desktop.windows("Orvo IDE")) == 1, 10,
                              "the error box stays")
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active again")
        self.desktop.key("F2")
        self.desktop.wait_for(lambda: os.path.exists(path), 10, "F2 did not create the file")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"kept")

    def test_dialogs_are_placed_by_their_frame_centred_and_at_one_third(self):
        # File > Open, then File > Save as...
        for key in ("o", "a"):
            with self.subTest(key=key):
                self.desktop.key("alt+f")
                self.desktop.key(key)
                dialog = self.desktop.wait_for(
                    lambda: (self.desktop.active_window()
                             if self.desktop.active_window() not in (None, self.main,
                                                                     self.welcome)
                             else None), 10, "no file dialog")
                placed, wanted = self.desktop.wait_for_placement(
                    dialog, lambda outer: ((self.desktop.width - outer[0]) // 2,
                                           (self.desktop.height - outer[1]) // 3))
                self.assertEqual(placed, wanted)
                self.desktop.key("Escape")
                self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                                      "the main window is not active again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
