#!/usr/bin/env python3
"""The HTTP workbench in the real window: the request editor, the response
viewer with its filter, guard and diff, and the sidebar's collections,
history and folder switch, against a local server on 127.0.0.1.

    http_test.py path/to/harbinet

The server is started here and counts what it receives. The page's confirm
box is answered by HARBINET_CONFIRM_ANSWER=yes and the folder choice by
HARBINET_DIALOG_ANSWER (a fresh folder of this run).
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import FIND, Failure, LoopbackServer, check, content_of, free_port, prop, suite_main, tid, wait_until  # noqa: E402
from pagecheck import at_widths, check_one_line  # noqa: E402

SLOW_SECONDS = 2.0
BIG_CHARS = 300_000
DEV_TOKEN = "tok-dev-7f3a"


URL = tid("request-url")
SEND = tid("send-button")
STATUS = tid("resp-status")


# ---------------------------------------------------------------------------
# The local server

def big_body():
    """A JSON document of at least BIG_CHARS characters as sent."""
    items, size, i = [], 2, 0
    while size < BIG_CHARS:
        item = {"id": i, "name": f"item-{i:05d}", "note": "x" * 40}
        size += len(json.dumps(item, separators=(",", ":"))) + 1
        items.append(item)
        i += 1
    return json.dumps({"items": items}, separators=(",", ":")).encode()


def make_server():
    big = big_body()

    def handler(req):
        path, _, query = req["path"].partition("?")
        params = dict(p.partition("=")[::2] for p in query.split("&") if p)
        if path == "/api/slow":
            time.sleep(SLOW_SECONDS)
            return 200, {"Content-Type": "application/json"}, b'{"slow":true}'
        if path == "/api/big":
            return 200, {"Content-Type": "application/json"}, big
        if path == "/api/greet":
            who = params.get("who", "nobody")
            body = {"greeting": f"hello {who}", "service": "greeter", "version": 3, "tags": ["a", "b"]}
            return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()
        if path == "/api/echo":
            body = {
                "method": req["method"],
                "path": path,
                "who": params.get("who"),
                "headers": {k.lower(): v for k, v in req["headers"].items()},
                "items": [{"id": 101, "kids": [{"id": 111}]}, {"id": 102}],
            }
            return 200, {"Content-Type": "application/json"}, json.dumps(body).encode()
        return 404, {"Content-Type": "text/plain"}, b"not here"

    return LoopbackServer(handler), big


def hits(server, path):
    return sum(1 for r in server.requests if r["path"].partition("?")[0] == path)


def write_environments(workspace, base_url):
    """The workspace's environments before the start: two profiles that
    differ only in `who`."""
    def profile(pid, name, who):
        return {"id": pid, "name": name, "variables": [
            {"key": "baseUrl", "value": base_url, "secret": False, "enabled": True},
            {"key": "apiToken", "value": DEV_TOKEN, "secret": True, "enabled": True},
            {"key": "who", "value": who, "secret": False, "enabled": True},
        ]}
    os.makedirs(workspace, exist_ok=True)
    with open(os.path.join(workspace, "environments.yaml"), "w") as f:
        # JSON is YAML too.
        json.dump({"activeId": "dev", "profiles": [profile("dev", "Dev", "alice"),
                                                   profile("staging", "Staging", "bob")]}, f, indent=2)


# ---------------------------------------------------------------------------
# Page helpers

# The page side of a locator: CSS, or XPath when it starts with "/" or "(".
def visible(wd, locator):
    return wd.js(FIND + """
const el = find(arguments[0]);
if (!el) return false;
const r = el.getBoundingClientRect();
return r.width > 0 && r.height > 0;""", locator)


def count(wd, locator):
    return wd.js(FIND + "return findAll(arguments[0]).length", locator)


def text_of(wd, locator):
    return wd.js(FIND + "const el = find(arguments[0]); return el ? el.innerText : null", locator)


def hover(wd, locator):
    """Moves the pointer over the middle of an element."""
    el = wd.wait_find(locator)
    wd.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                           "actions": [{"type": "pointerMove", "duration": 0, "x": 0, "y": 0,
                                                        "origin": {"element-6066-11e4-a52e-4f735466cecf": el}}]}]})


def clear_text(wd, locator):
    """Empties an input as a user would (select all, delete), so that the
    page hears it: WebDriver's own clear is not an input event."""
    wd.type(locator, "\ue009a\ue000\ue003")  # Ctrl+A, release, Backspace
    wait_until(f"{locator} to be empty", lambda: wd.value(locator) == "", 5)


