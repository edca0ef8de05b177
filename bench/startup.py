#!/usr/bin/env python3
"""Start-up benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/startup.py build

Measures, over several runs, the wall time from exec to the start page's first command call
and the peak memory (summed VmHWM) of the program's processes, for the real program and for
bench/minimal_webkit (the same page in the same kind of window, nothing else)."""
import os
import statistics
import sys
import threading
import time

from harness import Site, paths, peak_kib, profile, running, tree

RUNS = int(os.environ.get("RUNS", "10"))
build = sys.argv[1] if len(sys.argv) > 1 else "build"
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
where = paths(build)
page = os.path.join(root, "shell/index.html")

first_call = threading.Event()


def on_post(path, body):
    first_call.set()
    return b'{"maintenance":false}'


site = Site(on_post=on_post)


def measure(argv):
    first_call.clear()
    with profile(signed_in=False) as env:
        env["TIVENZA_SITE_URL"] = site.url()
        start = time.monotonic()
        with running(argv, env) as proc:
            if not first_call.wait(60):
                raise SystemExit(f"no command call from {argv[0]}")
            elapsed = time.monotonic() - start
            time.sleep(1.5)  # let the page settle before reading the peaks
            memory = peak_kib(tree(proc.pid))
    return elapsed, memory


def series(name, argv):
    measure(argv)  # warm the caches
    times, mems = [], []
    for _ in range(RUNS):
        t, m = measure(argv)
        times.append(t)
        mems.append(m)
    t, m = statistics.median(times), statistics.median(mems)
    print(f"{name:16} start {t * 1000:7.1f} ms (median of {RUNS})   peak memory {m / 1024:7.1f} MiB")
    return t, m


t1, m1 = series("tivenza-desktop", [where["program"]])
t0, m0 = series("minimal webkit", [os.path.join(where["bench"], "minimal_webkit"), page,
                                   site.url("/first")])
print(f"ratio            start {t1 / t0:5.2f}x              peak memory {m1 / m0:5.2f}x")
