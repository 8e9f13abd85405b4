#!/usr/bin/env python3
"""Whole-program recording benchmark: `Tavimo --record-for N` with its default settings (and
again with a synthetic camera) beside `ffmpeg -f x11grab` + libx264 at the same preset and rates,
on the same display with a moving test-pattern window, in the same run.

Run it through bench/whole_program.sh, which starts the private X display, window manager and
PulseAudio. Prints one row per run: composite frames / expected, the largest gap between frame
times, CPU seconds per recorded second, peak RSS, launch-to-start, start-to-first-fragment, the
largest gap between fragments reaching the disk, and the CPU ratio to the ffmpeg run.

Every run's CPU is counted alike: from the program's launch to the moment the composite's path is
printed (the recording whole on disk). What a program does after that (the one-shot runs wait for
the transcript, the tray program goes on running) is left out of every run.
"""
import argparse
import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

BUNDLE = "com.tavimo.orvel"
CAMERA_GRAPH = "testsrc2=size=1280x720:rate=30,realtime"
TARGET_BIT_RATE = 12_000_000  # the composite's 1080p rates
MAX_BIT_RATE = 25_000_000


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def top_level_boxes(path):
    """(type, end offset) of each complete top-level box of an ISO-BMFF file."""
    boxes = []
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            pos = 0
            while pos + 8 <= size:
                f.seek(pos)
                head = f.read(16)
                length, kind = struct.unpack(">I4s", head[:8])
                if length == 1 and len(head) == 16:
                    length = struct.unpack(">Q", head[8:16])[0]
                if length < 8 or pos + length > size:
                    break
                pos += length
                boxes.append((kind.decode("latin-1"), pos))
    except OSError:
        pass
    return boxes


class FragmentWatcher(threading.Thread):
    """Polls the recordings folder for the composite and notes when each fragment is complete.
    Composites named in `earlier` (a library filled before the run) are not the run's."""

    def __init__(self, folder, earlier=frozenset()):
        super().__init__(daemon=True)
        self.folder = folder
        self.earlier = earlier
        self.path = None
        self.stop = threading.Event()
        self.fragment_times = []

    def composite(self):
        # Found once: a folder of many recordings is not listed again every poll.
        if self.path:
            return self.path
        try:
            names = [n for n in os.listdir(self.folder)
                     if n.endswith(".mp4") and "." not in n[:-4] and n not in self.earlier]
        except OSError:
            return None
        if names:
            self.path = os.path.join(self.folder, names[0])
        return self.path

    def run(self):
        while not self.stop.is_set():
            path = self.composite()
            if path:
                count = sum(1 for kind, _ in top_level_boxes(path) if kind == "mdat")
                now = time.monotonic()
                while len(self.fragment_times) < count:
                    self.fragment_times.append(now)
            time.sleep(0.01)