def set_text(wd, locator, text):
    clear_text(wd, locator)
    wd.type(locator, text)
    wait_until(f"{locator} to read {text!r}", lambda: wd.value(locator) == text, 5)


def draft(wd):
    return wd.state()["activeRequest"]


def wait_status(wd, want, bound=45):
    def shown():
        t = text_of(wd, STATUS)
        return t if t and t.strip().startswith(str(want)) and not wd.state()["httpLoading"] else None
    return wait_until(f"the status chip {want}", shown, bound)


def newest_history_id(st):
    return st["history"][0]["id"] if st["history"] else None


def send_and_wait(wd, want=200, bound=45):
    """Clicks Send and waits for this send's answer: a new history entry
    (every send records one) and the status chip."""
    before = newest_history_id(wd.state())
    wd.click(SEND)
    wait_until("the send to finish", lambda: (lambda s: not s["httpLoading"] and (
        s["httpError"] or newest_history_id(s) != before))(wd.state()), bound)
    st = wd.state()
    if st["httpError"]:
        raise Failure(f"the send failed: {st['httpError']}")
    return wait_status(wd, want, bound)


def collection_head(name):
    return f"//*[@data-testid='collection-head'][.//span[normalize-space()={json.dumps(name)}]]"


def toast_text(wd):
    return text_of(wd, "[role='status']") or ""


# ---------------------------------------------------------------------------

def run(ctx):
    server, big = make_server()
    ctx.procs.servers.append(server)
    write_environments(ctx.workspace, server.url)
    other_folder = os.path.join(ctx.tmp, "other-workspace")
    os.makedirs(other_folder)
    # The mock server is set to a port nobody listens on, and stays stopped.
    mock_port = free_port()
    wd = ctx.launch(extra_env={"HARBINET_CONFIRM_ANSWER": "yes", "HARBINET_DIALOG_ANSWER": other_folder},
                    settings={"mockPort": mock_port})
    wd.request("POST", f"/session/{wd.session}/window/rect", {"x": 0, "y": 0, "width": 1600, "height": 960})

    st = wd.state()
    check(st["environments"]["activeId"] == "dev" and len(st["environments"]["profiles"]) == 2,
          "the workspace's own environments were loaded")
    check([c["id"] for c in st["collections"]] == ["starter-api"], "a fresh workspace holds the starter collection")

    flow_edit_and_send(ctx, wd, server)
    flow_layout(ctx, wd)
    flow_mock_stopped(ctx, wd, mock_port)
    flow_enter_while_sending(wd, server)
    flow_guard(wd, big)
    flow_filter_and_extract(wd)
    flow_diff(wd)
    flow_history(ctx, wd)
    flow_collections(ctx, wd)
    flow_languages(ctx, wd)
    flow_folder_switch(ctx, wd, other_folder)
    flow_declined_confirm(ctx, other_folder)
    ctx.close_session()


def flow_edit_and_send(ctx, wd, server):
    wd.click(tid("request-row", "[data-request-id='req-health']"))
    wait_until("the starter request in the editor", lambda: wd.value(URL) == "{{baseUrl}}/api/health", 5)
    check(count(wd, tid("request-row", "[data-selected='true']")) == 1, "the starter request is highlighted")

    check(wd.select(tid("request-method"), "POST"), "the method select takes POST")
    set_text(wd, URL, "{{baseUrl}}/api/echo?who={{who}}")
    wd.click(tid("tab-headers"))
    wd.click(tid("header-add-row"))
    wd.type(tid("header-key-1"), "X-Probe")
    wd.type(tid("header-value-1"), "hb-window-1")
    wd.click(tid("tab-auth"))
    wd.click(tid("auth-type-bearer"))
    wd.type(tid("auth-token"), "{{apiToken}}")
    d = draft(wd)
    check(d["method"] == "POST" and d["url"] == "{{baseUrl}}/api/echo?who={{who}}", "the draft holds the edits")
    check({"key": "X-Probe", "value": "hb-window-1", "enabled": True} in d["headers"], "the draft holds the header")
    check(d["auth"] == {"type": "bearer", "token": "{{apiToken}}"}, "the draft holds the bearer token")
    saved = [c for c in wd.state()["collections"] if c["id"] == "starter-api"][0]["requests"][0]
    check(saved["method"] == "GET", "nothing is stored before Save")

    status = send_and_wait(wd)
    check(status.strip().startswith("200"), f"the status chip shows 200 ({status.strip()})")
    got = [r for r in server.requests if r["path"].startswith("/api/echo")]
    check(len(got) == 1 and got[0]["method"] == "POST", "the server got one POST")
    headers = {k.lower(): v for k, v in got[0]["headers"].items()}
    check(headers.get("x-probe") == "hb-window-1", "the server got the added header")
    check(headers.get("authorization") == f"Bearer {DEV_TOKEN}", "the server got the resolved bearer token")
    check(got[0]["path"] == "/api/echo?who=alice", "the URL was resolved with the dev profile")
    body = content_of(wd, tid("resp-body"))
    check('\n  "method": "POST",' in body and '"x-probe": "hb-window-1"' in body, "the pretty body is indented JSON")
    ctx.shots_in_themes("http-view", themes=("light", "eyecare", "dark"))


