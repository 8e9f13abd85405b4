#!/usr/bin/env python3
"""Finds lambdas with captures made as temporaries inside a co_await's full expression.

GCC 12 destroys such a temporary twice. A capture that owns something (a shared pointer, a
string, a function) is then released twice: the editor's GIF export freed its cancel flag under
the export that still checked it. The awaitable, or the lambda, is made into a named local first:

    AwaitCallback<Result> exporting([request](auto done) { ... });
    Result result = co_await std::move(exporting);

Text cannot tell an owning capture from a plain pointer, so only `this` and captures by reference
pass; any other capture inside a co_await's full expression is reported.

Usage: check-coroutines.py [source root]   (default: the repository holding this script)
Prints every offending place and exits 1, or exits 0 when there is none.
"""

import os
import re
import sys

FOLDERS = ("OrvelLib", "app", "tests", "bench", "tools")

# A lambda's introducer, its parameters (one level of nested parentheses) and the body's brace.
LAMBDA = re.compile(r"\[([^\[\]]*)\]\s*(\((?:[^()]|\([^()]*\))*\))?\s*(mutable\s*)?(->\s*[\w:<>, ]+\s*)?\{")


def strip_comments(text):
    """The text with comments and literals blanked, line breaks kept."""
    out = []
    i = 0
    n = len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text[i] in "\"'":
            quote = text[i]
            j = i + 1
            while j < n and text[j] != quote and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            j = min(j + 1, n)
            out.append(quote + " " * (j - i - 2) + quote if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def full_expression(text, at):
    """The full expression holding position at: from the statement's start (after ; { or } at its
    own level) to its ; or the block's end. Enclosing parentheses, as of a call, belong to it."""
    start = at
    depth = 0
    while start > 0:
        c = text[start - 1]
        # A brace followed by , or ) closes a lambda or a braced list inside the expression; any
        # other closes the statement before.
        if c == "}" and depth == 0 and not re.match(r"\s*[,)]", text[start:]):
            break
        if c in ")]}":
            depth += 1
        elif c in "([{":
            if depth == 0 and c == "{":
                break
            depth = max(depth - 1, 0)
        elif c == ";" and depth == 0:
            break
        start -= 1
    end = at
    depth = 0
    while end < len(text):
        c = text[end]
        if c in "({[":
            depth += 1
        elif c in ")]}":
            if depth == 0 and c == "}":
                break
            depth = max(depth - 1, 0)
        elif c == ";" and depth == 0:
            break
        end += 1
    return start, end


def owning(capture):
    """True when a capture list may hold something with a destructor."""
    for item in (c.strip() for c in capture.split(",")):
        if item and item != "this" and not item.startswith("&"):
            return True
    return False


def check_text(text):
    """(line, capture list) of each capturing lambda temporary inside a co_await expression."""
    code = strip_comments(text)
    found = []
    for m in re.finditer(r"\bco_await\b", code):
        start, end = full_expression(code, m.start())
        statement = code[start:end]
        for lam in LAMBDA.finditer(statement):
            before = statement[: lam.start()]
            # A lambda inside another lambda's body belongs to that body's own statements.
            if before.count("{") > before.count("}"):
                continue
            if owning(lam.group(1)):
                line = code.count("\n", 0, start + lam.start()) + 1
                entry = (line, lam.group(1).strip())
                if entry not in found:
                    found.append(entry)
    return found


def check(root):
    problems = []
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = sorted(d for d in dirnames if d != "node_modules")
            for name in sorted(filenames):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if "co_await" not in text:
                    continue
                for line, capture in check_text(text):
                    problems.append(f"{os.path.relpath(path, root)}:{line}: lambda [{capture}] made inside "
                                    "a co_await expression; name it (or the awaitable) first")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
