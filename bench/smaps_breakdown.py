#!/usr/bin/env python3
"""Where a process's resident memory is, from a /proc/PID/smaps text: the malloc arenas of
threads other than the main one (64 MB-aligned reservations, the part in use readable), the main
heap, other anonymous mappings by size (frame buffers and encoder pictures are mapped on their
own), X shared-memory segments, thread stacks and the files mapped (libraries by name).

    bench/smaps_breakdown.py FILE.smaps      prints the breakdown of a saved smaps text
"""
import re
import sys

HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")
ARENA_ALIGN = 64 << 20


def mappings(text):
    """[(start, end, perms, path, rss kB, anonymous kB)] in address order."""
    out = []
    for line in text.splitlines():
        m = HEADER.match(line)
        if m:
            out.append([int(m.group(1), 16), int(m.group(2), 16), m.group(3), m.group(4).strip(), 0, 0])
        elif out and line.startswith("Rss:"):
            out[-1][4] = int(line.split()[1])
        elif out and line.startswith("Anonymous:"):
            out[-1][5] = int(line.split()[1])
    return out


def breakdown(text):
    """{category: kB resident} and the largest anonymous mappings [(kB, description)]."""
    maps = mappings(text)
    cats = {}
    largest = []

    def add(cat, kb):
        cats[cat] = cats.get(cat, 0) + kb

    for i, (start, end, perms, path, rss, anon) in enumerate(maps):
        size_mb = (end - start) / (1 << 20)
        if path == "[heap]":
            add("main heap (brk)", rss)
        elif path.startswith("[stack"):
            add("stacks", rss)
        elif path.startswith("/SYSV") or "shm" in path:
            add("shared memory (X server frames)", rss)
        elif path.startswith("/memfd:") or path.startswith("/dev/"):
            add("memfd/devices", rss)
        elif path.startswith("/") and not path.endswith("(deleted)"):
            kind = "libraries (file pages)" if ".so" in path else "other files"
            add(kind, rss - anon)
            add("libraries (relocated/written pages)" if ".so" in path else "other files (written)", anon)
        elif path.startswith("["):
            add("kernel ([vdso] etc.)", rss)
        else:
            # A thread arena: a 64 MB-aligned reservation, usable part first, the rest ---p.
            arena = start % ARENA_ALIGN == 0 and (end - start) <= ARENA_ALIGN
            if perms.startswith("---"):
                continue
            if arena:
                add("thread malloc arenas", rss)
                largest.append((rss, f"arena {size_mb:.1f} MB mapped"))
            elif end - start == 8 << 20:
                add("thread stacks", rss)
                largest.append((rss, "stack"))
            elif size_mb >= 1:
                add("other anonymous >= 1 MB (encoder pictures, pools)", rss)
                largest.append((rss, f"anon {size_mb:.1f} MB"))
            else:
                add("other anonymous < 1 MB", rss)
    largest.sort(reverse=True)
    return cats, largest


def print_breakdown(text, indent="  "):
    cats, largest = breakdown(text)
    total = sum(cats.values())
    print(f"{indent}resident {total / 1024:.0f} MB:")
    for cat, kb in sorted(cats.items(), key=lambda kv: -kv[1]):
        if kb >= 1024:
            print(f"{indent}  {cat:<52}{kb / 1024:>7.1f} MB")
    arenas = [d for _, d in largest if d.startswith("arena")]
    stacks = [d for _, d in largest if d == "stack"]
    print(f"{indent}  ({len(arenas)} thread arenas, {len(stacks)} thread stacks)")


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        print_breakdown(f.read(), "")
