#!/usr/bin/env python3
"""Plants includes into a scratch copy of the sources and runs the layering check on it."""

import importlib.util
import os
import shutil
import tempfile
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
spec = importlib.util.spec_from_file_location(
    "check_layers", os.path.join(SOURCE_DIR, "scripts", "check-layers.py"))
check_layers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_layers)

SOURCES = shutil.ignore_patterns("*.qrc", "*.in", "*.txt", "*.svg", "*.png", "*.json")


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="orvel-layers-")
        self.root = self.scratch.name
        for top in ("OrvelLib", "app"):
            shutil.copytree(os.path.join(SOURCE_DIR, top), os.path.join(self.root, top),
                            ignore=SOURCES)

    def tearDown(self):
        self.scratch.cleanup()

    def plant(self, relpath, line):
        """Appends the line to the file (made when missing); returns what undoes it."""
        path = os.path.join(self.root, relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        original = None
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                original = f.read()
        with open(path, "a", encoding="utf-8") as f:
            f.write(line + "\n")

        def undo():
            if original is None:
                os.remove(path)
            else:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(original)
        return undo

    def test_the_tree_as_it_stands_passes(self):
        self.assertEqual(check_layers.check(self.root), [])

    def test_planted_includes(self):
        # (file, planted line, the problem's text, or None where the include is allowed)
        cases = [
            ("OrvelLib/core/PlantedA.cpp", '#include "recording/RecordingManager.h"',
             "core/ (tier 1) may not include recording/ (tier 3)"),
            ("OrvelLib/platform/x11/PlantedB.cpp", '#include "core/SettingsManager.h"',
             "platform/ (tier 0) may not include core/ (tier 1)"),
            ("OrvelLib/telemetry/PlantedC.h", '#  include "shell/AppDelegate.h"',
             "telemetry/ (tier 2) may not include shell/ (tier 4)"),
            ("OrvelLib/audio/PlantedD.cpp", '#include "upload/UploadManager.h"',
             "audio/ -> upload/ is not an allowed edge within its tier"),
            ("OrvelLib/menubar/PlantedE.cpp", '#include "shell/AppDelegate.h"',
             "menubar/ -> shell/ is not an allowed edge within its tier"),
            ("OrvelLib/overlays/PlantedF.cpp", "#include <xcb/randr.h>",
             "only platform/ talks to this library"),
            ("OrvelLib/capture/PlantedG.cpp", "#include <libavformat/avformat.h>",
             "only platform/ talks to this library"),
            ("OrvelLib/widgets/PlantedH.cpp", '#include "core/SettingsManager.h"',
             "folder 'widgets' has no tier"),
            # Project headers by their path from OrvelLib/, in quotes.
            ("OrvelLib/settings/PlantedM.cpp", "#include <menubar/MenuBarContentView.h>",
             "project headers are included with quotes"),
            ("OrvelLib/upload/PlantedN.cpp", '#include "../core/SettingsManager.h"',
             "not relative to the file"),
            # The desktop's other services.
            ("OrvelLib/shell/PlantedO.cpp", "#include <QtDBus/QDBusConnection>",
             "only platform/ talks to this library"),
            ("OrvelLib/library/PlantedO2.cpp", "#include <QDBusMessage>",
             "only platform/ talks to this library"),
            ("OrvelLib/camera/PlantedP.cpp", "#include <linux/videodev2.h>",
             "only platform/ talks to this library"),
            ("OrvelLib/audio/PlantedQ.cpp", "#include <alsa/asoundlib.h>",
             "only platform/ talks to this library"),
            ("OrvelLib/render/PlantedR.cpp", "#include <va/va.h>",
             "only platform/ talks to this library"),
            ("OrvelLib/stage/PlantedS.cpp", "#include <EGL/egl.h>",
             "only platform/ talks to this library"),
            ("OrvelLib/auth/PlantedKeyring.cpp", "#include <qt6keychain/keychain.h>",
             "only platform/ talks to this library"),
            ("OrvelLib/platform/keyring/PlantedKeyring.cpp", "#include <qt6keychain/keychain.h>", None),
            # A platform header that brings xcb with it stays inside platform/.
            ("OrvelLib/overlays/PlantedV.cpp", '#include "platform/capture/X11FrameGrabber.h"',
             "brings the X client library (xcb) outside platform/"),
            ("OrvelLib/platform/capture/PlantedW.cpp", '#include "platform/capture/X11FrameGrabber.h"',
             None),
            # A file that has other includes of its own.
            ("OrvelLib/library/RecordingsWindow.cpp", '#include "recording/RecordingOwner.h"',
             "library/ (tier 2) may not include recording/ (tier 3)"),
            # Allowed: downwards, a listed sideways edge, own folder, platform to its libraries.
            ("app/PlantedI.cpp", '#include "recording/RecordingManager.h"', None),
            ("OrvelLib/capture/PlantedJ.cpp", '#include "audio/AudioMixer.h"', None),
            ("OrvelLib/overlays/PlantedK.cpp", '#include "PlantedK.h"', None),
            ("OrvelLib/platform/x11/PlantedL.cpp", "#include <xcb/randr.h>", None),
            ("OrvelLib/platform/camera/PlantedT.cpp", "#include <linux/videodev2.h>", None),
            # A system header whose name begins like a folder's is no project header.
            ("OrvelLib/edit/PlantedU.cpp", "#include <vector>", None),
        ]
        for relpath, line, expected in cases:
            with self.subTest(relpath=relpath, line=line):
                undo = self.plant(relpath, line)
                problems = check_layers.check(self.root)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(relpath + ":"), problems[0])
                    self.assertIn(expected, problems[0])
                undo()

    def test_a_listed_exception_that_is_gone_must_leave_the_list(self):
        # An entry for an include no file has must go.
        entry = ("OrvelLib/library/RecordingsWindow.cpp", "recording/RecordingManager.h")
        for name in ("KNOWN_WRONG_WAY", "KNOWN_PLATFORM_CALLS", "KNOWN_XCB_LEAKS"):
            with self.subTest(name=name):
                listed = getattr(check_layers, name)
                setattr(check_layers, name, listed | {entry})
                try:
                    problems = check_layers.check(self.root)
                finally:
                    setattr(check_layers, name, listed)
                self.assertEqual(len(problems), 1, problems)
                self.assertIn(f"listed in {name}", problems[0])
                self.assertIn("no longer includes; remove the entry", problems[0])

    def test_xcb_reaching_a_header_through_another_platform_header_counts_too(self):
        undo_header = self.plant("OrvelLib/platform/x11/PlantedIds.h", '#include "platform/x11/X11Connection.h"')
        undo_user = self.plant("OrvelLib/overlays/PlantedUser.cpp", '#include "platform/x11/PlantedIds.h"')
        try:
            problems = check_layers.check(self.root)
        finally:
            undo_user()
            undo_header()
        self.assertEqual(len(problems), 1, problems)
        self.assertTrue(problems[0].startswith("OrvelLib/overlays/PlantedUser.cpp:1:"), problems[0])
        self.assertIn("brings the X client library (xcb) outside platform/", problems[0])

    def test_the_bus_and_the_keyring_reaching_a_header_through_platform_headers_count_too(self):
        # (the library's header, what the problem says it brings)
        cases = [
            ("<QDBusConnection>", "brings Qt's D-Bus module (QtDBus) outside platform/"),
            ("<QtDBus/QDBusMessage>", "brings Qt's D-Bus module (QtDBus) outside platform/"),
            ("<qt6keychain/keychain.h>", "brings the keyring's library (QtKeychain) outside platform/"),
        ]
        for header, expected in cases:
            with self.subTest(header=header):
                undo_direct = self.plant("OrvelLib/platform/dbus/PlantedBus.h", f"#include {header}")
                undo_header = self.plant("OrvelLib/platform/dbus/PlantedFace.h", '#include "platform/dbus/PlantedBus.h"')
                undo_inside = self.plant("OrvelLib/platform/desktop/PlantedInside.cpp",
                                         '#include "platform/dbus/PlantedFace.h"')
                undo_user = self.plant("OrvelLib/shell/PlantedUser.cpp", '#include "platform/dbus/PlantedFace.h"')
                try:
                    problems = check_layers.check(self.root)
                finally:
                    for undo in (undo_user, undo_inside, undo_header, undo_direct):
                        undo()
                self.assertEqual(len(problems), 1, problems)
                self.assertTrue(problems[0].startswith("OrvelLib/shell/PlantedUser.cpp:1:"), problems[0])
                self.assertIn(expected, problems[0])

    def test_a_listed_exception_excuses_only_its_own_include(self):
        relpath, header = "OrvelLib/library/RecordingsWindow.cpp", "recording/RecordingManager.h"
        undo = self.plant(relpath, f'#include "{header}"\n#include "recording/RecordingOwner.h"')
        listed = check_layers.KNOWN_WRONG_WAY
        check_layers.KNOWN_WRONG_WAY = listed | {(relpath, header)}
        try:
            problems = check_layers.check(self.root)
        finally:
            check_layers.KNOWN_WRONG_WAY = listed
        undo()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn('#include "recording/RecordingOwner.h": library/ (tier 2) may not include recording/',
                      problems[0])

    def test_an_allowed_sideways_edge_nobody_uses_must_leave_the_table(self):
        sideways = check_layers.SIDEWAYS
        check_layers.SIDEWAYS = {**sideways, "audio": sideways["audio"] | {"upload"}}
        try:
            self.assertEqual(check_layers.check(self.root),
                             ["SIDEWAYS allows audio/ -> upload/, which no file uses any more; remove it"])
        finally:
            check_layers.SIDEWAYS = sideways

    def test_folders_of_one_tier_may_not_include_each_other_in_a_cycle(self):
        # cursor/ -> edit/ is allowed; allowing edit/ -> cursor/ too and using it closes a cycle.
        sideways = check_layers.SIDEWAYS
        check_layers.SIDEWAYS = {**sideways, "edit": sideways["edit"] | {"cursor"}}
        undo = self.plant("OrvelLib/edit/PlantedCycle.cpp", '#include "cursor/RecordingEventLog.h"')
        try:
            problems = check_layers.check(self.root)
        finally:
            check_layers.SIDEWAYS = sideways
            undo()
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("include each other in a cycle: cursor, edit", problems[0])

    def test_the_command_line_fails_on_a_wrong_way_include(self):
        undo = self.plant("OrvelLib/core/Planted.cpp", '#include "upload/UploadManager.h"')
        self.assertEqual(check_layers.main(["check-layers.py", self.root]), 1)
        undo()
        self.assertEqual(check_layers.main(["check-layers.py", self.root]), 0)


if __name__ == "__main__":
    unittest.main()
