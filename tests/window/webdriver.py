"""What the window suites share: Xvfb, WebKitWebDriver driving
`harbinet --automation`, a small WebDriver client, bounded waits, local
servers on 127.0.0.1 and the cleanup of everything a suite started.

A suite is a script `tests/window/<name>_test.py path/to/harbinet` whose
`run(ctx)` uses the `Context` below; `suite_main(run)` turns Skip into exit
77, Failure into exit 1 and always stops what was started. Only the
standard library is used.
"""
import base64
import fcntl
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SKIP = 77
# The program draws without GL, under automation too (HARBINET_GL=1 turns
# WebKit's GL compositing on); the benches say so explicitly.
WITHOUT_GL = {"HARBINET_GL": os.environ.get("HARBINET_GL", "0")}
SCREEN = (1920, 1080)
ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, test, bound, step=0.1):
    """Polls `test` until it answers something truthy, for at most `bound` seconds."""
    deadline = time.monotonic() + bound
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {bound}s waiting for {what}")
        time.sleep(step)


def check(cond, what):
    if not cond:
        raise Failure(what)
    print(f"ok - {what}", flush=True)


def wait_for_port(port, bound=15, proc=None):
    def up():
        if proc is not None and proc.poll() is not None:
            raise Failure(f"the server for port {port} exited with {proc.returncode}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            return False
    wait_until(f"127.0.0.1:{port}", up, bound)


class Processes:
    """What a suite started, stopped by process id (and the servers it runs
    in its own threads, closed)."""

    def __init__(self, mark):
        self.mark = mark
        self.started = []
        self.servers = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, start_new_session=True, **kw)
        self.started.append(p)
        return p

    def marked_pids(self):
        """Processes carrying this run's mark in their environment (the
        program that WebKitWebDriver started for us, and its helpers)."""
        needle = f"HARBINET_SMOKE_MARK={self.mark}".encode()
        pids = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if needle in f.read().split(b"\0"):
                        pids.append(int(entry))
            except OSError:
                pass
        return pids

    def stop_all(self):
        for server in self.servers:
            try:
                server.close()
            except Exception:
                pass
        for p in reversed(self.started):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except OSError:
                    p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except OSError:
                        p.kill()
                    p.wait(timeout=5)
        for pid in self.marked_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class Driver:
    """A WebDriver client: the raw protocol plus the few element helpers the
    suites use. Locators are CSS unless they start with "/" (XPath)."""

    # WebDriver errors that mean the session, or its page, is gone.
    LOST = ("invalid session id", "no such window")

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None
        # Set by the Context: answers why the session was lost (the
        # application's own account), having printed what it knows.
        self.explain_lost = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            message = f"{method} {path}: HTTP {e.code}: {text[:600]}"
            try:
                error = json.loads(text)["value"]["error"]
            except (ValueError, KeyError, TypeError):
                error = ""
            if self.session is not None and error in self.LOST and self.explain_lost is not None:
                message += f" ({self.explain_lost(error)})"
            raise Failure(message) from None
        except (ConnectionError, urllib.error.URLError) as e:
            # The driver itself went away.
            if self.session is not None and self.explain_lost is not None:
                raise Failure(f"{method} {path}: {e} ({self.explain_lost(str(e))})") from None
            raise

    def s(self, method, path, body=None, timeout=30):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)["value"]

    def run(self, script, *args, timeout=30):
        """Runs an async script; its last argument is the callback."""
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)

    def js(self, script, *args):
        """Runs a sync script (a function body) and answers its return value."""
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None, timeout=30):
        """A core command through the page's bridge: {"ok": value} or {"err": rejection}."""
        return self.run(INVOKE, cmd, args or {}, timeout=timeout)

    def state(self):
        """The workbench state as the page holds it (exposed under automation only)."""
        return self.js("return window.__harbinetState ? window.__harbinetState() : null")

    @staticmethod
    def _using(locator):
        return ("xpath", locator) if locator.startswith(("/", "(")) else ("css selector", locator)

    def find(self, locator):
        using, value = self._using(locator)
        el = self.s("POST", "/element", {"using": using, "value": value})
        return list(el.values())[0]

    def find_all(self, locator):
        using, value = self._using(locator)
        return [list(e.values())[0] for e in self.s("POST", "/elements", {"using": using, "value": value})]

    def wait_find(self, locator, bound=10):
        def found():
            els = self.find_all(locator)
            return els[0] if els else None
        return wait_until(f"an element {locator!r}", found, bound)

    def click(self, locator, bound=10):
        el = self.wait_find(locator, bound) if isinstance(locator, str) else locator
        self.s("POST", f"/element/{el}/click", {})
        return el

    def text(self, locator):
        el = self.find(locator) if isinstance(locator, str) else locator
        return self.s("GET", f"/element/{el}/text")

    def value(self, locator):
        el = self.find(locator) if isinstance(locator, str) else locator
        return self.s("GET", f"/element/{el}/property/value")

    def clear(self, locator):
        el = self.wait_find(locator) if isinstance(locator, str) else locator
        self.s("POST", f"/element/{el}/clear", {})
        return el

    def type(self, locator, text, clear=False):
        """Types into an element as a user would (React sees each key)."""
        el = self.wait_find(locator) if isinstance(locator, str) else locator
        if clear:
            self.s("POST", f"/element/{el}/clear", {})
        self.s("POST", f"/element/{el}/value", {"text": text})
        return el

    def press_enter(self, locator):
        return self.type(locator, "\ue007")

    def select(self, locator, value):
        """Chooses an option of a <select> by its value, firing the change event React listens to."""
        return self.js("""
const el = arguments[0].startsWith('/') ?
  document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue :
  document.querySelector(arguments[0]);
if (!el) return false;
const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
setter.call(el, arguments[1]);
el.dispatchEvent(new Event('change', { bubbles: true }));
return el.value === arguments[1];""", locator, value)

    def body_text(self):
        return self.js("return document.body.innerText")

    def screenshot(self, path):
        # Drawn without GL, WebKit takes a snapshot from the next frame it
        # paints, and an idle page paints none: a one-pixel, all but clear
        # element changes on every animation frame while the snapshot is taken.
        self.s("POST", "/execute/sync", {"script": """
            const dot = document.createElement('div');
            dot.id = '__harbinet_snapshot_tick';
            dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
            document.documentElement.appendChild(dot);
            const tick = () => { if (!dot.isConnected) return;
                                 dot.style.opacity = dot.style.opacity === '0.01' ? '0.02' : '0.01';
                                 requestAnimationFrame(tick); };
            requestAnimationFrame(tick);
            return 1;""", "args": []})
        try:
            png = base64.b64decode(self.s("GET", "/screenshot"))
        finally:
            self.s("POST", "/execute/sync", {"script": "document.getElementById('__harbinet_snapshot_tick')?.remove(); "
                                                       "return 1", "args": []})
        with open(path, "wb") as f:
            f.write(png)
        return path


