#!/usr/bin/env python3
"""Counts the member functions of each class of the program's own code (OrvelLib/ and app/).

    scripts/class-sizes.py                      the ten largest classes
    scripts/class-sizes.py -n 30 OrvelLib/capture
    scripts/class-sizes.py --over 60 OrvelLib/capture   every class over 60; exits 1 if any

A member function is counted once however often it is declared and defined; overloads count
apart, as do the constructors and operators a class declares itself. Nested classes count on
their own. Reads the sources with Universal Ctags (Debian: universal-ctags).
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A default argument: "=" up to the next "," or ")" outside parentheses and braces.
DEFAULT = re.compile(r"=(?:[^,(){}]|\([^()]*\)|\{[^{}]*\})*")


def member_functions(paths):
    tags = subprocess.run(["ctags", "-R", "--languages=C++", "--kinds-C++=+p", "--fields=+KZS", "-f", "-"] + paths,
                          cwd=ROOT, capture_output=True, text=True, check=True).stdout
    members = collections.defaultdict(set)
    for line in tags.splitlines():
        fields = line.split("\t")
        kind = scope = None
        signature = ""
        for field in fields[3:]:
            if field in ("function", "prototype"):
                kind = field
            elif field.startswith(("scope:class:", "scope:struct:")):
                scope = field.split(":", 2)[2]
            elif field.startswith("signature:"):
                signature = field[len("signature:"):]
        if kind and scope:
            # One key for a declaration and its definition: spacing and default values dropped.
            members[scope].add(fields[0] + DEFAULT.sub("", "".join(signature.split())))
    return members


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=10, help="how many classes to list")
    parser.add_argument("--over", type=int, help="list every class with more member functions; exit 1 if any")
    parser.add_argument("paths", nargs="*", default=["OrvelLib", "app"], help="folders or files (from the repository)")
    args = parser.parse_args()
    if not shutil.which("ctags"):
        sys.exit("class-sizes.py needs Universal Ctags (apt-get install universal-ctags)")
    counts = sorted(((len(names), scope) for scope, names in member_functions(args.paths).items()), reverse=True)
    if args.over is not None:
        counts = [(n, scope) for n, scope in counts if n > args.over]
        for n, scope in counts:
            print(f"{n:5}  {scope}")
        return 1 if counts else 0
    for n, scope in counts[:args.n]:
        print(f"{n:5}  {scope}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
