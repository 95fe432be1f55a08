#!/usr/bin/env python3
"""The runner mode in the real window, against a node server on 127.0.0.1
that this suite starts: a chained collection (a login hands out a token that
the next step must send), a failing assertion with stop on failure, a cancel
during the delay between steps, the Markdown report on the clipboard, the
JUnit report saved through the save dialog and checked against the JUnit
schema, and the extracted token written back into the environment that the
header shows.

    runner_test.py path/to/harbinet

The save dialog is answered by HARBINET_DIALOG_ANSWER (a file of this run).
"""
import json
import os
import subprocess
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    ROOT, Failure, check, content_of, painted_shots, request_spec, start_node, suite_main, tid, wait_until,
)

JUNIT_XSD = os.path.normpath(os.path.join(ROOT, "..", "shared", "testdata", "junit", "junit-8.xsd"))

# Hands out a fresh token on POST /login, lets GET /me in only with it, and
# answers /broken with a body that fails the collection's assertion. /__hits
# tells the suite what arrived.
SERVER = r"""
import http from 'node:http';
import crypto from 'node:crypto';

const hits = [];
let token = null;
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    const path = req.url.split('?')[0];
    const json = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (path === '/__hits') return json(200, hits);
    hits.push({ method: req.method, path, authorization: req.headers['authorization'] || null });
    if (req.method === 'POST' && path === '/login') {
      token = 'tok-' + crypto.randomBytes(6).toString('hex');
      return json(200, { token, user: 'ada' });
    }
    if (path === '/me') {
      if (token !== null && req.headers['authorization'] === 'Bearer ' + token) return json(200, { user: 'ada' });
      return json(401, { error: 'no token' });
    }
    if (path === '/broken') return json(200, { ok: false });
    if (path === '/after') return json(200, { after: true });
    json(404, { error: 'not here' });
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
"""


def request(rid, name, method, url, assertions=(), extractors=(), headers=()):
    return request_spec(
        rid, name, url, method,
        headers=[{"key": k, "value": v, "enabled": True} for k, v in headers],
        assertions=[{"id": f"{rid}-a{i}", "kind": kind, "target": target, "expected": expected, "enabled": True}
                    for i, (kind, target, expected) in enumerate(assertions)],
        extractors=[{"id": f"{rid}-e{i}", "enabled": True, "name": var, "source": source, "expression": expr,
                     "targetVar": var, "secret": False}
                    for i, (source, expr, var) in enumerate(extractors)],
    )


COLLECTION = {
    "id": "chain", "name": "Chain API", "fileName": "chain.yaml", "description": "",
    "requests": [
        request("r-login", "Login", "POST", "{{baseUrl}}/login",
                assertions=[("status_equals", "", "200")], extractors=[("json_path", "$.token", "token")]),
        request("r-me", "Profile", "GET", "{{baseUrl}}/me", headers=[("Authorization", "Bearer {{token}}")],
                assertions=[("status_equals", "", "200"), ("json_field_equals", "$.user", "ada")]),
        request("r-broken", "Broken", "GET", "{{baseUrl}}/broken",
                assertions=[("json_field_equals", "$.ok", "true")]),
        request("r-after", "After", "GET", "{{baseUrl}}/after"),
    ],
}


def write_workspace(workspace, base_url):
    """The collection and two profiles, the second one active; JSON is YAML too."""
    os.makedirs(os.path.join(workspace, "collections"), exist_ok=True)
    with open(os.path.join(workspace, "collections", "chain.yaml"), "w") as f:
        json.dump(COLLECTION, f, indent=2)

    def profile(pid, name):
        return {"id": pid, "name": name, "variables": [
            {"key": "baseUrl", "value": base_url, "secret": False, "enabled": True},
        ]}
    with open(os.path.join(workspace, "environments.yaml"), "w") as f:
        json.dump({"activeId": "qa", "profiles": [profile("dev", "Dev"), profile("qa", "QA")]}, f, indent=2)


