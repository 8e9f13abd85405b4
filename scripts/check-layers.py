#!/usr/bin/env python3
"""Keeps the source folders layered one way.

    platform/  <-  core/  <-  subsystems  <-  recording/  <-  menubar/, settings/, shell/  <-  app/

A file may include its own folder and any folder of a lower tier. Within a tier, only the edges in
SIDEWAYS may be used, and they may not form a cycle: the folders of a tier are ordered too, so
each can be read, built and tested before those that use it. Project headers are included with
quotes by their path from OrvelLib/ (no angle brackets, no "../"). The libraries of the desktop's
services (X server, media libraries, sound server, device, session and bus managers, camera,
sound card, video acceleration and GL surfaces, the keyring) are included by platform/ alone. Nor
may a platform header that other folders include bring the headers of the X client library, of
Qt's D-Bus module or of the keyring's library with it, directly or through other platform headers.
An exception, should one ever be needed for a while, is listed by file in KNOWN_WRONG_WAY,
KNOWN_PLATFORM_CALLS or KNOWN_XCB_LEAKS and may not spread.

Usage: check-layers.py [source root]   (default: the repository holding this script)
Prints every offending line and exits 1, or exits 0 when the tree keeps the rules. A listed
exception or sideways edge that no longer occurs is an error too, so the lists only ever shrink.
"""

import os
import re
import sys

TIERS = {
    "platform": 0,
    "core": 1,
    **{name: 2 for name in (
        "audio", "auth", "camera", "capture", "cursor", "design", "edit", "editor", "export",
        "feeds", "library", "onboarding", "overlays", "render", "service", "stage", "telemetry",
        "teleprompter", "upload")},
    "recording": 3,
    "menubar": 4,
    "settings": 4,
    "shell": 4,
    "app": 5,
}

# Edges between folders of one tier, each "includer -> included".
SIDEWAYS = {
    "audio": {"telemetry"},
    "auth": {"service", "telemetry"},
    "camera": {"design"},
    # The capture pipeline feeds the feed writers and draws the stage on every frame-clock tick.
    "capture": {"audio", "camera", "cursor", "edit", "feeds", "library", "onboarding", "render",
                "stage", "telemetry"},
    "cursor": {"edit"},
    "edit": {"design", "stage"},
    "editor": {"audio", "auth", "cursor", "design", "edit", "export", "library", "render",
               "service", "stage", "telemetry", "upload"},
    "export": {"audio", "cursor", "edit", "render"},
    "feeds": {"telemetry"},
    "library": {"cursor", "design", "edit"},
    "onboarding": {"auth", "design", "service", "telemetry"},
    "overlays": {"audio", "capture", "design"},
    "render": {"camera", "cursor", "edit", "stage"},
    "service": {"edit", "telemetry"},
    "telemetry": {"edit"},
    "teleprompter": {"audio", "design"},
    "upload": {"audio", "auth", "cursor", "edit", "export", "library", "service",
               "telemetry"},
    "settings": {"menubar", "shell"},
    "shell": {"menubar"},
    "stage": {"design"},
}

# Files that still include a higher tier: (file, included header).
KNOWN_WRONG_WAY = set()

# System headers of the desktop's services, by the first part of their include path.
PLATFORM_LIBRARIES = re.compile(
    r"^(xcb|X11|libav\w*|libsw\w*|pulse|pipewire|spa|libudev\.h|systemd|QtDBus|QDBus\w*|"
    r"qt6keychain|qtkeychain|libsecret|linux/videodev2\.h|alsa|va|EGL)(/|$)")

# Files outside platform/ that still include such a header: (file, included header). None do now;
# an entry needs the reason beside it.
KNOWN_PLATFORM_CALLS: set = set()

# The types of the X client library, of the session bus and of the keyring stay inside platform/
# too: outside it windows and keys are plain ids and bus calls go through platform classes, so a
# platform header that files outside include may not bring those headers with it, directly or
# through other platform headers. Each family: (its system headers, what the problem says).
LEAKING_FAMILIES = [
    (re.compile(r"^xcb/"), "the X client library (xcb)"),
    (re.compile(r"^(QtDBus|QDBus\w*)(/|$)"), "Qt's D-Bus module (QtDBus)"),
    (re.compile(r"^(qt6keychain|qtkeychain|libsecret)(/|$)"), "the keyring's library (QtKeychain)"),
]
# Files that still include such a header: (file, platform header).
KNOWN_XCB_LEAKS: set = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def folder_of(relpath):
    """The layered folder a source file belongs to: app/ or the first folder below OrvelLib/."""
    parts = relpath.split("/")
    if parts[0] == "app":
        return "app"
    return parts[1] if len(parts) > 2 else None