# The page side of a command call through the shell's injected bridge,
# answered as {ok: value} or {err: rejection}.
INVOKE = """
const done = arguments[arguments.length - 1];
window.__HARBINET_IPC__.invoke(arguments[0], arguments[1])
  .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e }));
"""


class LoopbackServer:
    """A small threaded HTTP server on 127.0.0.1. `handler(req)` gets the
    request (method, path, headers, body) and answers (status, headers,
    body bytes); every request is kept in `requests`."""

    def __init__(self, handler=None, files=None):
        self.requests = []
        self.hits = {}
        self.files = dict(files or {})
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                req = {"method": self.command, "path": self.path, "headers": dict(self.headers.items()), "body": body}
                outer.requests.append(req)
                outer.hits[self.path] = outer.hits.get(self.path, 0) + 1
                if handler is not None:
                    status, headers, data = handler(req)
                elif self.path in outer.files:
                    status, headers, data = 200, {"Content-Type": "application/octet-stream"}, outer.files[self.path]
                else:
                    status, headers, data = 200, {"Content-Type": "text/plain"}, b"pong"
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(data)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _serve

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def start_nginx(ctx, root, extra=""):
    """nginx serving `root` on a free 127.0.0.1 port, its access log at
    ctx.tmp/nginx/access.log. Answers (port, access_log_path)."""
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        raise Skip("nginx is not installed")
    base = os.path.join(ctx.tmp, "nginx")
    os.makedirs(os.path.join(base, "tmp"), exist_ok=True)
    # nginx's workers run as another user: the folders down to the served
    # root must let them through, and the files read.
    path = os.path.abspath(root)
    while path.startswith(ctx.tmp) and path != os.path.dirname(ctx.tmp):
        os.chmod(path, os.stat(path).st_mode | 0o011)
        path = os.path.dirname(path)
    for folder, _, names in os.walk(root):
        os.chmod(folder, os.stat(folder).st_mode | 0o055)
        for name in names:
            f = os.path.join(folder, name)
            os.chmod(f, os.stat(f).st_mode | 0o044)
    port = free_port()
    access = os.path.join(base, "access.log")
    conf = os.path.join(base, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
daemon off;
worker_processes 2;
pid {base}/nginx.pid;
error_log {base}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log {access};
  client_body_temp_path {base}/tmp; proxy_temp_path {base}/tmp; fastcgi_temp_path {base}/tmp;
  uwsgi_temp_path {base}/tmp; scgi_temp_path {base}/tmp;
  types {{ application/json json; text/plain txt; text/html html; }}
  default_type application/octet-stream;
  keepalive_requests 100000;
  server {{
    listen 127.0.0.1:{port};
    root {root};
    {extra}
  }}
}}
""")
    p = ctx.procs.start([nginx, "-c", conf, "-p", base], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_port(port, 15, p)
    return port, access


def start_node(ctx, script, *args, env=None):
    """A node server script (its source text) started with the given
    arguments; it must print its port as the first line of stdout."""
    node = shutil.which("node")
    if node is None:
        raise Skip("node is not installed")
    path = os.path.join(ctx.tmp, f"server-{len(ctx.procs.started)}.mjs")
    with open(path, "w") as f:
        f.write(script)
    node_path = os.path.join(ROOT, "tests", "blackbox", "node_modules")
    penv = dict(os.environ, NODE_PATH=node_path, **(env or {}))
    p = ctx.procs.start([node, path, *map(str, args)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                        env=penv, cwd=os.path.join(ROOT, "tests", "blackbox"))
    line = wait_until("the node server's port", lambda: p.stdout.readline() or (p.poll() is not None and b"exit"), 15)
    if p.poll() is not None:
        raise Failure("the node server exited at start")
    return p, int(line.decode().strip())


def wait_driver_ready(wd, proc, name, bound):
    """Waits until the WebDriver server `proc` (called `name`) says it is
    ready; Skip when it exits or stays unready for `bound` seconds."""
    def ready():
        if proc.poll() is not None:
            raise Skip(f"{name} exited at start")
        try:
            return wd.request("GET", "/status", timeout=2)["value"].get("ready")
        except (OSError, Failure, ValueError):
            return False
    try:
        wait_until(name, ready, bound)
    except Failure:
        raise Skip(f"{name} did not become ready") from None


def end_session(wd):
    """Ends the driver's session, if it has one (a driver already gone is no failure)."""
    if wd is not None and wd.session is not None:
        try:
            wd.request("DELETE", f"/session/{wd.session}", timeout=30)
        except (OSError, Failure):
            pass
        wd.session = None


