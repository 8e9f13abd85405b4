#!/usr/bin/env python3
"""Lists the longest functions of the program's own code (OrvelLib/ and app/).

    scripts/longest-functions.py            the ten longest
    scripts/longest-functions.py -n 30      the thirty longest
    scripts/longest-functions.py --over 150 every one over 150 lines; exits 1 if any

Every function body counts: free functions, methods defined out of line, methods written inside a
class body (a header's, or a nested `X::State` struct's in a .cpp file), and every lambda. A
lambda is counted inside its enclosing function as well as on its own, since a long lambda makes
its host just as hard to read. A function's length runs from the line of its name to its closing
brace.

The sources are read by a small scanner of their own (comments, strings and the preprocessor set
aside, then braces matched), not by a tags program: the ones packaged here miss function bodies
inside classes defined in .cpp files and every lambda.
"""

import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("OrvelLib", "app")
SUFFIXES = (".cpp", ".h", ".hpp", ".cc")

CONTROL = {"if", "for", "while", "switch", "catch", "return", "sizeof", "alignof", "decltype",
           "static_assert", "co_await", "co_return", "co_yield", "throw", "new", "delete", "case",
           "noexcept", "requires", "typeid", "alignas", "Q_EMIT"}
SCOPE_KEYWORDS = re.compile(r"(?:^|[\s;])(class|struct|union|namespace|enum)\b")
TRAILING = re.compile(
    r"(?:\s*(?:const|volatile|noexcept(?:\s*\([^()]*\))?|override|final|mutable|constexpr|consteval|"
    r"&&|&|->\s*[\w:<>,\s*&]+?|requires\b[^{]*?|try))*\s*$")
NAME_BEFORE_PAREN = re.compile(r"(~?[A-Za-z_]\w*(?:\s*<[^<>()]*>)?(?:\s*::\s*~?[A-Za-z_]\w*(?:\s*<[^<>()]*>)?)*|"
                               r"operator\s*(?:\(\)|\[\]|[^\s(]+|\s+[\w:<>*& ]+?))\s*$")