def probe_frames(path):
    """Presentation times of the first video stream's frames, sorted."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True).stdout
    times = sorted(float(x) for x in out.split() if x not in ("", "N/A"))
    return times


def frame_stats(times):
    """Frame count, the largest gap, and the largest gap after the first second."""
    gaps = [b - a for a, b in zip(times, times[1:])]
    later = [b - a for a, b in zip(times, times[1:]) if times and a >= times[0] + 1.0]
    return len(times), (max(gaps) if gaps else 0.0), (max(later) if later else 0.0)


def rusage_of(pid):
    _, status, usage = os.wait4(pid, 0)
    return status, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def tavimo_env(workdir, camera):
    home = os.path.join(workdir, "home")
    config = os.path.join(workdir, "config")
    videos = os.path.join(home, "Videos")
    for d in (home, config, os.path.join(workdir, "data"), videos, os.path.join(config, BUNDLE)):
        os.makedirs(d, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_VIDEOS_DIR="$HOME/Videos"\n')
    with open(os.path.join(config, BUNDLE, "defaults.json"), "w") as f:
        # Past the first run: the program's switch for it works in debug builds only.
        json.dump({"countdownDuration": "off", "cameraOverlayEnabled": camera, "hasCompletedOnboarding": True}, f)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=config, XDG_DATA_HOME=os.path.join(workdir, "data"),
               XDG_CACHE_HOME=os.path.join(workdir, "cache"), QT_QPA_PLATFORM="xcb")
    env.pop("XDG_VIDEOS_DIR", None)
    if camera:
        env["ORVEL_SYNTHETIC_CAMERA"] = CAMERA_GRAPH
    else:
        env.pop("ORVEL_SYNTHETIC_CAMERA", None)
    return env, os.path.join(videos, "Tavimo Recordings")


# A recording's files in a library: the composite, its feeds, sound, event log, cursor picture and
# transcript; an uploaded one has its ledger and media record, the others their alpha feed and
# microphone track. Ten files each.
EARLIER_COMMON = ("", ".screen.mp4", ".camera.mp4", ".mic-feed.m4a", ".system.m4a", ".events.json",
                  ".cursor-glyph.png", ".transcript.json")
EARLIER_UPLOADED = (".upload.json", ".media.json")
EARLIER_LOCAL = (".screen-alpha.mov", ".mic.m4a")


def fill_library(folder, count):
    """`count` earlier recordings (ten files each, half of them uploaded) and ten other files in
    the recordings folder, dated in 2020; the composites' names."""
    os.makedirs(folder, exist_ok=True)
    names = set()
    start = time.mktime((2020, 1, 1, 9, 0, 0, 0, 0, -1))
    for i in range(count):
        stamp = time.strftime("%Y-%m-%d_%H-%M-%S", time.localtime(start + i * 3001))
        base = os.path.join(folder, f"Tavimo_Recording_{stamp}_{i:08X}")
        uploaded = i % 2 == 0
        for suffix in EARLIER_COMMON + (EARLIER_UPLOADED if uploaded else EARLIER_LOCAL):
            path = base + (suffix or ".mp4")
            with open(path, "w") as f:
                if suffix == ".media.json":
                    f.write(json.dumps({"hashedId": f"m{i:08x}"}))
                elif suffix == ".upload.json":
                    f.write(json.dumps({"phase": "done", "compositeHashedId": f"m{i:08x}", "linked": True}))
                elif suffix.endswith(".json"):
                    f.write("{}")
            if suffix == "":
                os.truncate(path, 20_000_000)  # sparse: a composite's size without the disk
        names.add(os.path.basename(base) + ".mp4")
    for i in range(10):
        with open(os.path.join(folder, f"notes-{i}.txt"), "w") as f:
            f.write("notes\n")
    return names


