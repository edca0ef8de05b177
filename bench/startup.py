#!/usr/bin/env python3
"""Start-up benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/startup.py build

Measures, over several runs, the wall time from exec to the start page's first command call
and the peak memory (summed VmHWM) of the program's processes, for the real program and for
bench/minimal_webkit (the same page in the same kind of window, nothing else)."""
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

RUNS = int(os.environ.get("RUNS", "10"))
build = sys.argv[1] if len(sys.argv) > 1 else "build"
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
program = os.path.join(build, "src/lib/tivenza-desktop")
floor = os.path.join(build, "bench/minimal_webkit")
page = os.path.join(root, "shell/index.html")

first_call = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        first_call.set()
        body = b'{"maintenance":false}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
site = f"http://127.0.0.1:{server.server_port}/"


def tree(pid):
    """pid and all its descendants."""
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid="], capture_output=True, text=True).stdout
    children = {}
    pairs = [tuple(map(int, l.split())) for l in out.strip().splitlines()]
    for p, pp in pairs:
        children.setdefault(pp, []).append(p)
    result, todo = [], [pid]
    while todo:
        p = todo.pop()
        result.append(p)
        todo.extend(children.get(p, []))
    return result


def peak_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(argv, env):
    first_call.clear()
    home = tempfile.mkdtemp(prefix="bench-")
    env = dict(os.environ, **env, HOME=home, XDG_CONFIG_HOME=f"{home}/c", XDG_DATA_HOME=f"{home}/d",
               XDG_CACHE_HOME=f"{home}/k", NO_AT_BRIDGE="1")
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not first_call.wait(60):
        proc.kill()
        raise SystemExit(f"no command call from {argv[0]}")
    elapsed = time.monotonic() - start
    time.sleep(1.5)  # let the page settle before reading the peaks
    memory = peak_kib(tree(proc.pid))
    proc.terminate()
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)
    return elapsed, memory


def series(name, argv, env):
    measure(argv, env)  # warm the caches
    times, mems = [], []
    for _ in range(RUNS):
        t, m = measure(argv, env)
        times.append(t)
        mems.append(m)
    t, m = statistics.median(times), statistics.median(mems)
    print(f"{name:16} start {t * 1000:7.1f} ms (median of {RUNS})   peak memory {m / 1024:7.1f} MiB")
    return t, m


t1, m1 = series("tivenza-desktop", [program], {"TIVENZA_SITE_URL": site})
t0, m0 = series("minimal webkit", [floor, page, site + "first"], {})
print(f"ratio            start {t1 / t0:5.2f}x              peak memory {m1 / m0:5.2f}x")