def switch_language(wd, send_label):
    wd.click("header button[title='Switch Language']")
    wait_until(f"the Send button to read {send_label}", lambda: text_of(wd, SEND).strip() == send_label, 5)


def flow_layout(ctx, wd):
    """At the narrowest window and a wide one, in both languages: the request
    tabs and the response's view buttons each on one row, and every response
    header name on one line."""
    def fits():
        check_one_line(wd, "header nav", "the mode switch")
        check_one_line(wd, "[data-testid='request-tabs'] > nav", "the request tabs")
        check_one_line(wd, "[data-testid='response-viewer'] > div:first-child > div:first-child",
                       "the response's view buttons")
        wd.click(tid("resp-view-headers"))
        rows = wd.js("return document.querySelectorAll('[data-testid=\"resp-headers\"] tr').length")
        check(rows >= 3, f"the headers view lists the response's headers ({rows})")
        for i in range(1, rows + 1):
            check_one_line(wd, f"[data-testid='resp-headers'] tr:nth-child({i}) > td:first-child",
                           f"response header name {i}", kind="text")
        wd.click(tid("resp-view-pretty"))

    at_widths(ctx, fits, widths=(1024, 1280, 1600), shot="http-layout-zh")
    switch_language(wd, "Send")
    at_widths(ctx, fits, widths=(1024, 1280, 1600), shot="http-layout-en")
    switch_language(wd, "发送")


def flow_mock_stopped(ctx, wd, mock_port):
    """A send refused on the stopped mock server's port says where to start it."""
    set_text(wd, URL, f"http://127.0.0.1:{mock_port}/api/health")
    wd.click(SEND)
    wait_until("the refused send", lambda: (lambda s: not s["httpLoading"] and s["httpError"])(wd.state()), 20)
    check(f"port {mock_port}" in text_of(wd, tid("http-error")), "the engine's text names the port")
    hint = tid("http-error-mock-hint")
    wait_until("the mock server hint", lambda: visible(wd, hint), 5)
    check(text_of(wd, hint).startswith("本地 Mock 服务未启动"), f"the hint reads in Chinese ({text_of(wd, hint)!r})")
    ctx.shots_in_themes("http-mock-stopped-zh")
    switch_language(wd, "Send")
    check(text_of(wd, hint).startswith("The local mock server is not running"), "the hint reads in English")
    ctx.shots_in_themes("http-mock-stopped-en")
    switch_language(wd, "发送")
    wd.click(tid("http-error-open-mock"))
    wait_until("the mock mode", lambda: wd.state()["mode"] == "mock", 5)
    check(True, "the hint's button opens the mock mode")
    wd.click("header nav button:nth-of-type(1)")
    wait_until("the HTTP mode", lambda: wd.state()["mode"] == "http", 5)
    set_text(wd, URL, "http://127.0.0.1:9/api/health")
    wd.click(SEND)
    wait_until("the second refused send", lambda: (lambda s: not s["httpLoading"] and s["httpError"])(wd.state()), 20)
    check(not visible(wd, hint), "a port the mock server is not set to gets no hint")


