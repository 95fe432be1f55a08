#!/usr/bin/env python3
"""The mock server mode in the real window: add a route, edit its path,
start without syncing (the start syncs, so the edited path answers), five
requests raise its hit count to 5 live, cleared number fields fall back,
and deleting every rule leaves the server answering its JSON 404.

    mock_test.py path/to/harbinet

The mock server listens on a free 127.0.0.1 port; curl is the client.
"""
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Skip, check, data_of, erase, free_port, suite_main, tid, wait_until  # noqa: E402
from pagecheck import toast  # noqa: E402


CARDS = """
return [...document.querySelectorAll('[data-testid="mock-rule"]')].map((c) => ({
  id: c.dataset.ruleId, text: c.textContent, selected: c.getAttribute('aria-pressed') === 'true',
  hits: Number(c.querySelector('[data-testid="mock-hits"]').textContent) }));
"""


def cards(wd):
    return wd.js(CARDS)


def running(wd):
    return data_of(wd, tid("mock-status"), "running") == "true"


def get(port, path):
    """(status, headers text, body) of one GET to the mock server."""
    out = subprocess.run(["curl", "-s", "-i", "--max-time", "10", "--noproxy", "*", f"http://127.0.0.1:{port}{path}"],
                         capture_output=True, timeout=20)
    head, _, body = out.stdout.decode(errors="replace").partition("\r\n\r\n")
    status = int(head.split(" ")[1]) if head.startswith("HTTP/") else 0
    return status, head, body


def core_rule(wd, rule_id):
    return next((r for r in wd.state()["mockStat"]["rules"] if r["id"] == rule_id), None)


def run(ctx):
    if shutil.which("curl") is None:
        raise Skip("curl is not installed")
    wd = ctx.launch()
    wd.click("header nav button:nth-of-type(5)")
    wd.wait_find('section[data-mode="mock"]')
    check([c["id"] for c in cards(wd)] == ["mock-health", "mock-items"], "the two default rules are shown")
    check(cards(wd)[0]["selected"], "the first rule is selected")
    check(not running(wd), "the server starts stopped")

    # -- a port or a rule the core could not read is refused in the page ---------
    erase(wd, tid("mock-port"))
    wd.type(tid("mock-port"), "70000")
    wd.click(tid("mock-toggle"))
    wait_until("the port's refusal", lambda: toast(wd) == "服务端口: 只能填写以下范围内的整数 1–65535", 10)
    check(not running(wd), "the server was not started")
    port = free_port()
    erase(wd, tid("mock-port"))
    wd.type(tid("mock-port"), str(port))
    first = cards(wd)[0]["id"]
    erase(wd, tid("mock-status-code"))
    wd.type(tid("mock-status-code"), "200.5")
    wd.click(tid("mock-sync"))
    wait_until("the status's refusal", lambda: (toast(wd) or "").endswith("状态码: 只能填写整数 (200–999)"), 10)
    check(core_rule(wd, first)["status"] == 200, "the refused list was not sent")
    check(wd.js("return document.querySelector('[data-testid=\"mock-status-code\"]').getAttribute('aria-invalid')")
          == "true", "the status field is marked")
    check("invalid args" not in wd.body_text(), "no argument-reader text reaches the page")
    ctx.shots_in_themes("mock-status-refused")
    erase(wd, tid("mock-status-code"))
    wd.type(tid("mock-status-code"), "200")

    # -- add a route and edit its path without syncing ------------------------
    wd.click(tid("mock-add"))
    wait_until("the new rule card", lambda: len(cards(wd)) == 3, 5)
    new = cards(wd)[2]
    check(new["selected"] and "/api/demo" in new["text"], "the new route is appended and selected")
    wait_until("the add to sync", lambda: core_rule(wd, new["id"]) is not None, 5)
    check(True, "adding syncs the list at once")
    check(wd.value(tid("mock-body")) == '{\n  "ok": true\n}', "the new route answers {\"ok\": true}")
    erase(wd, tid("mock-path"))
    wd.type(tid("mock-path"), "/api/edited")
    check("/api/edited" in cards(wd)[2]["text"], "the card follows the edit")
    check(core_rule(wd, new["id"])["path"] == "/api/demo", "the edit is not synced yet")

    # -- start: the edited path answers ---------------------------------------
    wd.click(tid("mock-toggle"))
    wait_until("the mock server to run", lambda: running(wd), 15)
    check(wd.text(tid("mock-status")) == f"http://127.0.0.1:{port}", "the status chip shows the server's address")
    statuses = [get(port, "/api/edited") for _ in range(5)]
    check(all(s == 200 for s, _, _ in statuses), "the edited path answers 200 five times")
    check(json.loads(statuses[0][2]) == {"ok": True}, "with the route's body")
    check("X-Mock-Engine: Harbinet" in statuses[0][1], "from the mock engine")
    wait_until("the hit count to reach 5", lambda: cards(wd)[2]["hits"] == 5, 10)
    check(True, "the hit count rises to 5 live")
    check(get(port, "/api/demo")[0] == 404, "the old path no longer answers")
    ctx.shots_in_themes("mock")

    # -- cleared number fields fall back, sync sends the list's counts --------
    wd.click(f'[data-testid="mock-rule"][data-rule-id="mock-items"]')
    wait_until("the editor on mock-items",
               lambda: wd.js("return document.querySelector('[data-testid=\"mock-editor\"]').dataset.ruleId") == "mock-items", 5)
    erase(wd, tid("mock-status-code"))
    erase(wd, tid("mock-delay"))
    wd.click(tid("mock-sync"))
    wait_until("the sync", lambda: core_rule(wd, "mock-items")["status"] == 200, 5)
    check(core_rule(wd, "mock-items")["delayMs"] == 0, "a cleared status gives 200 and a cleared delay 0")
    check(cards(wd)[2]["hits"] == 0, "a sync sends the counts held by the mode (0 for the added route)")

    # -- delete every rule: the JSON 404 --------------------------------------
    for expected in (2, 1, 0):
        wd.click(f'{tid("mock-rule")}:last-child {tid("mock-rule-delete")}')
        wait_until(f"{expected} rules", lambda: len(cards(wd)) == expected, 5)
    check(wd.text(tid("mock-empty")) == "Add a mock route to begin", "the empty list invites a route")
    check(wd.body_text().count("Add a mock route to begin") == 1, "the invitation is shown once")
    ctx.shots_in_themes("mock-empty")
    wait_until("the empty list to sync", lambda: wd.state()["mockStat"]["rules"] == [], 5)
    status, head, body = get(port, "/api/edited")
    check(status == 404, "with no rules the server answers 404")
    check(json.loads(body) == {"error": "no mock route matched", "method": "GET", "path": "/api/edited"},
          "the 404 is the JSON of the unmatched request")
    check("X-Mock-Engine" not in head, "and does not come from a rule")

    wd.click(tid("mock-toggle"))
    wait_until("the server to stop", lambda: not running(wd), 10)
    check(get(port, "/api/health")[0] == 0, "the stopped server no longer listens")
    ctx.close_session()


if __name__ == "__main__":
    suite_main(run)
