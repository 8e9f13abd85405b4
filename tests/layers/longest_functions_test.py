#!/usr/bin/env python3
"""Runs scripts/longest-functions.py's scanner over small sources whose function extents are known."""

import importlib.util
import os
import tempfile
import textwrap
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
spec = importlib.util.spec_from_file_location(
    "longest_functions", os.path.join(SOURCE_DIR, "scripts", "longest-functions.py"))
longest = importlib.util.module_from_spec(spec)
spec.loader.exec_module(longest)

# Every function and lambda of this file, as (label, first line, length).
SAMPLE = textwrap.dedent("""\
    #include "Player.h"
    #define BRACES { {
    namespace orvel {
    namespace {
    int helper(int a)
    {
        const char* s = "{ not a block";  // nor this {
        /* nor { this */
        char c = '{';
        return a + 1'000;
    }
    } // namespace

    struct Player::Engine {
        int n = 0;
        std::vector<int> v{1, 2};
    public:
        void run()
        {
            for (int i = 0; i < 3; ++i) {
                if (i) {
                    n += i;
                }
            }
            auto tick = [this](int x) {
                n += x;
            };
            later([] { return 1; });
        }
        int size() const { return n; }
    };

    Player::Player(int a)
        : m_a(a)
        , m_b{a, Thing{2}}
        , m_c([a] { return a; })
    {
        start();
    }

    QString Player::name() const
    {
        return R"(raw { text)";
    }

    } // namespace orvel
    """)

EXPECTED = {
    ("helper", 5, 7),
    ("Player::Engine::run", 18, 12),
    ("lambda in Player::Engine::run", 25, 3),
    ("lambda in Player::Engine::run", 28, 1),
    ("Player::Engine::size", 30, 1),
    ("Player::Player", 33, 7),
    ("lambda in Player::Player", 36, 1),
    ("Player::name", 41, 4),
}


class LongestFunctionsTest(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory(prefix="orvel-longest-")
        self.root = self.scratch.name
        os.makedirs(os.path.join(self.root, "OrvelLib", "platform"))
        with open(os.path.join(self.root, "OrvelLib", "platform", "Player.cpp"), "w", encoding="utf-8") as f:
            f.write(SAMPLE)
        self.saved_root = longest.ROOT
        longest.ROOT = self.root

    def tearDown(self):
        longest.ROOT = self.saved_root
        self.scratch.cleanup()

    def test_functions_nested_class_bodies_and_lambdas_with_their_extents(self):
        found = {(label, line, length) for length, _, line, label in longest.functions_in("OrvelLib/platform/Player.cpp")}
        self.assertEqual(found, EXPECTED)

    def test_over_lists_the_long_ones_and_fails(self):
        self.assertEqual(longest.main_args(["--over", "10"]), 1)
        self.assertEqual(longest.main_args(["--over", "12"]), 0)


if __name__ == "__main__":
    unittest.main()
