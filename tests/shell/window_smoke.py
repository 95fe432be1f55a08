#!/usr/bin/env python3
"""The desktop window, end to end: Harbinet under Xvfb, driven by
WebKitWebDriver over the WebDriver HTTP protocol.

    window_smoke.py path/to/harbinet

Exits 0 when every check passes, 1 on the first failure, and 77 (skipped)
with a message when Xvfb or WebKitWebDriver cannot start here. Every wait is
bounded, and everything started here is stopped by its process id at the
end. Only the standard library is used; all traffic stays on 127.0.0.1.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SKIP = 77
TITLE = "Harbinet — Zorbl API 工作台"
SCREEN = (1920, 1080)
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' blob: data:; font-src 'self' data:; "
       "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*; "
       "object-src 'none'; base-uri 'self'; frame-ancestors 'none'")


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, test, bound, step=0.1):
    deadline = time.monotonic() + bound
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {bound}s waiting for {what}")
        time.sleep(step)


class Processes:
    """What this script started, stopped by process id."""

    def __init__(self, mark):
        self.mark = mark
        self.started = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, start_new_session=True, **kw)
        self.started.append(p)
        return p

    def marked_pids(self):
        """Processes carrying this run's mark in their environment (the
        browser that WebKitWebDriver started for us, and its helpers)."""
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
        for p in reversed(self.started):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)
        for pid in self.marked_pids():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass


class Driver:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}")
        except urllib.error.HTTPError as e:
            text = e.read().decode(errors="replace")
            raise Failure(f"{method} {path}: HTTP {e.code}: {text}") from None

    def s(self, method, path, body=None, timeout=30):
        return self.request(method, f"/session/{self.session}{path}", body, timeout)["value"]

    def run(self, script, *args, timeout=30):
        """Runs an async script; its last argument is the callback."""
        return self.s("POST", "/execute/async", {"script": script, "args": list(args)}, timeout)


# The page side: calls through the shell's injected bridge, answered as
# {ok: value} or {err: rejection}.
INVOKE = """
const done = arguments[arguments.length - 1];
window.__HARBINET_IPC__.invoke(arguments[0], arguments[1])
  .then((v) => done({ ok: v === undefined ? null : v }), (e) => done({ err: e }));
