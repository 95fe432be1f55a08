#!/usr/bin/env python3
"""The stream mode in the real window: a WebSocket session against a local
`ws` echo server (open, send, see the "out" and "in" frames, the server's
close returns the mode to disconnected) and SSE subscriptions against a
local event server (GET with 2,100 events leaving the 2,000 newest, newest
first; POST with a body resolved from the active environment).

    stream_test.py path/to/harbinet

Both servers are one node script started here on 127.0.0.1.
"""
import json
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Failure, check, data_of, start_node, suite_main, tid, wait_until  # noqa: E402

EVENTS = 2100
CAP = 2000

SERVER = r"""
import http from 'node:http';
import { createRequire } from 'node:module';
const require = createRequire(process.cwd() + '/');
const { WebSocketServer } = require('ws');

let last = null;
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/last') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(last));
    return;
  }
  if (url.pathname !== '/events') {
    res.writeHead(404);
    res.end();
    return;
  }
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    last = { method: req.method, body, accept: req.headers['accept'] || '', tag: req.headers['x-tag'] || '' };
    const count = Number(url.searchParams.get('count') || '3');
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    let out = '';
    for (let i = 1; i <= count; i++) out += `event: tick\ndata: event-${i}\n\n`;
    res.end(out);
  });
});
const wss = new WebSocketServer({ server, path: '/ws' });
wss.on('connection', (ws) => {
  ws.on('message', (data) => {
    const text = data.toString();
    if (text === 'close') ws.close(1000, 'bye');
    else ws.send(text);
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
"""


ROWS = """
return [...document.querySelectorAll('[data-testid="stream-frame"]')]
  .map((r) => ({ i: Number(r.dataset.index), dir: r.dataset.direction, ev: r.dataset.event,
                 payload: r.querySelector('[data-testid="stream-payload"]').textContent }))
  .sort((a, b) => a.i - b.i);
"""


def rows(wd):
    return wd.js(ROWS)


def frame_count(wd):
    return int(data_of(wd, tid("stream-log"), "count") or -1)


def connected(wd):
    return data_of(wd, tid("stream-status"), "connected") == "true"


def open_stream_mode(wd):
    wd.click("header nav button:nth-of-type(3)")
    wd.wait_find('section[data-mode="stream"]')


