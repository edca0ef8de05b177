#!/usr/bin/env python3
"""Provider gateway benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/provider.py build

A site page fetches from a loopback provider (build/bench/provider_upstream, which also sends
Access-Control-Allow-Origin itself) 2,000 times 20 KiB images and 2,000 times a 1 MiB JSON list,
16 requests in flight, once directly and once through provider://, twice over in alternation; then
2,000 image requests that the gateway's cache answers; then one 100 MiB playlist through the
gateway, with the program's peak memory before and after. Every gateway image has a target of its
own, so that the first round's images are fetched, not found in the cache."""
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

REQUESTS = int(os.environ.get("REQUESTS", "2000"))
IN_FLIGHT = 16
build = sys.argv[1] if len(sys.argv) > 1 else "build"
program = os.path.join(build, "src/lib/tivenza-desktop")

upstream = subprocess.Popen([os.path.join(build, "bench/provider_upstream")],
                            stdout=subprocess.PIPE, text=True)
origin = f"http://127.0.0.1:{upstream.stdout.readline().strip()}"

PAGE = """<!doctype html><script>
const ORIGIN = %s, REQUESTS = %d, IN_FLIGHT = %d;
const provider = (target, image) =>
    "provider://localhost/?u=" + encodeURIComponent(target) + (image ? "&k=img" : "");
// Requests url(i) for i < REQUESTS, IN_FLIGHT at a time; requests per second and MB/s.
async function run(url, options) {
  let next = 0, bytes = 0;
  const start = performance.now();
  await Promise.all(Array.from({length: IN_FLIGHT}, async () => {
    while (next < REQUESTS) {
      const reply = await fetch(url(next++), options);
      if (!reply.ok) throw new Error(`status ${reply.status}`);
      bytes += (await reply.arrayBuffer()).byteLength;
    }
  }));
  const seconds = (performance.now() - start) / 1000;
  return {per_second: REQUESTS / seconds, mb_per_second: bytes / 1e6 / seconds};
}
(async () => {
  const out = {rounds: []};
  for (let round = 0; round < 2; round++) {
    const r = {};
    r.json_direct = await run(() => ORIGIN + "/list.json", {cache: "no-store"});
    r.json_gateway = await run(() => provider(ORIGIN + "/list.json"));
    r.image_direct = await run((i) => `${ORIGIN}/image/${round}-${i}.png`, {cache: "no-store"});
    r.image_gateway = await run((i) => provider(`${ORIGIN}/image/${round}-${i}.png`, true));
    out.rounds.push(r);
  }
  out.cache_hits = await run((i) => provider(`${ORIGIN}/image/1-${i}.png`, true),
                             {cache: "no-store"});
  await fetch("/mark", {method: "POST", body: "before-big"});
  const big = await fetch(provider(ORIGIN + "/big.m3u"));
  out.big_bytes = (await big.arrayBuffer()).byteLength;
  await fetch("/report", {method: "POST", body: JSON.stringify(out)});
})().catch((e) => fetch("/report", {method: "POST", body: JSON.stringify({error: String(e)})}));
</script>""" % (json.dumps(origin), REQUESTS, IN_FLIGHT)

done = threading.Event()
result = {}
memory = {}
proc = None


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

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
        if self.path.startswith("/mark"):
            memory["before"] = peak_kib(proc.pid)
        if self.path.startswith("/report"):
            memory["after"] = peak_kib(proc.pid)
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
           XDG_CACHE_HOME=f"{home}/k", NO_AT_BRIDGE="1", no_proxy="*",
           TIVENZA_SITE_URL=f"http://127.0.0.1:{server.server_port}/")
proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
ok = done.wait(1200)
proc.terminate()
proc.wait()
upstream.terminate()
shutil.rmtree(home, ignore_errors=True)
if not ok:
    raise SystemExit("no report from the page")
if "error" in result:
    raise SystemExit(f"the page failed: {result['error']}")

for n, r in enumerate(result["rounds"], 1):
    for kind, size in (("json", "1 MiB JSON"), ("image", "20 KiB images")):
        d, g = r[f"{kind}_direct"], r[f"{kind}_gateway"]
        print(f"round {n}, {REQUESTS} x {size}: direct {d['per_second']:.0f}/s "
              f"({d['mb_per_second']:.0f} MB/s), gateway {g['per_second']:.0f}/s "
              f"({g['mb_per_second']:.0f} MB/s), gateway / direct = "
              f"{g['per_second'] / d['per_second']:.2f}")
print(f"{REQUESTS} cache hits from the page: {result['cache_hits']['per_second']:.0f}/s")
print(f"100 MiB playlist through the gateway: {result['big_bytes']} bytes; program's peak memory "
      f"{memory['before'] / 1024:.0f} MiB before, {memory['after'] / 1024:.0f} MiB after")
