#!/usr/bin/env python3
"""Kills and repairs: records with every feed on (screen, alpha, camera, microphone, computer
sound), kills the program with SIGKILL a chosen time after the composite appears in the recordings
folder, measures what each file holds then, launches the program once more (`--quit-after-launch`)
to repair the folder, and measures what the repaired folder holds.

Run it through bench/kill_repair.sh, which starts the private X display, window manager,
PulseAudio and session bus. Prints one row per kill and a summary:

- mic@kill, sys@kill: the end of the microphone's and the computer sound's feed at the kill
  (seconds; -1 without a packet);
- lost: a file held media at the kill and no composite holding media is left after the repair, or
  a feed that held media is gone;
- short: how much less the repaired composite plays than the longest feed held at the kill
  (seconds; negative when it plays longer). The recording began at the same moment for every file,
  so this is how much more the composite lost than the longest feed;
- pic short: the same for the composite's picture against the longest picture feed (screen,
  alpha, camera);
- pic lag: how far the picture of the file furthest behind (the composite or a picture feed)
  ended before the sound feeds did at the kill (seconds): what a kill loses of the picture beyond
  what it loses of the sound;
- lost s: the most any file lost in one stream: a feed's picture or sound, and the composite's
  picture and its sound, each against what it held at the kill (0 when every file holds all it
  held). A composite rebuilt in the place of one that held more than a second must show the
  screen's picture (when the screen was recorded) and mix every sound feed that held sound, or
  the row says "LOST" with what it lacks.

- lost at the kill (printed under each kill, per file, picture / sound): how far each stream of each
  file ends before the kill, on the recording's own clock: the kill's moment is taken when the
  signal is sent (not once the killed process is reaped, which takes long at load) and counted
  from the recording's time zero: for ours the steady clock's reading the program logs when its
  composite's session starts (the composite's file appears earlier, while the recording is set
  up: counted from there a kill at load seemed to lose up to half a second more), for ffmpeg its
  output appearing, which it writes once its encoders have their first input. A stream with no
  packet on the disk lost all of it.
  With --ffmpeg, one ffmpeg (x11grab + PulseAudio, libx264 + AAC, fragmented every half second)
  records the same display and sound beside ours and is killed at the same moment; its file is
  measured the same way.

--load N keeps N busy stress-ng workers running while each recording runs (not while it is
repaired), for at most 60 s a recording.

--ulimit-f KB and --full-disk MB each add one more run, ended by the disk instead of a kill:
recorded for 30 s under that file-size limit, or with the recordings folder on a tmpfs of that
size (mounting one needs root), then repaired like the kills.
"""
import argparse
import json
import os
import random
import resource
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

BUNDLE = "com.tavimo.orvel"
CAMERA_GRAPH = "testsrc2=size=640x480:rate=30,realtime"
# Each feed and the stream that tells how far it got: a picture feed's picture, a sound feed's sound.
FEEDS = (("screen.mp4", "v:0"), ("screen-alpha.mov", "v:0"), ("camera.mp4", "v:0"), ("mic.m4a", "a:0"),
         ("system.m4a", "a:0"))
# The streams each file of a recording with every feed on has: picture (v), sound (a).
STREAMS = {"composite": "va", "screen.mp4": "va", "screen-alpha.mov": "v", "camera.mp4": "va", "mic.m4a": "a",
           "system.m4a": "a"}
COMPOSITE = re.compile(r"^Tavimo_Recording_[^.]*\.mp4$")


def media_end(path, select):
    """The end (seconds) of the last packet of a stream whose bytes are all in the file; -1 without."""
    if not os.path.exists(path):
        return -1.0
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                          "packet=pts_time,duration_time,pos,size", "-of", "json", path],
                         capture_output=True, text=True).stdout
    try:
        packets = json.loads(out).get("packets", [])
    except json.JSONDecodeError:
        return -1.0
    size = os.path.getsize(path)
    end = -1.0
    for p in packets:
        def number(key):
            try:
                return float(p.get(key, "0"))
            except ValueError:
                return 0.0
        if number("pos") + number("size") <= size:
            end = max(end, number("pts_time") + number("duration_time"))
    return end


def file_end(path):
    return max(media_end(path, "v:0"), media_end(path, "a:0"))


def decodes(path):
    run = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"], capture_output=True, text=True)
    return run.returncode == 0 and not run.stderr.strip()


