#!/usr/bin/env python3
"""Command round-trip benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/roundtrip.py build

A site page calls app_update_progress 10,000 times in a row and reports the median and 99th
percentile per call and the calls per second. Pages see a clock coarsened to about a
millisecond, so calls are timed in batches of 20 and the batch time divided."""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

CALLS = int(os.environ.get("CALLS", "10000"))
build = sys.argv[1] if len(sys.argv) > 1 else "build"
program = os.path.join(build, "src/lib/tivenza-desktop")

PAGE = """<!doctype html><script>
(async () => {
  const BATCH = 20, ipc = window.__TIVENZA_IPC__, times = new Float64Array(%d / BATCH);
  for (let i = 0; i < 100; i++) await ipc.invoke("app_update_progress", {});
  const start = performance.now();
  for (let i = 0; i < times.length; i++) {
    const t = performance.now();
    for (let j = 0; j < BATCH; j++) await ipc.invoke("app_update_progress", {});
    times[i] = (performance.now() - t) / BATCH;
  }
  const total = performance.now() - start;
  times.sort();
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  await fetch("/report", {method: "POST", body: JSON.stringify(
      {median: at(0.5), p99: at(0.99), total, calls: times.length * BATCH})});
})();
</script>""" % CALLS

done = threading.Event()
result = {}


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
        if self.path.startswith("/report"):
            result.update(json.loads(body))
            done.set()
        self.reply(b'{"session":"ok"}', "application/json")

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()

home = tempfile.mkdtemp(prefix="bench-")
os.makedirs(f"{home}/d/com.tivenza.desktop")
with open(f"{home}/d/com.tivenza.desktop/session.json", "w") as f:
    f.write('{"user_id":1,"sid":"bench","username":"bench"}')
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/c", XDG_DATA_HOME=f"{home}/d",
           XDG_CACHE_HOME=f"{home}/k", NO_AT_BRIDGE="1",
           TIVENZA_SITE_URL=f"http://127.0.0.1:{server.server_port}/")
proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ok = done.wait(600)
proc.terminate()
proc.wait()
shutil.rmtree(home, ignore_errors=True)
if not ok:
    raise SystemExit("no report from the page")
print(f"{result['calls']} calls of app_update_progress: median {result['median'] * 1000:.0f} us, "
      f"p99 {result['p99'] * 1000:.0f} us, {result['calls'] / result['total'] * 1000:.0f} calls/s")