"""


def is_harbinet(pid, binary):
    try:
        return os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(binary)
    except OSError:
        return False


def check(cond, what):
    if not cond:
        raise Failure(what)
    print(f"ok - {what}")


def main():
    if len(sys.argv) != 2:
        print("usage: window_smoke.py path/to/harbinet", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    for tool in ("Xvfb", "WebKitWebDriver"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed")
            return SKIP

    tmp = tempfile.mkdtemp(prefix="harbinet-window-")
    mark = os.path.basename(tmp)
    procs = Processes(mark)
    try:
        return run_checks(binary, tmp, procs)
    except Skip as e:
        print(f"SKIP: {e}")
        return SKIP
    except Failure as e:
        print(f"not ok - {e}")
        return 1
    finally:
        procs.stop_all()
        if os.environ.get("HARBINET_SMOKE_KEEP"):
            print(f"kept {tmp}")
        else:
            shutil.rmtree(tmp, ignore_errors=True)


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


def run_checks(binary, tmp, procs):
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "run")
    data = os.path.join(tmp, "data")
    for d in (home, runtime, data):
        os.makedirs(d, mode=0o700)
    chosen = os.path.join(tmp, "chosen", "report.md")

    # Without a display the application cannot be built: the shell's text
    # and exit code 101.
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    bare.update({"HOME": home, "XDG_RUNTIME_DIR": runtime, "XDG_DATA_HOME": data})
    no_display = subprocess.run([binary], env=bare, capture_output=True, timeout=30)
    check(no_display.returncode == 101 and
          b"error while building Harbinet application: " in no_display.stderr,
          f"without a display the build fails with code 101 ({no_display.returncode}: {no_display.stderr[-200:]!r})")

    display = start_xvfb(procs)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("WAYLAND", "DBUS_SESSION"))}
    env.update({
        "DISPLAY": display, "HOME": home, "XDG_RUNTIME_DIR": runtime, "XDG_DATA_HOME": data,
        "XDG_CONFIG_HOME": os.path.join(tmp, "config"), "XDG_CACHE_HOME": os.path.join(tmp, "cache"),
        "GDK_BACKEND": "x11", "NO_AT_BRIDGE": "1", "HARBINET_DIALOG_ANSWER": chosen,
        "HARBINET_SMOKE_MARK": procs.mark,
    })
    env.pop("WEBKIT_INSPECTOR_SERVER", None)

    port = free_port()
    log = open(os.path.join(tmp, "driver.log"), "wb")
    driver_proc = procs.start(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log)
    wd = Driver(port)

    def ready():
        if driver_proc.poll() is not None:
            raise Skip("WebKitWebDriver exited at start")
        try:
            return wd.request("GET", "/status", timeout=2)["value"].get("ready")
        except (OSError, Failure, ValueError):
            return False
    try:
        wait_until("WebKitWebDriver", ready, 15)
    except Failure:
        raise Skip("WebKitWebDriver did not become ready") from None

    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
    try:
        created = wd.request("POST", "/session", caps, timeout=60)
    except (Failure, OSError) as e:
        with open(os.path.join(tmp, "driver.log"), "rb") as f:
            sys.stdout.write(f.read().decode(errors="replace")[-4000:])
        raise Failure(f"no WebDriver session: {e}") from None
    wd.session = created["value"]["sessionId"]

    # The page comes from our scheme, with the window's title.
    title = wait_until("the page title", lambda: (lambda t: t if t == TITLE else None)(wd.s("GET", "/title")), 30)
    check(title == TITLE, f"the page's title is {TITLE!r}")
    url = wd.s("GET", "/url")
    check(url.startswith("harbinet://app/"), f"the page is served from harbinet://app/ ({url})")
    facts = wd.s("POST", "/execute/sync", {"script": "return [location.origin, window.isSecureContext, "
                                                     "typeof window.__HARBINET_IPC__, document.readyState]",
                                           "args": []})
    check(facts[1] is True, f"the page is a secure context ({facts})")
    check(facts[2] == "object", "the shell's bridge object is injected")

    # Window geometry.
    rect = wd.s("GET", "/window/rect")
    check((rect["width"], rect["height"]) == (1360, 860), f"the window opens at 1360x860 ({rect})")
    centre_x = (SCREEN[0] - rect["width"]) // 2
    centre_y = (SCREEN[1] - rect["height"]) // 2
    check(abs(rect["x"] - centre_x) <= 40 and abs(rect["y"] - centre_y) <= 40,
          f"the window is centred on the screen ({rect['x']},{rect['y']} vs {centre_x},{centre_y})")
    small = wd.s("POST", "/window/rect", {"width": 800, "height": 500})
    check(small["width"] >= 1024 and small["height"] >= 680,
          f"the window does not shrink below 1024x680 ({small['width']}x{small['height']})")
    wd.s("POST", "/window/rect", {"width": 1360, "height": 860})

    # Calls: the shell's own texts, an AppError object, the permission set.
    r = wd.run(INVOKE, "ws_send", {})
    check(r == {"err": "invalid args `sessionId` for command `ws_send`: command ws_send missing required key sessionId"},
          f"a malformed call is answered with the shell's text ({r})")
    r = wd.run(INVOKE, "Send_http_request", {})
    check(r == {"err": "Command Send_http_request not found"}, f"an unknown command gets the not-found text ({r})")
    r = wd.run(INVOKE, "save_exported_spec", {"filePath": home, "content": "x"})
    check(isinstance(r.get("err"), dict) and r["err"].get("code") == "IO_ERROR" and set(r["err"]) == {"code", "message"},
          f"a command's AppError reaches the page as the {{code, message}} object ({r})")
    r = wd.run(INVOKE, "proxy_status", {})
    check(r.get("ok", {}).get("running") is False, f"an application command answers its record ({r})")
    r = wd.run(INVOKE, "fs:read_text_file", {"path": "/etc/hostname"})
    check(r == {"err": "Command fs:read_text_file not allowed for window main"},
          f"a shell command outside the window's permissions is refused ({r})")
    r = wd.run(INVOKE, "dialog:save", {"defaultPath": "report.md"})
    check(r == {"ok": chosen}, f"the save dialog answers the test's path ({r})")
    r = wd.run(INVOKE, "path:join", {"paths": ["/a/b", "../c", "d.txt"]})
    check(r == {"ok": "/a/c/d.txt"}, f"path commands work ({r})")

    # Events reach the page's listeners, in order, as data.
    r = wd.run("""
