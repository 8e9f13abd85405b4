"""Disk cost of a recording: bytes per recorded minute of every file `Tavimo --record-for N`
writes (default settings, synthetic camera), on three scenes of a private 1920×1080 display: a
still desktop, typing in a terminal, and a full-screen video. Run through disk_per_minute.sh."""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

BUNDLE = "com.tavimo.orvel"
CAMERA_GRAPH = "testsrc2=size=1280x720:rate=30,realtime"
TEXT = ("The quick brown fox jumps over the lazy dog while the recorder keeps every frame. "
        "ls -la /usr/share/doc | head -n 40; echo done; ")


def tavimo_env(workdir, quality):
    home = os.path.join(workdir, "home")
    config = os.path.join(workdir, "config")
    for d in (home, config, os.path.join(workdir, "data"), os.path.join(home, "Videos"), os.path.join(config, BUNDLE)):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_VIDEOS_DIR="$HOME/Videos"\n')
    with open(os.path.join(config, BUNDLE, "defaults.json"), "w") as f:
        json.dump({"countdownDuration": "off", "cameraOverlayEnabled": True, "recordingQuality": quality}, f)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(workdir, "data"),
               XDG_CACHE_HOME=os.path.join(workdir, "cache"), QT_QPA_PLATFORM="xcb",
               ORVEL_SYNTHETIC_CAMERA=CAMERA_GRAPH)
    env.pop("XDG_VIDEOS_DIR", None)
    return env, os.path.join(home, "Videos", "Tavimo Recordings")


def start_scene(name):
    """The scene's processes (to stop afterwards) and an optional typist."""
    procs = []
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if name in ("still", "typing"):
        term = subprocess.Popen(["xterm", "-geometry", "160x45+80+60", "-fa", "Monospace", "-fs", "11",
                                 "-title", "scene", "-e", "cat"], **quiet)
        procs.append(term)
        wid = ""
        for _ in range(100):
            r = subprocess.run(["xdotool", "search", "--name", "^scene$"], capture_output=True, text=True)
            wid = r.stdout.split()[0] if r.stdout.split() else ""
            if wid:
                break
            time.sleep(0.1)
        subprocess.run(["xdotool", "windowactivate", "--sync", wid], **quiet)
        subprocess.run(["xdotool", "type", "--delay", "5", TEXT * 6], **quiet)
        if name == "typing":
            # About eight keys a second, without end, into the focused terminal.
            procs.append(subprocess.Popen(["sh", "-c", 'while :; do xdotool type --delay 120 "$0"; xdotool key Return; done',
                                           TEXT], **quiet))
    else:
        procs.append(subprocess.Popen(["ffplay", "-v", "error", "-an", "-fs", "-f", "lavfi",
                                       "testsrc2=size=1920x1080:rate=30,noise=alls=6:allf=t"], **quiet))
    time.sleep(2)
    return procs


def record(binary, seconds, quality):
    workdir = tempfile.mkdtemp(prefix="disk-per-minute-")
    env, folder = tavimo_env(workdir, quality)
    out = subprocess.run([binary, "--record-for", str(seconds)], env=env, capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("recording failed: " + out.stderr[-2000:])
    composite = out.stdout.strip().splitlines()[-1]
    stem = composite[:-len(".mp4")]
    files = {"composite (.mp4)": composite}
    for path in sorted(glob.glob(glob.escape(stem) + ".*")):
        if path == composite:
            continue
        files[os.path.basename(path)[len(os.path.basename(stem)) + 1:]] = path
    probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", composite],
                           capture_output=True, text=True)
    duration = float(probe.stdout.strip() or seconds)
    sizes = {k: os.path.getsize(v) for k, v in files.items()}
    for k, v in files.items():
        if k.endswith((".mp4", ".mov")) or k.startswith("composite"):
            r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                "stream=nb_read_packets", "-of", "csv=p=0", v], capture_output=True, text=True)
            print("%s: %s video frames" % (k, r.stdout.strip()), file=sys.stderr)
    shutil.rmtree(workdir, ignore_errors=True)
    return duration, sizes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--quality", default="1080p")
    ap.add_argument("--scenes", default="still,typing,video")
    a = ap.parse_args()
    results = {}
    for scene in a.scenes.split(","):
        procs = start_scene(scene)
        try:
            results[scene] = record(a.binary, a.seconds, a.quality)
        finally:
            for p in procs:
                p.kill()
                p.wait()
    names = []
    for _, sizes in results.values():
        names += [n for n in sizes if n not in names]
    scenes = list(results)
    print("| file | " + " | ".join(scenes) + " |")
    print("|---|" + "---|" * len(scenes))
    for n in names + ["all files"]:
        cells = []
        for s in scenes:
            duration, sizes = results[s]
            b = sum(sizes.values()) if n == "all files" else sizes.get(n)
            cells.append("–" if b is None else "%.2f MB (%.2f Mb/s)" % (b * 60 / duration / 1e6, b * 8 / duration / 1e6))
        print("| %s | %s |" % (n, " | ".join(cells)))
    print("recorded: " + ", ".join("%s %.1f s" % (s, results[s][0]) for s in scenes))


if __name__ == "__main__":
    main()