def server_hits(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/__hits", timeout=5) as r:
        return json.loads(r.read())


def open_runner(wd):
    wd.click("//header//button[.//span[text()='集合巡检' or text()='Runner']]")
    wd.wait_find(tid("runner-mode"))


def cards(wd):
    return wd.js("""
return [...document.querySelectorAll('[data-testid="runner-step-card"]')].map((c) => ({
  passed: c.dataset.passed === 'true',
  text: c.innerText,
  extractions: [...c.querySelectorAll('[data-testid="runner-extraction"]')].map((x) => x.innerText),
  assertions: [...c.querySelectorAll('[data-testid="runner-assertion"]')].map((x) => x.innerText),
}));""")


def toast(wd):
    return wd.js("const t = document.querySelector('[role=status]'); return t ? t.innerText : null;")


def wait_run_over(wd, bound=30):
    wait_until("the run to end", lambda: wd.find_all(tid("runner-run")) and wd.find_all(tid("runner-step-card")), bound)


def run(ctx):
    node, port = start_node(ctx, SERVER)
    base_url = f"http://127.0.0.1:{port}"
    write_workspace(ctx.workspace, base_url)
    saved_xml = os.path.join(ctx.tmp, "saved", "chain-report.xml")
    os.makedirs(os.path.dirname(saved_xml), exist_ok=True)
    wd = ctx.launch(extra_env={"HARBINET_DIALOG_ANSWER": saved_xml})

    state = wd.state()
    check(state["activeCollectionId"] == "chain" and state["environments"]["activeId"] == "qa",
          "the page starts on the written collection with the QA profile active")
    open_runner(wd)

    # -- the step list ---------------------------------------------------------
    rows = wd.js("return [...document.querySelectorAll('[data-testid=\"runner-request-row\"]')].map((r) => r.innerText)")
    check(len(rows) == 4, "one row per request of the collection")
    check("(4/4)" in wd.text(tid("runner-steps-head")), "opening the mode selects every request")
    check("A:1" in rows[0] and "E:1" in rows[0] and "A:2" in rows[1] and "E:" not in rows[1] and "A:" not in rows[3],
          "rows count the enabled assertions and extractors")
    check("{{baseUrl}}/login" in rows[0], "rows show the raw url")
    wd.click(tid("runner-select-none"))
    check("(0/4)" in wd.text(tid("runner-steps-head")), "None clears the selection")
    check(wd.js("return document.querySelector('[data-testid=\"runner-run\"]').disabled") is True,
          "with nothing selected the run button is disabled")
    wd.click(tid("runner-select-all"))
    check("(4/4)" in wd.text(tid("runner-steps-head")), "Select All selects every request again")
    texts = (content_of(wd, "section[data-mode='runner'] header h2"), wd.text(tid("runner-run")))
    check(texts == ("集合自动化巡检器", "开始巡检"), f"the runner speaks the workbench's Chinese texts {texts}")

    # -- a delay the core could not read is refused in the page --------------------
    wd.type(tid("runner-delay"), "1.5", clear=True)
    before = len(server_hits(port))
    wd.click(tid("runner-run"))
    wait_until("the delay's refusal", lambda: toast(wd) == "步间延迟 (ms): 只能填写整数", 10)
    check(wd.js("return document.querySelector('[data-testid=\"runner-delay\"]').getAttribute('aria-invalid')")
          == "true", "the delay field is marked")
    check(len(server_hits(port)) == before and not wd.find_all(tid("runner-step-card")), "nothing was run")
    check("invalid args" not in wd.body_text(), "no argument-reader text reaches the page")
    painted_shots(ctx, "runner-delay-refused")

    # -- cancel while the runner waits between steps -----------------------------
    wd.type(tid("runner-delay"), "8000", clear=True)
    before = len(server_hits(port))
    wd.click(tid("runner-run"))
    wait_until("the first step's progress",
               lambda: "[1/4] Login" in (wd.js("const p = document.querySelector('[data-testid=\"runner-progress\"]');"
                                                "return p ? p.innerText : ''") or ""), 15)
    painted_shots(ctx, "runner-running")
    wd.click(tid("runner-cancel"))
    wait_run_over(wd, 20)
    done = cards(wd)
    check(len(done) == 1 and done[0]["passed"], "a cancel during the delay ends the run after the step that ran")
    check("1/4" in wd.text(tid("runner-sum-passed")), "the summary counts one passed step of four")
    check([h["path"] for h in server_hits(port)[before:]] == ["/login"], "no request was sent after the cancel")

    # -- a chained run that stops at its failure -----------------------------------
    wd.type(tid("runner-delay"), "0", clear=True)
    wd.click(tid("runner-stop-on-failure"))
    before = len(server_hits(port))
    wd.click(tid("runner-run"))
    wait_until("three result cards", lambda: len(wd.find_all(tid("runner-step-card"))) == 3 and
               wd.find_all(tid("runner-run")), 30)
    done = cards(wd)
    sent = server_hits(port)[before:]
    token = next(x for x in done[0]["extractions"] if x.startswith("token = "))[len("token = "):]
    check(token.startswith("tok-"), f"the login step shows the extracted token ({token})")
    check([h["path"] for h in sent] == ["/login", "/me", "/broken"], "the run stopped after the failing step")
    check(sent[1]["authorization"] == f"Bearer {token}", "the second step sent the token of the first")
    check([c["passed"] for c in done] == [True, True, False], "two steps passed, the third failed")
    check(any(a.startswith("✗ json_field_equals") for a in done[2]["assertions"]),
          "the failed assertion is shown with its wire kind")
    check(all(a.startswith("✓") for a in done[1]["assertions"]) and len(done[1]["assertions"]) == 2,
          "the chained step passed both its assertions")
    check("2/4" in wd.text(tid("runner-sum-passed")) and "1" in wd.text(tid("runner-sum-failed")),
          "the summary reads 2/4 passed and 1 failed")

    # -- the extracted token went into the profile the header shows ------------------
    header_profile = wd.js("return document.querySelector('header select').value")
    check(header_profile == "qa", "the header shows the QA profile")
    st = wd.state()
    qa = next(p for p in st["environments"]["profiles"] if p["id"] == "qa")
    dev = next(p for p in st["environments"]["profiles"] if p["id"] == "dev")
    check(any(v["key"] == "token" and v["value"] == token and v["enabled"] for v in qa["variables"]),
          "after the run the page's copy of the QA profile holds the token")
    check(all(v["key"] != "token" for v in dev["variables"]), "the other profile is untouched")
    with open(os.path.join(ctx.workspace, "environments.yaml")) as f:
        on_disk = f.read()
    check(f"value: {token}" in on_disk, "environments.yaml holds the token")

    # -- copy the Markdown report ----------------------------------------------------
    wd.js("""
window.__copiedTexts = [];
const original = navigator.clipboard.writeText.bind(navigator.clipboard);
navigator.clipboard.writeText = (text) => { window.__copiedTexts.push(text); return original(text); };""")
    check(wd.select(tid("runner-report-format"), "markdown"), "the Markdown format is chosen")
    wd.click(tid("runner-copy-report"))
    wait_until("the copied toast", lambda: toast(wd) in ("已复制", "Copied"), 10)
    copied = wd.js("return window.__copiedTexts")
    check(len(copied) == 1, "Copy Report wrote one text")
    md = copied[0]
    check(md.startswith("# Harbinet Collection Run Report — Chain API\n"), "the copied text is the Markdown report")
    check("- **Status**: `FAIL`" in md and "| 3 | `GET` | Broken | `200` |" in md and "## Failure Details" in md,
          "the Markdown report holds the failed step")
    board = wd.run("""
const done = arguments[arguments.length - 1];
navigator.clipboard.readText().then((t) => done({ text: t }), (e) => done({ error: String(e) }));""")
    if "text" in board:
        check(board["text"] == md, "the clipboard holds the Markdown report")
    else:
        print(f"# the page may not read the clipboard here ({board['error']}); checked what was copied")

    # -- save the JUnit report through the save dialog -------------------------------
    check(wd.select(tid("runner-report-format"), "junit"), "the JUnit format is chosen")
    wd.click(tid("runner-save-report"))
    wait_until("the saved toast", lambda: (toast(wd) or "").endswith(saved_xml), 10)
    check(toast(wd) in (f"已保存文件: {saved_xml}", f"Saved file: {saved_xml}"), "the toast names the saved file")
    with open(saved_xml) as f:
        xml = f.read()
    check(xml.startswith('<?xml version="1.0" encoding="UTF-8"?>\n<testsuites name="Harbinet" tests="4" failures="1"'),
          "the saved file is the JUnit report of the run")
    lint = subprocess.run(["xmllint", "--noout", "--schema", JUNIT_XSD, saved_xml], capture_output=True, text=True,
                          timeout=30)
    check(lint.returncode == 0, f"xmllint accepts the saved report against the JUnit schema {lint.stderr.strip()}")

    painted_shots(ctx, "runner")

    # -- the environments as the page reloads them -----------------------------------
    # The reload starts once this script has answered; a script that meets
    # the page while it unloads is answered "no such frame": not yet.
    wd.js("window.__beforeReload = true; setTimeout(() => location.reload(), 0); return 1")

    def reloaded():
        try:
            return not wd.js("return window.__beforeReload === true")
        except Failure as e:
            if "no such frame" in str(e):
                return False
            raise
    wait_until("the page to reload", reloaded, 15)
    st = ctx.wait_started()
    qa = next(p for p in st["environments"]["profiles"] if p["id"] == "qa")
    check(any(v["key"] == "token" and v["value"] == token for v in qa["variables"]),
          "after a reload the QA profile still holds the token")
    if node.poll() is not None:
        raise Failure("the node server ended early")


if __name__ == "__main__":
    suite_main(run)