const done = arguments[arguments.length - 1];
const ipc = window.__HARBINET_IPC__;
const got = [];
ipc.listen('smoke:ping', (p) => got.push(p)).then(async (off) => {
  for (let i = 0; i < 20; i++) await ipc.invoke('event:emit', { event: 'smoke:ping', payload: { i, s: "</script>'\\"" } });
  await new Promise((r) => setTimeout(r, 300));
  await off();
  await ipc.invoke('event:emit', { event: 'smoke:ping', payload: { i: 99 } });
  await new Promise((r) => setTimeout(r, 300));
  done(got);
}, (e) => done({ err: e }));
""")
    check(isinstance(r, list) and [p["i"] for p in r] == list(range(20)) and r[0]["s"] == "</script>'\"",
          f"events arrive in order, unchanged, and stop after unlisten ({len(r) if isinstance(r, list) else r})")

    # A channel: a benchmark against the local mock server reports progress.
    mock_port = free_port()
    r = wd.run(INVOKE, "mock_start", {"port": mock_port}, timeout=30)
    check(r.get("ok", {}).get("running") is True, f"the mock server starts on 127.0.0.1 ({r})")
    r = wd.run("""
const done = arguments[arguments.length - 1];
const ipc = window.__HARBINET_IPC__;
const seen = [];
const ch = new ipc.Channel((m) => seen.push(m.completed));
const request = { id: 'b', name: 'b', method: 'GET', url: 'http://127.0.0.1:' + arguments[0] + '/api/health',
  params: [], headers: [], auth: { type: 'none' }, body: { mode: 'none' }, assertions: [], extractors: [],
  timeoutMs: 5000, followRedirects: true };
ipc.invoke('run_benchmark', { config: { request, concurrency: 2, totalRequests: 40, envVariables: [] }, onProgress: ch })
  .then((res) => setTimeout(() => done({ res, seen }), 200), (e) => done({ err: e }));
""", mock_port, timeout=60)
    seen = r.get("seen", [])
    # The benchmark's tasks report side by side, so "completed" need not
    # rise from one message to the next; none may be lost or doubled.
    check("res" in r and r["res"]["completed"] == 40 and sorted(seen) == list(range(1, 41)),
          f"every channel message reaches the page once ({len(seen)} progress messages)")
    wd.run(INVOKE, "mock_stop", {})

    # The asset table: a 404 for what it lacks, the policy on what it serves.
    r = wd.run("""
const done = arguments[arguments.length - 1];
Promise.all([fetch('/no/such/file.js'), fetch('/')]).then(async ([missing, page]) =>
  done({ missing: missing.status, missingBody: await missing.text(), page: page.status,
         csp: page.headers.get('content-security-policy'), type: page.headers.get('content-type') }),
  (e) => done({ err: String(e) }));
""")
    check(r.get("missing") == 404 and "<html" not in r.get("missingBody", ""),
          f"an unknown asset path is a 404, not index.html ({r.get('missing')})")
    check(r.get("page") == 200 and r.get("csp") == CSP and (r.get("type") or "").startswith("text/html"),
          f"pages carry the content security policy and their type ({r})")
    ran = wd.s("POST", "/execute/sync", {"script": """
const s = document.createElement('script');
s.textContent = 'window.__inlineRan = true';
document.head.appendChild(s);
return window.__inlineRan === true;""", "args": []})
    check(ran is False, "the policy refuses inline script")

    # Navigation away (a dropped file would do this) is refused.
    wd.s("POST", "/execute/sync", {"script": "location.href = 'file:///etc/hostname'; return 1", "args": []})
    time.sleep(1)
    url = wd.s("GET", "/url")
    check(url.startswith("harbinet://app/"), f"navigation to a file is refused ({url})")

    # A second launch asks the first to come forward, then ends; the first stays.
    second_env = dict(env)
    second = procs.start([binary], env=second_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        out, _ = second.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        raise Failure("the second launch did not end") from None
    check(second.returncode == 0, f"a second launch exits with code 0 ({second.returncode}: {out[-300:]!r})")
    check(wd.s("GET", "/title") == TITLE and wd.run(INVOKE, "get_app_info", {}).get("ok", {}).get("version") == "0.2.1",
          "the first instance keeps running and answering")

    log_file = os.path.join(data, "dev.harbinet.app", "logs", "Harbinet.log")
    with open(log_file, encoding="utf-8") as f:
        lines = f.read().splitlines()
    check(sum(1 for line in lines if line.endswith("[harbinet_lib][info] Harbinet 0.2.1 started")) == 1,
          f"the log file holds the one start-up record ({lines[-3:]})")

    shot = os.environ.get("HARBINET_SMOKE_SCREENSHOT")
    if shot:
        import base64
        with open(shot, "wb") as f:
            f.write(base64.b64decode(wd.s("GET", "/screenshot")))

    wd.s("POST", "/execute/sync", {"script": "localStorage.setItem('harbinet.smoke', 'kept-' + arguments[0]); "
                                             "return 1", "args": [procs.mark]})

    # Ending the session closes the window, and the application ends.
    wd.request("DELETE", f"/session/{wd.session}", timeout=30)
    wd.session = None
    wait_until("the application to end", lambda: not [p for p in procs.marked_pids() if is_harbinet(p, binary)], 20)
    print("ok - closing the window ends the application")

    # The next start finds the page's local storage where it was left.
    # A start right after the last one ended can stall under a loaded
    # machine; a stalled attempt is ended and the start tried once more.
    for attempt in range(2):
        try:
            wd.session = wd.request("POST", "/session", caps, timeout=60)["value"]["sessionId"]
            break
        except (OSError, Failure) as e:
            if attempt == 1:
                raise
            print(f"# the restart did not answer ({e!r}); trying once more")
            for pid in procs.marked_pids():
                if is_harbinet(pid, binary):
                    try:
                        os.kill(pid, 9)
                    except OSError:
                        pass
            time.sleep(2)
    wait_until("the page title", lambda: wd.s("GET", "/title") == TITLE, 30)
    kept = wd.s("POST", "/execute/sync", {"script": "return localStorage.getItem('harbinet.smoke')", "args": []})
    check(kept == f"kept-{procs.mark}", f"local storage persists across starts ({kept!r})")
    wd.request("DELETE", f"/session/{wd.session}", timeout=30)
    wd.session = None
    wait_until("the application to end", lambda: not [p for p in procs.marked_pids() if is_harbinet(p, binary)], 20)
    print("window: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
