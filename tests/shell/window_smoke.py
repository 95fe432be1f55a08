#!/usr/bin/env python3
"""The desktop window, end to end: Harbinet under Xvfb, driven by
WebKitWebDriver over the WebDriver HTTP protocol.

    window_smoke.py path/to/harbinet

Exits 0 when every check passes, 1 on the first failure, and 77 (skipped)
with a message when Xvfb or WebKitWebDriver cannot start here. Every wait is
bounded, and everything started here is stopped by its process id at the
end. Only the standard library is used; all traffic stays on 127.0.0.1.
"""
import base64
import fcntl
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "window"))
from webdriver import (SCREEN, SKIP, Driver, Failure, INVOKE, LoopbackServer, Processes, Skip,  # noqa: E402
                       check, free_port, is_harbinet, start_xvfb, wait_until)

TITLE = "Harbinet — Zorbl API 工作台"
CSP = ("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
       "img-src 'self' blob: data:; font-src 'self' data:; "
       "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*; "
       "object-src 'none'; base-uri 'self'; frame-ancestors 'none'")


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


def make_tampered_update(tmp, server):
    """A minisign key pair of the test's own, and a release signed with it
    whose served bytes differ from the signed ones. Answers the updater's
    endpoint and public key."""
    keys = os.path.join(tmp, "keys")
    os.makedirs(keys)
    pub, sec = os.path.join(keys, "update.pub"), os.path.join(keys, "update.key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True, timeout=30)
    release = os.path.join(keys, "harbinet-9.0.0")
    with open(release, "wb") as f:
        f.write(b"#!/bin/sh\necho the signed release\n")
    # The trusted comment names the release: "harbinet <version> <file>".
    subprocess.run(["minisign", "-S", "-s", sec, "-m", release, "-x", release + ".minisig",
                    "-t", "harbinet 9.0.0 harbinet-9.0.0"], check=True,
                   capture_output=True, timeout=30)
    with open(release + ".minisig", encoding="utf-8") as f:
        signature = f.read()
    base = f"http://127.0.0.1:{server.port}"
    server.files["/harbinet-9.0.0"] = b"#!/bin/sh\necho a changed release\n"
    server.files["/latest.json"] = json.dumps({
        "version": "9.0.0", "notes": "smoke release", "pub_date": "2026-12-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": base + "/harbinet-9.0.0", "signature": signature}},
    }).encode()
    with open(pub, "rb") as f:
        key = base64.b64encode(f.read()).decode()
    return base + "/latest.json", key


def starts(log_file):
    """How many start-up records the application's log holds."""
    try:
        with open(log_file, encoding="utf-8", errors="replace") as f:
            return sum(1 for line in f if line.rstrip().endswith("[harbinet_lib][info] Harbinet 0.2.1 started"))
    except OSError:
        return 0


