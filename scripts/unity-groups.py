#!/usr/bin/env python3
"""Writes OrvelLib/unity-groups.txt and tests/unity-groups.txt: which .cpp files of the library and
of each test area the build compiles together.

    scripts/unity-groups.py           rewrite the list from the sources as they stand
    scripts/unity-groups.py --check   exit 1 (saying why) if a list has a group whose files clash

Compiling a few files of a folder as one unit parses the Qt and standard headers they share once
instead of once per file, which is most of the library's build time. Files of one unit share one
scope, so two files that both define the same name with internal linkage (an anonymous
namespace's helper, a `static` or `const` variable, a `using` alias at namespace scope) cannot
join. This script reads every name a file declares at namespace scope without a class prefix and
puts two files in one group only when they share none. Files that define macros, bring a
namespace in with `using namespace` at file scope, or are built with options of their own, stay
alone.

A file missing from the list (a new one) is compiled alone, so new files never break the build;
rerun this script to let them join. If an edit makes two grouped files clash, the compiler says
"redefinition of ..." for an anonymous namespace's name: rename it or rerun the script. The
build without groups: -DORVEL_UNITY_BUILD=OFF.
"""

import argparse
import importlib.util
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LIBRARY = os.path.join(ROOT, "OrvelLib")
TESTS = os.path.join(ROOT, "tests")
MAX_FILES = 8
MAX_LINES = 3000

# Built with options of their own (OrvelLib/CMakeLists.txt): never grouped.
OWN_OPTIONS = {
    "platform/media/PixelConversion.cpp",
    "platform/speech/SpeechTranscriber.cpp",
    "platform/speech/PocketsphinxDecoder.cpp",
}

spec = importlib.util.spec_from_file_location(
    "longest_functions", os.path.join(ROOT, "scripts", "longest-functions.py"))
scanner = importlib.util.module_from_spec(spec)
spec.loader.exec_module(scanner)

IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {"const", "constexpr", "static", "inline", "extern", "thread_local", "auto", "struct",
            "class", "enum", "union", "typename", "template", "using", "namespace", "volatile",
            "unsigned", "signed", "int", "long", "short", "char", "bool", "double", "float", "void",
            "operator", "final", "override", "noexcept", "mutable", "typedef", "alignas", "consteval",
            "constinit", "friend"}


def names_at_namespace_scope(text):
    """Every unqualified name a file declares at namespace scope (functions, variables, types,
    aliases, and macro invocations as "MACRO(first argument)")."""
    names = set()
    stack = []  # the kind of each open brace: "namespace", or anything else
    head_start = 0
    for i, ch in enumerate(text):
        at_namespace = all(kind == "namespace" for kind in stack)
        if ch == "{":
            kind = scanner.classify(text, head_start, i)
            head = text[head_start:i]
            if at_namespace:
                if kind[0] == "function":
                    # TEST(Suite, Name) and its kin make names of their own, unique per program.
                    if "::" not in kind[2] and not re.fullmatch(r"[A-Z][A-Z0-9_]+", kind[2]):
                        names.add(kind[2])
                elif kind[0] == "scope":
                    if re.search(r"\bnamespace\b", head):
                        stack.append("namespace")
                        head_start = i + 1
                        continue
                    if kind[1] and "::" not in kind[1]:
                        names.add(kind[1])
                else:
                    names |= declared(head)
            stack.append(kind[0])
            head_start = i + 1
        elif ch == "}":
            kind = stack.pop() if stack else "block"
            head_start = head_start if kind in ("init", "lambda") else i + 1
        elif ch == ";":
            if at_namespace:
                names |= declared(text[head_start:i])
            head_start = i + 1
    return names


def declared(statement):
    """The name a namespace-scope statement declares: `using X = ...` gives X, `T x = ...`, `T x{...}`
    and `T f(...)` give x and f, a macro invocation gives "MACRO(argument)"."""
    statement = " ".join(statement.split())
    if not statement or statement.startswith(("using namespace", "template<>", "extern ")):
        return set()
    if re.fullmatch(r"(?:class|struct|union|enum(?:\s+class)?)\s+[A-Za-z_]\w*(?:\s*:\s*[\w:]+)?", statement):
        return set()  # a forward declaration
    alias = re.match(r"using\s+([A-Za-z_]\w*)\s*=", statement)
    if alias:
        return {alias.group(1)}
    if re.match(r"using\s", statement):
        return set()
    macro = re.match(r"([A-Z][A-Z0-9_]+)\s*\(\s*([^,)]*)", statement)
    if macro:
        return {f"{macro.group(1)}({macro.group(2).strip()})"}
    head = re.split(r"[=({\[]", statement, maxsplit=1)[0]
    if "::" in head.split()[-1] if head.split() else False:
        return set()  # a class member defined out of line
    words = [w for w in IDENT.findall(head) if w not in KEYWORDS]
    return {words[-1]} if words else set()


