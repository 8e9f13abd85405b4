#!/usr/bin/env python3
"""The tray program's launch and "My Recordings" over a large library, beside an empty folder.

Run it through bench/library_open.sh, which starts the private X display, window manager, system
tray, session bus and PulseAudio. For each library (an empty recordings folder, then N earlier
recordings of ten files each: one short real composite hard-linked N times, its feeds, sound,
event log, cursor picture and transcript, half of them uploaded with a ledger and media record),
the program is launched as a login session starts it (`Tavimo --launched-at-login`: the tray icon,
no panel), left alone for 10 s, and then My Recordings is opened from the tray icon's menu as a
user opens it. Printed per library:

- launch: the process's CPU seconds and resident size 10 s after it started, and its peak
  resident size by then;
- open: from the click on the menu item to the window's first rows drawn (the list's area holds
  rows' pictures and text, read from the screen), the CPU that took, and the resident size
  (current and peak) once the window is open and quiet;

Files the program opened in the recordings folder during the launch are counted with strace when
--opens is given (a separate launch, since tracing slows it).
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_program import loadavg, tavimo_env  # noqa: E402

EARLIER_COMMON = (".screen.mp4", ".camera.mp4", ".mic-feed.m4a", ".system.m4a", ".events.json", ".cursor-glyph.png",
                  ".transcript.json")
EARLIER_UPLOADED = (".upload.json", ".media.json")
EARLIER_LOCAL = (".screen-alpha.mov", ".mic.m4a")


def make_movie(path):
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=2",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", path], check=True)


def fill_library(folder, count, movie):
    """`count` recordings, one a little under an hour after the other from 2020-01-01 09:00 on:
    each composite a hard link to `movie`, ten files each, every other one uploaded."""
    os.makedirs(folder, exist_ok=True)
    start = time.mktime((2020, 1, 1, 9, 0, 0, 0, 0, -1))
    for i in range(count):
        stamp = time.strftime("%Y-%m-%d_%H-%M-%S", time.localtime(start + i * 3001))
        base = os.path.join(folder, f"Tavimo_Recording_{stamp}_{i:08X}")
        os.link(movie, base + ".mp4")
        for suffix in EARLIER_COMMON + (EARLIER_UPLOADED if i % 2 == 0 else EARLIER_LOCAL):
            with open(base + suffix, "w") as f:
                if suffix == ".media.json":
                    f.write(json.dumps({"hashedId": f"m{i:08x}"}))
                elif suffix == ".upload.json":
                    f.write(json.dumps({"phase": "done", "compositeHashedId": f"m{i:08x}", "linked": True}))
                elif suffix.endswith(".json"):
                    f.write("{}")


def proc_cpu(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_mem(pid):
    """(resident, peak resident) in MB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) / 1024.0
    return values.get("VmRSS", 0.0), values.get("VmHWM", 0.0)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def windows():
    """Our visible windows: (id, name, width, height)."""
    found = []
    for wid in xdotool("search", "--onlyvisible", "--class", "Tavimo").split():
        geometry = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", wid).split() if "=" in line)
        found.append((wid, xdotool("getwindowname", wid).strip(), int(geometry.get("WIDTH", 0)),
                      int(geometry.get("HEIGHT", 0))))
    return found


