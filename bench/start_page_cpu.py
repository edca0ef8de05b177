#!/usr/bin/env python3
"""Start-page CPU benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/start_page_cpu.py build

The CPU that the program's processes (the program and its web processes) use while the start
page shows the idle sign-in screen, and then the idle waiting screen of a maintenance, each over
SECONDS (10) once the screen has settled. Beside it, in the same run: bench/minimal_webkit
showing the same screens of the same page, its background drawn as it used to be (three large
discs under a CSS blur, drifting by CSS animation; bench/drifting_blur.html). Under Xvfb the web
view composites in software, as on machines without a usable GPU. The program and the floor run in
turn, ROUNDS times each (3), and the figures printed are medians; the last line is the ratio of the
program to the floor."""
import os
import statistics
import sys
import tempfile
import threading
import time

from harness import Site, cpu_seconds, paths, profile, running

SECONDS = float(os.environ.get("SECONDS", "10"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
# From the first status request until the screen has risen into place, even on a loaded machine.
SETTLE = float(os.environ.get("SETTLE", "6"))

build = sys.argv[1] if len(sys.argv) > 1 else "build"
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
here = os.path.dirname(os.path.abspath(__file__))
where = paths(build)

# screen: the account server's status (the program asks it), and what shell_boot answers the
# page with it (minimal_webkit's page asks that).
SCREENS = {
    "sign-in": b'{"signup":"open"}',
    "waiting": b'{"maintenance":{"on":true,"message":"Retour vers 18 h."}}',
}


def boot_reply(status):
    return b'{"version":"0.4.6","status":' + status + b',"unreachable":null,"username":null}'


asked = threading.Event()


def on_post(path, body):
    asked.set()
    if path == "/api/status.php":
        return SCREENS[current]
    if path.startswith("/answer/"):
        return boot_reply(SCREENS[path[len("/answer/"):]])
    return None


def drifting_blur_page():
    """The start page with its background as it used to be drawn, in a file of its own."""
    with open(os.path.join(root, "shell/index.html"), encoding="utf-8") as f:
        page = f.read()
    with open(os.path.join(here, "drifting_blur.html"), encoding="utf-8") as f:
        old = f.read()
    canvas = '<canvas class="bg" aria-hidden="true"></canvas>\n'
    call = '  backdrop(document.querySelector("canvas.bg"));\n'
    if canvas not in page or call not in page:
        raise SystemExit("shell/index.html no longer draws its background as this benchmark knows")
    page = page.replace(canvas, old).replace(call, "")
    out = tempfile.NamedTemporaryFile("w", suffix=".html", delete=False, encoding="utf-8")
    out.write(page)
    out.close()
    return out.name


def measure(argv):
    """Cores used by argv's processes over SECONDS once the screen has settled."""
    asked.clear()
    with profile(signed_in=False) as env:
        env["TIVENZA_SITE_URL"] = site.url()
        with running(argv, env) as proc:
            if not asked.wait(60):
                raise SystemExit(f"no status request from {argv[0]}")
            time.sleep(SETTLE)
            start, t0 = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(SECONDS)
            used, t1 = cpu_seconds(proc.pid) - start, time.monotonic()
    return used / (t1 - t0)


site = Site(on_post=on_post)
old_page = drifting_blur_page()
program, floor = [], []
try:
    for current in SCREENS:
        p, f = [], []
        for _ in range(ROUNDS):
            p.append(measure([where["program"]]))
            f.append(measure([os.path.join(where["bench"], "minimal_webkit"), "--answered",
                              old_page, site.url("/answer/" + current)]))
        p, f = statistics.median(p), statistics.median(f)
        program.append(p)
        floor.append(f)
        print(f"{current:8}  tivenza-desktop {p:5.2f} cores   minimal webkit, drifting blur {f:5.2f}"
              f" cores   ratio {p / f:5.3f}")
finally:
    os.unlink(old_page)
print(f"both      tivenza-desktop {sum(program) / 2:5.2f} cores   minimal webkit, drifting blur"
      f" {sum(floor) / 2:5.2f} cores   ratio {sum(program) / sum(floor):5.3f}"
      f" (1/{sum(floor) / max(sum(program), 1e-9):.0f})")