def last_words(tmp, log_file):
    """The end of the application's log and of what it wrote on standard
    error (the driver's log), for a failure's message."""
    out = []
    for title, path in (("the application's log", log_file), ("the driver's log", os.path.join(tmp, "driver.log"))):
        try:
            with open(path, "rb") as f:
                lines = f.read().decode(errors="replace").splitlines()[-15:]
        except OSError as e:
            lines = [f"(unreadable: {e})"]
        out.append(f"# {title} ends:\n" + "".join(f"#   {line}\n" for line in lines))
    return "".join(out)


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def run_checks(binary, tmp, procs):
    home = os.path.join(tmp, "home")
    runtime = os.path.join(tmp, "run")
    data = os.path.join(tmp, "data")
    for d in (home, runtime, data):
        os.makedirs(d, mode=0o700)
    chosen = os.path.join(tmp, "chosen", "report.md")
    # The application runs from a copy, the file an update would replace.
    built = binary
    binary = os.path.join(tmp, "harbinet")
    shutil.copy2(built, binary)
    update_server = LoopbackServer()
    procs.servers.append(update_server)
    update_endpoint, update_key = make_tampered_update(tmp, update_server)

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
        "HARBINET_UPDATER_ENDPOINT": update_endpoint, "HARBINET_UPDATER_PUBKEY": update_key,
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
    header = wait_until("the header", lambda: wd.s("POST", "/execute/sync", {
        "script": "const h = document.querySelector('header'); return h && h.textContent", "args": []}), 20)
    check("Harbinet" in header and "浏览器预览模式" not in header and "Browser Preview" not in header,
          f"the header renders without the preview badge ({header[:80]!r})")

    # The start-up calls fill the state: the workspace folder the core
    # answers, its starter collection, and that collection's first request.
    def started():
        st = wd.s("POST", "/execute/sync", {"script": "return window.__harbinetState ? window.__harbinetState() : null",
                                            "args": []})
        return st if st and st.get("appInfo") else None
    st = wait_until("the start-up calls", started, 20)
    info = wd.run(INVOKE, "get_app_info", {}).get("ok", {})
    first = st["collections"][0] if st["collections"] else {}
    check(st["appInfo"] == info and st["workspacePath"] == info.get("workspacePath")
          and os.path.isfile(os.path.join(st["workspacePath"], "collections", first.get("fileName", "?"))),
          f"the start-up calls fill the state from the core ({st['workspacePath']!r}, {first.get('fileName')!r})")
    check(first.get("name") == "Starter API" and st["activeCollectionId"] == first.get("id")
          and st["activeRequest"] == first["requests"][0],
          f"the starter collection and its first request are selected ({st['activeCollectionId']!r})")
    check(st["environments"]["profiles"] and st["settings"].get("locale") is not None and st["toast"] is None,
          f"environments and settings arrived and no start-up failure was shown ({st['toast']!r})")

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

    # A script and an object from another origin are refused before they are
    # fetched; a fetch to 127.0.0.1 is allowed.
    server = LoopbackServer()
    try:
        r = wd.run("""
const done = arguments[arguments.length - 1];
const base = 'http://127.0.0.1:' + arguments[0];
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
const s = document.createElement('script');
s.src = base + '/foreign.js';
const scriptOutcome = new Promise((res) => { s.onload = () => res('loaded'); s.onerror = () => res('refused'); });
document.head.appendChild(s);
const o = document.createElement('object');
o.data = base + '/object.bin';
o.type = 'application/octet-stream';
document.body.appendChild(o);
Promise.all([scriptOutcome, fetch(base + '/ping').then((r) => r.text(), (e) => 'error: ' + e)])
  .then(([script, ping]) => setTimeout(() => done({ script, ping, violations, ran: window.__foreignRan === true }), 500));
""", server.port)
        check(r.get("script") == "refused" and not r.get("ran") and server.hits.get("/foreign.js", 0) == 0,
              f"the policy refuses a script from another origin ({r}, {server.hits})")
        check("object-src" in r.get("violations", []) and server.hits.get("/object.bin", 0) == 0,
              f"the policy refuses an object element ({r.get('violations')}, {server.hits})")
        check(r.get("ping") == "pong" and server.hits.get("/ping") == 1,
              f"a fetch to 127.0.0.1 is allowed ({r.get('ping')})")
    finally:
        server.close()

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

    # Theme and locale: the header's buttons apply them to the page at once;
    # one screenshot per theme (kept in $HARBINET_SMOKE_SCREENSHOTS, if set).
    def root_prefs():
        return wd.s("POST", "/execute/sync", {"script": "const r = document.documentElement; "
                                                       "return [r.getAttribute('data-theme'), r.getAttribute('lang')]",
                                              "args": []})
    check(root_prefs() == ["light", "zh-CN"], f"a fresh start shows the light theme in Chinese ({root_prefs()})")
    theme_titles = {"light": "明亮", "eyecare": "护眼", "dark": "深色"}

    def click(xpath):
        element = wd.s("POST", "/element", {"using": "xpath", "value": xpath})
        wd.s("POST", f"/element/{list(element.values())[0]}/click", {})
    shots = os.environ.get("HARBINET_SMOKE_SCREENSHOTS") or os.path.join(tmp, "screenshots")
    os.makedirs(shots, exist_ok=True)
    seen_themes = []
    for _ in range(3):
        theme = root_prefs()[0]
        seen_themes.append(theme)
        time.sleep(0.5)  # let the colour transitions finish
        wd.screenshot(os.path.join(shots, f"theme-{theme}.png"))
        click(f"//header//button[@title='{theme_titles[theme]}']")
        wait_until("the next theme", lambda: root_prefs()[0] != theme, 5)
    check(seen_themes == ["light", "eyecare", "dark"] and root_prefs()[0] == "light",
          f"the theme button cycles light, eyecare, dark ({seen_themes})")
    # Leave it on eyecare and English for the restart.
    click(f"//header//button[@title='{theme_titles['light']}']")
    click("//header//button[@title='Switch Language']")
    wait_until("English", lambda: root_prefs() == ["eyecare", "en"], 5)
    labels = wd.s("POST", "/execute/sync", {"script": "return [...document.querySelectorAll('header nav button')]"
                                                     ".map((b) => b.textContent)", "args": []})
    check(labels[0] == "HTTP / GraphQL" and labels[-1] == "Load Bench", f"the header speaks English ({labels})")

    # The updater finds the newer release on its endpoint, and refuses it
    # when the downloaded bytes are not the ones signed; nothing is replaced.
    r = wd.run(INVOKE, "updater:check", {"timeout": 15000})
    found = r.get("ok") or {}
    check(found.get("version") == "9.0.0" and found.get("currentVersion") == "0.2.1" and found.get("body") == "smoke release",
          f"the updater finds the newer release ({r})")
    before = file_digest(binary)
    r = wd.run("""
const done = arguments[arguments.length - 1];
const ipc = window.__HARBINET_IPC__;
const events = [];
const ch = new ipc.Channel((m) => events.push(m.event));
ipc.invoke('updater:download_and_install', { rid: arguments[0], onEvent: ch })
  .then((v) => done({ ok: v, events }), (e) => done({ err: e, events }));
""", found.get("rid"), timeout=60)
    check(isinstance(r.get("err"), str) and "signature" in r["err"].lower(),
          f"the updater refuses a tampered download with a clear error ({r})")
    check(file_digest(binary) == before and not os.path.exists(binary + ".tmp")
          and update_server.hits.get("/harbinet-9.0.0") == 1,
          "the tampered download was fetched but nothing was installed")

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
    wait_until("the page to apply the preferences", lambda: root_prefs() == ["eyecare", "en"], 10)
    print("ok - theme and locale survive a restart")

    # A restart after an update starts the new file, not the replaced
    # program that /proc/self/exe still names. The file is replaced here as
    # an install would (a new file renamed over it); the process restarts in
    # place, keeping its id.
    running = [p for p in procs.marked_pids() if is_harbinet(p, binary)]
    check(len(running) == 1, f"one application process runs ({running})")
    pid = running[0]
    shutil.copy2(binary, binary + ".new")
    os.replace(binary + ".new", binary)
    check(os.readlink(f"/proc/{pid}/exe").endswith(" (deleted)"), "the running program's file has been replaced")
    starts_before = starts(log_file)
    # A launch while the program restarts must find it running: the lock is
    # tried over and over, as such a launch would, until the restart is done.
    lock_path = os.path.join(runtime, "dev.harbinet.app", "instance.lock")
    stop_trying = threading.Event()
    taken = []

    def try_lock():
        while not stop_trying.is_set():
            with open(lock_path, "a") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    taken.append(time.monotonic())
                    fcntl.flock(f, fcntl.LOCK_UN)
                except BlockingIOError:
                    pass
            time.sleep(0.002)
    trier = threading.Thread(target=try_lock, daemon=True)
    trier.start()
    # The page asks for the restart a moment after this script has
    # returned, so that the driver has its answer before the program goes.
    wd.s("POST", "/execute/sync", {"script": "setTimeout(() => window.__HARBINET_IPC__.invoke('process:restart', {}), "
                                             "300); return 1", "args": []})

    def restarted():
        try:
            return os.readlink(f"/proc/{pid}/exe") == os.path.realpath(binary) and starts(log_file) > starts_before
        except OSError:
            stop_trying.set()
            raise Failure("the application ended instead of restarting\n" + last_words(tmp, log_file)) from None
    try:
        wait_until("the restart", restarted, 30)
    finally:
        stop_trying.set()
        trier.join(5)
    print("ok - a restart starts the installed file")
    check(not taken, f"no other launch could take the instance lock while the program restarted ({len(taken)} times)")
    time.sleep(1)
    alive = is_harbinet(pid, binary) and starts(log_file) == starts_before + 1
    check(alive, "the restarted program keeps running" + ("" if alive else "\n" + last_words(tmp, log_file)))
    held = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            held.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    check(held.count(log_file) == 1 and held.count(lock_path) == 1,
          f"nothing of the replaced image's descriptors is left in the new one "
          f"(log file {held.count(log_file)}, lock {held.count(lock_path)})")
    # The restarted program is ended with everything else.
    wd.session = None
    print("window: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