def source_files(root):
    for top in ("OrvelLib", "app"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")


def cycles(edges):
    """The strongly connected components of more than one folder, each as a sorted list."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in sorted(graph[node]):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return sorted(found)


def includes_of(root, relpath):
    with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        match = INCLUDE.match(line)
        if match:
            yield number, match.group(1), match.group(2)


def leaking_headers(root, files):
    """The platform headers (by include path) that bring a leaking family's headers in, directly or
    through others, each with what it brings."""
    direct, uses = {}, {}
    for relpath in files:
        if not relpath.startswith("OrvelLib/platform/") or not relpath.endswith((".h", ".hpp")):
            continue
        name = relpath[len("OrvelLib/"):]
        uses[name] = set()
        for _, kind, header in includes_of(root, relpath):
            if kind == "<":
                for family, what in LEAKING_FAMILIES:
                    if family.match(header):
                        direct.setdefault(name, what)
            elif kind == '"' and header.startswith("platform/"):
                uses[name].add(header)
    leaking, grew = dict(direct), True
    while grew:
        grew = False
        for name, included in sorted(uses.items()):
            if name not in leaking:
                reached = sorted(h for h in included if h in leaking)
                if reached:
                    leaking[name] = leaking[reached[0]]
                    grew = True
    return leaking


def check(root):
    problems = []
    files = list(source_files(root))
    leaking = leaking_headers(root, files)
    seen_xcb_leaks = set()
    seen_wrong_way = set()
    seen_platform_calls = set()
    seen_sideways = set()
    for relpath in files:
        folder = folder_of(relpath)
        if folder is None:
            continue
        if folder not in TIERS:
            problems.append(f"{relpath}: folder '{folder}' has no tier; add it to TIERS")
            continue
        for number, kind, header in includes_of(root, relpath):
            where = f"{relpath}:{number}: #include {kind}{header}{'>' if kind == '<' else kind}"
            if header.startswith("../") or "/../" in header:
                problems.append(f"{where}: project headers are named by their path from OrvelLib/, "
                                f"not relative to the file")
                continue
            if kind == "<" and header.split("/")[0] in TIERS and "/" in header:
                problems.append(f"{where}: project headers are included with quotes")
                continue
            if kind == "<":
                if folder != "platform" and PLATFORM_LIBRARIES.match(header):
                    if (relpath, header) in KNOWN_PLATFORM_CALLS:
                        seen_platform_calls.add((relpath, header))
                    else:
                        problems.append(f"{where}: only platform/ talks to this library")
                continue
            target = header.split("/")[0] if "/" in header else None
            if target == "platform" and folder != "platform" and header in leaking:
                if (relpath, header) in KNOWN_XCB_LEAKS:
                    seen_xcb_leaks.add((relpath, header))
                else:
                    problems.append(f"{where}: the header brings {leaking[header]} outside "
                                    f"platform/; give its interface plain ids and Qt values")
                continue
            if target is None or target not in TIERS or target == folder:
                continue  # own folder, or a generated header of the build
            if TIERS[target] < TIERS[folder]:
                continue
            if TIERS[target] == TIERS[folder] and target in SIDEWAYS.get(folder, ()):
                seen_sideways.add((folder, target))
                continue
            if (relpath, header) in KNOWN_WRONG_WAY:
                seen_wrong_way.add((relpath, header))
                continue
            if TIERS[target] == TIERS[folder]:
                problems.append(f"{where}: {folder}/ -> {target}/ is not an allowed edge within "
                                f"its tier (SIDEWAYS)")
            else:
                problems.append(f"{where}: {folder}/ (tier {TIERS[folder]}) may not include "
                                f"{target}/ (tier {TIERS[target]})")
    for component in cycles(seen_sideways):
        problems.append(f"folders of one tier include each other in a cycle: {', '.join(component)}; "
                        f"move the shared type down a tier or give the lower folder an interface")
    for folder, target in sorted({(f, t) for f, ts in SIDEWAYS.items() for t in ts} - seen_sideways):
        problems.append(f"SIDEWAYS allows {folder}/ -> {target}/, which no file uses any more; "
                        f"remove it")
    for relpath, header in sorted(KNOWN_WRONG_WAY - seen_wrong_way):
        problems.append(f"{relpath}: listed in KNOWN_WRONG_WAY for {header}, which it no longer "
                        f"includes; remove the entry")
    for relpath, header in sorted(KNOWN_PLATFORM_CALLS - seen_platform_calls):
        problems.append(f"{relpath}: listed in KNOWN_PLATFORM_CALLS for {header}, which it no "
                        f"longer includes; remove the entry")
    for relpath, header in sorted(KNOWN_XCB_LEAKS - seen_xcb_leaks):
        problems.append(f"{relpath}: listed in KNOWN_XCB_LEAKS for {header}, which no longer brings "
                        f"a service library's headers or which it no longer includes; remove the entry")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(root)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
