#!/usr/bin/env python3
"""Start-page CPU benchmark, run by hand inside a display and a D-Bus session:

    dbus-run-session -- xvfb-run -a -s '-screen 0 1600x1000x24' bench/start_page_cpu.py build

The CPU that the program's processes (the program and its web processes) use while the start
page shows the idle sign-in screen, the idle waiting screen of a maintenance, and the update
screen while the download of an update of unknown size goes on (its sliding bar), that last also
with GTK's animations off (gtk-enable-animations=false, which pages see as reduced motion); each
over SECONDS (10) once the screen has settled. Beside it, in the same run: bench/minimal_webkit
showing the same screens of the same page, its background drawn as it used to be (three large
discs under a CSS blur, drifting by CSS animation; bench/drifting_blur.html). Under Xvfb the web
view composites in software, as on machines without a usable GPU. The program and the floor run in
turn, ROUNDS times each (3), and the figures printed are medians; the line "idle" gives the ratio
of the program to the floor over the two idle screens. With SHOTS set to a folder, a screenshot of
each screen of each goes there, to compare the looks."""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from harness import Site, cpu_seconds, paths, profile, running

SECONDS = float(os.environ.get("SECONDS", "10"))
ROUNDS = int(os.environ.get("ROUNDS", "3"))
# A folder for a screenshot of each screen at the end of its measurement, when set.
SHOTS = os.environ.get("SHOTS", "")
# From the first status request until the screen has risen into place, even on a loaded machine.
SETTLE = float(os.environ.get("SETTLE", "6"))

build = sys.argv[1] if len(sys.argv) > 1 else "build"
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
here = os.path.dirname(os.path.abspath(__file__))
where = paths(build)

# screen: the account server's status (the program asks it), and whether GTK's animations are
# off. minimal_webkit's page gets shell_boot's answer built of the same status.
SCREENS = {
    "sign-in": (b'{"signup":"open"}', False),
    "waiting": (b'{"maintenance":{"on":true,"message":"Retour vers 18 h."}}', False),
    "update": (b'{"latest":"0.5.0"}', False),
    "update, no animations": (b'{"latest":"0.5.0"}', True),
}
IDLE = ["sign-in", "waiting"]
# The update the program is offered, whose download sends a byte a second, of no stated size.
RELEASE = {"version": "0.5.0", "notes": "", "pub_date": "2026-12-16T12:00:00Z",
           "platforms": {"linux-x86_64-run": {"url": "", "signature": "c2lnbmF0dXJl"}}}


def boot_reply(status):
    return b'{"version":"0.4.6","status":' + status + b',"unreachable":null,"username":null}'


asked = threading.Event()
# Set at the end of each measurement: the download and the floor's update call stop.
done = threading.Event()


def on_post(path, body):
    asked.set()
    status = SCREENS[current][0]
    if path == "/api/status.php":
        return status
    if path == "/answer":
        command = urllib.parse.parse_qs(site.query).get("c", [""])[0]
        if command == "app_update":
            done.wait(120)  # an update under way, to the end of the measurement
        if command == "app_update_progress":
            return b'{"received":0,"total":null,"installing":false}'
        return boot_reply(status)
    return None


def on_get(handler, path):
    if path == "/api/app.php":
        RELEASE["platforms"]["linux-x86_64-run"]["url"] = site.url("/release.run")
        body = json.dumps(RELEASE).encode()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
        return True
    if path == "/release.run":
        handler.send_response(200)
        handler.send_header("Content-Type", "application/octet-stream")
        handler.send_header("Transfer-Encoding", "chunked")
        handler.end_headers()
        try:
            while not done.wait(1):
                handler.wfile.write(b"1\r\nx\r\n")
                handler.wfile.flush()
        except OSError:
            pass
        handler.close_connection = True
        return True
    return False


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


def no_animations(env):
    """GTK's settings file with animations off, in the run's configuration folder."""
    folder = os.path.join(env["XDG_CONFIG_HOME"], "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")


def measure(argv):
    """Cores used by argv's processes over SECONDS once the screen has settled."""
    asked.clear()
    done.clear()
    with profile(signed_in=False) as env:
        env["TIVENZA_SITE_URL"] = site.url()
        if SCREENS[current][1]:
            no_animations(env)
        try:
            with running(argv, env) as proc:
                if not asked.wait(60):
                    raise SystemExit(f"no status request from {argv[0]}")
                time.sleep(SETTLE)
                start, t0 = cpu_seconds(proc.pid), time.monotonic()
                time.sleep(SECONDS)
                used, t1 = cpu_seconds(proc.pid) - start, time.monotonic()
                if SHOTS:
                    name = current.replace(", ", "-").replace(" ", "-")
                    shot = f"{name}-{os.path.basename(argv[0])}.png"
                    subprocess.run(["import", "-window", "root", os.path.join(SHOTS, shot)],
                                   check=True)
        finally:
            done.set()
    return used / (t1 - t0)


site = Site(on_post=on_post, on_get=on_get)
old_page = drifting_blur_page()
program, floor = {}, {}
print(f"load average {os.getloadavg()[0]:.1f} at the start")
try:
    for current in SCREENS:
        p, f = [], []
        for _ in range(ROUNDS):
            p.append(measure([where["program"]]))
            f.append(measure([os.path.join(where["bench"], "minimal_webkit"), "--answered",
                              old_page, site.url("/answer")]))
        p, f = statistics.median(p), statistics.median(f)
        program[current], floor[current] = p, f
        print(f"{current:22}  tivenza-desktop {p:5.2f} cores   minimal webkit, drifting blur"
              f" {f:5.2f} cores   ratio {p / f:5.3f}")
finally:
    os.unlink(old_page)
p, f = sum(program[s] for s in IDLE) / 2, sum(floor[s] for s in IDLE) / 2
print(f"{'idle':22}  tivenza-desktop {p:5.2f} cores   minimal webkit, drifting blur {f:5.2f} cores"
      f"   ratio {p / f:5.3f} (1/{f / max(p, 1e-9):.0f})")
print(f"load average {os.getloadavg()[0]:.1f} at the end")
