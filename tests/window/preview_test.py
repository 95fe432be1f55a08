"""The browser preview: the built page (ui/dist) opened from a static server
on 127.0.0.1 in Debian's headless chromium, driven by chromedriver. Without
the desktop shell the page answers its own commands: the header shows the
preview badge, the starter request comes back from the simulation, the
simulated runner and benchmark run with their progress, and the page makes
no network request beyond its own static server.

Nothing else may be reached: chromium's performance log and the page's
resource entries name only the static server, the proxy chromium is given
sees no connection, and neither does a loopback listener that a request is
pointed at. Screenshots in light and dark.

Usage: preview_test.py path/to/harbinet (the program is not used; the
argument keeps the window suites uniform). Exits 77 when chromium or
chromedriver is missing.
"""
import functools
import http.server
import json
import os
import shutil
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    ROOT, SCREEN, Context, Driver, Failure, Skip, check, end_session, free_port, painted_shots, run_suite, tid,
    wait_driver_ready, wait_until,
)

DIST = os.path.join(ROOT, "ui", "dist")
# Where the browser itself calls home, whatever page it shows.
BROWSER_SERVICE_HOSTS = ("*.google.com", "*.googleapis.com", "*.gstatic.com", "*.googleusercontent.com")
BADGE_TEXTS = ("浏览器预览模式", "Browser Preview")
MODE_TITLES = {"runner": ("集合巡检", "Runner"), "benchmark": ("压测工坊", "Load Bench"), "http": ("HTTP / GraphQL",)}


class StaticServer:
    """ui/dist on 127.0.0.1, every request path kept."""

    def __init__(self, root):
        self.paths = []
        outer = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_message(self, *args):
                outer.paths.append((self.command, self.path, args[1] if len(args) > 1 else ""))

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.origin = f"http://127.0.0.1:{self.port}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Trap:
    """A loopback listener that must never be reached: it keeps the first
    bytes of every connection made to it."""

    def __init__(self):
        self.seen = []
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.open = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.open:
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            with conn:
                conn.settimeout(1)
                try:
                    self.seen.append(conn.recv(200))
                except OSError:
                    self.seen.append(b"")

    def close(self):
        self.open = False
        self.sock.close()


class PreviewContext(Context):
    """The window suites' context on chromium: the same screenshots and
    theme switching, no program and no display."""

    def __init__(self, tmp, procs):
        self.tmp = tmp
        self.procs = procs
        self.shots = os.environ.get("HARBINET_SMOKE_SCREENSHOTS") or os.path.join(tmp, "screenshots")
        os.makedirs(self.shots, exist_ok=True)
        self.wd = None


def chromium_binary():
    """Debian's chromium program itself: its wrapper script would add the
    distribution's flags and Google API keys, which wake the browser's own
    services."""
    direct = "/usr/lib/chromium/chromium"
    if os.access(direct, os.X_OK):
        return direct
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def start_browser(ctx, proxy_port):
    chromium = chromium_binary()
    driver = shutil.which("chromedriver")
    if chromium is None or driver is None:
        raise Skip("chromium or chromedriver is not installed")
    port = free_port()
    log = open(os.path.join(ctx.tmp, "chromedriver.log"), "wb")
    home = os.path.join(ctx.tmp, "home")
    os.makedirs(home, exist_ok=True)
    # The mark lets the cleanup find chromium and its helpers too.
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), HARBINET_SMOKE_MARK=ctx.procs.mark)
    proc = ctx.procs.start([driver, f"--port={port}"], stdout=log, stderr=log, env=env)
    wd = Driver(port)
    wait_driver_ready(wd, proc, "chromedriver", 20)

    args = [
        "--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--disable-default-apps", "--disable-extensions",
        "--no-default-browser-check", "--metrics-recording-only", "--mute-audio",
        # The browser's own traffic (clock, hints, preconnects to the search engine) stays off too.
        "--disable-features=NetworkTimeServiceQuerying,OptimizationHints,MediaRouter,Translate,"
        "AutofillServerCommunication,CertificateTransparencyComponentUpdater,PreconnectToSearch",
        "--disable-domain-reliability", "--disable-client-side-phishing-detection", "--no-pings",
        "--disable-search-engine-choice-screen", "--disable-component-extensions-with-background-pages",
        f"--user-data-dir={os.path.join(ctx.tmp, 'profile')}", f"--window-size={SCREEN[0]},{SCREEN[1]}",
        # Anything that is not loopback would go through this proxy, which must see nothing;
        # the browser's own Google services (sign-in, updates) go nowhere at all.
        f"--proxy-server=http://127.0.0.1:{proxy_port}",
        "--proxy-bypass-list=" + ";".join(BROWSER_SERVICE_HOSTS),
        "--host-resolver-rules=" + ", ".join(f"MAP {h} ~NOTFOUND" for h in BROWSER_SERVICE_HOSTS),
    ]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    caps = {"capabilities": {"alwaysMatch": {
        "browserName": "chrome",
        # The first tab opens on a blank page, not the new-tab page with its search box.
        "goog:chromeOptions": {"binary": chromium, "args": args, "prefs": {
            "session.restore_on_startup": 4, "session.startup_urls": ["about:blank"],
            "homepage": "about:blank", "homepage_is_newtabpage": False, "signin.allowed": False}},
        "goog:loggingPrefs": {"performance": "ALL", "browser": "ALL"},
    }}}
    created = wd.request("POST", "/session", caps, timeout=90)
    wd.session = created["value"]["sessionId"]
    ctx.wd = wd
    return wd