def flow_enter_while_sending(wd, server):
    check(wd.select(tid("request-method"), "GET"), "the method select takes GET")
    set_text(wd, URL, "{{baseUrl}}/api/slow")
    before = hits(server, "/api/slow")
    wd.press_enter(URL)
    wait_until("the send to start", lambda: wd.state()["httpLoading"], 5, step=0.05)
    check(prop(wd, SEND, "disabled"), "Send is disabled while sending")
    check(visible(wd, tid("resp-sending")), "the response pane shows the send in flight")
    for _ in range(3):
        wd.press_enter(URL)
        time.sleep(0.1)
    wd.click(SEND)
    wait_status(wd, 200, SLOW_SECONDS + 15)
    time.sleep(0.5)
    check(hits(server, "/api/slow") - before == 1, "Enter while sending started no second request at the server")


# Records what the pane shows while a response's head stands without its
# body: at each change of the page, the status chip, the body views and the
# state's record. The head is drawn in a microtask of its own, before the
# body's fetch can answer, so a change with the head shown is always seen.
WATCH_HEADS = """
window.__headsSeen = [];
const mo = new MutationObserver(() => {
  const s = window.__harbinetState();
  const chip = document.querySelector('[data-testid="resp-status"]');
  if (!s.bodyLoading || !chip) return;
  window.__headsSeen.push({ chip: chip.textContent.trim(), sizeBytes: s.response.sizeBytes,
    headers: s.response.headers.length, body: s.response.body.length, loading: s.httpLoading,
    drawnBody: !!document.querySelector('[data-testid="resp-body"]') });
});
mo.observe(document.body, { childList: true, subtree: true, characterData: true });
window.__headsWatch = mo;
return 1"""
HEADS_SEEN = "window.__headsWatch.disconnect(); return window.__headsSeen"


def flow_guard(wd, big):
    set_text(wd, URL, "{{baseUrl}}/api/missing")
    status = send_and_wait(wd, 404)
    check("amber" in prop(wd, STATUS, "className"), f"a 404 shows an amber chip ({status.strip()})")
    set_text(wd, URL, "{{baseUrl}}/api/big")
    wd.js(WATCH_HEADS)
    send_and_wait(wd)
    heads = wd.js(HEADS_SEEN)
    check(len(heads) > 0 and heads[0]["chip"].startswith("200") and heads[0]["sizeBytes"] == len(big)
          and heads[0]["headers"] > 0 and heads[0]["loading"],
          f"a long body's status, size and headers show while the body is still on its way ({heads[:1]})")
    check(all(h["body"] == 0 and not h["drawnBody"] for h in heads), "meanwhile the body shows as loading")
    st = wd.state()
    check(not st["bodyLoading"] and st["response"]["body"] == big.decode(), "then the whole body arrives")
    wait_until("the guard banner", lambda: visible(wd, tid("guard-banner")), 15)
    check(visible(wd, tid("show-full")), "the guard offers Show Full")
    shown = wd.js("return document.querySelector(arguments[0]).textContent.length", tid("resp-body"))
    check(shown < len(big), f"the guarded body shows a head only ({shown} characters)")
    wd.click(tid("show-full"))
    wait_until("the full body", lambda: not visible(wd, tid("guard-banner")), 15)
    full = wd.js("return document.querySelector(arguments[0]).textContent.length", tid("resp-body"))
    check(full > len(big), f"Show Full draws the whole pretty body ({full} characters)")


def flow_filter_and_extract(wd):
    set_text(wd, URL, "{{baseUrl}}/api/echo?who={{who}}")
    send_and_wait(wd)
    wd.type(tid("jsonpath-input"), "$..id")
    badge = wait_until("the filter badge", lambda: (lambda b: b if re.match(r"\d", b) else None)(
        (text_of(wd, tid("jsonpath-badge")) or "").strip()), 10)
    check(badge.startswith("3 "), f"$..id finds the three ids ({badge})")
    body = wait_until("the filtered body", lambda: (lambda b: b if b and "111" in b and "method" not in b else None)(
        content_of(wd, tid("resp-body"))), 10)
    check("101" in body and "102" in body, "the body shows the matches only")
    n = len(draft(wd)["extractors"])
    wd.click(tid("add-as-extractor"))
    ext = wait_until("the new extractor", lambda: (lambda e: e[n:] or None)(draft(wd)["extractors"]), 5)
    check(ext[0]["source"] == "json_path" and ext[0]["expression"] == "$..id",
          f"the filter became a json_path extractor ({ext[0]})")
    check(wd.value(tid(f"extractor-expression-{n}")) == "$..id", "the editor shows the new extract rule")
    set_text(wd, tid("jsonpath-input"), "$..")
    invalid = wait_until("the invalid badge",
                         lambda: (text_of(wd, tid("jsonpath-badge")) or "").strip() == "表达式语法错误", 5)
    check(invalid, "an unfinished path reads as invalid (jsonPathInvalid)")
    clear_text(wd, tid("jsonpath-input"))
    wait_until("the filter cleared", lambda: count(wd, tid("jsonpath-badge")) == 0, 5)