def environment(workdir):
    home = os.path.join(workdir, "home")
    config = os.path.join(workdir, "config")
    videos = os.path.join(home, "Videos")
    for d in (home, config, os.path.join(workdir, "data"), videos, os.path.join(config, BUNDLE)):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_VIDEOS_DIR="$HOME/Videos"\n')
    with open(os.path.join(config, BUNDLE, "defaults.json"), "w") as f:
        json.dump({"countdownDuration": "off", "cameraOverlayEnabled": True, "includeMicrophone": True,
                   "includeAudio": True, "recordingQuality": "720p"}, f)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(workdir, "data"),
               XDG_CACHE_HOME=os.path.join(workdir, "cache"), QT_QPA_PLATFORM="xcb",
               ORVEL_SYNTHETIC_CAMERA=CAMERA_GRAPH)
    env.pop("XDG_VIDEOS_DIR", None)
    return env, os.path.join(videos, "Tavimo Recordings"), os.path.join(workdir, "data", BUNDLE, "tavimo-desktop.log")


def composite_in(folder):
    try:
        names = sorted(n for n in os.listdir(folder) if COMPOSITE.match(n))
    except FileNotFoundError:
        return None
    return os.path.join(folder, names[0]) if names else None


def companion(composite, suffix):
    return composite[:-len(".mp4")] + "." + suffix


