#!/usr/bin/env python3
"""Command round-trip benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/roundtrip.py build

A site page calls app_update_progress CALLS times in a row (10,000) and reports the median and
99th percentile per call and the calls per second. Pages see a clock coarsened to about a
millisecond, so calls are timed in batches of 100 and the batch time divided. Calls made in the first
two seconds, while the window's first frames are painted, are not timed.

The floor, measured in the same run: the same page in bench/minimal_webkit, whose calls go to a
bare script-message handler that replies at once. The program and the floor run in turn, ROUNDS
times each (20). On a shared machine the load moves between runs and one run of either can come
out a third slower than the next, so the runs are short and in close turns, and the figures
printed last are the medians over the rounds and the median of the rounds' ratios."""
import os
import statistics
import sys

from harness import Site, paths, profile, running

CALLS = int(os.environ.get("CALLS", "10000"))
ROUNDS = int(os.environ.get("ROUNDS", "20"))
ANSWER = '{"ok":true,"value":{"received":0,"total":null,"installing":false}}'

PAGE = """<!doctype html><script>
(async () => {
  const BATCH = 100, ipc = window.__TIVENZA_IPC__, times = new Float64Array(%d / BATCH);
  // Warm-up: calls for the first two seconds, while the window's first frames are still being
  // painted; those take a core of their own and would land in the timed calls.
  for (const t = performance.now(); performance.now() - t < 2000;)
    await ipc.invoke("app_update_progress", {});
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

build = sys.argv[1] if len(sys.argv) > 1 else "build"
where = paths(build)
site = Site(PAGE)
runs = {"program": [where["program"]],
        "floor": [os.path.join(where["bench"], "minimal_webkit"), "--roundtrip", site.url(), ANSWER]}


def measure(argv):
    """Runs argv until its page reports; the report."""
    with profile() as env:
        env["TIVENZA_SITE_URL"] = site.url()
        mark = site.report_mark()
        with running(argv, env):
            report = site.next_report(mark, 600)
    if report is None:
        raise SystemExit(f"no report from the page of {argv[0]}")
    return report


def us(ms):
    return f"{ms * 1000:.0f} us"


medians = {name: [] for name in runs}
ratios = []
for _ in range(ROUNDS):
    for name, argv in runs.items():
        r = measure(argv)
        medians[name].append(r["median"])
        print(f"{name:8} {r['calls']} calls: median {us(r['median'])}, p99 {us(r['p99'])}, "
              f"{r['calls'] / r['total'] * 1000:.0f} calls/s")
    ratios.append(medians["program"][-1] / medians["floor"][-1])
program, floor = (statistics.median(medians[name]) for name in ("program", "floor"))
print(f"over {ROUNDS} rounds: program {us(program)}, floor {us(floor)}, "
      f"ratio {statistics.median(ratios):.2f}")