def wait_for(predicate, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    return None


def grab(wid):
    """The window's pixels as (width, height, rows of 32-bit BGRX bytes), or None."""
    out = subprocess.run(["xwd", "-silent", "-id", wid], capture_output=True).stdout
    if len(out) < 100:
        return None
    header = [int.from_bytes(out[i:i + 4], "big") for i in range(0, 100, 4)]
    header_size, width, height, bytes_per_line = header[0], header[4], header[5], header[12]
    ncolors = header[19]
    data = out[header_size + ncolors * 12:]
    return width, height, bytes_per_line, data


def drawn_lines(wid, top, bottom):
    """How many pixel rows between top and bottom (fractions of the height) of the window carry
    more than one colour at the left, where every row draws its picture and title: a drawn row
    shows as a band of such lines, an empty list as none."""
    image = grab(wid)
    if not image:
        return 0
    width, height, bpl, data = image
    lines = 0
    for y in range(int(height * top), int(height * bottom)):
        row = data[y * bpl:y * bpl + min(width, 320) * 4]
        colours = {row[i:i + 3] for i in range(0, len(row), 4)}
        if len(colours) > 1:
            lines += 1
    return lines


def open_recordings(pid, icon):
    """Clicks "My Recordings" in the tray icon's menu; returns the click's time and the window."""
    before = {w[0] for w in windows()}
    xdotool("mousemove", "--window", icon, "8", "8", "click", "3")
    menu = wait_for(lambda: next((w for w in windows() if w[0] not in before and w[2] > 100 and 60 < w[3] < 240), None),
                    15)
    if not menu:
        raise RuntimeError("the tray menu did not open")
    # Settings…, My Recordings, Export Diagnostics…, a separator, Quit Tavimo: the second item lies
    # at a third of the height.
    clicked = time.monotonic()
    xdotool("mousemove", "--window", menu[0], str(menu[2] // 2), str(int(menu[3] * 0.33)), "click", "1")
    window = wait_for(lambda: next((w for w in windows() if w[1] == "My Recordings"), None), 60)
    if not window:
        raise RuntimeError("My Recordings did not open")
    return clicked, window


def settle_cpu(pid, quiet=0.3, limit=30):
    """Waits until the process spends less than 5 % of a core over `quiet` seconds."""
    deadline = time.monotonic() + limit
    last = proc_cpu(pid)
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = proc_cpu(pid)
        if now - last < 0.05 * quiet:
            return
        last = now


def run(binary, workdir, count, movie, opens, perf=None):
    env, folder = tavimo_env(workdir, False)
    if count:
        fill_library(folder, count, movie)
    else:
        os.makedirs(folder, exist_ok=True)
    subprocess.run(["sync"])
    r = {}
    if opens:
        trace = os.path.join(workdir, "strace.txt")
        traced = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=openat,open", "-o", trace, binary,
                                   "--launched-at-login"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(10)
        # The program quits on SIGTERM; strace then ends with it.
        children = subprocess.run(["pgrep", "-P", str(traced.pid)], capture_output=True, text=True).stdout.split()
        for child in children:
            os.kill(int(child), signal.SIGTERM)
        try:
            traced.wait(60)
        except subprocess.TimeoutExpired:
            traced.kill()
            traced.wait()
        opened = 0
        with open(trace) as f:
            for line in f:
                if folder + "/" in line and "ENOENT" not in line:
                    opened += 1
        r["opens"] = opened
    proc = subprocess.Popen([binary, "--launched-at-login"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    launched = time.monotonic()
    try:
        icon = wait_for(lambda: next((w[0] for w in windows() if 0 < w[2] < 64), None), 30)
        if not icon:
            raise RuntimeError("no tray icon")
        time.sleep(max(0.0, launched + 10 - time.monotonic()))
        r["launch_cpu"] = proc_cpu(proc.pid)
        r["launch_rss"], r["launch_peak"] = proc_mem(proc.pid)

        profiler = None
        if perf and count:
            profiler = subprocess.Popen(["perf", "record", "-q", "-F", "999", "--call-graph", "dwarf,16384", "-p",
                                         str(proc.pid), "-o", os.path.join(perf, f"open-{count}.perf.data")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1)
        cpu_before = proc_cpu(proc.pid)
        clicked, window = open_recordings(proc.pid, icon)
        wid = window[0]
        # The list's area: below the usage strip, down to the window's foot.
        if not wait_for(lambda: drawn_lines(wid, 0.12, 0.95) > 20, 60):
            raise RuntimeError("My Recordings drew nothing")
        r["open_s"] = time.monotonic() - clicked
        settle_cpu(proc.pid)
        r["open_cpu"] = proc_cpu(proc.pid) - cpu_before
        r["open_rss"], r["open_peak"] = proc_mem(proc.pid)
        if profiler:
            profiler.send_signal(signal.SIGINT)
            profiler.wait(120)

    finally:
        proc.terminate()
        try:
            proc.wait(60)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return r


def fmt(v, spec):
    return "-" if v is None else format(v, spec)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--library", type=int, default=10000, help="recordings in the large library")
    ap.add_argument("--opens", action="store_true",
                    help="also count the files the launch opens in the recordings folder (strace, a separate launch)")
    ap.add_argument("--perf", metavar="DIR", help="record the large library's opening with perf into DIR")
    args = ap.parse_args()
    if args.perf:
        os.makedirs(args.perf, exist_ok=True)
        args.perf = os.path.abspath(args.perf)
    workdir = tempfile.mkdtemp(prefix="orvel-library-bench-")
    rows = []
    try:
        movie = os.path.join(workdir, "movie.mp4")
        make_movie(movie)
        for count in (0, args.library):
            d = os.path.join(workdir, f"library-{count}")
            os.makedirs(d)
            rows.append((count, run(args.binary, d, count, movie, args.opens, args.perf)))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print(f"tray launch and My Recordings, loadavg at end {loadavg()}, {os.cpu_count()} cores")
    print(f"{'recordings':>10}{'launch CPU s':>13}{'RSS MB':>8}{'peak MB':>8}{'opens':>6}"
          f"{'open s':>8}{'open CPU s':>11}{'RSS MB':>8}{'peak MB':>8}")
    for count, r in rows:
        print(f"{count:>10}{r['launch_cpu']:>13.2f}{r['launch_rss']:>8.0f}{r['launch_peak']:>8.0f}"
              f"{fmt(r.get('opens'), 'd'):>6}{r['open_s']:>8.2f}{r['open_cpu']:>11.2f}{r['open_rss']:>8.0f}"
              f"{r['open_peak']:>8.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