def one_kill(binary, after, workdir, file_limit_kb=None, disk_mb=None, load=0, ffmpeg=False):
    """One recording killed `after` seconds after its composite appeared, then repaired; or, with a
    file-size limit or a small disk, recorded for 30 s over a moving full-screen picture (so the
    screen's feeds grow as a real desktop's do) until the limit ends it, then repaired."""
    env, folder, log = environment(workdir)
    ended_by_disk = file_limit_kb is not None or disk_mb is not None
    videos = os.path.dirname(folder)
    mounted = False
    fill = None
    if disk_mb is not None:
        # A recording needs a gigabyte free to start: the disk is that big, and is filled up to
        # disk_mb of room once the recording runs.
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={1100 + disk_mb}m", "tmpfs", videos],
                               capture_output=True, text=True)
        if mount.returncode != 0:
            return {"error": "no tmpfs: " + mount.stderr.strip()}
        mounted = True

        def fill():
            st = os.statvfs(videos)
            room = st.f_bavail * st.f_frsize - disk_mb * 1024 * 1024
            if room > 0:
                subprocess.run(["fallocate", "-l", str(room), os.path.join(videos, "filler")])

    def limit():
        if file_limit_kb is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit_kb * 1024, file_limit_kb * 1024))

    screen = None
    if ended_by_disk:
        screen = subprocess.Popen(["ffplay", "-loglevel", "quiet", "-fs", "-an", "-f", "lavfi", "-i",
                                   "testsrc2=size=1920x1080:rate=30"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        time.sleep(2)
    try:
        return measured_run(binary, after, env, folder, log, ended_by_disk, limit, fill, load, ffmpeg, workdir)
    finally:
        if screen:
            screen.kill()
            screen.wait()
        if mounted:
            subprocess.run(["umount", "-l", videos])


def stream_ends(path):
    return {"v": media_end(path, "v:0"), "a": media_end(path, "a:0")}


def start_ffmpeg(env, workdir):
    """The reference: one ffmpeg grabbing the display and the default PulseAudio source, fragmented
    every half second as our files are (a fragment at each key frame or once half a second is
    reached), at the feeds' 720p height. Without -flush_packets its fragments wait in a 32 KB
    output buffer, and a kill found only the file's first 28 bytes on disk."""
    out = os.path.join(workdir, "ffmpeg.mp4")
    command = ["ffmpeg", "-v", "error", "-y", "-nostdin",
               "-thread_queue_size", "64", "-f", "x11grab", "-draw_mouse", "1", "-framerate", "30",
               "-i", os.environ["DISPLAY"],
               "-thread_queue_size", "64", "-f", "pulse", "-i", "default",
               "-vf", "scale=-2:720", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
               "-b:v", "4M", "-g", "60", "-bf", "0", "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2",
               "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "500000", "-flush_packets", "1", out]
    log = open(out + ".log", "w")
    # The session's own environment: the recording's private home has no sound server cookie.
    return subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=log), out


def measured_run(binary, after, env, folder, log, ended_by_disk, limit, fill=None, load=0, ffmpeg=False,
                 workdir=None):
    stress = None
    if load > 0 and not ended_by_disk:
        stress = subprocess.Popen(["stress-ng", "--cpu", str(load), "--timeout", "60", "--quiet"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    reference = None
    if ffmpeg and not ended_by_disk:
        reference = start_ffmpeg(env, workdir)
    try:
        return measured_run_beside(binary, after, env, folder, log, ended_by_disk, limit, fill, reference, workdir)
    finally:
        if reference and reference[0].poll() is None:
            reference[0].kill()
            reference[0].wait()
        if stress:
            stress.terminate()
            stress.wait()


def session_start(stderr_path):
    """The steady clock's reading (time.monotonic's clock) at the composite's time zero, as the
    program logged it; None without the line."""
    try:
        with open(stderr_path, encoding="utf-8", errors="replace") as f:
            found = re.findall(r"Composite session started at host time ([0-9.]+) s", f.read())
    except FileNotFoundError:
        return None
    return float(found[0]) if found else None


def measured_run_beside(binary, after, env, folder, log, ended_by_disk, limit, fill, reference, workdir):
    reference_appeared = None
    stderr_path = os.path.join(workdir or tempfile.gettempdir(), "tavimo.stderr")
    with open(stderr_path, "w") as stderr:
        proc = subprocess.Popen([binary, "--record-for", "30" if ended_by_disk else "120"], env=env,
                                stdout=subprocess.DEVNULL, stderr=stderr, preexec_fn=limit)
    composite = None
    deadline = time.monotonic() + 120
    while composite is None and proc.poll() is None and time.monotonic() < deadline:
        composite = composite_in(folder)
        if reference_appeared is None and reference and os.path.exists(reference[1]):
            reference_appeared = time.monotonic()
        if composite is None:
            time.sleep(0.005)
    if composite is None:
        proc.kill()
        proc.wait()
        return {"error": "no composite appeared"}
    appeared = time.monotonic()
    if fill:
        time.sleep(1.5)
        fill()
    if ended_by_disk:
        try:
            proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        killed = time.monotonic()
    else:
        while time.monotonic() < appeared + after:
            if reference_appeared is None and reference and os.path.exists(reference[1]):
                reference_appeared = time.monotonic()
            time.sleep(0.005)
        # The moment of the kill is when the signal goes, not once the process is reaped: a killed
        # process with many threads can take long to be reaped on a loaded machine.
        killed = time.monotonic()
        proc.send_signal(signal.SIGKILL)
        if reference:
            reference[0].send_signal(signal.SIGKILL)
        proc.wait()
        if reference:
            reference[0].wait()
    started = session_start(stderr_path)
    # On the recording's own clock; counted from the file's appearance when the line is missing.
    killed_at = killed - (started if started is not None else appeared)

    held = {"composite": file_end(composite)}
    held_streams = {"composite": stream_ends(composite)}
    for suffix, stream in FEEDS:
        path = companion(composite, suffix)
        if not os.path.exists(path) and os.path.exists(path + ".partial"):
            path += ".partial"
        held[suffix] = media_end(path, stream)
        held_streams[suffix] = stream_ends(path)
    # How far each file's picture lagged behind the sound at the kill: the newest of the sound
    # feeds' ends against the composite's and each picture feed's (what a kill loses of the
    # picture beyond what it loses of the sound).
    sound_end = max(held["mic.m4a"], held["system.m4a"])
    picture_lag = {name: sound_end - ends["v"] for name, ends in held_streams.items()
                   if ends["v"] > 0 and sound_end > 0}
    longest_suffix = max((s for s, _ in FEEDS), key=lambda s: held[s])
    longest = held[longest_suffix]

    # The user makes room before the next launch, as one whose disk filled would.
    filler = os.path.join(os.path.dirname(folder), "filler")
    if os.path.exists(filler):
        os.remove(filler)
    repair = subprocess.run([binary, "--quit-after-launch"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=600)
    # What each stream of each file lost at the kill, on the recording's own clock.
    # A stream the file has without a packet on the disk lost all of it.
    lost_at_kill = {name: {kind: (killed_at - max(0.0, end) if kind in STREAMS.get(name, "va") else None)
                           for kind, end in ends.items()}
                    for name, ends in held_streams.items()}
    if reference:
        if reference_appeared is None and os.path.exists(reference[1]):
            reference_appeared = appeared
        ends = stream_ends(reference[1]) if reference_appeared is not None else {"v": -1.0, "a": -1.0}
        since = killed - reference_appeared if reference_appeared is not None else 0.0
        # Nothing of ffmpeg's on the disk yet: it lost what it recorded, from its own start.
        lost_at_kill["ffmpeg"] = {kind: (since - max(0.0, end) if reference_appeared is not None else None)
                                  for kind, end in ends.items()}
    row = {"after": after, "killed_at": killed_at,
           "zero_after_appearing": (started - appeared) if started is not None else None, "held": held, "lost_at_kill": lost_at_kill, "longest": longest, "longest_feed": longest_suffix,
           "picture_lag": picture_lag,
           "repair_status": repair.returncode, "exit": proc.returncode}
    anything = max(held.values()) > 0
    kept = os.path.exists(composite)
    row["composite_after"] = file_end(composite) if kept else -1.0
    row["composite_decodes"] = decodes(composite) if kept else None
    feeds_gone = [s for s, _ in FEEDS if held[s] > 0 and not os.path.exists(companion(composite, s))
                  and not os.path.exists(companion(composite, s) + ".partial")]
    row["lost"] = anything and (row["composite_after"] <= 0 or bool(feeds_gone))
    row["feeds_gone"] = feeds_gone
    row["nothing_recorded"] = not anything
    row["short"] = longest - row["composite_after"] if anything else 0.0
    longest_picture = max(held[s] for s, stream in FEEDS if stream == "v:0")
    picture_after = media_end(composite, "v:0") if kept else -1.0
    row["picture_short"] = longest_picture - picture_after if longest_picture > 0 else 0.0
    try:
        with open(log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        found = re.findall(r"— rebuilt from ([^\n]*)", text)
        row["rebuilt_from"] = found[-1] if found else ""
        row["kept_every_file"] = "every file kept" in text
    except FileNotFoundError:
        row["rebuilt_from"] = ""
        row["kept_every_file"] = False
    # What each file held, stream by stream, against what it holds now.
    lost_seconds = 0.0
    lacks = []
    for name, ends in held_streams.items():
        path = composite if name == "composite" else companion(composite, name)
        if not os.path.exists(path) and os.path.exists(path + ".partial"):
            path += ".partial"  # a feed the repair could not finish is kept as it was
        now = stream_ends(path) if os.path.exists(path) else {"v": -1.0, "a": -1.0}
        for kind in ("v", "a"):
            if ends[kind] > 0:
                lost_seconds = max(lost_seconds, ends[kind] - max(0.0, now[kind]))
    composite_held = held_streams["composite"]
    if row["rebuilt_from"] and held["composite"] > 1.0:
        used = row["rebuilt_from"].split(", ")
        screen_recorded = held["screen-alpha.mov"] > -1.0 or os.path.exists(companion(composite, "screen-alpha.mov"))
        if composite_held["v"] > 0 and screen_recorded and not any(u.startswith("screen") for u in used):
            lacks.append("the screen's picture")
        for sound in ("mic.m4a", "system.m4a"):
            if composite_held["a"] > 0 and held[sound] > 0 and sound not in used:
                lacks.append(sound)
    row["lost_seconds"] = lost_seconds
    row["lacks"] = lacks
    row["lost"] = row["lost"] or bool(lacks) or lost_seconds > 0.1
    left = os.listdir(folder) if os.path.isdir(folder) else []
    row["debris"] = [n for n in left if n.endswith(".partial") or n.endswith(".rebuilding")]
    return row


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", required=True)
    parser.add_argument("--early", type=int, default=20, help="kills 0.3-1.5 s after the composite appears")
    parser.add_argument("--random", type=int, default=10, help="kills at random, 0.3-12 s after it appears")
    parser.add_argument("--seed", type=int, default=73)
    parser.add_argument("--keep", action="store_true", help="keep each kill's folder")
    parser.add_argument("--load", type=int, default=0, help="busy stress-ng workers beside each recording")
    parser.add_argument("--ffmpeg", action="store_true", help="an ffmpeg recording beside ours, killed with it")
    parser.add_argument("--ulimit-f", type=int, help="one more run under this file-size limit (KB)")
    parser.add_argument("--full-disk", type=int, help="one more run on a tmpfs of this size (MB)")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    plan = [("early", rng.uniform(0.3, 1.5)) for _ in range(args.early)]
    plan += [("random", rng.uniform(0.3, 12.0)) for _ in range(args.random)]
    if args.ulimit_f:
        plan.append(("ulimit", 0.0))
    if args.full_disk:
        plan.append(("disk", 0.0))
    rows = []
    print(f"{'kind':<7}{'after':>7}{'comp@kill':>10}{'longest@kill':>13}  {'longest feed':<17}{'mic@kill':>9}"
          f"{'sys@kill':>9}{'comp after':>11}{'short':>7}{'pic short':>10}{'lost s':>8}{'pic lag':>8}  outcome")
    for kind, after in plan:
        workdir = tempfile.mkdtemp(prefix="orvel-kill-")
        row = one_kill(args.binary, after, workdir, args.ulimit_f if kind == "ulimit" else None,
                       args.full_disk if kind == "disk" else None, args.load, args.ffmpeg)
        row["kind"] = kind
        rows.append(row)
        if "error" in row:
            print(f"{kind:<7}{after:7.2f}  {row['error']}")
            continue
        outcome = ("LOST " + ",".join(row["feeds_gone"] + row["lacks"]) if row["lost"]
                   else "nothing recorded" if row["nothing_recorded"]
                   else ("rebuilt from " + row["rebuilt_from"]) if row["rebuilt_from"] else "kept")
        if row["composite_decodes"] is False:
            outcome += ", composite does not decode"
        if row["debris"]:
            outcome += ", debris " + " ".join(row["debris"])
        print(f"{kind:<7}{row['killed_at']:7.2f}{row['held']['composite']:10.2f}{row['longest']:13.2f}  "
              f"{row['longest_feed']:<17}{row['held']['mic.m4a']:9.2f}{row['held']['system.m4a']:9.2f}"
              f"{row['composite_after']:11.2f}{row['short']:7.2f}{row['picture_short']:10.2f}"
              f"{row['lost_seconds']:8.2f}{max(row['picture_lag'].values(), default=0.0):8.2f}  "
              f"{outcome}", flush=True)
        if kind in ("early", "random"):
            def figure(v):
                return "-" if v is None else f"{v:.2f}"
            zero = row["zero_after_appearing"]
            print("        lost at the kill, picture/sound (s): "
                  + (f"[time zero {zero:.2f} s after the composite appeared]  " if zero is not None else "[time zero not logged]  ")
                  + "  ".join(f"{name} {figure(l['v'])}/{figure(l['a'])}" for name, l in row["lost_at_kill"].items()),
                  flush=True)
        if not args.keep:
            subprocess.run(["rm", "-rf", workdir])
    done = [r for r in rows if "error" not in r]
    recorded = [r for r in done if not r["nothing_recorded"]]
    for kind in ("early", "random", "ulimit", "disk"):
        some = [r for r in recorded if r["kind"] == kind]
        if not some:
            continue
        shorts = sorted(r["short"] for r in some)
        print(f"{kind}: {len([r for r in done if r['kind'] == kind])} kills, {len(some)} with media, "
              f"lost {sum(r['lost'] for r in some)}, largest lost in a stream "
              f"{max(r['lost_seconds'] for r in some):.2f} s, rebuilt {sum(bool(r['rebuilt_from']) for r in some)}, "
              f"composite more than 0.1 s shorter than the longest feed {sum(s > 0.1 for s in shorts)}, "
              f"more than 1 s {sum(s > 1.0 for s in shorts)}, largest shortfall {shorts[-1]:.2f} s, "
              f"picture more than 0.1 s shorter than the longest picture feed "
              f"{sum(r['picture_short'] > 0.1 for r in some)}, "
              f"undecodable {sum(r['composite_decodes'] is False for r in some)}, "
              f"debris {sum(bool(r['debris']) for r in some)}")
        lags = {}
        for r in some:
            for name, lag in r["picture_lag"].items():
                lags.setdefault(name, []).append(lag)
        if lags:
            print(f"{kind}: picture behind the sound at the kill, largest (median): "
                  + ", ".join(f"{name} {max(v):.2f} ({sorted(v)[len(v) // 2]:.2f}) s" for name, v in sorted(lags.items())))
    kills = [r for r in done if r["kind"] in ("early", "random")]
    per_file = {}
    for r in kills:
        for name, l in r["lost_at_kill"].items():
            for kind in ("v", "a"):
                if l[kind] is not None:
                    per_file.setdefault((name, kind), []).append(l[kind])
    if per_file:
        print(f"lost at the kill over {len(kills)} kills{f' beside {args.load} busy workers' if args.load else ''}, "
              "largest (median) s:")
        for name in dict.fromkeys(n for n, _ in per_file):
            parts = []
            for kind, label in (("v", "picture"), ("a", "sound")):
                v = sorted(per_file.get((name, kind), []))
                if v:
                    parts.append(f"{label} {v[-1]:.2f} ({v[len(v) // 2]:.2f})")
            print(f"  {name:<18}" + ", ".join(parts))
    errors = len(rows) - len(done)
    if errors:
        print(f"{errors} runs had no composite")
    sys.exit(1 if any(r["lost"] for r in done) else 0)


if __name__ == "__main__":
    main()
