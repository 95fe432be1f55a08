#!/usr/bin/env python3
"""Long answers in the real window: a result of 256 KiB or more reaches the
page by a one-time ticket that the page's bridge redeems from our own
scheme (harbinet://app/__answer/<id>), with its long texts apart from the
JSON. The page must see exactly what a short answer would have given it.

    answers_test.py path/to/harbinet

Checked here: the value the page gets (texts beyond ASCII, escapes,
control characters, ill-formed UTF-8, the order of the keys), that short
answers stay inline, that a ticket is good for one fetch, that unknown ids
get nothing, that a frame of another origin is refused, and that a reload
while a long answer is on its way leaves the new page working.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import INVOKE, Failure, LoopbackServer, check, request_spec, suite_main, wait_until  # noqa: E402

ANSWER_BASE = "harbinet://app/__answer/"
SLOW_SECONDS = 1.5


def long_body(size):
    """JSON bytes of at least `size` bytes: quotes and backslashes all over,
    text beyond ASCII (two-unit characters among it), tabs, newlines and a
    raw control byte, and one byte that is not UTF-8."""
    head = b'{"items":['
    parts = []
    used = len(head)
    i = 0
    while used < size:
        item = json.dumps({"id": i, "name": f"caf\u00e9 \u4e2d\u6587 \U0001F600 #{i}", "path": "C:\\dir\\f",
                           "note": "tab\there\nline"}, ensure_ascii=False).encode() + b","
        parts.append(item)
        used += len(item)
        i += 1
    return head + b"".join(parts) + b'"raw \x01 byte", "bad \xff byte"]}'


def make_server(big, text):
    def handler(req):
        if req["path"].split("?")[0] == "/big":
            return 200, {"Content-Type": "application/json"}, big
        if req["path"] == "/text":
            return 200, {"Content-Type": "text/plain; charset=utf-8"}, text
        if req["path"] == "/slow":
            time.sleep(SLOW_SECONDS)
            return 200, {"Content-Type": "application/json"}, big
        return 200, {"Content-Type": "application/json"}, b'{"small":true}'
    return LoopbackServer(handler)


def send(wd, url, timeout=60):
    got = wd.run(INVOKE, "send_http_request",
                 {"request": request_spec("answers", "Answers", url), "envVariables": []}, timeout=timeout)
    if "err" in got:
        raise Failure(f"the send to {url} was rejected: {got['err']}")
    return got["ok"]


# The tickets the bridge has read so far, as ANSWER_BASE + id: the bridge
# parses each reply with the page's JSON.parse, which the test listens to.
WATCH_TICKETS = """
if (!window.__ticketsSeen) {
  window.__ticketsSeen = [];
  const parse = JSON.parse;
  JSON.parse = function (text, reviver) {
    const v = parse.call(this, text, reviver);
    if (v && typeof v === 'object' && typeof v.answer === 'string' && typeof text === 'string' && text.length < 4096) {
      window.__ticketsSeen.push(v);
    }
    return v;
  };
}
return 1"""
TICKETS = "return (window.__ticketsSeen || []).map((t) => arguments[0] + t.answer)"

# Fetches a URL from the page (or the current frame): {status, text} or {error}.
FETCH = """
const [url, done] = arguments;
fetch(url, { cache: 'no-store' }).then(
  (r) => r.text().then((t) => done({ status: r.status, text: t.slice(0, 200) })),
  (e) => done({ error: String(e) }));
"""


def log_text(ctx):
    path = os.path.join(ctx.app_dir, "logs", "Harbinet.log")
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def run(ctx):
    big = long_body(2 << 20)
    text = ("plain words, line after line\n" * 12000).encode()
    server = make_server(big, text)
    ctx.procs.servers.append(server)
    wd = ctx.launch()
    wd.s("POST", "/timeouts", {"script": 90_000})
    wd.js(WATCH_TICKETS)

    small = send(wd, f"{server.url}/small")
    check(small["body"] == '{"small":true}', "a short answer arrives inline")
    check(wd.js(TICKETS, ANSWER_BASE) == [], "a short answer comes without a ticket")

    value = send(wd, f"{server.url}/big")
    expected = big.decode("utf-8", errors="replace")
    check(value["sizeBytes"] == len(big) and value["body"] == expected,
          "a long body arrives exactly, its ill-formed byte mended as in a short one")
    check(list(value.keys()) == list(small.keys()), "the record has its keys in the same order as inline")
    check(value["status"] == 200 and value["contentType"] == "application/json"
          and any(h["key"] == "content-type" for h in value["headers"]),
          "the rest of the record comes with the body")
    entries = wd.js(TICKETS, ANSWER_BASE)
    check(len(entries) == 1 and len(entries[0]) == len(ANSWER_BASE) + 32,
          "the long answer came by one ticket with a 32-digit id")

    again = wd.run(FETCH, entries[0])
    check(again.get("status") == 404, f"a ticket is good for one fetch only ({again})")
    for made_up in ("0" * 32, "not-an-id", "0123456789ABCDEF0123456789ABCDEF", "f" * 32 + "/x"):
        got = wd.run(FETCH, ANSWER_BASE + made_up)
        check(got.get("status") == 404, f"an id never given out gets nothing: {made_up} ({got})")

    plain = send(wd, f"{server.url}/text")
    check(plain["body"] == text.decode() and plain["contentType"].startswith("text/plain"),
          "a long plain text arrives exactly")

    # Several long answers in flight at once: each page call gets its own.
    got = wd.run("""