def flow_diff(wd):
    set_text(wd, URL, "{{baseUrl}}/api/greet?who={{who}}")
    send_and_wait(wd)
    wd.click(tid("pin-baseline"))
    wait_until("the baseline", lambda: wd.state()["baseline"], 5)
    check(wd.state()["baseline"]["envName"] == "Dev", "the baseline remembers the profile")
    wd.click(tid("resp-view-diff"))
    send_and_wait(wd)
    wd.click(tid("resp-view-diff"))
    wait_until("the identical note", lambda: visible(wd, tid("diff-identical")), 10)
    check(count(wd, tid("diff-added")) == 0 or "+0" in text_of(wd, tid("diff-added")),
          "the same answer again is identical to the baseline")
    check(wd.select("header select", "staging"), "the header select switches to Staging")
    wait_until("the staging profile", lambda: wd.state()["environments"]["activeId"] == "staging", 5)
    send_and_wait(wd)
    wd.click(tid("resp-view-diff"))
    added = wait_until("the diff counts", lambda: (lambda a: a if a and re.match(r"\+1\b", a.strip()) else None)(
        text_of(wd, tid("diff-added"))), 10)
    removed = text_of(wd, tid("diff-removed"))
    check(re.match(r"\+1\b", added.strip()) and re.match(r"-1\b", removed.strip()),
          f"the diff counts one line each way ({added.strip()} / {removed.strip()})")
    lines = content_of(wd, tid("diff-lines"))
    check("hello alice" in lines and "hello bob" in lines, "the diff shows both greetings")
    wd.click(tid("clear-baseline"))
    wait_until("the baseline gone", lambda: wd.state()["baseline"] is None, 5)
    wd.select("header select", "dev")
    wait_until("the dev profile", lambda: wd.state()["environments"]["activeId"] == "dev", 5)
    wd.click(tid("resp-view-pretty"))


def flow_history(ctx, wd):
    wd.click(tid("sidebar-tab-history"))
    wait_until("the history rows", lambda: count(wd, tid("history-row")) >= 5, 10)
    history = wd.state()["history"]
    rows = wd.js("return [...document.querySelectorAll(arguments[0])].map(e => e.innerText)", tid("history-row"))
    check(re.search(r"200 · \d+ms", rows[0]) is not None, f"a history row shows status and time ({rows[0]!r})")
    urls = wd.js("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", tid("history-url"))
    check(urls == [h["url"] for h in history], "each history row shows the URL exactly as the core recorded it")
    check(all("{{" not in u for u in urls), "history rows show final URLs, never templates")
    # The oldest echo: the POST with the header and the token.
    echo = max(i for i, h in enumerate(history) if "/api/echo" in h["url"])
    check("127.0.0.1" in rows[echo] and "who=alice" in rows[echo], "the row shows the resolved URL the core recorded")
    missing = next(i for i, h in enumerate(history) if "/api/missing" in h["url"])
    tones = wd.js("return [...document.querySelectorAll(arguments[0])].map(e => e.className)", tid("history-status"))
    check("amber" in tones[missing] and "emerald" in tones[echo], "history status chips are tinted by status")
    ctx.shots_in_themes("sidebar-history")
    # Something else in the editor first, then the row brings its request back.
    set_text(wd, URL, "{{baseUrl}}/somewhere-else")
    wd.click(f"(//*[@data-testid='history-row'])[{echo + 1}]")
    wait_until("the history request in the editor",
               lambda: wd.value(URL) == "{{baseUrl}}/api/echo?who={{who}}", 5)
    d = draft(wd)
    check(d["method"] == "POST" and d["auth"]["type"] == "bearer", "the whole request came back from history")
    check(wd.value(tid("request-method")) == "POST", "the method select shows it")
    wd.click(tid("clear-history"))
    wait_until("the empty history", lambda: visible(wd, tid("no-history")), 5)
    check(wd.state()["history"] == [], "Clear History empties the list")
    wd.click(tid("sidebar-tab-collections"))


