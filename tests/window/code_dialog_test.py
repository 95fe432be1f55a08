#!/usr/bin/env python3
"""The code generator's dialog in the real window: it opens on the request
being edited, shows one snippet per target, keeps secrets masked until the
switch is turned off, copies the snippet and closes by its two buttons.
With the switch on it also hides the credentials typed into the request's
own authorisation (a bearer token, a basic password) and the value of a
sensitive header typed into the header table, as the export does.

    code_dialog_test.py path/to/harbinet
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Failure, check, dialog_shots, erase, suite_main, tid, wait_until  # noqa: E402

TARGETS = [
    ("curl", "cURL (Bash)", "curl -X POST"),
    ("powershell", "PowerShell", "Invoke-RestMethod"),
    ("javascript-fetch", "JavaScript (fetch)", "await fetch("),
    ("typescript-axios", "TypeScript (axios)", 'import axios from "axios";'),
    ("python-requests", "Python (requests)", "requests.request("),
    ("go-http", "Go (net/http)", "http.NewRequest("),
    ("rust-reqwest", "Rust (reqwest)", "reqwest::Client::new()"),
    ("java-httpclient", "Java (HttpClient)", "HttpClient.Version.HTTP_1_1"),
]


def present(wd, locator):
    return bool(wd.find_all(locator))


def snippet(wd):
    return wd.js("const el = document.querySelector(arguments[0]); return el ? el.textContent : null;",
                 tid("code-snippet"))


def pressed(wd, target):
    return wd.js("return document.querySelector(arguments[0]).getAttribute('aria-pressed')",
                 tid(f"code-target-{target}")) == "true"


TYPED_TOKEN = "hb-typed-bearer-7f3a"
TYPED_PASSWORD = "hb-typed-pw-19c2"
TYPED_HEADER_TOKEN = "hb-typed-header-5d8e"


def open_code(wd):
    wd.click(tid("generate-code"))
    wd.wait_find(tid("code-dialog"))
    return wait_until("the first snippet", lambda: snippet(wd), 5)


def close_code(wd):
    wd.click(tid("code-close"))
    wait_until("the dialog to close", lambda: not present(wd, tid("code-dialog")), 5)


def every_target(wd, holds, what, which="the"):
    """Shows each target's snippet and checks `holds(text)` on it."""
    for target, label, _ in TARGETS:
        wd.click(tid(f"code-target-{target}"))
        wait_until(f"{which} {target} snippet", lambda target=target: pressed(wd, target), 5)
        check(holds(snippet(wd)), f"{label}: {what}")


def flow_typed_credentials(ctx, wd):
    """Credentials typed into the request are hidden while masked."""
    wd.click(tid("tab-auth"))
    wd.click(tid("auth-type-bearer"))
    erase(wd, tid("auth-token"))
    wd.type(tid("auth-token"), TYPED_TOKEN)
    wait_until("the typed token in the draft",
               lambda: wd.state()["activeRequest"]["auth"] == {"type": "bearer", "token": TYPED_TOKEN}, 5)
    text = open_code(wd)
    check("Bearer <REDACTED>" in text and TYPED_TOKEN not in text,
          "masked, a typed bearer token shows as <REDACTED> in the cURL snippet")
    every_target(wd, lambda text: TYPED_TOKEN not in text and "<REDACTED>" in text, "the typed token is hidden")
    wd.click(tid("code-target-curl"))
    wait_until("the cURL snippet", lambda: (snippet(wd) or "").startswith("curl"), 5)
    time.sleep(0.3)
    dialog_shots(ctx, "code-dialog-typed-token")
    wd.click(tid("code-mask"))
    wait_until("the unmasked snippet", lambda: f"Bearer {TYPED_TOKEN}" in (snippet(wd) or ""), 5)
    print("ok - unmasked, the typed token is shown", flush=True)
    close_code(wd)

    wd.click(tid("auth-type-basic"))
    erase(wd, tid("auth-username"))
    wd.type(tid("auth-username"), "ada")
    erase(wd, tid("auth-password"))
    wd.type(tid("auth-password"), TYPED_PASSWORD)
    wait_until("the typed password in the draft",
               lambda: wd.state()["activeRequest"]["auth"].get("password") == TYPED_PASSWORD, 5)
    text = open_code(wd)
    check("-u 'ada:<REDACTED>'" in text and TYPED_PASSWORD not in text,
          "masked, cURL keeps the user name and hides the typed password")
    wd.click(tid("code-target-java-httpclient"))
    wait_until("the Java snippet", lambda: "HttpClient" in (snippet(wd) or ""), 5)
    check('"Basic <REDACTED>"' in snippet(wd), "masked, Java sends Basic <REDACTED>")
    close_code(wd)

    # A token typed as a plain header, with no authorisation of the request's own.
    wd.click(tid("auth-type-none"))
    wd.click(tid("tab-headers"))
    row = len(wd.state()["activeRequest"]["headers"])
    wd.click(tid("header-add-row"))
    wd.type(tid(f"header-key-{row}"), "authorization")
    wd.type(tid(f"header-value-{row}"), f"Bearer {TYPED_HEADER_TOKEN}")
    wait_until("the typed header in the draft",
               lambda: {"key": "authorization", "value": f"Bearer {TYPED_HEADER_TOKEN}", "enabled": True}
               in wd.state()["activeRequest"]["headers"] and wd.state()["activeRequest"]["auth"] == {"type": "none"}, 5)
    text = open_code(wd)
    check("authorization: <REDACTED>" in text and TYPED_HEADER_TOKEN not in text,
          "masked, a typed Authorization header shows as <REDACTED> in the cURL snippet")
    every_target(wd, lambda text: TYPED_HEADER_TOKEN not in text and "<REDACTED>" in text,
                 "the typed Authorization header is hidden")
    wd.click(tid("code-target-curl"))
    wait_until("the cURL snippet", lambda: (snippet(wd) or "").startswith("curl"), 5)
    time.sleep(0.3)
    dialog_shots(ctx, "code-dialog-typed-header")
    wd.click(tid("code-mask"))
    wait_until("the unmasked snippet",
               lambda: f"authorization: Bearer {TYPED_HEADER_TOKEN}" in (snippet(wd) or ""), 5)
    print("ok - unmasked, the typed header is shown", flush=True)
    every_target(wd, lambda text: f"Bearer {TYPED_HEADER_TOKEN}" in text, "unmasked, the typed header is shown",
                 which="the unmasked")
    close_code(wd)


