#!/usr/bin/env python3
"""Video benchmarks, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/video.py build

Plays one generated 1280x720 25 fps clip (H.264 and AAC, a magenta area in its middle) with the
program and with bench/vlc_alone (libVLC alone, the same three engine options, its own window),
one after the other, several times, and prints:

- first frame: wall time from the vlc_open call (the program) or from the play call (libVLC
  alone) to the first frame on the screen, seen by bench/watch_pixel on the magenta area;
- playback cost: CPU seconds of all the processes of each over 20 s of playback.

Each figure is the median of RUNS runs, with the ratio program / libVLC alone."""
import http.server
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RUNS = int(os.environ.get("RUNS", "5"))
WINDOW_S = 20
build = sys.argv[1] if len(sys.argv) > 1 else "build"
program = os.path.join(build, "src/lib/tivenza-desktop")
floor = os.path.join(build, "bench/vlc_alone")
watch = os.path.join(build, "bench/watch_pixel")
work = tempfile.mkdtemp(prefix="tivenza-bench-video-")
clip = os.path.join(work, "clip.mkv")
subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=40",
                "-f", "lavfi", "-i", "sine=frequency=440:duration=40",
                "-filter_complex", "[0:v]drawbox=x=320:y=180:w=640:h=360:color=0xFF00FF:t=fill[v]",
                "-map", "[v]", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
                "-pix_fmt", "yuv420p", "-g", "50", "-c:a", "aac", clip], check=True)
url = "file://" + clip

# The program's page: a transparent video area of the clip's size at (0, 0).
PAGE = """<!doctype html><style>html,body{margin:0;background:transparent}</style><script>
fetch("/t", {method: "POST", body: String(Date.now())}).then(() =>
  window.__TIVENZA_IPC__.invoke("vlc_open", {url: %s, start: 0, audioLang: "",
                                             x: 0, y: 0, width: 1280, height: 720}));
</script>""" % json.dumps(url)
opened = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def reply(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.reply(PAGE.encode(), "text/html")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/t":
            opened["ms"] = float(body)
            opened["event"].set()
            self.reply(b"", "text/plain")
        else:  # the account server's status: the stored session is valid
            self.reply(b'{"session":"ok"}', "application/json")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()


def tree(pid):
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    for line in out.strip().splitlines():
        p, pp = map(int, line.split())
        children.setdefault(pp, []).append(p)
    result, todo = [], [pid]
    while todo:
        p = todo.pop()
        result.append(p)
        todo.extend(children.get(p, []))
    return result


def cpu_seconds(pid):
    total = 0
    tick = os.sysconf("SC_CLK_TCK")
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += (int(fields[11]) + int(fields[12])) / tick
        except OSError:
            pass
    return total


def watch_first_frame(x, y):
    return subprocess.Popen([watch, str(x), str(y), "ff00ff", "60"], stdout=subprocess.PIPE,
                            text=True)


def measure(start, first_frame_origin):
    """Starts a player, gives (first frame ms, CPU seconds over the window)."""
    watcher = watch_first_frame(640, 360)
    proc, origin = start()
    seen = float(watcher.communicate()[0])
    first = seen - origin() if seen > 0 else float("nan")
    time.sleep(2)
    before = cpu_seconds(proc.pid)
    time.sleep(WINDOW_S)
    cost = cpu_seconds(proc.pid) - before
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    return first, cost


def start_program():
    home = tempfile.mkdtemp(dir=work)
    data = os.path.join(home, "data", "com.tivenza.desktop")
    os.makedirs(data)
    with open(os.path.join(data, "session.json"), "w") as f:
        f.write('{"user_id":7,"sid":"bench","username":"bench"}')
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), NO_AT_BRIDGE="1",
               TIVENZA_SITE_URL=f"http://127.0.0.1:{server.server_port}/",
               TIVENZA_PROBE_HOST="127.0.0.1", TIVENZA_PROBE_PORT="9")
    opened["event"] = threading.Event()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def origin():
        opened["event"].wait(60)
        return opened["ms"]
    return proc, origin


def start_floor():
    proc = subprocess.Popen([floor, url, "600"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    line = proc.stdout.readline().split()
    return proc, lambda: float(line[1])


results = {"program": [], "libvlc": []}
for _ in range(RUNS):
    results["libvlc"].append(measure(start_floor, None))
    results["program"].append(measure(start_program, None))

med = {k: (statistics.median(r[0] for r in v), statistics.median(r[1] for r in v))
       for k, v in results.items()}
print(f"runs: {RUNS}, playback window {WINDOW_S} s")
print(f"first frame   program {med['program'][0]:.0f} ms   libVLC alone {med['libvlc'][0]:.0f} ms"
      f"   ratio {med['program'][0] / med['libvlc'][0]:.2f}")
print(f"CPU over {WINDOW_S} s  program {med['program'][1]:.2f} s   libVLC alone "
      f"{med['libvlc'][1]:.2f} s   ratio {med['program'][1] / med['libvlc'][1]:.2f}")