USING_NAMESPACE = re.compile(r"^using namespace ([\w:]+)\s*;", re.M)


def standalone_reason(relpath, source):
    if relpath in OWN_OPTIONS:
        return "built with options of its own"
    if re.search(r"^\s*#\s*(define|undef)\b", source, re.M):
        return "defines macros"
    return None


def cpp_files(top, folders_only):
    """The .cpp files under `top`, by path from it; for tests only those directly in an area folder
    (the test programs take those; screenshots/ and support/ build programs of their own)."""
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames.sort()
        relative = os.path.relpath(dirpath, top).replace(os.sep, "/")
        if folders_only and (relative.count("/") != 0 or relative in (".", "support")):
            continue
        for name in sorted(filenames):
            if name.endswith(".cpp"):
                yield os.path.relpath(os.path.join(dirpath, name), top).replace(os.sep, "/")


def facts(top, relpath):
    """(lines, why it stays alone or None, the using-directives at file scope, its names)."""
    with open(os.path.join(top, relpath), encoding="utf-8", errors="replace") as f:
        source = f.read()
    text = scanner.blank(source)
    usings = frozenset(USING_NAMESPACE.findall(text))
    return (source.count("\n") + 1, standalone_reason(relpath, source), usings,
            names_at_namespace_scope(text))


def make_groups(top, folders_only):
    by_folder = {}
    for relpath in cpp_files(top, folders_only):
        lines, reason, usings, names = facts(top, relpath)
        if reason is None:
            # Files that see different namespaces never share a unit: one's using-directive would
            # change what a name means in the other.
            by_folder.setdefault((relpath.split("/")[0], usings), []).append((relpath, lines, names))
    groups = []
    numbers = {}
    for (folder, _), files in sorted(by_folder.items(), key=lambda item: (item[0][0], sorted(item[0][1]))):
        open_groups = []  # [files, lines, names]
        for relpath, lines, names in files:
            for group in open_groups:
                if len(group[0]) < MAX_FILES and group[1] + lines <= MAX_LINES and not (group[2] & names):
                    group[0].append(relpath)
                    group[1] += lines
                    group[2] |= names
                    break
            else:
                open_groups.append([[relpath], lines, set(names)])
        for files_of_group, _, _ in open_groups:
            if len(files_of_group) > 1:
                numbers[folder] = numbers.get(folder, 0) + 1
                groups.append((f"{folder}_{numbers[folder]}", files_of_group))
    return groups


def read_list(path):
    groups = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                name, files = line.split(":", 1)
                groups.append((name.strip(), files.split()))
    return groups


def check(top, groups):
    problems = []
    for name, files in groups:
        seen, directives = {}, None
        for relpath in files:
            if not os.path.exists(os.path.join(top, relpath)):
                continue
            _, reason, usings, names = facts(top, relpath)
            inside = os.path.commonpath([top, ROOT]) == ROOT
            where = os.path.relpath(os.path.join(top, relpath), ROOT) if inside else relpath
            if reason:
                problems.append(f"{name}: {where} {reason}; it may not join a group")
            if directives is not None and usings != directives:
                problems.append(f"{name}: {where} uses other namespaces than its group mates")
            directives = usings if directives is None else directives
            for clash in sorted(names & set(seen)):
                problems.append(f"{name}: {where} and {seen[clash]} both declare '{clash}'")
            for n in names:
                seen.setdefault(n, where)
    return problems


HEADER = """\
# Files the build compiles together, one group a line ("name: files"), written by
# scripts/unity-groups.py. Files not listed are compiled alone; rerun the script to group them.
"""


LISTS = [(LIBRARY, False), (TESTS, True)]


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="check the lists instead of rewriting them")
    args = parser.parse_args(argv)
    status = 0
    for top, folders_only in LISTS:
        path = os.path.join(top, "unity-groups.txt")
        if args.check:
            problems = check(top, read_list(path))
            for problem in problems:
                print(problem)
            status |= 1 if problems else 0
            continue
        groups = make_groups(top, folders_only)
        with open(path, "w", encoding="utf-8") as f:
            f.write(HEADER)
            for name, files in groups:
                f.write(f"{name}: {' '.join(files)}\n")
        grouped = sum(len(files) for _, files in groups)
        print(f"{len(groups)} groups of {grouped} files in {os.path.relpath(path, ROOT)}")
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