def run(ctx):
    wd = ctx.launch()
    st = wd.state()
    env = st["environments"]
    profile = next(p for p in env["profiles"] if p["id"] == env["activeId"])
    token = next(v["value"] for v in profile["variables"] if v["key"] == "apiToken")
    base = next(v["value"] for v in profile["variables"] if v["key"] == "baseUrl")
    check(token != "" and base != "", "the active profile holds a secret token and a base URL")

    wd.click('//*[@data-testid="request-row"][contains(., "Create Resource")]')
    wait_until("the starter's POST request in the editor", lambda: wd.state()["activeRequest"]["method"] == "POST", 5)
    wd.click(tid("generate-code"))
    wd.wait_find(tid("code-dialog"))

    text = wait_until("the first snippet", lambda: snippet(wd), 5)
    check(pressed(wd, "curl") and text.startswith(f"curl -X POST '{base}/api/items'"),
          "the dialog opens on cURL with the request's method and resolved URL")
    check("Bearer {{apiToken}}" in text and token not in text, "the secret stays a placeholder while masked")
    check(wd.js("return document.querySelector(arguments[0]).checked", tid("code-mask")) is True,
          "the mask switch starts on")
    dialog_shots(ctx, "code-dialog-curl")

    for target, label, mark in TARGETS:
        wd.click(tid(f"code-target-{target}"))
        wait_until(f"the {target} snippet", lambda mark=mark: mark in (snippet(wd) or ""), 5)
        check(pressed(wd, target) and wd.text(tid(f"code-target-{target}")) == label
              and "{{apiToken}}" in snippet(wd) and token not in snippet(wd),
              f"{label}: its button is highlighted and its snippet keeps the placeholder")
    time.sleep(0.5)
    dialog_shots(ctx, "code-dialog-java")

    wd.click(tid("code-target-python-requests"))
    wd.click(tid("code-mask"))
    wait_until("the unmasked snippet", lambda: f"Bearer {token}" in (snippet(wd) or ""), 5)
    check("{{apiToken}}" not in snippet(wd), "with the switch off the snippet carries the token")
    wd.click(tid("code-mask"))
    wait_until("the masked snippet again", lambda: "{{apiToken}}" in (snippet(wd) or ""), 5)
    check(token not in snippet(wd), "turned on again, the token is hidden again")

    before = wd.text(tid("code-copy"))
    wd.click(tid("code-copy"))

    def copied():
        label = wd.text(tid("code-copy"))
        if label != before:
            return ("label", label)
        toast = wd.find_all("[role='status']")
        return ("toast", wd.text(toast[0])) if toast else None
    how, said = wait_until("the copy button's answer", copied, 5)
    if how == "label":
        check(said in ("已复制", "Copied"), f"the copy button says {said!r} after copying")
        wait_until("the copy label to come back", lambda: wd.text(tid("code-copy")) == before, 5)
        print("ok - and goes back to its own label", flush=True)
    else:
        # A clipboard the window refuses is reported, not swallowed.
        check(said != "", f"a refused clipboard is shown as a toast ({said!r})")

    wd.click(tid("dialog-close"))
    wait_until("the dialog to close by its close icon", lambda: not present(wd, tid("code-dialog")), 5)
    wd.click(tid("generate-code"))
    wd.wait_find(tid("code-dialog"))
    check(pressed(wd, "curl"), "opened again, the dialog starts afresh on cURL")
    wd.click(tid("code-close"))
    wait_until("the dialog to close by its footer button", lambda: not present(wd, tid("code-dialog")), 5)
    if present(wd, tid("code-dialog")):
        raise Failure("the dialog is still open")
    print("ok - both buttons close the dialog", flush=True)

    flow_typed_credentials(ctx, wd)


if __name__ == "__main__":
    suite_main(run)
