#!/usr/bin/env python3
"""scripts/unity-groups.py on a scratch tree: files whose internal names clash never share a unit."""

import importlib.util
import os
import tempfile
import textwrap
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
spec = importlib.util.spec_from_file_location(
    "unity_groups", os.path.join(SOURCE_DIR, "scripts", "unity-groups.py"))
unity = importlib.util.module_from_spec(spec)
spec.loader.exec_module(unity)

# (file, source) of one library folder.
FILES = {
    "core/A.cpp": """
        namespace orvel {
        namespace {
        const Logger& log() { static Logger l; return l; }
        struct Cache { int n; };
        }
        void A::run() { log(); }
        }
        """,
    # Its own log(): may not join A.
    "core/B.cpp": """
        namespace orvel {
        namespace {
        const Logger& log() { static Logger l; return l; }
        }
        }
        """,
    # A namespace-scope constant has internal linkage too: clashes with D's.
    "core/C.cpp": """
        namespace orvel {
        constexpr int kLimit = 3;
        class Forward;
        }
        """,
    "core/D.cpp": """
        namespace orvel {
        static const int kLimit = 4;
        class Forward;
        using Alias = int;
        }
        """,
    # Defines a macro: alone.
    "core/E.cpp": """
        #define ORVEL_LOCAL 1
        namespace orvel { int e() { return ORVEL_LOCAL; } }
        """,
    # Nothing in common with anyone; members defined out of line share no names.
    "core/F.cpp": """
        namespace orvel {
        void A::stop() {}
        Cache::Cache(int n) : m_n(n) {}
        }
        """,
}


class UnityGroupsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="orvel-unity-")
        self.top = self.scratch.name
        for relpath, source in FILES.items():
            path = os.path.join(self.top, relpath)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(textwrap.dedent(source))

    def tearDown(self):
        self.scratch.cleanup()

    def test_clashing_files_stay_apart_and_macro_files_alone(self):
        groups = unity.make_groups(self.top, folders_only=False)
        together = {frozenset(files) for _, files in groups}
        member = {f: files for files in together for f in files}
        self.assertNotIn("core/E.cpp", member)
        self.assertNotEqual(member.get("core/A.cpp"), member.get("core/B.cpp"))
        self.assertNotEqual(member.get("core/C.cpp"), member.get("core/D.cpp"))
        self.assertEqual(unity.check(self.top, groups), [])

    def test_check_names_the_clash_of_a_group_made_by_hand(self):
        problems = unity.check(self.top, [("core_1", ["core/A.cpp", "core/B.cpp", "core/E.cpp", "core/Gone.cpp"])])
        self.assertEqual(problems, [
            "core_1: core/B.cpp and core/A.cpp both declare 'log'",
            "core_1: core/E.cpp defines macros; it may not join a group",
        ])

    def test_the_lists_in_the_tree_have_no_clash(self):
        self.assertEqual(unity.main(["--check"]), 0)


if __name__ == "__main__":
    unittest.main()