def flow_collections(ctx, wd):
    collections_dir = os.path.join(ctx.workspace, "collections")
    wd.click(tid("sidebar-new-collection"))
    wd.type(tid("new-collection-input"), "   ")
    wd.press_enter(tid("new-collection-input"))
    time.sleep(0.3)
    check(visible(wd, tid("new-collection-input")) and len(wd.state()["collections"]) == 1,
          "a blank name creates nothing and leaves the input open")
    set_text(wd, tid("new-collection-input"), "  Window Suite  ")
    wd.press_enter(tid("new-collection-input"))
    wait_until("the new collection", lambda: len(wd.state()["collections"]) == 2, 10)
    check(not visible(wd, tid("new-collection-input")), "the input closes after creating")
    col = wd.state()["collections"][1]
    check(col["name"] == "Window Suite", "the name was trimmed")
    path = os.path.join(collections_dir, col["fileName"])
    check(os.path.isfile(path), f"the collection file {col['fileName']} is on disk")
    wd.wait_find(collection_head("Window Suite"))

    head = collection_head("Window Suite")
    wd.click(f"{head}//*[@data-testid='collection-new-request']")
    wait_until("the new request", lambda: len(wd.state()["collections"][1]["requests"]) == 2, 10)
    new_id = draft(wd)["id"]
    check(wd.state()["collections"][1]["requests"][1]["id"] == new_id, "the new request is the draft")
    check(count(wd, tid("request-row", f"[data-request-id='{new_id}'][data-selected='true']")) == 1,
          "the new request's row is highlighted")
    set_text(wd, tid("request-name"), "Suite Probe")
    set_text(wd, URL, "{{baseUrl}}/api/greet?who=suite")
    wd.click(tid("save-request"))
    wait_until("the saved file", lambda: "Suite Probe" in open(path).read(), 10)
    text = open(path).read()
    check("{{baseUrl}}/api/greet?who=suite" in text, "the YAML file holds the saved request")
    saved_toast = wait_until("the saved toast", lambda: "Saved " + col["fileName"] in toast_text(wd), 5)
    check(saved_toast, "the toast names the saved file")

    # Collapse and expand: the requests hide under the head and come back.
    rows_of = f"[data-collection-id='{col['id']}'][data-testid='request-row']"
    check(count(wd, rows_of) == 2, "the new collection is expanded")
    wd.click(f"{head}//*[@data-testid='collection-toggle']")
    wait_until("the collapsed card", lambda: count(wd, rows_of) == 0, 5)
    check(count(wd, f"{head}[@data-expanded='false']") == 1, "the head shows the collapsed state")
    wd.click(f"{head}//*[@data-testid='collection-toggle']")
    wait_until("the expanded card", lambda: count(wd, rows_of) == 2, 5)

    # The card's actions come up under the pointer only.
    def actions_opacity():
        return wd.js(FIND + "return getComputedStyle(find(arguments[0]).parentElement).opacity",
                     f"{head}//*[@data-testid='collection-trash']")
    hover(wd, tid("workspace-folder"))
    wait_until("the actions hidden", lambda: actions_opacity() == "0", 5)
    hover(wd, head)
    shown = wait_until("the actions shown", lambda: actions_opacity() == "1", 5)
    check(shown, "the card's actions show while the pointer is over it")
    ctx.screenshot("sidebar-card-actions")
    ctx.shots_in_themes("sidebar-collections")

    wd.click(f"{head}//*[@data-testid='collection-export']")
    wait_until("the export dialog", lambda: count(wd, "[role='dialog']") == 1, 5)
    check(wd.value(tid("export-collection")) == col["id"], "export opens its dialog with this collection chosen")
    wd.click(tid("dialog-close"))
    wait_until("the export dialog closed", lambda: count(wd, "[role='dialog']") == 0, 5)

    hover(wd, head)
    wd.click(f"{head}//*[@data-testid='collection-trash']")
    wait_until("the collection gone", lambda: len(wd.state()["collections"]) == 1, 10)
    check(not os.path.exists(path), "the file left the collections folder")
    trashed = os.path.join(ctx.data, "Trash", "files", col["fileName"])
    check(os.path.isfile(trashed) and "Suite Probe" in open(trashed).read(), "the file is in the trash folder")
    moved_toast = wait_until("the moved toast", lambda: f"Moved {col['fileName']} to OS Trash" in toast_text(wd), 5)
    check(moved_toast, "the toast names the moved file")
    check(count(wd, head) == 0, "the sidebar no longer lists it")
    check(draft(wd)["name"] == "Suite Probe", "the draft stays as it was")


