"""End to end: the About window in a real X server, shown from the main window
with Alt+A, looked at in a screenshot and closed with its "Okey!" button."""

import os
import unittest

from PIL import Image

from desktop import XDOTOOL, Desktop, IdeTestCase

LOGO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                    "logo.bmp")
ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources",
                    "mainicon.png")
TITLE = "About Orvo IDE"


class AboutTestCase(IdeTestCase):
    def setUp(self):
        super().setUp()
        try:
            self.close_welcome()
        except BaseException:
            self.ide.stop()
            self.folder.cleanup()
            raise

    def close_welcome(self):
        # The Welcome window floats above the others; closed, it leaves the
        # About window in full view.
        self.desktop.activate(self.welcome)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.welcome, 10,
                              "the Welcome window is not active")
        # A window manager still taking a new monitor layout may miss the key.
        self.desktop.press_until("alt+F4", lambda: not self.desktop.windows("Welcome!"),
                                 "window 'Welcome!' stays", self.welcome)
        self.desktop.activate(self.main)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active")

    def show_about(self):
        self.desktop.key("alt+a")
        about = self.desktop.wait_window(TITLE)
        self.desktop.wait_for(lambda: self.desktop.active_window() == about, 10,
                              "the About window is not active")
        return about

    def client_area(self, window):
        g = self.desktop.geometry(window)
        path = self.desktop.screenshot(os.path.join(self.folder.name, "screen.png"))
        with Image.open(path) as screen:
            return screen.convert("RGB").crop((g["x"], g["y"], g["x"] + g["width"],
                                               g["y"] + g["height"]))

    def client_area_once(self, window, shows, timeout=10):
        """The window's client area once shows(area) holds, or None."""
        def area():
            client = self.client_area(window)
            return client if shows(client) else None
        return self.desktop.poll(area, timeout)