def watchdog(proc, limit, name):
    """Kills a run that outlives its limit, after saving every thread's stack, so a
    hang shows up as a failed row with its evidence instead of a benchmark that never ends."""
    def fire():
        # Not proc.poll(): it would reap the child that the caller's wait4 is waiting for.
        try:
            with open(f"/proc/{proc.pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except (FileNotFoundError, IndexError):
            return
        path = os.path.join(tempfile.gettempdir(), f"orvel-bench-{name}-hang-{proc.pid}.txt")  # outlives workdir
        with open(path, "w") as f:
            if shutil.which("gdb"):
                subprocess.run(["gdb", "-p", str(proc.pid), "-batch", "-ex", "thread apply all bt"], stdout=f,
                               stderr=subprocess.STDOUT, timeout=120)
        print(f"{name}: still running after {limit:.0f} s; stacks in {path}", file=sys.stderr)
        proc.kill()
    timer = threading.Timer(limit, fire)
    timer.daemon = True
    timer.start()
    return timer


class Profiler:
    """`perf record` attached to one run's program from its launch to its printed composite, when
    --perf names a folder (nothing otherwise)."""

    def __init__(self, folder, name, pid):
        self.proc = None
        if folder and shutil.which("perf"):
            self.proc = subprocess.Popen(["perf", "record", "-q", "-F", "499", "-g", "-p", str(pid), "-o",
                                          os.path.join(folder, f"{name.replace(' ', '-')}.perf.data")],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()



class ThreadSampler(threading.Thread):
    """Samples the CPU time of each of a process's threads twice a second, keyed by thread id with
    its name, so a thread that ended keeps its last reading. The encoders' threads carry the name
    of the output they encode ("enc-composite", "enc-screen", ...), which gives each output's share."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.threads = {}  # tid -> (name, cpu seconds)
        self.stop = threading.Event()

    def sample(self):
        tick = os.sysconf("SC_CLK_TCK")
        try:
            tids = os.listdir(f"/proc/{self.pid}/task")
        except FileNotFoundError:
            return
        for tid in tids:
            try:
                with open(f"/proc/{self.pid}/task/{tid}/stat") as f:
                    text = f.read()
            except (FileNotFoundError, ProcessLookupError):
                continue
            name = text[text.index("(") + 1:text.rindex(")")]
            fields = text.rsplit(")", 1)[1].split()
            self.threads[tid] = (name, (int(fields[11]) + int(fields[12])) / tick)

    def run(self):
        while not self.stop.wait(0.5):
            self.sample()

    def by_group(self):
        """CPU seconds by thread name (threads of one name summed)."""
        groups = {}
        for name, cpu in self.threads.values():
            groups[name] = groups.get(name, 0.0) + cpu
        return groups


class PeakMemory(threading.Thread):
    """With --smaps: reads the process's resident size five times a second and keeps the
    /proc/PID/smaps text of the highest reading, so the breakdown is of the peak itself."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid = pid
        self.peak_kb = 0
        self.smaps = None
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(0.2):
            try:
                with open(f"/proc/{self.pid}/status") as f:
                    rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
                if rss > self.peak_kb:
                    with open(f"/proc/{self.pid}/smaps") as f:
                        self.smaps = f.read()
                    self.peak_kb = rss
            except (OSError, StopIteration):
                return


PHASE_LINE = re.compile(r"(capture|encoder) phases: (.*)$")
PHASE_ITEM = re.compile(r"^\s*(\S+) n=(\d+)(.*)$")


def phase_rows(log):
    """The phase lines the program writes at the stop: [(kind, name, n, {field: ms})]."""
    rows = []
    for _, line in log:
        m = PHASE_LINE.search(line)
        if not m:
            continue
        for item in m.group(2).split(";"):
            im = PHASE_ITEM.match(item)
            if not im:
                continue
            fields = {k: float(v) for k, v in re.findall(r"(\w+)=([\d.]+)(?:ms)?", im.group(3))}
            rows.append((m.group(1), im.group(1), int(im.group(2)), fields))
    return rows



def run_tavimo(binary, seconds, camera, workdir, perf=None, smaps=None, library=0, name=None):
    env, folder = tavimo_env(workdir, camera)
    name = name or ("camera" if camera else "default")
    earlier = fill_library(folder, library) if library else frozenset()
    subprocess.run(["sync"])  # the files made above are not written out during the run
    watcher = FragmentWatcher(folder, earlier)
    watcher.start()
    log = []
    printed = {}
    launched = time.monotonic()
    proc = subprocess.Popen([binary, "--record-for", str(seconds)], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    profiler = Profiler(perf, name, proc.pid)
    sampler = ThreadSampler(proc.pid)
    peak = PeakMemory(proc.pid) if smaps else None
    if peak:
        peak.start()

    def read_log():
        for line in proc.stderr:
            if "launch_cpu" not in printed and "Recording started successfully" in line:
                try:
                    printed["launch_cpu"] = cpu_seconds(proc.pid)
                except (OSError, IndexError):
                    pass
            log.append((time.monotonic(), line.rstrip("\n")))

    def read_out():
        # The composite's path is printed once the recording is whole; the process then waits for
        # the transcript, which the tray program's run cannot count: the CPU is taken here.
        for line in proc.stdout:
            if "cpu" not in printed and line.strip():
                try:
                    printed["cpu"] = cpu_seconds(proc.pid)
                except (OSError, IndexError):
                    pass
                profiler.stop()
                # The threads' shares are of the same CPU: the transcript that follows is left out.
                sampler.sample()
                sampler.stop.set()
                printed["composite"] = line.strip()

    reader = threading.Thread(target=read_log, daemon=True)
    reader.start()
    out_reader = threading.Thread(target=read_out, daemon=True)
    out_reader.start()
    sampler.start()
    timer = watchdog(proc, seconds + 90, name)
    status, cpu, rss = rusage_of(proc.pid)
    timer.cancel()
    sampler.stop.set()
    sampler.join()
    if peak:
        peak.stop.set()
        peak.join()
    proc.returncode = os.waitstatus_to_exitcode(status)
    profiler.stop()
    reader.join(5)
    out_reader.join(5)
    watcher.stop.set()
    watcher.join()
    started = next((t for t, line in log if "Recording started successfully" in line), None)
    composite = printed.get("composite") or watcher.composite()
    r = {"status": proc.returncode, "cpu": printed.get("cpu", cpu), "launch_cpu": printed.get("launch_cpu"), "rss": rss,
         "log": log, "composite": composite}
    r["launch_to_start"] = started - launched if started else None
    frags = watcher.fragment_times
    r["start_to_fragment"] = frags[0] - started if started and frags else None
    r["fragment_gap"] = max((b - a for a, b in zip(frags, frags[1:])), default=None)
    r["times"] = probe_frames(composite) if composite and os.path.exists(composite) else []
    r["dropped_lines"] = [line for _, line in log if "dropped" in line.lower() or "skipped" in line.lower()]
    r["threads"] = sampler.by_group()
    r["phases"] = phase_rows(log)
    if peak and peak.smaps:
        r["smaps"] = os.path.join(smaps, f"{name.replace(' ', '-')}.smaps")
        with open(r["smaps"], "w") as f:
            f.write(peak.smaps)
    return r


def cpu_seconds(pid):
    """User plus system CPU seconds a live process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def run_panel(binary, seconds, workdir, perf=None):
    """The same recording made through the tray program with its panel open over the desktop
    (it opens at launch and comes forward when the recording starts), so every frame rebuilds
    what lies beneath the panel and the outline. `--record-for` hands the recording to the running
    program over the session bus (a private one here). CPU is the tray program's from its launch
    (the panel's opening included) to the printed composite, as the one-shot runs count theirs;
    launch > start is from the hand-over, which is when a user of the running program asks."""
    env, folder = tavimo_env(workdir, False)
    # The tray program would open the editor at the stop, which the one-shot runs never do.
    defaults = os.path.join(env["XDG_CONFIG_HOME"], BUNDLE, "defaults.json")
    with open(defaults) as f:
        settings = json.load(f)
    settings.update({"hasCompletedOnboarding": True, "showTrimAfterRecording": False})
    with open(defaults, "w") as f:
        json.dump(settings, f)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                           text=True)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
    watcher = FragmentWatcher(folder)
    watcher.start()
    log = []
    tray = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)

    launch_cpu = []

    def read_log():
        for line in tray.stderr:
            if not launch_cpu and "Recording started successfully" in line:
                try:
                    launch_cpu.append(cpu_seconds(tray.pid))
                except (OSError, IndexError):
                    pass
            log.append((time.monotonic(), line.rstrip("\n")))

    reader = threading.Thread(target=read_log, daemon=True)
    reader.start()
    profiler = Profiler(perf, "panel open", tray.pid)
    sampler = ThreadSampler(tray.pid)
    sampler.start()
    r = {"status": -1, "cpu": 0.0, "launch_cpu": None, "rss": 0.0, "log": log, "composite": None, "launch_to_start": None,
         "start_to_fragment": None, "fragment_gap": None, "times": [], "dropped_lines": []}
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            status = subprocess.run(["gdbus", "call", "--session", "-d", "com.tavimo.orvel", "-o", "/com/tavimo/orvel",
                                     "-m", "com.tavimo.orvel.Recording.GetRecordingStatus"], env=env,
                                    capture_output=True, text=True)
            if status.stdout.startswith("('idle'"):
                break
            time.sleep(0.5)
        time.sleep(1.0)  # the panel opened on a later turn of the launch
        handed_over = time.monotonic()
        client = subprocess.run([binary, "--record-for", str(seconds)], env=env, capture_output=True, text=True,
                                timeout=seconds + 120)
        r["cpu"] = cpu_seconds(tray.pid)
        sampler.sample()
        profiler.stop()
        r["launch_cpu"] = launch_cpu[0] if launch_cpu else None
        r["rss"] = peak_rss_mb(tray.pid)
        r["status"] = client.returncode
        out = client.stdout.strip().splitlines()
        r["composite"] = out[0] if out else None
        if r["composite"] and os.path.exists(r["composite"]):
            r["times"] = probe_frames(r["composite"])
        started = next((t for t, line in list(log) if "Recording started successfully" in line), None)
        r["launch_to_start"] = started - handed_over if started else None
        frags = watcher.fragment_times
        r["start_to_fragment"] = frags[0] - started if started and frags else None
        r["fragment_gap"] = max((b - a for a, b in zip(frags, frags[1:])), default=None)
    finally:
        profiler.stop()
        sampler.stop.set()
        sampler.join()
        watcher.stop.set()
        watcher.join()
        tray.terminate()
        try:
            tray.wait(60)
        except subprocess.TimeoutExpired:
            tray.kill()
            tray.wait()
        reader.join(5)
        bus.terminate()
        bus.wait()
    r["dropped_lines"] = [line for _, line in log if "dropped" in line.lower() or "skipped" in line.lower()]
    r["threads"] = sampler.by_group()
    r["phases"] = phase_rows(log)
    return r


def run_killed(binary, kill_after, workdir):
    """Kills a default recording kill_after seconds after it started, lets the next launch repair
    it, and returns how much video the composite then holds."""
    env, folder = tavimo_env(workdir, False)
    proc = subprocess.Popen([binary, "--record-for", "60"], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    timer = watchdog(proc, 120, "killed")
    started = None
    for line in proc.stderr:
        if "Recording started successfully" in line:
            started = time.monotonic()
            break
    if started is None:
        proc.wait()
        return None
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()  # keeps the pipe drained
    time.sleep(max(0.0, started + kill_after - time.monotonic()))
    proc.kill()
    proc.wait()
    timer.cancel()
    subprocess.run([binary, "--quit-after-launch"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)
    composite = FragmentWatcher(folder).composite()
    times = probe_frames(composite) if composite else []
    return times[-1] + 1 / 30 if times else 0.0


def run_ffmpeg(seconds, workdir):
    """The reference a user would pick: x11grab + libx264 in one ffmpeg, PulseAudio + AAC in a
    second one beside it. One ffmpeg reading both keeps only a third to a half of the frames here
    even on an idle machine (its grab thread stalls behind the audio input whatever the queue and
    fragment sizes), which would compare Tavimo against half the work. The video keeps each
    grabbed frame at its own capture time (no repeats to fill 30 fps), so its frames and gaps are
    counted exactly as the composite's are; CPU and peak RSS are the two processes' sums."""
    video_out = os.path.join(workdir, "x11grab.mp4")
    video = ["ffmpeg", "-v", "error", "-y",
             "-f", "x11grab", "-draw_mouse", "1", "-framerate", "30", "-video_size", "1920x1080",
             "-i", os.environ["DISPLAY"], "-t", str(seconds),
             "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-pix_fmt", "yuv420p",
             "-b:v", str(TARGET_BIT_RATE), "-maxrate", str(MAX_BIT_RATE), "-bufsize", str(MAX_BIT_RATE),
             "-g", "60", "-keyint_min", "60", "-sc_threshold", "0", "-bf", "0",
             "-fps_mode", "passthrough", "-enc_time_base", "1:90000",
             "-movflags", "empty_moov+default_base_moof+frag_keyframe", "-frag_duration", "1000000", video_out]
    audio = ["ffmpeg", "-v", "error", "-y", "-f", "pulse", "-i", "default", "-t", str(seconds),
             "-c:a", "aac", "-b:a", "128k", "-ar", "48000", "-ac", "2",
             "-movflags", "empty_moov+default_base_moof+frag_keyframe", "-frag_duration", "1000000",
             os.path.join(workdir, "pulse.mp4")]
    vproc = subprocess.Popen(video, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    aproc = subprocess.Popen(audio, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    vstatus, vcpu, vrss = rusage_of(vproc.pid)
    astatus, acpu, arss = rusage_of(aproc.pid)
    status = os.waitstatus_to_exitcode(vstatus) or os.waitstatus_to_exitcode(astatus)
    return {"status": status, "cpu": vcpu + acpu, "rss": vrss + arss, "times": probe_frames(video_out)}


class BackgroundLoad:
    """N busy stress-ng workers for the whole run. stress-ng's workers were seen to end after a
    minute or two on the shared machine (ending the load halfway through the runs), so the load is
    started again whenever it ends."""

    def __init__(self, workers):
        self.workers = workers
        self.restarts = 0
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.proc = self.spawn()
        self.keeper = threading.Thread(target=self.keep, daemon=True)
        self.keeper.start()

    def spawn(self):
        return subprocess.Popen(["stress-ng", "--cpu", str(self.workers), "--quiet"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, start_new_session=True)

    def keep(self):
        while not self.done.is_set():
            with self.lock:
                proc = self.proc
            while proc.poll() is None and not self.done.wait(0.2):
                pass
            with self.lock:
                if self.done.is_set():
                    return
                self.restarts += 1
                self.proc = self.spawn()

    def stop(self):
        with self.lock:
            self.done.set()
            proc = self.proc
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        proc.wait()
        self.keeper.join()


def publish_wallpaper():
    """Puts a wallpaper on the display's root as wallpaper tools do: a pixmap of flat 64 px blocks
    in four colours, the root's background, named in _XROOTPMAP_ID and kept after this connection
    closes. The display's own root is a one-pixel weave that no desktop shows and that costs every
    encoder far more than a desktop does; and with the wallpaper the program's windows are
    replaced by it in the recording, as on a user's desktop."""
    import ctypes
    import ctypes.util
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    vp, ul, ui, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_int
    x.XDefaultRootWindow.restype = ul
    x.XDefaultRootWindow.argtypes = [vp]
    x.XDefaultScreen.argtypes = [vp]
    x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [vp, i]
    x.XCreatePixmap.restype = ul
    x.XCreatePixmap.argtypes = [vp, ul, ui, ui, ui]
    x.XCreateGC.restype = vp
    x.XCreateGC.argtypes = [vp, ul, ul, vp]
    x.XSetForeground.argtypes = [vp, vp, ul]
    x.XFillRectangle.argtypes = [vp, ul, vp, i, i, ui, ui]
    x.XFreeGC.argtypes = [vp, vp]
    x.XInternAtom.restype = ul
    x.XInternAtom.argtypes = [vp, ctypes.c_char_p, i]
    x.XChangeProperty.argtypes = [vp, ul, ul, ul, i, i, vp, i]
    x.XSetWindowBackgroundPixmap.argtypes = [vp, ul, ul]
    x.XClearWindow.argtypes = [vp, ul]
    x.XSetCloseDownMode.argtypes = [vp, i]
    x.XCloseDisplay.argtypes = [vp]
    d = x.XOpenDisplay(None)
    if not d:
        return False
    root = x.XDefaultRootWindow(d)
    screen = x.XDefaultScreen(d)
    width, height = x.XDisplayWidth(d, screen), x.XDisplayHeight(d, screen)
    pixmap = x.XCreatePixmap(d, root, width, height, 24)
    gc = x.XCreateGC(d, pixmap, 0, None)
    palette = (0xC08040, 0x406020, 0x8090A0, 0xE0D0B0)
    for by in range(0, height, 64):
        for bx in range(0, width, 64):
            x.XSetForeground(d, gc, palette[(bx // 64 + 2 * (by // 64) + by // 128) % 4])
            x.XFillRectangle(d, pixmap, gc, bx, by, 64, 64)
    x.XFreeGC(d, gc)
    x.XSetWindowBackgroundPixmap(d, root, pixmap)
    x.XClearWindow(d, root)
    value = ctypes.c_ulong(pixmap)
    pixmap_atom = 20  # XA_PIXMAP
    x.XChangeProperty(d, root, x.XInternAtom(d, b"_XROOTPMAP_ID", 0), pixmap_atom, 32, 0, ctypes.byref(value), 1)
    x.XSetCloseDownMode(d, 1)  # RetainPermanent: the pixmap outlives this connection
    x.XCloseDisplay(d)
    return True


def print_phases(rows, seconds):
    """Per run: each phase of the frame-clock tick (mean and longest, ms per run of it), each
    encoder's conversion and encoding on its own thread (ms per frame), and the process's CPU by
    thread group as a share of the whole."""
    for name, r in rows:
        phases = r.get("phases") or []
        if not phases:
            continue
        print(f"phases, Tavimo {name}:")
        start = next((line.split("start phases: ", 1)[1] for _, line in r.get("log") or [] if "start phases: " in line), None)
        if start:
            print(f"  start (ms from the start being asked; launch: from the process's start): {start}")
        print(f"  {'phase':<16}{'runs':>7}{'mean ms':>9}{'max ms':>9}")
        for kind, phase, n, f in phases:
            if kind == "capture":
                print(f"  {phase:<16}{n:>7}{f.get('mean', 0):>9.3f}{f.get('max', 0):>9.2f}")
        print(f"  {'encoder':<16}{'frames':>7}{'convert':>9}{'encode':>9}{'shared':>8}   (ms per frame, the encoder's "
              "thread; shared: frames converted by another encoder)")
        for kind, phase, n, f in phases:
            if kind == "encoder":
                print(f"  {phase:<16}{n:>7}{f.get('convert', 0):>9.3f}{f.get('encode', 0):>9.3f}{int(f.get('shared', 0)):>8}")
        if r.get("smaps"):
            from smaps_breakdown import print_breakdown
            with open(r["smaps"]) as f:
                print(f"  memory at the peak ({r['smaps']}):")
                print_breakdown(f.read(), "    ")
        groups = sorted((r.get("threads") or {}).items(), key=lambda kv: -kv[1])
        total = r["cpu"] or 1.0
        shown = [(g, c) for g, c in groups if c / total >= 0.02]
        rest = sum(c for g, c in groups if c / total < 0.02)
        print("  CPU by thread name (s/s and share of the process; an encoder's x264 threads carry its name):")
        for g, c in shown + ([("(each under 2%)", rest)] if rest else []):
            print(f"    {g:<18}{c / seconds:>6.2f}{100 * c / total:>6.0f}%")


GRABS_LINE = re.compile(r"screen grabs: n=(\d+) server held mean=([\d.]+)ms max=([\d.]+)ms cpu=([\d.]+)ms "
                        r"wall=([\d.]+)ms max=([\d.]+)ms no frame=(\d+)")
HELD_LINE = re.compile(r"screen frames held back showing the program's windows: (\d+)")


def print_grabs(rows):
    """Per run: the screen grabs that left the program's windows out (the stop's "screen grabs"
    line): how long each held the server, its CPU and wall time on the capture's thread, the
    frames the last gate held back and the grabs that made no frame."""
    table = []
    for name, r in rows:
        lines = [line for _, line in r.get("log") or []]
        grabs = next((GRABS_LINE.search(line) for line in reversed(lines) if GRABS_LINE.search(line)), None)
        held = next((int(HELD_LINE.search(line).group(1)) for line in reversed(lines) if HELD_LINE.search(line)), None)
        if grabs or held is not None:
            table.append((name, grabs, held, len(r.get("times") or []), (r.get("threads") or {}).get("capture-stream")))
    if not table:
        return
    print("screen grabs leaving the program's windows out (per grab; held: frames the last gate held back, "
          "no frame: grabs that made none; stream ms/frame: the capture thread's CPU over the composite's frames):")
    print(f"  {'run':<22}{'grabs':>7}{'server held ms':>15}{'max':>8}{'CPU ms':>8}{'wall ms':>9}{'max':>8}"
          f"{'held':>6}{'no frame':>9}{'frames':>8}{'stream ms/frame':>16}")
    for name, g, held, frames, stream in table:
        per_frame = fmt(stream * 1000 / frames if stream is not None and frames else None, '.3f')
        if g:
            print(f"  {'Tavimo ' + name:<22}{g.group(1):>7}{float(g.group(2)):>15.3f}{float(g.group(3)):>8.2f}"
                  f"{float(g.group(4)):>8.3f}{float(g.group(5)):>9.3f}{float(g.group(6)):>8.2f}{fmt(held, 'd'):>6}"
                  f"{g.group(7):>9}{frames:>8}{per_frame:>16}")
        else:
            print(f"  {'Tavimo ' + name:<22}{'-':>7}{'-':>15}{'-':>8}{'-':>8}{'-':>9}{'-':>8}{fmt(held, 'd'):>6}"
                  f"{'-':>9}{frames:>8}{per_frame:>16}")


def fmt(v, spec):
    return "-" if v is None else format(v, spec)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", required=True)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--load", type=int, default=0, help="busy CPU workers started in the background")
    ap.add_argument("--no-camera", action="store_true", help="skip the run with the camera on")
    ap.add_argument("--no-panel", action="store_true", help="skip the run through the tray program with its panel open")
    ap.add_argument("--keep", action="store_true", help="keep the recordings and print where")
    ap.add_argument("--library", type=int, default=10000,
                    help="also run the default recording with this many earlier recordings (ten files each) in the "
                         "recordings folder (0: skip)")
    ap.add_argument("--perf", metavar="DIR", help="record each program run with perf into DIR/<run>.perf.data")
    ap.add_argument("--smaps", metavar="DIR", help="save each one-shot run's /proc/PID/smaps at its peak resident size "
                    "into DIR/<run>.smaps and print where that memory is")
    ap.add_argument("--kill-at", type=float, default=2.5,
                    help="also kill a recording this many seconds after its start and measure what the repair keeps "
                         "(0: skip)")
    args = ap.parse_args()

    if not publish_wallpaper():
        print("no X display to put the wallpaper on", file=sys.stderr)
        return 2
    scene = subprocess.Popen(["ffplay", "-v", "error", "-an", "-noborder", "-left", "100", "-top", "100", "-f", "lavfi",
                              "testsrc2=size=1280x720:rate=30"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             env=dict(os.environ, SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="dummy"))
    load = None
    if args.load:
        if shutil.which("stress-ng"):
            load = BackgroundLoad(args.load)
        else:
            print("stress-ng is not installed (scripts/install-deps.sh)", file=sys.stderr)
            return 2
    time.sleep(1.5)
    workdir = tempfile.mkdtemp(prefix="orvel-bench-")
    rows = []
    try:
        ffmpeg = run_ffmpeg(args.seconds, workdir)
        runs = ([("default", False, 0)] + ([(f"{args.library} earlier", False, args.library)] if args.library else [])
                + ([] if args.no_camera else [("camera", True, 0)]))
        for name, camera, library in runs:
            d = os.path.join(workdir, name.replace(" ", "-"))
            os.makedirs(d)
            rows.append((name, run_tavimo(args.binary, args.seconds, camera, d, args.perf, args.smaps, library, name)))
        if not args.no_panel:
            d = os.path.join(workdir, "panel")
            os.makedirs(d)
            rows.append(("panel open", run_panel(args.binary, args.seconds, d, args.perf)))
        killed = None
        if args.kill_at > 0:
            d = os.path.join(workdir, "killed")
            os.makedirs(d)
            killed = run_killed(args.binary, args.kill_at, d)
    finally:
        if load:
            load.stop()
        scene.terminate()
        scene.wait()

    expected = round(args.seconds * 30)
    print(f"whole-program recording, {args.seconds:g} s at 1920x1080, background load: {args.load} busy workers"
          + (f" (restarted {load.restarts} times)" if load and load.restarts else "")
          + f", loadavg at end {loadavg()}, {os.cpu_count()} cores")
    # "x ffmpeg/frame" divides each run's CPU by the frames it kept: a loaded machine makes runs
    # skip different numbers of frames, and a frame not made costs nothing.
    # "launch CPU s": the part of the CPU spent before the recording started (the tray program's
    # includes its panel and the wait for the hand-over).
    print(f"{'run':<22}{'frames/expected':>16}{'max gap ms':>11}{'after 1 s':>10}{'CPU s/s':>9}{'x ffmpeg':>9}"
          f"{'x ffmpeg/frame':>15}{'launch CPU s':>13}{'peak RSS MB':>12}{'launch>start s':>15}{'start>frag s':>13}"
          f"{'frag gap s':>11}{'status':>7}")
    fn, fgap, flater = frame_stats(ffmpeg["times"])
    fcpu = ffmpeg["cpu"] / args.seconds
    print(f"{'ffmpeg (2 procs)':<22}{f'{fn}/{expected}':>16}{fgap * 1000:>11.0f}{flater * 1000:>10.0f}{fcpu:>9.2f}{1:>9.2f}{1:>15.2f}{'-':>13}"
          f"{ffmpeg['rss']:>12.0f}{'-':>15}{'-':>13}{'-':>11}{ffmpeg['status']:>7}")
    for name, r in rows:
        n, gap, later = frame_stats(r["times"])
        cpu = r["cpu"] / args.seconds
        per_frame = (r["cpu"] / n) / (ffmpeg["cpu"] / fn) if n and fn and ffmpeg["cpu"] else 0
        print(f"{'Tavimo ' + name:<22}{f'{n}/{expected}':>16}{gap * 1000:>11.0f}{later * 1000:>10.0f}{cpu:>9.2f}{cpu / fcpu if fcpu else 0:>9.2f}"
              f"{per_frame:>15.2f}{fmt(r['launch_cpu'], '.2f'):>13}{r['rss']:>12.0f}{fmt(r['launch_to_start'], '.2f'):>15}{fmt(r['start_to_fragment'], '.2f'):>13}"
              f"{fmt(r['fragment_gap'], '.2f'):>11}{r['status']:>7}")
        for line in r["dropped_lines"]:
            print(f"  {name}: {line}")
    print_phases(rows, args.seconds)
    print_grabs(rows)
    if args.kill_at > 0:
        if killed is None:
            print(f"kill -9 at {args.kill_at:g} s after the start: the recording never started")
        else:
            print(f"kill -9 at {args.kill_at:g} s after the start: the repaired composite holds {killed:.2f} s of video "
                  f"({args.kill_at - killed:.2f} s short of the kill)")
    if args.keep:
        print(f"recordings kept in {workdir}")
    else:
        shutil.rmtree(workdir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