def blank(source):
    """The source with comments, string and character literals and preprocessor lines blanked to
    spaces, line breaks kept, so that offsets and line numbers stay those of the file."""
    out = list(source)
    i, n = 0, len(source)
    line_start = True
    while i < n:
        c = source[i]
        if line_start and c == "#":
            # A preprocessor line, with its continuations.
            j = i
            while j < n:
                if source[j] == "\n" and source[j - 1] != "\\":
                    break
                j += 1
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
            continue
        if c == "\n":
            line_start = True
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if source.startswith("//", i):
            j = source.find("\n", i)
            j = n if j < 0 else j
            for k in range(i, j):
                out[k] = " "
            i = j
            continue
        if source.startswith("/*", i):
            j = source.find("*/", i + 2)
            j = n if j < 0 else j + 2
            for k in range(i, j):
                if out[k] != "\n":
                    out[k] = " "
            i = j
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(', source[i:i + 24])
        if raw and (i == 0 or not (source[i - 1].isalnum() or source[i - 1] == "_")):
            end = source.find(")" + raw.group(1) + '"', i + raw.end())
            j = n if end < 0 else end + len(raw.group(1)) + 2
            for k in range(i + 1, j - 1):
                if out[k] != "\n":
                    out[k] = " "
            i = j
            continue
        if c in "\"'":
            # A digit separator (1'000'000) is no character literal.
            if c == "'" and i > 0 and source[i - 1].isalnum() and i + 1 < n and source[i + 1].isalnum():
                i += 1
                continue
            j = i + 1
            while j < n and source[j] != c and source[j] != "\n":
                j += 2 if source[j] == "\\" else 1
            for k in range(i + 1, min(j, n)):
                out[k] = " "
            i = j + 1
            continue
        i += 1
    return "".join(out)


def matching_open(text, close, opener, closer):
    """The offset of the bracket that `close` (an offset of `closer`) closes, or -1."""
    depth = 0
    for i in range(close, -1, -1):
        if text[i] == closer:
            depth += 1
        elif text[i] == opener:
            depth -= 1
            if depth == 0:
                return i
    return -1


ACCESS = re.compile(r"\s*(?:(?:public|protected|private)(?:\s+(?:Q_SLOTS|slots))?|Q_SLOTS|Q_SIGNALS|signals|"
                    r"default|case\b[^:]*)\s*:(?!:)")
STATEMENT_WORDS = {"else", "do", "try"}


def top_level_init_colon(text, start, end):
    """The offset of a constructor's initialiser colon (`) :`) at bracket depth 0 in text[start:end],
    or -1."""
    depth = 0
    i = start
    last_close = -1
    while i < end:
        c = text[i]
        if c in "([{<" and c != "<":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0 and c == ")":
                last_close = i
        elif c == ":" and depth == 0:
            if text.startswith("::", i):
                i += 2
                continue
            if last_close >= 0 and not text[last_close + 1:i].strip().replace("noexcept", "").strip():
                return i
        i += 1
    return -1


def name_before(text, start, opening):
    """The function name just before the parenthesis at `opening`, as (offset, name), when the text
    before it (back to `start`) reads as a declaration rather than an expression; else None."""
    before = text[start:opening].rstrip()
    match = NAME_BEFORE_PAREN.search(before)
    if not match:
        return None
    word = re.sub(r"\s+", "", match.group(1))
    if word.split("::")[-1] in CONTROL or word in CONTROL:
        return None
    prefix = before[: match.start()].rstrip()
    if prefix and not re.search(r"(?:[\w>*&]|::)$", prefix):
        return None
    if re.search(r"\b(?:return|co_return|throw|new|else|do)$", prefix):
        return None
    return start + match.start(), word


def constructor_in(text, start, end):
    """The constructor whose member initialisers text[start:end] is in, as (offset, name), or None."""
    colon = top_level_init_colon(text, start, end)
    if colon < 0:
        return None
    opening = matching_open(text, text.rindex(")", start, colon), "(", ")")
    return name_before(text, start, opening) if opening >= start else None


def classify(text, head_start, brace):
    """What the brace at `brace` opens, from the text before it back to `head_start` (the end of the
    previous statement or block): ("lambda", start), ("function", start, name), ("scope", name),
    ("init",) for a brace in an expression, or ("block",) for a statement's block."""
    while True:
        access = ACCESS.match(text, head_start, brace)
        if not access:
            break
        head_start = access.end()
    head = text[head_start:brace]
    stripped = head.rstrip()
    if not stripped:
        return ("block",)
    tail = TRAILING.search(stripped)
    core_end = head_start + (tail.start() if tail else len(stripped))
    last = text[core_end - 1] if core_end > head_start else ""
    # A lambda without parameters: [captures] {, or [captures] mutable {.
    if last == "]":
        opening = matching_open(text, core_end - 1, "[", "]")
        if opening >= head_start:
            return ("lambda", opening)
    if last == ")":
        opening = matching_open(text, core_end - 1, "(", ")")
        if opening >= head_start:
            # A lambda with parameters: [captures](params) ... {  (or [captures]<T>(params)).
            before = re.sub(r"<[^<>]*>\s*$", "", text[head_start:opening].rstrip())
            if before.endswith("]"):
                start = matching_open(text, head_start + len(before) - 1, "[", "]")
                if start >= head_start:
                    return ("lambda", start)
    # A constructor with member initialisers: Class::Class(args) : a(x), b{y} {  (b's own brace
    # follows a name and is an initialiser).
    if last in ")}":
        found = constructor_in(text, head_start, brace)
        if found:
            return ("function", found[0], found[1])
    if last == ")":
        opening = matching_open(text, core_end - 1, "(", ")")
        if opening >= head_start:
            found = name_before(text, head_start, opening)
            if found:
                return ("function", found[0], found[1])
        return ("block",)
    scope = SCOPE_KEYWORDS.search(head)
    if scope and "=" not in head[scope.end():] and "(" not in head[scope.end():]:
        if scope.group(1) == "enum":
            return ("init",)
        rest = re.split(r"(?<!:):(?!:)", head[scope.end():])[0]  # base classes
        words = [w for w in re.findall(r"[A-Za-z_][\w:]*", rest) if w not in ("final", "alignas")]
        # A namespace names no class: its functions are listed by their own names.
        return ("scope", "" if scope.group(1) == "namespace" else (words[-1] if words else ""))
    word = re.search(r"(\w+)\s*$", stripped)
    if word and word.group(1) in STATEMENT_WORDS:
        return ("block",)
    return ("init",)


def functions_in(relpath):
    with open(os.path.join(ROOT, relpath), encoding="utf-8", errors="replace") as f:
        source = f.read()
    text = blank(source)
    line_of = []
    line = 1
    for ch in text:
        line_of.append(line)
        if ch == "\n":
            line += 1
    stack = []  # (kind, label, start line, the head's start before it) per open brace
    head_start = 0
    for i, ch in enumerate(text):
        if ch == "{":
            kind = classify(text, head_start, i)
            scopes = [s[1] for s in stack if s[0] == "scope" and s[1]]
            host = next((s[1] for s in reversed(stack) if s[0] in ("function", "lambda")), None)
            if kind[0] == "function" and host is None:
                parts = (scopes + kind[2].split("::")) if scopes else kind[2].split("::")
                stack.append(("function", label_of(parts), line_of[kind[1]], head_start))
            elif kind[0] == "lambda":
                if host is None:
                    # A lambda among a constructor's member initialisers.
                    ctor = constructor_in(text, head_start, kind[1])
                    # Or one that initialises a member or a variable.
                    host = label_of(scopes + ctor[1].split("::")) if ctor else (scopes[-1] if scopes else "file scope")
                stack.append(("lambda", f"lambda in {host.split(' in ')[-1]}", line_of[kind[1]], head_start))
            elif kind[0] == "scope" and host is None:
                stack.append(("scope", kind[1], None, head_start))
            else:
                stack.append((kind[0] if kind[0] in ("init", "block") else "block", None, None, head_start))
            head_start = i + 1
        elif ch == "}":
            kind, outer_head = "block", None
            if stack:
                kind, label, start, outer_head = stack.pop()
                if kind in ("function", "lambda"):
                    yield line_of[i] - start + 1, relpath, start, label
            # A brace initialiser or a lambda leaves its expression going on.
            head_start = outer_head if kind in ("init", "lambda") else i + 1
        elif ch == ";":
            head_start = i + 1


def label_of(parts):
    """Class::method, or Outer::Inner::method for a nested class's."""
    keep = 3 if len(parts) > 2 and parts[-3][:1].isupper() else 2
    return "::".join(parts[-keep:])


def source_files():
    for top in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), ROOT).replace(os.sep, "/")


def functions():
    for relpath in source_files():
        yield from functions_in(relpath)


def main():
    return main_args(sys.argv[1:])


def main_args(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=10, help="how many to list")
    parser.add_argument("--over", type=int, help="list every function longer than this and fail if any")
    parser.add_argument("files", nargs="*", help="only these files (paths from the repository)")
    args = parser.parse_args(argv)
    found = [f for path in args.files for f in functions_in(path)] if args.files else list(functions())
    found.sort(key=lambda f: (-f[0], f[1], f[2]))
    if args.over is not None:
        found = [f for f in found if f[0] > args.over]
    else:
        found = found[: args.n]
    try:
        for length, path, line, label in found:
            print(f"{length:5d}  {path}:{line}  {label}")
    except BrokenPipeError:
        pass
    return 1 if args.over is not None and found else 0


if __name__ == "__main__":
    sys.exit(main())