class AboutWindowOnADesktop(AboutTestCase):
    def test_alt_a_shows_the_about_window_in_front_and_active(self):
        about = self.show_about()
        g = self.desktop.geometry(about)
        self.assertEqual((g["width"], g["height"]), (399, 308))
        self.desktop.wait_above(about, self.main, "the About window is not in front")
        # Not tied to the main window: each can be brought in front of the other.
        transient = self.desktop.run("xprop", "-id", str(about), "WM_TRANSIENT_FOR", check=False)
        self.assertIn("not found", transient)
        self.desktop.activate(self.main)
        self.desktop.wait_above(self.main, about, "the main window is not brought in front")
        self.desktop.key("alt+a")
        self.desktop.wait_for(lambda: self.desktop.active_window() == about, 10,
                              "About is not brought to the front again")
        self.desktop.wait_above(about, self.main, "About is not brought to the front again")
        self.assertEqual(self.desktop.windows(TITLE), [about])
        self.assertEqual(self.desktop.geometry(about), g)

    def test_first_showing_is_centred_on_the_screen(self):
        g = self.desktop.geometry(self.show_about())
        outer_width = g["width"] + g["left"] + g["right"]
        outer_height = g["height"] + g["top"] + g["bottom"]
        self.assertAlmostEqual(g["x"] - g["left"], (self.desktop.width - outer_width) // 2,
                               delta=1)
        self.assertAlmostEqual(g["y"] - g["top"], (self.desktop.height - outer_height) // 2,
                               delta=1)

    def test_frame_has_only_the_close_box_and_no_taskbar_entry(self):
        about = self.show_about()
        actions = self.desktop.run("xprop", "-id", str(about), "_NET_WM_ALLOWED_ACTIONS")
        self.assertIn("_NET_WM_ACTION_CLOSE", actions)
        self.assertIn("_NET_WM_ACTION_MOVE", actions)
        for refused in ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                        "_NET_WM_ACTION_RESIZE"):
            self.assertNotIn(refused, actions)
        # The decorations asked for: border, title and window menu; no minimise
        # or maximise button.
        hints = self.desktop.run("xprop", "-id", str(about), "_MOTIF_WM_HINTS")
        flags, functions, decorations = (int(v, 16) for v in
                                         hints.split("=")[1].split(",")[:3])
        self.assertTrue(flags & 2)
        self.assertEqual(decorations & (0x01 | 0x20 | 0x40), 0)  # all, minimise, maximise
        self.assertTrue(decorations & 0x08 and decorations & 0x10)  # title, menu
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.desktop.window_state(about))
        # Also after it was closed and shown again.
        self.desktop.key("alt+F4")
        self.desktop.wait_no_window(TITLE)
        self.desktop.activate(self.main)
        about = self.show_about()
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", self.desktop.window_state(about))

    def test_screenshot_shows_the_logo_and_the_window_colour(self):
        about = self.show_about()
        with Image.open(LOGO) as logo:
            shown_part = list(logo.convert("RGB").crop((56, 48, 455, 217)).getdata())
        # Client (0,0)..(398,168) is the picture's columns 56..454, rows 48..216,
        # once the window has painted.
        client = self.client_area_once(
            about, lambda client: list(client.crop((0, 0, 399, 169)).getdata()) == shown_part)
        self.assertIsNotNone(client, "the logo's part is not shown")
        self.assertEqual(client.size, (399, 308))

        # Between the picture's cut edge and the controls: only the window colour.
        background = client.getpixel((0, 169))
        self.assertEqual(set(client.crop((0, 169, 399, 184)).getdata()), {background})
        self.assertTrue(all(channel >= 224 for channel in background), background)
        self.assertNotEqual(background, (254, 254, 254))  # not the logo's own colour
        # Around the icon, and in its control's last row and column, too.
        for x, y in ((271, 200), (320, 200), (300, 232), (330, 240), (266, 184)):
            self.assertEqual(client.getpixel((x, y)), background, (x, y))

        # The icon, opaque where it is opaque.
        with Image.open(ICON) as icon_file:
            icon = icon_file.convert("RGBA")
        opaque = [(x, y) for y in range(48) for x in range(48) if icon.getpixel((x, y))[3] == 255]
        self.assertTrue(opaque)
        for x, y in opaque:
            self.assertEqual(client.getpixel((272 + x, 184 + y)), icon.getpixel((x, y))[:3],
                             (x, y))

    def test_no_scroll_bars(self):
        about = self.show_about()
        self.desktop.key("Tab")  # into the memo
        self.desktop.key("ctrl+End")
        client = self.client_area(about)
        # The last columns inside the memo, where a vertical bar would be, hold
        # only the memo's own background.
        strip = set(client.crop((258, 188, 262, 293)).getdata())
        self.assertEqual(len(strip), 1, strip)
        # Nor has the window one: its right and bottom edges are the logo and the
        # window colour.
        with Image.open(LOGO) as logo:
            self.assertEqual(client.getpixel((398, 100)), logo.convert("RGB").getpixel((454, 148)))
        self.assertEqual(client.getpixel((398, 175)), client.getpixel((0, 175)))

    def test_okey_hides_it_and_the_main_window_is_active_again(self):
        about = self.show_about()
        self.desktop.run("xdotool", "windowmove", "--sync", str(about), "100", "120")
        moved = self.desktop.geometry(about)
        self.desktop.key("Return")  # "Okey!" has the focus at the first activation
        self.desktop.wait_no_window(TITLE)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active again")
        self.assertTrue(self.ide.running())
        # Shown again: one About window, where it was when it was hidden.
        again = self.show_about()
        self.assertEqual(self.desktop.windows(TITLE), [again])
        self.assertEqual(self.desktop.geometry(again), moved)

    def test_escape_does_nothing_and_the_close_box_hides(self):
        about = self.show_about()
        self.desktop.key("Escape")
        self.assertEqual(self.desktop.windows(TITLE), [about])
        self.assertEqual(self.desktop.active_window(), about)
        self.desktop.key("alt+F4")
        self.desktop.wait_no_window(TITLE)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active again")
        self.assertTrue(self.ide.running())

    def test_f2_and_f5_work_while_about_is_active(self):
        about = self.show_about()
        for key in ("F5", "F2"):
            with self.subTest(key=key):
                # No script file yet: the save fails and the error box comes up.
                self.desktop.key(key)
                box = self.desktop.wait_for(
                    lambda: [w for w in self.desktop.windows("Orvo IDE") if w != self.main],
                    10, f"{key} shows no error box")[0]
                self.desktop.wait_for(lambda: self.desktop.active_window() == box, 10,
                                      "the error box is not active")
                self.desktop.key("Return")
                self.desktop.wait_for(lambda: self.desktop.windows("Orvo IDE") == [self.main],
                                      10, "the error box stays")
                self.desktop.wait_for(lambda: self.desktop.active_window() == about, 10,
                                      "the About window is not active again")
        self.assertFalse(os.listdir(self.folder.name))


