"""End to end: the editor serves the X11 primary selection to other programs
as the desktop's text fields do, read by a second real client (xclip)."""

import shutil
import subprocess
import time

from desktop import IdeTestCase, require

XCLIP = shutil.which("xclip")


class PrimarySelection(IdeTestCase):
    def setUp(self):
        require(XCLIP, "xclip is not installed: the selection tests need a second X client")
        super().setUp()
        self.desktop.type("alpha foo bravo")
        self.desktop.key("Return")
        self.desktop.type("second line")

    def primary(self):
        result = subprocess.run([XCLIP, "-o", "-selection", "primary"], env=self.desktop.env,
                                capture_output=True, timeout=10)
        return result.stdout

    def wait_primary(self, expected, message):
        self.desktop.wait_for(lambda: self.primary() == expected, 5,
                              f"{message}: PRIMARY holds {self.primary()!r}")

    def test_an_edit_keeps_serving_the_last_selection(self):
        self.desktop.key("ctrl+Home", "ctrl+Right", "ctrl+shift+Right")
        self.wait_primary(b"foo ", "the selected word is not offered")
        # The caret moves away and text is typed before the word: other
        # programs are still served the word, until another selection
        # replaces it.
        self.desktop.key("ctrl+Home")
        self.desktop.type("12 ")
        time.sleep(0.3)
        self.assertEqual(self.primary(), b"foo ")

    def test_a_triple_click_offers_its_line(self):
        g = self.desktop.geometry(self.main)
        # Below the text, in the editor that fills the window's client area
        # under the menu bar: a click there lands in the last row.
        menu_bar = g["height"] - 552
        x, y = g["x"] + 40, g["y"] + menu_bar + 300
        self.desktop.run("xdotool", "mousemove", "--sync", str(x), str(y),
                         "click", "--repeat", "3", "--delay", "120", "1")
        self.wait_primary(b"second line", "the triple-clicked line is not offered")
