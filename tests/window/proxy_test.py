#!/usr/bin/env python3
"""The capture proxy mode in the real window: start on a free port, three
requests through `curl -x` to a local nginx appear live, the filter by
status, the detail of a selected entry, a restart that lists the core's
entries once, the replay in the HTTP mode (without the captured hop's
connection fields) and its send, and Clear.

    proxy_test.py path/to/harbinet

nginx and curl run on 127.0.0.1 only.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Failure, Skip, check, data_of, erase, free_port, start_nginx, suite_main, tid, wait_until  # noqa: E402
from pagecheck import toast  # noqa: E402

HOP_FIELDS = {"connection", "proxy-connection", "keep-alive", "te", "trailer", "upgrade", "proxy-authorization",
              "content-length", "transfer-encoding"}


SEND = '[data-testid="send"], [data-testid="send-button"]'

ROWS = """
return [...document.querySelectorAll('[data-testid="proxy-row"]')]
  .map((r) => ({ i: Number(r.dataset.index), id: r.dataset.entryId, status: Number(r.dataset.status),
                 text: r.textContent, pressed: r.getAttribute('aria-pressed') === 'true' }))
  .sort((a, b) => a.i - b.i);
"""


def rows(wd):
    return wd.js(ROWS)


def listed(wd):
    return int(data_of(wd, tid("proxy-list"), "count") or -1)


def running(wd):
    return data_of(wd, tid("proxy-status"), "running") == "true"


def curl(proxy_port, url, data=None):
    args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-x",
            f"http://127.0.0.1:{proxy_port}", "--noproxy", "", url]
    if data is not None:
        args += ["-H", "Content-Type: application/json", "--data", data]
    out = subprocess.run(args, capture_output=True, text=True, timeout=20,
                         env={k: v for k, v in os.environ.items() if "proxy" not in k.lower()})
    return out.stdout.strip()


def log_lines(path):
    try:
        with open(path) as f:
            return [line for line in f.read().splitlines() if line.strip()]
    except OSError:
        return []


def open_proxy_mode(wd):
    wd.click("header nav button:nth-of-type(4)")
    wd.wait_find('section[data-mode="proxy"]')


def run(ctx):
    if shutil.which("curl") is None:
        raise Skip("curl is not installed")
    root = os.path.join(ctx.tmp, "www")
    os.makedirs(root)
    with open(os.path.join(root, "a.json"), "w") as f:
        f.write('{"file":"a","ok":true}')
    with open(os.path.join(root, "b.txt"), "w") as f:
        f.write("plain b\n")
    # nginx's workers may run as another user: let them reach the files.
    os.chmod(ctx.tmp, 0o711)
    os.chmod(root, 0o755)
    nginx_port, access = start_nginx(ctx, root)
    base = f"http://127.0.0.1:{nginx_port}"

    wd = ctx.launch()
    open_proxy_mode(wd)
    check(not running(wd), "the proxy starts stopped")
    check(wd.text(tid("proxy-empty")) == "0 captured requests", "the empty list says so")
    check(wd.text(tid("proxy-detail-empty")) == "Select a captured entry to inspect", "the detail asks for a choice")

    # -- a port the core could not take is refused in the page ------------------
    erase(wd, tid("proxy-port"))
    wd.type(tid("proxy-port"), "70000")
    wd.click(tid("proxy-toggle"))
    wait_until("the port's refusal", lambda: toast(wd) == "监听端口: 只能填写以下范围内的整数 1–65535", 10)
    check(not running(wd) and not wd.state()["proxyStat"]["running"], "the proxy was not started")
    check(wd.js("return document.querySelector('[data-testid=\"proxy-port\"]').getAttribute('aria-invalid')")
          == "true", "the port field is marked")
    check("invalid args" not in wd.body_text(), "no argument-reader text reaches the page")
    ctx.shots_in_themes("proxy-port-refused", themes=("light", "eyecare", "dark"))

    port = free_port()
    erase(wd, tid("proxy-port"))
    wd.type(tid("proxy-port"), "12")
    check(wd.text(tid("proxy-hint")).endswith(":12"), "a typed port below the spinner's min is taken as typed")
    erase(wd, tid("proxy-port"))
    check(wd.text(tid("proxy-hint")).endswith(":8899"), "a cleared port field stands for 8899")
    wd.type(tid("proxy-port"), str(port))
    check(wd.text(tid("proxy-hint")).endswith(f":{port}"), "the hint follows the chosen port")
    wd.click(tid("proxy-toggle"))
    wait_until("the proxy to run", lambda: running(wd), 15)
    check(wd.text(tid("proxy-status")).endswith(f" :{port}"), "the status chip shows the listening port")
    check(wd.js("return document.querySelector('[data-testid=\"proxy-port\"]').disabled"), "the port is locked while running")

    # -- three requests through the proxy appear live --------------------------
    codes = [curl(port, f"{base}/a.json"), curl(port, f"{base}/b.txt"), curl(port, f"{base}/missing", data='{"x":1}')]
    check(codes == ["200", "200", "404"], f"curl through the proxy answers {codes}")
    wait_until("three captured entries", lambda: listed(wd) == 3, 10)
    top = rows(wd)
    check([r["status"] for r in top] == [404, 200, 200], "entries arrive live, newest first")
    check("/missing" in top[0]["text"] and "POST" in top[0]["text"], "a row shows method and URL")
    check(len(log_lines(access)) == 3, "nginx saw the three requests")

    # -- filter by status --------------------------------------------------------
    wd.type(tid("proxy-filter"), "404")
    wait_until("the filter to apply", lambda: listed(wd) == 1, 5)
    check(rows(wd)[0]["status"] == 404, "the filter 404 keeps the 404 entry")
    erase(wd, tid("proxy-filter"))
    wd.type(tid("proxy-filter"), "200")
    wait_until("the 200 filter", lambda: listed(wd) == 2, 5)
    check(all(r["status"] == 200 for r in rows(wd)), "the filter 200 keeps the two 200 entries")
    erase(wd, tid("proxy-filter"))
    wait_until("the whole list", lambda: listed(wd) == 3, 5)

    # -- select one ---------------------------------------------------------------
    target = next(r for r in rows(wd) if "/a.json" in r["text"])
    wd.click(f'[data-testid="proxy-row"][data-entry-id="{target["id"]}"]')
    wait_until("the detail of a.json",
               lambda: wd.js("const d = document.querySelector('[data-testid=\"proxy-detail\"]'); return d && d.dataset.entryId")
               == target["id"], 5)
    check(wd.text(tid("proxy-detail-line")) == f"GET {base}/a.json", "the detail names method and URL")
    check(wd.text(tid("proxy-detail-meta")).startswith("HTTP 200 · "), "the detail shows the status line")
    check('{"file":"a","ok":true}' in wd.text(tid("proxy-detail-body")), "the detail shows the body preview")
    headers_text = wd.text(tid("proxy-detail-headers"))
    check("Host:" in headers_text and "Proxy-Connection:" in headers_text, "the recorded request headers are listed")
    check(next(r for r in rows(wd) if r["id"] == target["id"])["pressed"], "the selected row is highlighted")
    ctx.shots_in_themes("proxy")

    # -- a restart lists the core's entries once ---------------------------------
    wd.click(tid("proxy-toggle"))
    wait_until("the proxy to stop", lambda: not running(wd), 10)
    wd.click(tid("proxy-toggle"))
    wait_until("the proxy to run again", lambda: running(wd), 15)
    wait_until("the listed entries", lambda: listed(wd) == 3, 5)
    ids = [r["id"] for r in rows(wd)]
    check(len(set(ids)) == 3, "after a restart each entry is listed once")
    check(curl(port, f"{base}/b.txt") == "200", "the restarted proxy forwards")
    wait_until("the fourth entry", lambda: listed(wd) == 4, 10)
    check(len({r["id"] for r in rows(wd)}) == 4, "a live entry after the restart is added once")

    # -- replay in the HTTP mode and send ----------------------------------------
    wd.click(f'[data-testid="proxy-row"][data-entry-id="{target["id"]}"]')
    wd.click(tid("proxy-replay"))
    wait_until("the HTTP mode", lambda: wd.state()["mode"] == "http", 5)
    draft = wd.state()["activeRequest"]
    check(draft["name"] == "Replay GET" and draft["url"] == f"{base}/a.json", "the replay holds method and URL")
    keys = [h["key"].lower() for h in draft["headers"]]
    check("host" in keys and "accept" in keys and "user-agent" in keys, "Host, Accept and User-Agent are kept")
    check(not HOP_FIELDS.intersection(keys), f"the hop's connection fields are dropped ({keys})")
    before = len(log_lines(access))
    wd.click(SEND, bound=15)
    wait_until("the replay's response", lambda: (wd.state().get("response") or {}).get("status") == 200, 20)
    check(wd.state()["response"]["body"] == '{"file":"a","ok":true}', "the replay answers the file")
    wait_until("nginx to log the replay", lambda: len(log_lines(access)) == before + 1, 5)
    check(True, "the replayed request reached nginx")

    # -- clear -------------------------------------------------------------------
    open_proxy_mode(wd)
    wait_until("the kept list", lambda: listed(wd) == 4, 5)
    wd.click(tid("proxy-clear"))
    wait_until("the empty list", lambda: listed(wd) == 0, 5)
    check(wd.state()["proxyStat"]["capturedCount"] == 0, "Clear empties the core's list too")
    check(curl(port, f"{base}/a.json") == "200", "a request after Clear")
    wait_until("one new entry", lambda: listed(wd) == 1, 10)
    check(True, "new events fill the list again from empty")

    wd.click(tid("proxy-toggle"))
    wait_until("the proxy to stop", lambda: not running(wd), 10)
    if curl(port, f"{base}/a.json") not in ("000", ""):
        raise Failure("the stopped proxy still answers")
    check(True, "the stopped proxy no longer listens")
    ctx.close_session()


if __name__ == "__main__":
    suite_main(run)
