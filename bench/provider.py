#!/usr/bin/env python3
"""Provider gateway benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/provider.py build

A site page fetches from a loopback provider (build/bench/provider_upstream, which also sends
Access-Control-Allow-Origin itself) 2,000 times 20 KiB images and 2,000 times a 1 MiB JSON list,
16 requests in flight, once directly and once through provider://, twice over in alternation; then
2,000 image requests that the gateway's cache answers; then one 100 MiB playlist through the
gateway, with the program's peak memory before and after. Every gateway image has a target of its
own, so that the first round's images are fetched, not found in the cache."""
import json
import os
import subprocess
import sys

from harness import Site, paths, peak_kib, profile, running

REQUESTS = int(os.environ.get("REQUESTS", "2000"))
IN_FLIGHT = 16
build = sys.argv[1] if len(sys.argv) > 1 else "build"
where = paths(build)


def page(origin):
    return """<!doctype html><script>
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


memory = {}
proc = None


def on_post(path, body):
    # The program's peak memory before the big playlist and after it.
    if path == "/mark":
        memory["before"] = peak_kib([proc.pid])
    if path == "/report":
        memory["after"] = peak_kib([proc.pid])
    return None


with running([os.path.join(where["bench"], "provider_upstream")],
             stdout=subprocess.PIPE) as upstream:
    origin = f"http://127.0.0.1:{upstream.stdout.readline().strip()}"
    site = Site(page(origin), on_post)
    with profile() as env:
        env["TIVENZA_SITE_URL"] = site.url()
        mark = site.report_mark()
        with running([where["program"]], env) as proc:
            result = site.next_report(mark, 1200)
if result is None:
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