def performance_log(wd):
    for path in ("/se/log", "/log"):
        try:
            return wd.s("POST", path, {"type": "performance"})
        except Failure:
            continue
    raise Failure("chromedriver gave no performance log")


def network_urls(entries):
    """Every URL the page asked the network for, from the DevTools events."""
    urls = []
    for entry in entries:
        try:
            message = json.loads(entry["message"])["message"]
        except (KeyError, ValueError, TypeError):
            continue
        params = message.get("params", {})
        if message.get("method") == "Network.requestWillBeSent":
            urls.append(params.get("request", {}).get("url", ""))
        elif message.get("method") == "Network.webSocketCreated":
            urls.append(params.get("url", ""))
    return urls


def own(origin, url):
    """The static server's own files, or something that is no network address
    (data: and blob: URLs, the browser's own chrome:// pages)."""
    if not url.lower().startswith(("http:", "https:", "ws:", "wss:", "ftp:")):
        return True
    return url.startswith(origin + "/") or url == origin


def open_mode(wd, mode):
    titles = " or ".join(f"@title='{t}'" for t in MODE_TITLES[mode])
    wd.click(f"//header//nav//button[{titles}]")
    wd.wait_find(tid(f"{mode}-mode") if mode != "http" else tid("send-button"), 10)


def run(ctx):
    if not os.path.exists(os.path.join(DIST, "index.html")):
        raise Skip("ui/dist is not built")
    site = StaticServer(DIST)
    proxy = Trap()
    loopback = Trap()
    ctx.procs.servers += [site, proxy, loopback]
    wd = start_browser(ctx, proxy.port)

    wd.s("POST", "/url", {"url": f"{site.origin}/index.html"})
    st = wait_until("the start-up answers", lambda: (wd.state() or {}).get("appInfo") and wd.state(), 30)
    check(st["appInfo"]["workspacePath"] == "./harbinet-preview-workspace",
          "start-up is answered by the preview (its own workspace path)")
    check(wd.js("return !(window.webkit && window.webkit.messageHandlers)"), "the page runs without the shell bridge")
    badge = " or ".join(f"normalize-space()='{t}'" for t in BADGE_TEXTS)
    el = wd.wait_find(f"//header//span[{badge}]")
    check(wd.s("GET", f"/element/{el}/displayed") is True, "the header shows the preview badge")
    check([c["id"] for c in st["collections"]] == ["starter-api"] and st["activeRequest"]["id"] == "req-health",
          "the starter collection and its first request are open")

    # The starter request, answered by the simulation.
    wd.click(tid("send-button"))
    wait_until("the response", lambda: (wd.state() or {}).get("response"), 10)
    st = wd.state()
    response = st["response"]
    check(response["status"] == 200 and {"key": "x-harbinet-mode", "value": "browser-preview", "enabled": True}
          in response["headers"], "the starter request is answered 200 by the browser preview")
    body = json.loads(response["body"])
    check(body["previewMode"] is True and body["echo"]["url"] == "http://127.0.0.1:9099/api/health",
          "the answer echoes the request resolved with the Dev profile")
    check(all(a["passed"] for a in response["assertions"]) and len(response["assertions"]) == 2,
          "both assertions of the starter request pass")
    wait_until("the status chip", lambda: "200" in wd.text(tid("resp-status")), 10)
    check("harbinet-preview" in wd.text(tid("resp-body")), "the response viewer shows the simulated body")
    check(wait_until("the history entry", lambda: len(wd.state()["history"]) == 1, 10),
          "the send is kept in the history")
    painted_shots(ctx, "preview-http")

    # A request pointed at a live loopback listener still goes nowhere.
    trap_url = f"http://127.0.0.1:{loopback.port}/api/health"
    wd.type(tid("request-url"), trap_url, clear=True)
    wait_until("the edited URL", lambda: wd.state()["activeRequest"]["url"] == trap_url, 10)
    wd.click(tid("send-button"))
    wait_until("the second answer", lambda: (wd.state()["response"] or {}).get("finalUrl") == trap_url, 10)
    check(len(wd.state()["history"]) == 2, "a request to a live loopback port is answered by the simulation")

    # The runner: a delay between the steps makes the progress line visible.
    open_mode(wd, "runner")
    wd.type(tid("runner-delay"), "1500", clear=True)
    wd.click(tid("runner-run"))
    check(wait_until("the runner's progress line", lambda: "[1/2]" in (wd.js(
        "const p = document.querySelector('[data-testid=\"runner-progress\"]'); return p ? p.innerText : ''") or ""), 10),
        "the runner shows the progress of its first step (the runner-progress event)")
    wait_until("two step cards", lambda: len(wd.find_all(tid("runner-step-card"))) == 2, 15)
    check("2/2" in wd.text(tid("runner-sum-passed")), "the simulated run passes both steps")
    cards = wd.js("return [...document.querySelectorAll('[data-testid=\"runner-step-card\"]')].map((c) => c.innerText)")
    check("Health Check" in cards[0] and "Create Resource" in cards[1], "one card per step, in order")
    painted_shots(ctx, "preview-runner")

    # The benchmark: progress through the call's channel, then the result cards.
    open_mode(wd, "benchmark")
    wd.type(tid("bench-total"), "500", clear=True)
    wd.click(tid("bench-start"))
    wait_until("the benchmark result", lambda: wd.find_all(tid("bench-card-qps")) and wd.find_all(tid("bench-histogram")), 15)
    check(wait_until("the last progress", lambda: "500 / 500 (100%)" in wd.text(tid("bench-progress-count")), 10),
          "the benchmark's progress reached 500 of 500 (the call's channel)")
    rows = wd.js("return [...document.querySelectorAll('[data-testid=\"bench-histogram-row\"]')].map((r) => r.dataset.key)")
    check(rows == ["200"], "the histogram holds the one status 200")
    painted_shots(ctx, "preview-benchmark")

    # Nothing left the page.
    urls = network_urls(performance_log(wd))
    foreign = sorted({u for u in urls if not own(site.origin, u)})
    check(len(urls) > 0 and not foreign,
          f"the page asked the network only for its own files ({len(urls)} requests) {foreign[:5]}")
    resources = wd.js("return performance.getEntriesByType('resource').map((e) => e.name)")
    foreign = sorted({u for u in resources if not own(site.origin, u)})
    check(resources and not foreign, f"every resource entry comes from the static server {foreign[:5]}")
    time.sleep(0.5)
    check(proxy.seen == [], f"the proxy saw no connection {proxy.seen[:3]}")
    check(loopback.seen == [], f"the loopback listener saw no connection {loopback.seen[:3]}")
    served = [p for _, p, _ in site.paths]
    check(any(p.startswith("/assets/") for p in served), "the static server served the page's assets")

    # The watchers do see a request when one is made: a canary fetch to a
    # name that is not loopback (through the proxy) and to a loopback port.
    canary = Trap()
    ctx.procs.servers.append(canary)
    wd.run("const done = arguments[arguments.length - 1];"
           "Promise.allSettled([fetch(arguments[0]), fetch(arguments[1])]).then(() => done(true));",
           "http://preview-canary.invalid/ping", f"http://127.0.0.1:{canary.port}/ping", timeout=20)
    urls = network_urls(performance_log(wd))
    check("http://preview-canary.invalid/ping" in urls and f"http://127.0.0.1:{canary.port}/ping" in urls,
          "the performance log shows a request the page makes")
    wait_until("the canaries", lambda: proxy.seen and canary.seen, 10)
    check(proxy.seen[0].startswith(b"GET http://preview-canary.invalid/ping"),
          "the proxy receives a request to a name that is not loopback")


def main():
    run_suite(run, PreviewContext, prefix="harbinet-preview-", finish=lambda ctx: end_session(ctx.wd))


if __name__ == "__main__":
    main()