def start_xvfb(procs):
    read_fd, write_fd = os.pipe()
    xvfb = procs.start(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                        "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    os.close(write_fd)
    deadline = time.monotonic() + 15
    got = b""
    os.set_blocking(read_fd, False)
    while not got.endswith(b"\n"):
        if xvfb.poll() is not None or time.monotonic() > deadline:
            os.close(read_fd)
            raise Skip("Xvfb did not start")
        try:
            chunk = os.read(read_fd, 16)
            if chunk:
                got += chunk
                continue
        except BlockingIOError:
            pass
        time.sleep(0.05)
    os.close(read_fd)
    return ":" + got.decode().strip()


def copy_binary(built, dest):
    """Copies the built program, waiting for a build in progress in the same
    tree (scripts/dev holds build/.lock while it builds)."""
    lock = os.path.join(ROOT, "build", ".lock")
    if os.path.exists(lock):
        with open(lock) as f:
            fcntl.flock(f, fcntl.LOCK_EX)
            try:
                shutil.copy2(built, dest)
            finally:
                fcntl.flock(f, fcntl.LOCK_UN)
    else:
        shutil.copy2(built, dest)
    return dest


def is_harbinet(pid, binary):
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary)
    except OSError:
        return False


def child_pids(pid):
    """The processes whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # The name in parentheses may hold spaces: the fields after it.
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return out


def is_web_process(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip().startswith("WebKitWebProces")
    except OSError:
        return False


def web_process_pids(procs):
    """The web processes of the program a suite started (they carry its mark)."""
    return [p for p in procs.marked_pids() if is_web_process(p)]


def rss_kib(pid):
    """The resident size of a process in KiB; None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Context:
    """One suite's world: its temp folder, the folders the program uses, the
    display, the driver and the session on the program."""

    def __init__(self, built, tmp, procs):
        self.built = built
        self.tmp = tmp
        self.procs = procs
        self.home = os.path.join(tmp, "home")
        self.runtime = os.path.join(tmp, "run")
        self.data = os.path.join(tmp, "data")
        self.workspace = os.path.join(tmp, "workspace")
        for d in (self.home, self.runtime, self.data):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.binary = copy_binary(built, os.path.join(tmp, "harbinet"))
        self.shots = os.environ.get("HARBINET_SMOKE_SCREENSHOTS") or os.path.join(tmp, "screenshots")
        os.makedirs(self.shots, exist_ok=True)
        self.display = None
        self.env = None
        self.wd = None
        self.driver_port = None
        self.caps = None
        self.attached = None  # the program launch_attached started

    @property
    def app_dir(self):
        return os.path.join(self.data, "dev.harbinet.app")

    def write_settings(self, **overrides):
        """Writes settings.json before the start (the workspace folder of
        this suite by default)."""
        settings = {
            "theme": "light", "locale": "zh-CN", "workspacePath": self.workspace, "defaultTimeoutMs": 15000,
            "followRedirects": True, "proxyPort": 8899, "mockPort": 9099,
            "proxyExcludeHosts": ["*.harbinet.dev", "*.local"],
        }
        settings.update(overrides)
        os.makedirs(self.app_dir, exist_ok=True)
        with open(os.path.join(self.app_dir, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)

    def start_display(self, extra_env=None):
        self.prepare_display(extra_env)
        self.start_driver()
        return self.env

    def prepare_display(self, extra_env=None):
        """Xvfb and the environment the program runs in."""
        self.display = start_xvfb(self.procs)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
        env.update({
            "DISPLAY": self.display, "HOME": self.home, "XDG_RUNTIME_DIR": self.runtime, "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"), "XDG_CACHE_HOME": os.path.join(self.tmp, "cache"),
            "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "HARBINET_SMOKE_MARK": self.procs.mark,
        })
        env.pop("WEBKIT_INSPECTOR_SERVER", None)
        env.update(extra_env or {})
        self.env = env
        return env

    def start_driver(self, target=None):
        """WebKitWebDriver: starting the program for each session, or, with
        `target`, attaching to the program already listening there."""
        self.driver_port = free_port()
        log = open(os.path.join(self.tmp, "driver.log"), "wb")
        args = ["WebKitWebDriver", f"--port={self.driver_port}"] + ([f"--target={target}"] if target else [])
        driver_proc = self.procs.start(args, env=self.env, stdout=log, stderr=log)
        self.wd = Driver(self.driver_port)
        self.wd.explain_lost = self.explain_lost
        wait_driver_ready(self.wd, driver_proc, "WebKitWebDriver", 15)
        if target:
            self.caps = {"capabilities": {}}
        else:
            self.caps = {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": self.binary, "args": ["--automation"]}}}}

    def launch_attached(self, extra_env=None, settings=None):
        """Like launch, but the program is started here, its automation
        listening on 127.0.0.1, and the driver attaches to it: when a
        session is lost (WebKit ends it when the page's web process dies),
        attach() opens another one on the same program."""
        if settings is not False:
            self.write_settings(**(settings or {}))
        self.prepare_display(extra_env)
        port = free_port()
        out = open(os.path.join(self.tmp, "app.out"), "wb")
        app = self.procs.start([self.binary, "--automation"], env=dict(self.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}"),
                               stdout=out, stderr=subprocess.STDOUT)
        self.attached = app
        wait_for_port(port, 30, app)
        self.start_driver(target=f"127.0.0.1:{port}")
        return self.attach()

    def attach(self):
        """A new session on the program launch_attached started; waits for its start-up calls."""
        if self.wd.session is not None:
            # The driver lets a session that WebKit ended go once it is used.
            old, self.wd.session = self.wd.session, None
            try:
                self.wd.request("GET", f"/session/{old}/url", timeout=10)
            except (OSError, Failure):
                pass
        created = self.wd.request("POST", "/session", self.caps, timeout=60)
        self.wd.session = created["value"]["sessionId"]
        self.wait_started()
        return self.wd

    def open_session(self):
        """Starts the program under WebDriver; a start that stalls on a loaded
        machine is ended and tried once more."""
        for attempt in range(2):
            try:
                created = self.wd.request("POST", "/session", self.caps, timeout=60)
                self.wd.session = created["value"]["sessionId"]
                return self.wd
            except (OSError, Failure) as e:
                if attempt == 1:
                    with open(os.path.join(self.tmp, "driver.log"), "rb") as f:
                        sys.stdout.write(f.read().decode(errors="replace")[-4000:])
                    raise Failure(f"no WebDriver session: {e}") from None
                print(f"# the start did not answer ({e!r}); trying once more", flush=True)
                self.kill_app()
                time.sleep(2)

    def app_log(self):
        """The application's log file as text ("" while there is none)."""
        try:
            with open(os.path.join(self.app_dir, "logs", "Harbinet.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def explain_lost(self, error):
        """Prints the application's log and the driver's last words once a
        session is lost, and answers the reason in short: what the
        application logged about its web process (a crash named as one), or
        that the application itself is gone."""
        log = self.app_log()
        print(f"# the WebDriver session was lost ({error}); the application's log:", flush=True)
        sys.stdout.write("".join(f"#   {line}\n" for line in log.splitlines()[-40:]))
        try:
            with open(os.path.join(self.tmp, "driver.log"), "rb") as f:
                tail = f.read().decode(errors="replace").splitlines()[-20:]
            sys.stdout.write("# the driver's log ends:\n" + "".join(f"#   {line}\n" for line in tail))
        except OSError:
            pass
        sys.stdout.flush()
        reasons = [line.split("] ", 1)[-1] for line in log.splitlines() if "web process" in line]
        alive = bool(self.app_pids())
        said = reasons[-1] if reasons else "the application's log says nothing of its web process"
        return said if alive else f"the application is no longer running; {said}"

    def close_session(self):
        end_session(self.wd)
        if self.attached is not None and self.attached.poll() is None:
            # Ending a session the driver attached to leaves the program running.
            self.attached.send_signal(signal.SIGTERM)
        wait_until("the application to end", lambda: not self.app_pids(), 20)

    def app_pids(self):
        return [p for p in self.procs.marked_pids() if is_harbinet(p, self.binary)]

    def kill_app(self):
        for pid in self.app_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def launch(self, extra_env=None, settings=None):
        """Display, driver and a session on the program, waiting until the
        start-up calls have filled the workbench state. Writes settings.json
        first (pointing at this suite's workspace folder) unless settings is
        False."""
        if settings is not False:
            self.write_settings(**(settings or {}))
        if self.display is None:
            self.start_display(extra_env)
        self.open_session()
        self.wait_started()
        return self.wd

    def wait_started(self, bound=30):
        def started():
            st = self.wd.state()
            return st if st and st.get("appInfo") else None
        return wait_until("the start-up calls", started, bound)

    def screenshot(self, name):
        return self.wd.screenshot(os.path.join(self.shots, f"{name}.png"))

    def set_theme(self, theme):
        """Cycles the header's theme button until the page wears `theme`."""
        for _ in range(3):
            if self.wd.js("return document.documentElement.getAttribute('data-theme')") == theme:
                return
            self.wd.click("header button[data-theme-button], header button[title='明亮'], header button[title='护眼'], "
                          "header button[title='深色'], header button[title='Light'], header button[title='Eyecare'], "
                          "header button[title='Dark']")
            time.sleep(0.3)
        raise Failure(f"the theme {theme} could not be set")

    def shots_in_themes(self, name, themes=("light", "dark")):
        """One screenshot per theme, after the colour transitions finished."""
        for theme in themes:
            self.set_theme(theme)
            time.sleep(0.5)
            self.screenshot(f"{name}-{theme}")


# ---------------------------------------------------------------------------
# Page helpers the suites share

def tid(name, extra=""):
    """The CSS locator of the element with that data-testid (then `extra`)."""
    return f'[data-testid="{name}"]{extra}'


# Finds by CSS or, for a locator that starts with "/" or "(", by XPath;
# put in front of a script that uses find(loc) or findAll(loc).
FIND = """
const find = (loc) => loc.startsWith('/') || loc.startsWith('(') ?
  document.evaluate(loc, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue :
  document.querySelector(loc);
const findAll = (loc) => {
  if (!(loc.startsWith('/') || loc.startsWith('('))) return [...document.querySelectorAll(loc)];
  const snap = document.evaluate(loc, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  return Array.from({ length: snap.snapshotLength }, (_, i) => snap.snapshotItem(i));
};
"""


def content_of(wd, locator):
    """All the text under an element, laid out or not (long bodies are drawn lazily); None when absent."""
    return wd.js(FIND + "const el = find(arguments[0]); return el ? el.textContent : null", locator)


def prop(wd, locator, name):
    """A property of the element (value, checked, disabled...); None when absent."""
    return wd.js(FIND + "const el = find(arguments[0]); return el ? el[arguments[1]] : null", locator, name)


def data_of(wd, locator, key):
    """One data-* attribute of the element, as the page's dataset has it; None when absent."""
    return wd.js(FIND + "const el = find(arguments[0]); return el ? el.dataset[arguments[1]] ?? null : null",
                 locator, key)


def erase(wd, locator):
    """Empties a field as a user would (select all, delete), so React sees it."""
    wd.type(locator, "\ue009a\ue000\ue003")


def painted(wd):
    """Waits until the page has drawn two more frames (the screenshot shows the last one drawn)."""
    wd.run("const done = arguments[arguments.length - 1];"
           "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));", timeout=15)


def painted_shots(ctx, name, themes=("light", "dark")):
    """One screenshot per theme, each once the theme's transitions have been
    drawn (a busy machine draws late)."""
    for theme in themes:
        ctx.set_theme(theme)
        time.sleep(0.3)
        painted(ctx.wd)
        ctx.shots_in_themes(name, themes=(theme,))


def dialog_shots(ctx, name, themes=("light", "dark")):
    """The open dialog in each theme. A dialog's backdrop covers the
    header's theme button, so the page's theme attribute is set directly
    (the style sheet keys every colour on it) and put back after."""
    wd = ctx.wd
    was = wd.js("return document.documentElement.getAttribute('data-theme')")
    try:
        for theme in themes:
            wd.js("document.documentElement.setAttribute('data-theme', arguments[0]); return 1", theme)
            time.sleep(0.5)
            ctx.screenshot(f"{name}-{theme}")
    finally:
        wd.js("document.documentElement.setAttribute('data-theme', arguments[0]); return 1", was)


def request_spec(rid, name, url, method="GET", **fields):
    """A request record as collection files hold it: a plain request with
    nothing in it, `fields` (headers, assertions...) put over it."""
    spec = {
        "id": rid, "name": name, "method": method, "url": url, "params": [], "headers": [],
        "auth": {"type": "none"}, "body": {"mode": "none"}, "assertions": [], "extractors": [],
        "timeoutMs": 15000, "followRedirects": True,
    }
    spec.update(fields)
    return spec


# ---------------------------------------------------------------------------

def run_suite(run, make_context, prefix="harbinet-window-", finish=None):
    """Runs `run(ctx)` on the context `make_context(tmp, procs)` answers for
    a fresh temp folder; exits 0, 1 or 77. `finish(ctx)` runs last, before
    everything the suite started is stopped."""
    if len(sys.argv) != 2:
        print(f"usage: {os.path.basename(sys.argv[0])} path/to/harbinet", file=sys.stderr)
        sys.exit(2)
    tmp = tempfile.mkdtemp(prefix=prefix)
    procs = Processes(os.path.basename(tmp))
    code = 0
    ctx = None
    try:
        ctx = make_context(tmp, procs)
        run(ctx)
        print(f"{os.path.basename(sys.argv[0])}: all checks passed", flush=True)
    except Skip as e:
        print(f"SKIP: {e}")
        code = SKIP
    except Failure as e:
        print(f"not ok - {e}", flush=True)
        code = 1
    finally:
        if finish is not None and ctx is not None:
            finish(ctx)
        procs.stop_all()
        if os.environ.get("HARBINET_SMOKE_KEEP"):
            print(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    sys.exit(code)


def suite_main(run, needs=("Xvfb", "WebKitWebDriver")):
    """Runs a suite: `run(ctx)` with a fresh Context; exit 0, 1 or 77."""
    if len(sys.argv) != 2:
        print(f"usage: {os.path.basename(sys.argv[0])} path/to/harbinet", file=sys.stderr)
        sys.exit(2)
    for tool in needs:
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            sys.exit(SKIP)
    built = os.path.abspath(sys.argv[1])
    run_suite(run, lambda tmp, procs: Context(built, tmp, procs))
