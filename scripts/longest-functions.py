#!/usr/bin/env python3
"""Lists the longest functions of the program's own code (OrvelLib/ and app/).

    scripts/longest-functions.py            the ten longest
    scripts/longest-functions.py -n 30      the thirty longest
    scripts/longest-functions.py --over 150 every one over 150 lines; exits 1 if any

Lengths come from universal-ctags (package universal-ctags), which records where each function
and lambda ends. A lambda is counted inside its enclosing function as well as on its own, since a
long lambda makes its host just as hard to read.
"""

import argparse
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ("OrvelLib", "app")


def functions():
    ctags = shutil.which("ctags-universal") or shutil.which("ctags")
    if not ctags:
        sys.exit("longest-functions: universal-ctags is not installed (apt-get install universal-ctags)")
    out = subprocess.run(
        [ctags, "-R", "--languages=C++", "--c++-kinds=f", "--fields=+ne", "--extras=-F", "-o", "-", *FOLDERS],
        cwd=ROOT, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        name, path, *rest = line.split("\t")
        fields = dict(f.split(":", 1) for f in rest if ":" in f)
        if "line" not in fields or "end" not in fields:
            continue
        start, end = int(fields["line"]), int(fields["end"])
        scope = fields.get("class") or fields.get("struct") or fields.get("namespace") or ""
        if name.startswith("__anon"):
            host = fields.get("function", "")
            label = f"lambda in {host.split('::')[-1] or '?'}"
        else:
            label = f"{scope.split('::')[-1]}::{name}" if scope and "namespace" not in fields else name
        yield end - start + 1, path, start, label


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("-n", type=int, default=10, help="how many to list")
    parser.add_argument("--over", type=int, help="list every function longer than this and fail if any")
    args = parser.parse_args()
    found = sorted(functions(), reverse=True)
    if args.over is not None:
        found = [f for f in found if f[0] > args.over]
    else:
        found = found[: args.n]
    for length, path, line, label in found:
        print(f"{length:5d}  {path}:{line}  {label}")
    return 1 if args.over is not None and found else 0


if __name__ == "__main__":
    sys.exit(main())
