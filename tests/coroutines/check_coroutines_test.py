#!/usr/bin/env python3
"""The co_await lambda check on planted code: what it reports and what it lets pass."""

import importlib.util
import os
import unittest

SOURCE_DIR = os.environ.get("ORVEL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))
spec = importlib.util.spec_from_file_location(
    "check_coroutines", os.path.join(SOURCE_DIR, "scripts", "check-coroutines.py"))
check_coroutines = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_coroutines)


class CheckCoroutinesTest(unittest.TestCase):
    def test_planted_statements(self):
        # (code inside a coroutine, the capture lists reported)
        cases = [
            # The editor's GIF export as it freed its cancel flag.
            ("const auto result = co_await GifExportService::exportGif(request, progress, [flag] { return flag->isCancelled(); });",
             ["flag"]),
            # Parameters with parentheses of their own, the statement over several lines.
            ("co_await AwaitDone([raw](std::function<void()> done) {\n    raw->start(done);\n});", ["raw"]),
            ("int x = 1 + co_await work([=]() mutable -> int { return n; });", ["="]),
            ("auto r = co_await first([this, token] { go(token); });", ["this, token"]),
            # The lambda before the co_await in the same full expression.
            ("use([name] { return name; }, co_await ready());", ["name"]),
            # Named first, then awaited.
            ("const CancelCheck check = [flag] { return flag->isCancelled(); };\n"
             "auto exporting = exportGif(request, check);\nconst auto result = co_await std::move(exporting);", []),
            # Only this and references.
            ("co_await AwaitCallback<int>([&](auto done) { start(done); });", []),
            ("co_await AwaitDone([this, &done](auto d) { m_done = d; });", []),
            # A lambda in the body of the awaited lambda is a statement of that body.
            ("AwaitCallback<int> c([this](auto done) { runOnMain([done, result] { done(result); }); });\n"
             "co_await c;", []),
            # A lambda in a comment or a string.
            ("co_await next(); // not [flag] { here }\nlog(\"[flag] { }\");", []),
        ]
        for code, want in cases:
            with self.subTest(code=code):
                text = "QCoro::Task<> f()\n{\n" + code + "\n}\n"
                self.assertEqual([capture for _, capture in check_coroutines.check_text(text)], want)

    def test_reports_name_file_and_line(self):
        text = "QCoro::Task<> f()\n{\n    co_await g(1);\n    co_await h([p] { return p; });\n}\n"
        self.assertEqual(check_coroutines.check_text(text), [(4, "p")])


if __name__ == "__main__":
    unittest.main()
