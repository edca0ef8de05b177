"""What the benchmarks share: a loopback site, a fresh profile for each program run, starting and
stopping the programs measured, and the figures read of their processes in /proc."""
import contextlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading

SESSION = '{"user_id":1,"sid":"bench","username":"bench"}'


def paths(build):
    """The program and the benchmarks' own programs in the build tree `build`."""
    return {"program": os.path.join(build, "src/lib/tivenza-desktop"),
            "bench": os.path.join(build, "bench")}


class QuietServer(http.server.ThreadingHTTPServer):
    """Says nothing of a connection that the program dropped as it ended."""

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class Site:
    """A loopback site. GET serves `page` at every path, unless on_get(handler, path) answers
    it (and returns True); POST /report collects the JSON that a page reports; every POST is
    first shown to on_post(path, body), whose bytes (when not None) are the answer, else the
    account server's "session ok" answers. While on_post runs, `query` holds the request's
    query (for that request's thread)."""

    def __init__(self, page="", on_post=None, on_get=None):
        self.page = page
        self._request = threading.local()
        self._reports = []
        self._reported = threading.Condition()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def reply(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                if on_get and on_get(self, self.path.split("?", 1)[0]):
                    return
                self.reply(site.page.encode(), "text/html")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                path, _, site._request.query = self.path.partition("?")
                answer = on_post(path, body) if on_post else None
                if path == "/report":
                    with site._reported:
                        site._reports.append(json.loads(body))
                        site._reported.notify_all()
                self.reply(b'{"session":"ok"}' if answer is None else answer,
                           "application/json")

            def log_message(self, *args):
                pass

        self._server = QuietServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    @property
    def query(self):
        return getattr(self._request, "query", "")

    def url(self, path="/"):
        return f"http://127.0.0.1:{self._server.server_port}{path}"

    def report_mark(self):
        """A mark for next_report: the reports so far."""
        with self._reported:
            return len(self._reports)

    def next_report(self, mark, timeout):
        """The first report after `mark`, or None when none comes within timeout seconds."""
        with self._reported:
            if not self._reported.wait_for(lambda: len(self._reports) > mark, timeout):
                return None
            return self._reports[mark]


@contextlib.contextmanager
def profile(signed_in=True):
    """A fresh home and XDG folders for one run (with a stored session when signed_in); yields
    the environment to run in. Removed afterwards."""
    home = tempfile.mkdtemp(prefix="tivenza-bench-")
    data = os.path.join(home, "data")
    if signed_in:
        os.makedirs(os.path.join(data, "com.tivenza.desktop"))
        with open(os.path.join(data, "com.tivenza.desktop", "session.json"), "w") as f:
            f.write(SESSION)
    # The connectivity probe goes to a closed loopback port, as in the end-to-end tests.
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(home, "cache"), NO_AT_BRIDGE="1",
               no_proxy="*", TIVENZA_PROBE_HOST="127.0.0.1", TIVENZA_PROBE_PORT="9")
    try:
        yield env
    finally:
        shutil.rmtree(home, ignore_errors=True)


def stop(proc):
    """Ends a program: SIGTERM, then SIGKILL after 10 s."""
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@contextlib.contextmanager
def running(argv, env=None, stdout=subprocess.DEVNULL):
    """Runs argv for the block's length; yields its Popen."""
    proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=subprocess.DEVNULL,
                            text=stdout is not subprocess.DEVNULL)
    try:
        yield proc
    finally:
        stop(proc)


def tree(pid):
    """pid and all its descendants."""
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


def peak_kib(pids):
    """The summed peak resident memory (VmHWM) of pids, in KiB."""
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


def cpu_seconds(pid):
    """The CPU time (user and system) of pid and its descendants so far."""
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