const [urls, done] = arguments;
const req = (url) => ({ id: 'a', name: 'a', method: 'GET', url, params: [], headers: [], auth: { type: 'none' },
  body: { mode: 'none' }, assertions: [], extractors: [], timeoutMs: 15000, followRedirects: true });
Promise.all(urls.map((u) => window.__HARBINET_IPC__.invoke('send_http_request', { request: req(u), envVariables: [] })))
  .then((vs) => done(vs.map((v) => [v.finalUrl, v.body.length])), (e) => done({ err: String(e) }));
""", [f"{server.url}/big", f"{server.url}/text", f"{server.url}/big?2"], timeout=90)
    units = len(expected.encode("utf-16-le")) // 2  # as the page counts
    check(isinstance(got, list) and [g[1] for g in got] == [units, len(text), units]
          and got[2][0].endswith("/big?2"), f"long answers in flight together each reach their own call ({got})")

    flow_other_origin(ctx, wd, entries[0])
    flow_reload(ctx, wd, server, expected)
    ctx.close_session()


def flow_other_origin(ctx, wd, used_url):
    """A frame of another origin asks for an answer: the shell refuses it and
    says so. (A sandboxed blank frame has an opaque origin and the page's
    policy, which lets its fetch reach the shell; a frame of any other
    document of another origin could not be loaded at all.)"""
    wd.js("""
const f = document.createElement('iframe');
f.id = 'other-origin';
f.setAttribute('sandbox', 'allow-scripts');
document.body.appendChild(f);
f.dataset.loaded = '1';
return 1""")
    wd.wait_find("#other-origin")
    index = wd.js("return Array.from(window.frames).indexOf(document.getElementById('other-origin').contentWindow)")
    wait_until("the frame's document", lambda: wd.js(
        "const f = document.getElementById('other-origin'); return !!f && f.dataset.loaded === '1'"), 10)
    wd.s("POST", "/frame", {"id": index})
    try:
        origin = wd.js("return self.origin")
        got = wd.run(FETCH, used_url.replace(used_url[-32:], "f" * 32))
    finally:
        wd.s("POST", "/frame", {"id": None})
        wd.js("document.getElementById('other-origin').remove(); return 1")
    check(origin == "null" and "status" not in got, f"a frame of another origin ({origin}) reads nothing ({got})")
    refused = wait_until("the refusal in the log", lambda: "refused a request for a call's answer from another origin"
                         in log_text(ctx), 10)
    check(refused, "the shell refused the other origin's request and logged it")


def flow_reload(ctx, wd, server, expected):
    """A reload while a long answer is on its way: the new page is not
    handed the old page's answer, and its own calls work."""
    wd.js("""
window.__HARBINET_IPC__.invoke('send_http_request', { request: { id: 'a', name: 'a', method: 'GET',
  url: arguments[0], params: [], headers: [], auth: { type: 'none' }, body: { mode: 'none' }, assertions: [],
  extractors: [], timeoutMs: 15000, followRedirects: true }, envVariables: [] });
setTimeout(() => location.reload(), 200);
return 1""", f"{server.url}/slow")
    wait_until("the slow request at the server", lambda: any(r["path"] == "/slow" for r in server.requests), 10)
    time.sleep(0.5)
    ctx.wait_started()
    wd.js(WATCH_TICKETS)
    time.sleep(SLOW_SECONDS + 1)
    check(wd.js(TICKETS, ANSWER_BASE) == [], "the new page got no ticket for the old page's call")
    value = send(wd, f"{server.url}/big")
    check(value["body"] == expected, "after the reload long answers reach the new page")


if __name__ == "__main__":
    suite_main(run)