def run(ctx):
    wd = ctx.launch()
    _, port = start_node(ctx, SERVER)
    open_stream_mode(wd)
    check(wd.text(tid("stream-empty")) == "0 frames", "an empty log reads 0 frames")
    check(wd.value(tid("stream-url")) == "ws://127.0.0.1:8765/ws", "WebSocket starts with its default URL")

    # -- the protocol switch resets the URL ---------------------------------
    wd.type(tid("stream-url"), "ws://typed.example/x", clear=True)
    wd.click(tid("stream-tab-sse"))
    check(wd.value(tid("stream-url")) == "http://127.0.0.1:9099/api/events", "SSE shows its default URL")
    wd.click(tid("stream-tab-ws"))
    check(wd.value(tid("stream-url")) == "ws://127.0.0.1:8765/ws", "back on WebSocket the typed URL is gone")

    # -- WebSocket: open, send, echo, server close ---------------------------
    ws_url = f"ws://127.0.0.1:{port}/ws"
    wd.type(tid("stream-url"), ws_url, clear=True)
    wd.click(tid("stream-connect"))
    wait_until("the WebSocket session to connect", lambda: connected(wd), 15)
    wait_until("the connected frame", lambda: any(r["ev"] == "connected" for r in rows(wd)), 10)
    first = rows(wd)[0]
    check(first["dir"] == "sys" and first["payload"] == f"Connected to {ws_url}", "the connected frame names the URL")
    check(wd.js("return document.querySelector('[data-testid=\"stream-url\"]').disabled"), "the URL is locked while connected")

    message = '{"type":"ping","ts":1}'
    check(wd.value(tid("stream-message")) == message, "the message field starts with the ping")
    wd.click(tid("stream-send"))

    def echoed():
        got = rows(wd)
        return any(r["dir"] == "out" and r["payload"] == message for r in got) and \
            any(r["dir"] == "in" and r["payload"] == message for r in got)
    wait_until("the out and in frames of the ping", echoed, 10)
    check(True, "the sent frame is logged as out and its echo as in")

    # A message of spaces is not sent.
    before = frame_count(wd)
    wd.type(tid("stream-message"), "   ", clear=True)
    wd.press_enter(tid("stream-message"))
    wd.type(tid("stream-message"), "hello over enter", clear=True)
    wd.press_enter(tid("stream-message"))
    wait_until("the echo of the Enter message",
               lambda: any(r["dir"] == "in" and r["payload"] == "hello over enter" for r in rows(wd)), 10)
    check(frame_count(wd) == before + 2, "a blank message sends nothing; Enter sends the typed one")
    ctx.shots_in_themes("stream-ws")

    # The server closes the session: the mode returns to disconnected.
    wd.type(tid("stream-message"), "close", clear=True)
    wd.click(tid("stream-send"))
    wait_until("the mode to return to disconnected", lambda: not connected(wd), 15)
    wait_until("the disconnected frame", lambda: rows(wd)[0]["ev"] == "disconnected", 10)
    check(rows(wd)[0]["payload"] == "WebSocket closed", "the server's close ends with the disconnected frame")
    check(not wd.js("return document.querySelector('[data-testid=\"stream-url\"]').disabled"), "the URL is editable again")

    wd.click(tid("stream-clear"))
    wait_until("the log to empty", lambda: frame_count(wd) == 0, 5)
    check(True, "Clear Log empties the log")

    # -- SSE GET: 2,100 events leave the 2,000 newest -----------------------
    wd.click(tid("stream-tab-sse"))
    wd.type(tid("stream-url"), f"http://127.0.0.1:{port}/events?count={EVENTS}", clear=True)
    wd.click(tid("stream-connect"))
    wait_until("the SSE stream to end", lambda: rows(wd) and rows(wd)[0]["ev"] == "disconnected", 30)
    check(not connected(wd), "the ended stream shows disconnected")
    check(frame_count(wd) == CAP, f"{EVENTS} events leave {CAP} frames")
    top = rows(wd)
    check(top[0]["payload"] == "SSE stream closed", "the closing frame is on top")
    check([r["payload"] for r in top[1:4]] == [f"event-{EVENTS}", f"event-{EVENTS - 1}", f"event-{EVENTS - 2}"],
          "the newest events come first")
    check(top[1]["ev"] == "tick" and top[1]["dir"] == "in", "events carry their type and direction in")
    # The oldest kept: the closing frame and the 1,999 newest events.
    oldest = f"event-{EVENTS - CAP + 2}"
    wd.js("const l = document.querySelector('[data-testid=\"stream-log\"]'); l.scrollTop = l.scrollHeight;")

    def bottom():
        got = rows(wd)
        return got and got[-1]["i"] == CAP - 1 and got[-1]
    last = wait_until("the end of the log", bottom, 10)
    check(last["payload"] == oldest, f"the oldest kept frame is {oldest}")
    wd.js("document.querySelector('[data-testid=\"stream-log\"]').scrollTop = 0;")
    ctx.shots_in_themes("stream-sse")

    # -- SSE POST with a body resolved from the active environment ----------
    wd.click(tid("stream-clear"))
    wd.select(tid("stream-method"), "POST")
    wd.click(tid("stream-headers-toggle"))
    wd.click(tid("stream-header-add-row"))
    wd.type(tid("stream-header-key-0"), "X-Tag")
    wd.type(tid("stream-header-value-0"), "{{baseUrl}}")
    wd.type(tid("stream-body"), '{"base":"{{baseUrl}}"}')
    check("(1)" in wd.text(tid("stream-headers-toggle")), "the headers button counts one row")
    ctx.shots_in_themes("stream-sse-post")
    wd.type(tid("stream-url"), f"http://127.0.0.1:{port}/events?count=3", clear=True)
    wd.click(tid("stream-connect"))
    wait_until("the POST stream to end", lambda: rows(wd) and rows(wd)[0]["ev"] == "disconnected", 20)
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/last", timeout=5) as r:
        last_req = json.loads(r.read())
    base = next(v["value"] for p in ctx.wd.state()["environments"]["profiles"]
                if p["id"] == ctx.wd.state()["environments"]["activeId"] for v in p["variables"] if v["key"] == "baseUrl")
    check(last_req["method"] == "POST", "the subscription is sent as POST")
    check(last_req["body"] == json.dumps({"base": base}, separators=(",", ":")), "the body is sent resolved")
    check(last_req["tag"] == base, "a header value is sent resolved")
    check(last_req["accept"] == "text/event-stream", "the core asks for an event stream")
    check([r["payload"] for r in rows(wd)[1:4]] == ["event-3", "event-2", "event-1"], "the POST stream's events arrive")

    # A connect failure is a notice and leaves the mode disconnected.
    wd.type(tid("stream-url"), "http://127.0.0.1:1/none", clear=True)
    wd.click(tid("stream-connect"))
    wait_until("the failure notice", lambda: (wd.state() or {}).get("toast"), 15)
    check("SSE connect failed" in wd.state()["toast"], "a refused subscription shows the core's message")
    check(not connected(wd), "and stays disconnected")

    # Leaving the mode discards its state.
    wd.click("header nav button:nth-of-type(1)")
    open_stream_mode(wd)
    check(wd.value(tid("stream-url")) == "ws://127.0.0.1:8765/ws" and frame_count(wd) == 0,
          "coming back shows the mode in its initial state")
    ctx.close_session()


if __name__ == "__main__":
    suite_main(run)