class AboutWindowOnTwoMonitors(AboutTestCase):
    """A desktop of two monitors: the first 1280 x 1024, the second 1024 x 768
    right of it."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(second_monitor=(1024, 768))

    def activate_main_on(self, monitor):
        left, top, _, _ = self.desktop.monitors[monitor]
        self.desktop.run(XDOTOOL, "windowmove", "--sync", str(self.main), str(left + 40),
                         str(top + 60))
        self.desktop.activate(self.main)
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active")

    def test_first_showing_is_centred_on_the_active_windows_monitor(self):
        # Also shows that Qt sees two screens: on one screen across the whole
        # desktop, the window would be centred across both monitors.
        self.activate_main_on(1)
        about = self.show_about()
        left, top, width, height = self.desktop.monitors[1]
        placed, wanted = self.desktop.wait_for_placement(
            about, lambda outer: (left + (width - outer[0]) // 2, top + (height - outer[1]) // 2))
        self.assertEqual(placed, wanted)

    def test_a_later_showing_moves_it_onto_the_active_windows_monitor(self):
        about = self.show_about()
        # Near the first monitor's bottom-right corner.
        self.desktop.run(XDOTOOL, "windowmove", "--sync", str(about), "850", "600")
        x, y, width, height = self.desktop.frame(about)
        self.assertLessEqual(x + width, 1280)
        self.desktop.key("Return")  # "Okey!"
        self.desktop.wait_no_window(TITLE)

        self.activate_main_on(1)
        about = self.show_about()
        # The same offset from the second monitor's top-left corner, then left
        # and up as far as the right and bottom edges need to lie on it.
        left, top, monitor_width, monitor_height = self.desktop.monitors[1]
        wanted = (min(left + x, left + monitor_width - width),
                  min(top + y, top + monitor_height - height))
        placed, _ = self.desktop.wait_for_placement(about, lambda outer: wanted)
        self.assertEqual(placed, wanted)
        moved = self.desktop.frame(about)

        # Shown again from the same monitor: it stays where it was.
        self.desktop.key("Return")
        self.desktop.wait_no_window(TITLE)
        self.activate_main_on(1)
        about = self.show_about()
        self.assertEqual(self.desktop.frame(about), moved)

    def test_file_dialog_is_placed_on_the_active_windows_monitor(self):
        self.activate_main_on(1)
        self.desktop.key("alt+f")
        self.desktop.key("o")
        dialog = self.desktop.wait_for(
            lambda: (self.desktop.active_window()
                     if self.desktop.active_window() not in (None, self.main) else None),
            10, "no open dialog")
        left, top, width, height = self.desktop.monitors[1]
        placed, wanted = self.desktop.wait_for_placement(
            dialog, lambda outer: (left + (width - outer[0]) // 2,
                                   top + (height - outer[1]) // 3))
        self.assertEqual(placed, wanted)
        self.desktop.key("Escape")
        self.desktop.wait_for(lambda: self.desktop.active_window() == self.main, 10,
                              "the main window is not active again")


if __name__ == "__main__":
    unittest.main(verbosity=2)