def flow_languages(ctx, wd):
    def sidebar_texts():
        return (text_of(wd, tid("sidebar-tab-collections")).strip(), text_of(wd, tid("sidebar-import")).strip(),
                text_of(wd, SEND).strip())
    zh = sidebar_texts()
    check(zh == ("集合 (YAML)", "导入 cURL / OpenAPI", "发送"), f"the Chinese texts ({zh})")
    check(prop(wd, tid("sidebar-new-collection"), "title") == "新建集合",
          "the + button's tooltip is newCollection")
    wd.click("header button[title='Switch Language']")
    wait_until("English", lambda: text_of(wd, SEND).strip() == "Send", 5)
    en = sidebar_texts()
    check(en == ("Collections (YAML)", "Import cURL / Spec", "Send"), f"the English texts ({en})")
    clipped = wd.js(FIND + "return findAll(arguments[0]).filter(e => e.scrollWidth > e.clientWidth).length",
                    "[data-testid^='sidebar-tab-'] span.truncate")
    check(clipped == 0, "the list switch's English labels are not cut")
    check("Local YAML Folder" in text_of(wd, tid("workspace-folder")), "the footer reads workspaceDir")
    wd.click(tid("sidebar-tab-history"))
    check(text_of(wd, tid("no-history")).strip() == "No request history yet", "the empty history reads noHistory")
    ctx.shots_in_themes("sidebar-history-empty-en")
    wd.click(tid("sidebar-tab-collections"))
    wd.click("header button[title='Switch Language']")
    wait_until("Chinese", lambda: text_of(wd, SEND).strip() == "发送", 5)


def flow_folder_switch(ctx, wd, other_folder):
    footer = tid("workspace-folder")
    check(prop(wd, footer, "title") == ctx.workspace,
          "the footer's tooltip is the full workspace path")
    check(count(wd, "[role='dialog']") == 0, "no dialog is open")
    wd.click(tid("sidebar-import"))
    wait_until("the import dialog", lambda: count(wd, "[role='dialog']") == 1, 5)
    wd.click(tid("dialog-close"))
    wait_until("the import dialog closed", lambda: count(wd, "[role='dialog']") == 0, 5)
    wd.click(footer)
    wait_until("the new folder", lambda: wd.state()["workspacePath"] == other_folder, 10)
    wait_until("the footer path", lambda: other_folder in text_of(wd, tid("workspace-path")), 5)
    check(prop(wd, footer, "title") == other_folder,
          "the footer shows the new folder")
    check(os.path.isfile(os.path.join(other_folder, "collections", "starter-api.yaml")),
          "the new folder got the starter collection")
    check(visible(wd, collection_head("Starter API")), "the sidebar lists the new folder's collections")



def flow_declined_confirm(ctx, folder):
    """A second start without the confirm seam: the page's confirm box is
    then WebKit's own, which WebDriver reads and dismisses."""
    ctx.close_session()
    wrapper = os.path.join(ctx.tmp, "harbinet-asking")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\nunset HARBINET_CONFIRM_ANSWER\nexec "{ctx.binary}" "$@"\n')
    os.chmod(wrapper, 0o755)
    ctx.caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["binary"] = wrapper
    wd = ctx.open_session()
    ctx.wait_started()
    check(wd.state()["workspacePath"] == folder, "the folder switch was kept for the next start")
    head = collection_head("Starter API")
    hover(wd, head)
    wd.click(f"{head}//*[@data-testid='collection-trash']")
    asked = wait_until("the confirm box", lambda: alert_text(wd), 10)
    check(asked == "将集合 YAML 移入操作系统回收站？\n(starter-api.yaml)",
          f"the confirm box asks deleteConfirm with the file name below ({asked!r})")
    wd.s("POST", "/alert/dismiss", {})
    time.sleep(0.5)
    check(os.path.isfile(os.path.join(folder, "collections", "starter-api.yaml")), "declining keeps the file")
    check(len(wd.state()["collections"]) == 1 and count(wd, head) == 1, "declining keeps the card")
    check(toast_text(wd) == "", "declining shows no toast")


def alert_text(wd):
    try:
        return wd.s("GET", "/alert/text")
    except Failure:
        return None


if __name__ == "__main__":
    suite_main(run)
