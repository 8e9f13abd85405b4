#!/usr/bin/env python3
"""Lists the editor window's signals and callbacks that only tests connect.

A signal declared in an editor header must be connected somewhere in the program (OrvelLib/ or
app/), and a callback field (a std::function member) must be assigned there: otherwise the
window never reaches it and only a test does. The check is textual: a signal counts as connected
when the program names `&Class::signal` (or passes it to SIGNAL()), a callback when the program
assigns `name =` or sets it through a brace list of its struct. Entries that are fine as they are
go in EXPECTED with the reason.

Usage: check-editor-wiring.py [source-root]   (exit status 1 when an unexplained entry is found)
"""

import os
import re
import sys

HEADER_DIRS = ["OrvelLib/editor"]
PROGRAM_DIRS = ["OrvelLib", "app"]
TEST_DIRS = ["tests"]

# "Class::member" or "header.h:member" -> why it is fine that the program itself does not use it.
EXPECTED = {
    "EditorChipState::hasEditsChanged": "the property's own notice; the panel reads hasEdits when asked to close",
    "RecordingEditorState::hasEditsChanged": "followed by changed(), which the window's views refresh on",
    "RecordingEditorState::toastDidChange": "followed by changed(), which the view's toast follows",
    "RecordingEditorState::zoomDragActiveChanged":
        "followed by changed(); the drag's end redraws the paused frame through the refreshPausedFrame hook",
    "Binding::get": "the first member of a {get, set} brace list, as every binding is made",
    "ZoomBinding::get": "the first member of a {get, set} brace list, as every binding is made",
    "Transport::togglePlayback": "the first member of the {togglePlayback, setSpeed} list the view and the preview pass",
}

SOURCE_SUFFIXES = (".h", ".cpp")
ACCESS = re.compile(r"^\s*(public|private|protected)\s*(Q_SLOTS|slots)?\s*:", re.M)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def sources(root, dirs):
    for d in dirs:
        for base, _, files in os.walk(os.path.join(root, d)):
            for name in files:
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(base, name)


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def scopes(text):
    """For each brace, the scope it opens: a class or struct name, or None (a namespace, a
    function body, an initializer). Returns a function giving the scope stack at a position."""
    events = []  # (position, name or None for an opening, "}" for a closing)
    head = 0
    for i, ch in enumerate(text):
        if ch == "{":
            m = re.search(r"\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?(?::[^{;()]*)?$", text[head:i])
            events.append((i, m.group(1) if m and not re.search(r"\benum\b", text[head:i]) else None))
            head = i + 1
        elif ch == "}":
            events.append((i, "}"))
            head = i + 1
        elif ch == ";":
            head = i + 1

    def at(pos):
        stack = []
        for where, what in events:
            if where >= pos:
                break
            if what == "}":
                if stack:
                    stack.pop()
            else:
                stack.append(what)
        return stack

    return at


def enclosing(stack):
    """The innermost class or struct when the position is directly in it (not in a function)."""
    if not stack or stack[-1] is None:
        return None
    return stack[-1]


def signals(text):
    """(class, signal) pairs of the Q_SIGNALS sections."""
    out = []
    at = scopes(text)
    for m in re.finditer(r"^\s*(Q_SIGNALS|signals)\s*:", text, re.M):
        cls = enclosing(at(m.start()))
        rest = text[m.end():]
        end = len(rest)
        nxt = ACCESS.search(rest)
        if nxt:
            end = nxt.start()
        close = rest.find("\n};")
        if close != -1:
            end = min(end, close)
        for s in re.finditer(r"\bvoid\s+(\w+)\s*\(", rest[:end]):
            out.append((cls, s.group(1)))
    return out


def callbacks(text):
    """(struct, name) of every std::function member."""
    out = []
    at = scopes(text)
    for m in re.finditer(r"std::function\s*<", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            depth += {"<": 1, ">": -1}.get(text[i], 0)
            i += 1
        tail = re.match(r"\s*(\w+)\s*(;|=|\{)", text[i:])
        if not tail:
            continue  # a parameter, a return type, a using
        cls = enclosing(at(m.start()))
        if cls:  # a member; locals and globals are not the window's callbacks
            out.append((cls, tail.group(1)))
    return out


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    program = {p: strip_comments(read(p)) for p in sources(root, PROGRAM_DIRS)}
    tests = {p: strip_comments(read(p)) for p in sources(root, TEST_DIRS)}
    program_text = "\n".join(program.values())
    test_text = "\n".join(tests.values())

    findings = []
    for header in sources(root, HEADER_DIRS):
        if not header.endswith(".h"):
            continue
        text = strip_comments(read(header))
        for cls, name in signals(text):
            key = f"{cls}::{name}"
            used = re.compile(rf"&\s*(?:\w+::)*{re.escape(cls)}::{re.escape(name)}\b|SIGNAL\(\s*{re.escape(name)}\s*\(")
            if used.search(program_text):
                continue
            where = "only tests connect it" if used.search(test_text) else "nothing connects it"
            findings.append((key, f"signal: {where}"))
        for cls, name in callbacks(text):
            key = f"{cls}::{name}"
            assigned = re.compile(rf"(?:\.|->|\b){re.escape(name)}\s*=(?!=)|\bset{re.escape(name[0].upper() + name[1:])}\s*\("
                                  rf"|[:,]\s*{re.escape(name)}\s*[({{](?!\s*[)}}])")
            if assigned.search(program_text):
                continue
            # Set through a brace list of its struct ({...} in declaration order) counts as set.
            if cls and re.search(rf"(?<!struct )(?<!class )\b{re.escape(cls)}\s*\w*\s*\{{[^;{{}}]*\[", program_text):
                continue
            where = "only tests set it" if assigned.search(test_text) else "nothing sets it"
            findings.append((key, f"callback: {where}"))

    unexplained = [(k, why) for k, why in findings if k not in EXPECTED]
    for key, why in sorted(findings):
        note = EXPECTED.get(key)
        print(f"{key}: {why}" + (f" (expected: {note})" if note else ""))
    stale = sorted(set(EXPECTED) - {k for k, _ in findings})
    for key in stale:
        print(f"{key}: listed as expected but the program uses it now; drop it from EXPECTED")
    if unexplained or stale:
        print(f"{len(unexplained)} editor signal(s)/callback(s) the program never reaches", file=sys.stderr)
        return 1
    print("Every editor signal and callback is reached by the program" +
          (f" ({len(findings)} explained)" if findings else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
