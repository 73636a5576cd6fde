"""End to end: the program keeps no settings. It runs as on most desktops (X11,
HOME set, no XDG_CONFIG_HOME), with a home of its own that starts empty, opens
a file through File > Open, saves it and exits; the home must still be empty,
though Qt's file dialog would keep its history, last folder and view there."""

import os
import shutil
import tempfile
import types
import unittest

from desktop import DesktopTestCase, Program

IDE = os.environ["ORVO_IDE"]


def tree(folder):
    """Every entry below the folder, folders included, relative to it."""
    entries = []
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            entries.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(entries)


class SavedState(DesktopTestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="orvo-e2e-empty-home-")
        self.folder = tempfile.mkdtemp(prefix="orvo-e2e-work-")
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)

    def start_ide(self):
        # The desktop's own folders (its bus and runtime folder) stay where
        # they are, outside this home; the XDG base folders are left unset so
        # that Qt derives them from HOME.
        env = dict(self.desktop.env, HOME=self.home)
        for variable in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                         "XDG_STATE_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"):
            env.pop(variable, None)
        return Program(types.SimpleNamespace(env=env), IDE, cwd=self.folder)

    def test_open_save_and_exit_write_nothing_under_home(self):
        path = os.path.join(self.folder, "script.txt")
        with open(path, "wb") as f:
            f.write(b"first")
        ide = self.start_ide()
        self.addCleanup(ide.stop)
        main = self.desktop.wait_window("Orvo IDE")
        self.desktop.wait_window("Welcome!")
        self.desktop.wait_for(lambda: self.desktop.active_window() == main, 10,
                              "the main window is not active")

        self.desktop.open_through_the_menu(path, main)
        # F2 writes the opened file: the dialog was confirmed, not cancelled.
        self.desktop.key("ctrl+End")
        self.desktop.type("!")
        self.desktop.key("F2")
        self.desktop.wait_for(lambda: open(path, "rb").read() == b"first!", 10,
                              "F2 did not save the opened file")

        # File > Exit.
        self.desktop.key("alt+f")
        self.desktop.key("e")
        self.assertEqual(ide.wait(), 0)
        self.assertEqual(tree(self.home), [], f"the program wrote under HOME ({self.home})")


if __name__ == "__main__":
    unittest.main(verbosity=2)
