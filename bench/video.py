#!/usr/bin/env python3
"""Video benchmarks, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/video.py build

Plays one generated 1280x720 25 fps clip (H.264 and AAC, a magenta area in its middle), served
over loopback HTTP, with the program and with bench/vlc_alone (libVLC alone, the same three engine options, its own window),
one after the other, several times, and prints:

- first frame: wall time from the vlc_open call (the program) or from the play call (libVLC
  alone) to the first frame on the screen, seen by bench/watch_pixel on the magenta area;
- playback cost: CPU seconds of all the processes of each over 20 s of playback.

Each figure is the median of RUNS runs, with the ratio program / libVLC alone."""
import contextlib
import functools
import http.server
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from harness import Site, cpu_seconds, paths, profile, running

RUNS = int(os.environ.get("RUNS", "5"))
WINDOW_S = 20
build = sys.argv[1] if len(sys.argv) > 1 else "build"
where = paths(build)
floor = os.path.join(where["bench"], "vlc_alone")
watch = os.path.join(where["bench"], "watch_pixel")
work = tempfile.mkdtemp(prefix="tivenza-bench-video-")
clip = os.path.join(work, "clip.mkv")
subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=40",
                "-f", "lavfi", "-i", "sine=frequency=440:duration=40",
                "-filter_complex", "[0:v]drawbox=x=320:y=180:w=640:h=360:color=0xFF00FF:t=fill[v]",
                "-map", "[v]", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
                "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac", clip], check=True)


class QuietFiles(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


# Served over loopback HTTP, since the program opens network streams only.
clips = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                        functools.partial(QuietFiles, directory=work))
threading.Thread(target=clips.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{clips.server_port}/clip.mkv"

# The program's page: a transparent video area of the clip's size at (0, 0).
PAGE = """<!doctype html><style>html,body{margin:0;background:transparent}</style><script>
fetch("/t", {method: "POST", body: String(Date.now())}).then(() =>
  window.__TIVENZA_IPC__.invoke("vlc_open", {url: %s, start: 0, audioLang: "",
                                             x: 0, y: 0, width: 1280, height: 720}));
</script>""" % json.dumps(url)
opened = {}


def on_post(path, body):
    if path != "/t":
        return None  # the account server's status: the stored session is valid
    opened["ms"] = float(body)
    opened["event"].set()
    return b""


site = Site(PAGE, on_post)


def watch_first_frame(x, y):
    return subprocess.Popen([watch, str(x), str(y), "ff00ff", "60"], stdout=subprocess.PIPE,
                            text=True)


def measure(start):
    """Starts a player, gives (first frame ms, CPU seconds over the window)."""
    watcher = watch_first_frame(640, 360)
    with start() as (proc, origin):
        seen = float(watcher.communicate()[0])
        first = seen - origin() if seen > 0 else float("nan")
        time.sleep(2)
        before = cpu_seconds(proc.pid)
        time.sleep(WINDOW_S)
        cost = cpu_seconds(proc.pid) - before
    return first, cost


@contextlib.contextmanager
def start_program():
    opened["event"] = threading.Event()

    def origin():
        opened["event"].wait(60)
        return opened["ms"]
    with profile() as env:
        env["TIVENZA_SITE_URL"] = site.url()
        with running([where["program"]], env) as proc:
            yield proc, origin


@contextlib.contextmanager
def start_floor():
    with running([floor, url, "600"], stdout=subprocess.PIPE) as proc:
        line = proc.stdout.readline().split()
        yield proc, lambda: float(line[1])


results = {"program": [], "libvlc": []}
try:
    for _ in range(RUNS):
        results["libvlc"].append(measure(start_floor))
        results["program"].append(measure(start_program))
finally:
    shutil.rmtree(work, ignore_errors=True)
med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v))
       for k, v in results.items()}
print(f"runs: {RUNS}, playback window {WINDOW_S} s")
print(f"first frame   program {med['program'][0]:.0f} ms   libVLC alone {med['libvlc'][0]:.0f} ms"
      f"   ratio {med['program'][0] / med['libvlc'][0]:.2f}")
print(f"CPU over {WINDOW_S} s  program {med['program'][1]:.2f} s   libVLC alone "
      f"{med['libvlc'][1]:.2f} s   ratio {med['program'][1] / med['libvlc'][1]:.2f}")
