#!/usr/bin/env python3
"""The four dialogs in the real window: environments, import, export and
settings with the signed update, through WebKitWebDriver.

    dialogs_test.py path/to/harbinet

The environments dialog edits and saves the workspace's environments.yaml
(activeId unchanged) and reveals secrets per profile and row; the import
dialog parses a cURL command into the editor and imports the petstore
document as a new collection; the export dialog shows Markdown, Postman and
OpenAPI and saves through the dialog seam (HARBINET_DIALOG_ANSWER); the
settings dialog saves settings.json, and its update controls find a release
on a local site signed with this run's own minisign key, refuse a tampered
download with its text shown, then download the genuine one (a stripped copy
of the program itself, streamed without a length), install it and restart
into it. Everything listens on 127.0.0.1 and is stopped at the end.
"""
import base64
import hashlib
import http.server
import json
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    FIND, ROOT, Failure, Skip, check, content_of, dialog_shots, is_harbinet, prop, suite_main, tid, wait_until,
)

PETSTORE = os.path.join(ROOT, "..", "shared", "testdata", "openapi", "petstore.yaml")
RELEASE_VERSION = "9.0.0"
DEV_TOKEN = "dev-token-5a1c"
STG_TOKEN = "stg-token-77e2"
LITERAL_SECRET = "literal-bearer-0c4d"
CURL = "curl -X PUT 'http://127.0.0.1:9/api/items/7?verbose=1' -H 'X-Trace: abc-123' --data '{\"name\":\"widget\"}'"


def in_dialog(dialog, name, extra=""):
    return f"{tid(dialog)} {tid(name, extra)}"


# ---------------------------------------------------------------------------
# The workspace before the start

def variables(base_url, token, password):
    return [
        {"key": "baseUrl", "value": base_url, "secret": False, "enabled": True},
        {"key": "apiToken", "value": token, "secret": True, "enabled": True},
        {"key": "password", "value": password, "secret": True, "enabled": True},
    ]


def write_workspace(workspace):
    os.makedirs(os.path.join(workspace, "collections"), exist_ok=True)
    envs = {"activeId": "dev", "profiles": [
        {"id": "dev", "name": "Development", "variables": variables("http://127.0.0.1:9", DEV_TOKEN, "dev-pw-1")},
        {"id": "staging", "name": "Staging", "variables": variables("http://127.0.0.1:8", STG_TOKEN, "stg-pw-2")},
    ]}
    # JSON is YAML too.
    with open(os.path.join(workspace, "environments.yaml"), "w") as f:
        json.dump(envs, f, indent=2)
    request = {
        "id": "req-orders", "name": "List Orders", "method": "GET", "url": "{{baseUrl}}/api/orders",
        "params": [{"key": "limit", "value": "10", "enabled": True}],
        "headers": [{"key": "Authorization", "value": f"Bearer {LITERAL_SECRET}", "enabled": True},
                    {"key": "X-Token", "value": DEV_TOKEN, "enabled": True}],
        "auth": {"type": "none"}, "body": {"mode": "none"}, "assertions": [], "extractors": [],
        "timeoutMs": 15000, "followRedirects": True,
    }
    collection = {"id": "dialogs-api", "name": "Dialogs API", "fileName": "dialogs-api.yaml",
                  "description": "Orders of the dialog suite.", "requests": [request]}
    with open(os.path.join(workspace, "collections", "dialogs-api.yaml"), "w") as f:
        json.dump(collection, f, indent=2)


# ---------------------------------------------------------------------------
# The release site

class ReleaseSite:
    """The update manifest and the release on 127.0.0.1. The release is
    served either as a tampered file with its length, or as the genuine file
    streamed in pieces without a length (so the download's size is unknown
    until it ends)."""

    def __init__(self, tmp, program):
        keys = os.path.join(tmp, "keys")
        os.makedirs(keys)
        pub, sec = os.path.join(keys, "update.pub"), os.path.join(keys, "update.key")
        if shutil.which("minisign") is None:
            raise Skip("minisign is not installed")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True, capture_output=True, timeout=30)
        # A real Harbinet that differs from the running file: the program
        # without its debug sections (or a copy), with a mark at the end.
        self.release = os.path.join(keys, f"harbinet-{RELEASE_VERSION}")
        if shutil.which("strip"):
            subprocess.run(["strip", "--strip-debug", "-o", self.release, program], check=True, timeout=60)
        else:
            shutil.copy2(program, self.release)
        with open(self.release, "ab") as f:
            f.write(b"\n# harbinet dialogs suite release\n")
        os.chmod(self.release, 0o755)
        # The trusted comment names the release: "harbinet <version> <file>".
        subprocess.run(["minisign", "-S", "-s", sec, "-m", self.release, "-x", self.release + ".minisig",
                        "-t", f"harbinet {RELEASE_VERSION} harbinet-{RELEASE_VERSION}"],
                       check=True, capture_output=True, timeout=60)
        with open(self.release + ".minisig", encoding="utf-8") as f:
            self.signature = f.read()
        with open(self.release, "rb") as f:
            self.genuine = f.read()
        self.digest = hashlib.sha256(self.genuine).hexdigest()
        self.tampered = True
        self.manifest_down = False
        self.downloads = 0
        with open(pub, "rb") as f:
            self.pubkey = base64.b64encode(f.read()).decode()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if self.path == "/latest.json" and site.manifest_down:
                    self.send_response(503)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif self.path == "/latest.json":
                    body = json.dumps({
                        "version": RELEASE_VERSION, "notes": "dialogs suite release",
                        "pub_date": "2026-12-01T00:00:00Z",
                        "platforms": {"linux-x86_64": {"url": f"{site.url}/harbinet-{RELEASE_VERSION}",
                                                       "signature": site.signature}},
                    }).encode()
                    self.reply(body, "application/json")
                elif self.path == f"/harbinet-{RELEASE_VERSION}":
                    site.downloads += 1
                    if site.tampered:
                        data = bytearray(site.genuine)
                        data[len(data) // 2] ^= 0xFF
                        self.reply(bytes(data), "application/octet-stream")
                    else:
                        self.stream(site.genuine)
                else:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()

            def reply(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def stream(self, data):
                # About three seconds in 40 pieces, chunked: no length ahead.
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                piece = max(1, len(data) // 40 + 1)
                for at in range(0, len(data), piece):
                    part = data[at:at + piece]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.flush()
                    time.sleep(0.075)
                self.wfile.write(b"0\r\n\r\n")

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


# ---------------------------------------------------------------------------
# Page helpers

def present(wd, locator):
    return wd.js(FIND + "return !!find(arguments[0]);", locator)


def set_text(wd, locator, text):
    """Puts a text into an input or text area at once, as a paste would."""
    ok = wd.js(FIND + """
const el = find(arguments[0]);
if (!el) return false;
const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
el.dispatchEvent(new Event('input', { bubbles: true }));
return el.value === arguments[1];""", locator, text)
    if not ok:
        raise Failure(f"could not set the text of {locator}")


def toast_text(wd):
    return content_of(wd, "[role='status']") or ""


def wait_gone(wd, locator, bound=10):
    wait_until(f"{locator} to close", lambda: not present(wd, locator), bound)


def collection_head(name):
    return f"//*[@data-testid='collection-head'][.//span[normalize-space()={json.dumps(name)}]]"


def clipboard_text(wd):
    """What the page's clipboard holds, or None where reading is refused."""
    r = wd.run("""
const done = arguments[arguments.length - 1];
navigator.clipboard.readText().then((t) => done({ text: t }), (e) => done({ err: String(e) }));""", timeout=10)
    return r.get("text")


# ---------------------------------------------------------------------------

def run(ctx):
    site = ReleaseSite(ctx.tmp, ctx.built)
    ctx.procs.servers.append(site)
    write_workspace(ctx.workspace)
    answer = os.path.join(ctx.tmp, "exports", "chosen-export.yaml")
    os.makedirs(os.path.dirname(answer))
    wd = ctx.launch(extra_env={
        "HARBINET_DIALOG_ANSWER": answer,
        "HARBINET_UPDATER_ENDPOINT": site.url + "/latest.json",
        "HARBINET_UPDATER_PUBKEY": site.pubkey,
    })
    wd.click("//header//button[@title='Switch Language']")
    wait_until("English", lambda: wd.js("return document.documentElement.lang") == "en", 5)

    flow_environments(ctx, wd)
    flow_import(ctx, wd)
    flow_export(ctx, wd, answer)
    flow_settings(ctx, wd)
    flow_chinese_shots(ctx, wd)
    flow_update(ctx, wd, site)


def flow_environments(ctx, wd):
    env_file = os.path.join(ctx.workspace, "environments.yaml")
    with open(env_file) as f:
        before = f.read()
    dialog = "environments-dialog"

    # Cancel leaves everything as it was.
    wd.click("//header//button[@title='Environments']")
    wd.wait_find(tid(dialog))
    wd.type(in_dialog(dialog, "env-value-0"), "/changed")
    wd.click(tid("env-cancel"))
    wait_gone(wd, tid(dialog))
    with open(env_file) as f:
        check(f.read() == before, "Cancel closes the environments dialog without saving")

    wd.click("//header//button[@title='Environments']")
    wd.wait_find(tid(dialog))
    check(wd.value(in_dialog(dialog, "env-value-0")) == "http://127.0.0.1:9",
          "reopening starts from the stored environments, not the cancelled draft")
    tabs = wd.js("return [...document.querySelectorAll('[data-testid=env-profile-tab]')]"
                 ".map((b) => [b.dataset.profileId, b.textContent, b.getAttribute('aria-selected')])")
    check(tabs == [["dev", "Development", "true"], ["staging", "Staging", "false"]],
          f"one tab per profile, the active one chosen first ({tabs})")
    kinds = [prop(wd, in_dialog(dialog, f"env-value-{i}"), "type") for i in range(3)]
    check(kinds == ["text", "password", "password"], f"secret values start hidden ({kinds})")
    check(prop(wd, in_dialog(dialog, "env-value-1"), "value") == DEV_TOKEN, "the field holds the dev token")

    # Reveal is per row and per profile.
    wd.click(in_dialog(dialog, "env-reveal-1"))
    kinds = [prop(wd, in_dialog(dialog, f"env-value-{i}"), "type") for i in range(3)]
    check(kinds == ["text", "text", "password"], f"revealing row 1 shows only that row ({kinds})")
    dialog_shots(ctx, "dialog-environments")
    wd.click(tid("env-profile-tab", "[data-profile-id='staging']"))
    wait_until("the staging rows", lambda: wd.value(in_dialog(dialog, "env-value-0")) == "http://127.0.0.1:8", 5)
    kinds = [prop(wd, in_dialog(dialog, f"env-value-{i}"), "type") for i in range(3)]
    check(kinds == ["text", "password", "password"],
          f"the same row of another profile stays hidden ({kinds})")

    # The picker copies its token and changes nothing else.
    wd.click(in_dialog(dialog, "dynamic-var-picker"))
    wd.click(tid("dynamic-var-option", "[data-token='{{$uuid}}']"))
    wait_until("the copied mark", lambda: "Copied" in (content_of(wd, tid("dynamic-var-popover")) or ""), 5)
    values = [wd.value(in_dialog(dialog, f"env-value-{i}")) for i in range(3)]
    check(values == ["http://127.0.0.1:8", STG_TOKEN, "stg-pw-2"], f"a picked token edits no field ({values})")
    copied = clipboard_text(wd)
    if copied is not None:
        check(copied == "{{$uuid}}", f"the picked token is on the clipboard ({copied!r})")
    wd.click(in_dialog(dialog, "dynamic-var-picker"))

    # Edit staging: a new base URL, the password row removed, a secret row added.
    set_text(wd, in_dialog(dialog, "env-value-0"), "https://staging.example.test")
    wd.click(in_dialog(dialog, "env-remove-2"))
    wd.click(tid("env-add-row"))
    wd.type(in_dialog(dialog, "env-key-2"), "region")
    wd.type(in_dialog(dialog, "env-value-2"), "eu-west-9")
    wd.click(in_dialog(dialog, "env-secret-2"))
    check(prop(wd, in_dialog(dialog, "env-value-2"), "type") == "password", "a row marked secret hides its value")
    wd.click(in_dialog(dialog, "env-enabled-1"))
    wd.click(tid("env-save"))
    wait_gone(wd, tid(dialog))

    with open(env_file) as f:
        text = f.read()
    check(text != before and "https://staging.example.test" in text and "eu-west-9" in text
          and "stg-pw-2" not in text, "Save Changes writes environments.yaml")
    stored = wd.invoke("load_environments").get("ok") or {}
    staging = [p for p in stored.get("profiles", []) if p["id"] == "staging"]
    check(stored.get("activeId") == "dev", f"activeId is unchanged after editing staging ({stored.get('activeId')})")
    check(staging and staging[0]["variables"] == [
        {"key": "baseUrl", "value": "https://staging.example.test", "secret": False, "enabled": True},
        {"key": "apiToken", "value": STG_TOKEN, "secret": True, "enabled": False},
        {"key": "region", "value": "eu-west-9", "secret": True, "enabled": True},
    ], f"the staging profile holds exactly the edits ({staging})")
    dev = [p for p in stored["profiles"] if p["id"] == "dev"][0]
    check(dev["variables"] == variables("http://127.0.0.1:9", DEV_TOKEN, "dev-pw-1"), "the dev profile is unchanged")
    st = wd.state()
    check(st["environments"] == stored, "the page holds what the core saved")


def flow_import(ctx, wd):
    dialog = "import-dialog"
    wd.click(tid("sidebar-import"))
    wd.wait_find(tid(dialog))
    check(prop(wd, tid("import-curl"), "disabled") and prop(wd, tid("import-spec"), "disabled"),
          "both import buttons wait for a text")
    set_text(wd, tid("import-text"), "   \n  ")
    check(prop(wd, tid("import-curl"), "disabled"), "a blank text keeps them off")

    # A failed import keeps the dialog open with its text.
    set_text(wd, tid("import-text"), "this is not a spec")
    wd.click(tid("import-spec"))
    wait_until("the failure's toast", lambda: toast_text(wd), 10)
    check(present(wd, tid(dialog)) and wd.value(tid("import-text")) == "this is not a spec"
          and not prop(wd, tid("import-spec"), "disabled"),
          f"a failed import stays open with its text ({toast_text(wd)!r})")

    wd.clear(tid("import-text"))
    wd.type(tid("import-text"), CURL)
    dialog_shots(ctx, "dialog-import")
    wd.click(tid("import-curl"))
    wait_gone(wd, tid(dialog))
    wait_until("the parsed request in the editor",
               lambda: wd.value(tid("request-url")) == "http://127.0.0.1:9/api/items/7", 5)
    st = wd.state()
    req = st["activeRequest"]
    check(wd.value(tid("request-method")) == "PUT" and req["method"] == "PUT" and st["mode"] == "http",
          "the cURL command becomes the draft in the HTTP editor")
    check({"key": "X-Trace", "value": "abc-123", "enabled": True} in req["headers"]
          and req["params"] == [{"key": "verbose", "value": "1", "enabled": True}]
          and req["body"] == {"mode": "json", "content": '{"name":"widget"}'},
          f"its query, header and body came along ({req['params']}, {req['body']})")

    # The layer also draws the code generator's dialog, for the request as it was.
    wd.click(tid("generate-code"))
    wd.wait_find(tid("code-dialog"))
    wait_until("the snippet", lambda: "/api/items/7" in (content_of(wd, tid("code-snippet")) or ""), 5)
    wd.click(tid("code-close"))
    wait_gone(wd, tid("code-dialog"))
    print("ok - the code dialog opens on the draft and closes")

    with open(PETSTORE, encoding="utf-8") as f:
        petstore = f.read()
    before = [c["id"] for c in st["collections"]]
    wd.click(tid("sidebar-import"))
    wd.wait_find(tid(dialog))
    set_text(wd, tid("import-text"), petstore)
    wd.click(tid("import-spec"))
    wait_gone(wd, tid(dialog))
    wd.wait_find(collection_head("Swagger Petstore"))
    st = wd.state()
    added = [c for c in st["collections"] if c["id"] not in before]
    check(len(added) == 1 and added[0]["name"] == "Swagger Petstore" and len(added[0]["requests"]) == 3,
          f"the petstore document becomes a new collection of three requests ({[c['name'] for c in added]})")
    check(st["activeCollectionId"] == added[0]["id"] and st["activeRequest"] == added[0]["requests"][0],
          "the new collection is active with its first request in the editor")
    check(os.path.isfile(os.path.join(ctx.workspace, "collections", added[0]["fileName"])),
          f"the collection was stored as {added[0]['fileName']}")


def flow_export(ctx, wd, answer):
    dialog = "export-dialog"
    wd.click(f"{collection_head('Dialogs API')}//*[@data-testid='collection-export']")
    wd.wait_find(tid(dialog))
    check(wd.value(tid("export-collection")) == "dialogs-api", "the dialog opens on the collection it was asked for")
    options = wd.js("return [...document.querySelectorAll('[data-testid=export-collection] option')]"
                    ".map((o) => o.textContent)")
    check("Dialogs API (1)" in options and "Swagger Petstore (3)" in options,
          f"the collections are offered with their request counts ({options})")

    def shown():
        content = content_of(wd, tid("export-content"))
        return content if content and not content_of(wd, tid("export-body")).startswith("Generating...") else None

    looks_like = {
        "markdown": lambda c: c.startswith("# Dialogs API"),
        "postman_v21": lambda c: json.loads(c)["info"]["schema"].endswith("/v2.1.0/collection.json"),
        "open_api30": lambda c: "\nopenapi: 3.0.3\n" in c or "\nopenapi: '3.0.3'\n" in c or '\nopenapi: "3.0.3"\n' in c,
    }
    for fmt in ("markdown", "postman_v21", "open_api30"):
        wd.click(tid(f"export-format-{fmt}"))
        core = wd.invoke("export_collection_spec", {"collectionId": "dialogs-api", "format": fmt,
                                                   "maskSecrets": True}).get("ok") or {}
        content = wait_until(f"the {fmt} export", lambda: (lambda c: c if c == core.get("content") else None)(shown()),
                             10)
        check(looks_like[fmt](content) and LITERAL_SECRET not in content and DEV_TOKEN not in content,
              f"the {fmt} export is shown as the core makes it, secrets masked ({content[:40]!r})")
        check(content_of(wd, tid("export-filename")) == core["suggestedFilename"],
              f"its file name {core['suggestedFilename']} is shown")
        pressed = wd.js("return [...document.querySelectorAll('[data-testid^=export-format-]')]"
                        ".filter((b) => b.getAttribute('aria-pressed') === 'true').map((b) => b.dataset.testid)")
        check(pressed == [f"export-format-{fmt}"], f"only the {fmt} button is highlighted ({pressed})")
        if fmt == "markdown":
            dialog_shots(ctx, "dialog-export")

    # The mask flag regenerates: the literal credential is shown unmasked.
    wd.click(tid("export-format-markdown"))
    wait_until("the Markdown export", lambda: (shown() or "").startswith("# "), 10)
    wd.click(tid("export-mask"))
    wait_until("the unmasked export", lambda: LITERAL_SECRET in (shown() or ""), 10)
    check(DEV_TOKEN in shown(), "without the mask the secret variable's value is written")
    wd.click(tid("export-mask"))
    wait_until("the masked export again", lambda: (lambda c: c and LITERAL_SECRET not in c)(shown()), 10)

    # Another collection.
    petstore = [c for c in wd.state()["collections"] if c["name"] == "Swagger Petstore"][0]
    wd.select(tid("export-collection"), petstore["id"])
    wait_until("the petstore export", lambda: "/pets" in (shown() or ""), 10)

    # Copy, then save through the dialog seam.
    wd.click(tid("export-copy"))
    wait_until("the copied mark", lambda: content_of(wd, tid("export-copy")) == "Copied", 5)
    copied = clipboard_text(wd)
    if copied is not None:
        check(copied == shown(), "the export is on the clipboard")
    wd.click(tid("export-save"))
    expected = shown()

    # The file is written in place: it exists before all of it is there.
    def saved():
        try:
            with open(answer, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError):
            return None
        return text if text == expected else None
    wait_until("the saved file", saved, 10)
    check(saved() == shown(), "Save File writes the shown export to the chosen path")
    wait_until("the saved toast", lambda: toast_text(wd) == f"Saved file: {answer}", 5)
    print(f"ok - the toast says {toast_text(wd)!r}")
    wd.click(tid("export-close"))
    wait_gone(wd, tid(dialog))


def flow_settings(ctx, wd):
    dialog = "settings-dialog"
    settings_file = os.path.join(ctx.app_dir, "settings.json")
    with open(settings_file) as f:
        before = json.load(f)

    wd.click("//header//button[@title='Settings']")
    wd.wait_find(tid(dialog))
    info = wd.invoke("get_app_info").get("ok") or {}
    about = content_of(wd, tid("settings-about"))
    check(about == f"{info['name']} v{info['version']} ({info['identifier']})", f"the about box names the program ({about})")
    check(wd.value(tid("settings-exclude-hosts")) == "*.harbinet.dev\n*.local", "the exclude hosts are shown one per line")
    check(wd.value(tid("settings-timeout")) == "15000", "the time-out field shows the stored value")
    check(not prop(wd, tid("update-check"), "disabled") and "Signed auto-updater" not in wd.body_text(),
          "the update button is on in the desktop window")
    # A fractional time-out is refused in the dialog, in plain words, and not saved.
    wd.clear(tid("settings-timeout"))
    wd.type(tid("settings-timeout"), "1500.5")
    wd.click(tid("settings-save"))
    refused = wait_until("the time-out's refusal", lambda: content_of(wd, tid("settings-timeout-error")), 5)
    check(refused == "Default Timeout (ms): takes whole numbers only", f"the refusal names the field ({refused!r})")
    check(wd.find_all(tid(dialog)) != [] and wd.js("return document.querySelector('[data-testid=\"settings-timeout\"]').getAttribute('aria-invalid')") == "true",
          "the dialog stays open with the field marked")
    with open(settings_file) as f:
        check(json.load(f) == before, "nothing was saved")
    dialog_shots(ctx, "dialog-settings-timeout-refused", themes=("light", "eyecare", "dark"))
    wd.clear(tid("settings-timeout"))
    wd.type(tid("settings-timeout"), "100")
    check(wd.find_all(tid("settings-timeout-error")) == [], "a whole number clears the refusal")
    wd.click(tid("settings-redirects"))
    set_text(wd, tid("settings-exclude-hosts"), "api.example.com,API.EXAMPLE.COM\n\n*.local,")
    dialog_shots(ctx, "dialog-settings")
    wd.click(tid("settings-save"))
    wait_gone(wd, tid(dialog))
    with open(settings_file) as f:
        after = json.load(f)
    check(after["proxyExcludeHosts"] == ["api.example.com", "*.local"],
          f"settings.json holds the exclude hosts, first spelling, no repeats ({after['proxyExcludeHosts']})")
    check(after["defaultTimeoutMs"] == 100 and after["followRedirects"] is False,
          "the time-out is stored as typed and redirects are off")
    check({k: v for k, v in after.items() if k not in ("proxyExcludeHosts", "defaultTimeoutMs", "followRedirects")}
          == {k: v for k, v in before.items() if k not in ("proxyExcludeHosts", "defaultTimeoutMs", "followRedirects")},
          "the fields the dialog does not show go back as they were")
    check(wd.state()["settings"] == after, "the page holds the saved settings")

    # Clearing the time-out stands for the default; Cancel keeps the file.
    wd.click("//header//button[@title='Settings']")
    wd.wait_find(tid(dialog))
    check(wd.value(tid("settings-exclude-hosts")) == "api.example.com\n*.local", "reopening shows the saved hosts")
    wd.clear(tid("settings-timeout"))
    wd.click(tid("settings-cancel"))
    wait_gone(wd, tid(dialog))
    with open(settings_file) as f:
        check(json.load(f) == after, "Cancel leaves settings.json alone")
    wd.click("//header//button[@title='Settings']")
    wd.wait_find(tid(dialog))
    wd.type(tid("settings-timeout"), "\ue003" * 8)  # Backspace, as a user empties the field
    check(wd.value(tid("settings-timeout")) == "", "the time-out field can be emptied")
    wd.click(tid("settings-save"))
    wait_gone(wd, tid(dialog))
    with open(settings_file) as f:
        check(json.load(f)["defaultTimeoutMs"] == 15000, "a cleared time-out field saves 15000")


def flow_chinese_shots(ctx, wd):
    """The longer Chinese texts in the settings and environments dialogs."""
    wd.click("//header//button[@title='Switch Language']")
    wait_until("Chinese", lambda: wd.js("return document.documentElement.lang") == "zh-CN", 5)
    for opener, dialog, cancel, name in (
            ("//header//button[@title='设置']", "settings-dialog", "settings-cancel", "dialog-settings-zh"),
            ("//header//button[@title='环境']", "environments-dialog", "env-cancel", "dialog-environments-zh")):
        wd.click(opener)
        wd.wait_find(tid(dialog))
        dialog_shots(ctx, name)
        wd.click(tid(cancel))
        wait_gone(wd, tid(dialog))
    wd.click("//header//button[@title='Switch Language']")
    wait_until("English", lambda: wd.js("return document.documentElement.lang") == "en", 5)


def flow_update(ctx, wd, site):
    dialog = "settings-dialog"
    log_file = os.path.join(ctx.app_dir, "logs", "Harbinet.log")

    def starts():
        with open(log_file, encoding="utf-8") as f:
            return sum(1 for line in f if line.rstrip().endswith("[harbinet_lib][info] Harbinet 0.2.1 started"))

    check(starts() == 1, "the program has started once")
    running = ctx.app_pids()
    check(len(running) == 1, f"one application process runs ({running})")
    pid = running[0]
    before = digest(ctx.binary)

    wd.click("//header//button[@title='Settings']")
    wd.wait_find(tid(dialog))

    def status():
        return content_of(wd, tid("update-status")) or ""

    # A failed check names its step once.
    site.manifest_down = True
    wd.click(tid("update-check"))
    wait_until("the failed check", lambda: status().startswith("Update check failed: "), 20)
    failed = status()
    check("503" in failed and "check failed" not in failed[len("Update check failed: "):].lower(),
          f"the failed check names its step once ({failed!r})")
    dialog_shots(ctx, "dialog-settings-check-failed")
    site.manifest_down = False

    # A tampered download is refused and its text shown; nothing is replaced.
    wd.click(tid("update-check"))
    wait_until("the release to be found", lambda: status() == f"Update available: v{RELEASE_VERSION}", 20)
    dialog_shots(ctx, "dialog-settings-update-available")
    wd.click(tid("update-install"))
    wait_until("the refusal", lambda: status().startswith("Update install failed: "), 60)
    refusal = status()
    check("signature" in refusal.lower() and "not installed" in refusal.lower() and "check" not in refusal.lower(),
          f"the tampered download is refused as a failed install with its text shown ({refusal!r})")
    check(digest(ctx.binary) == before and site.downloads == 1, "the tampered release was fetched, nothing installed")
    check(not prop(wd, tid("update-check"), "disabled"), "the update button is usable again")
    dialog_shots(ctx, "dialog-settings-update-refused")

    # The genuine release, streamed without a length: "..." and a 35 % bar,
    # then the install and the restart into the new file.
    site.tampered = False
    wd.click(tid("update-check"))
    wait_until("the release to be found again", lambda: status() == f"Update available: v{RELEASE_VERSION}", 20)
    wd.click(tid("update-install"))
    wait_until("the download", lambda: status().startswith("Downloading update..."), 20, step=0.05)
    # Until the first piece arrives the download stands at 0 %; then its
    # length is known to be unknown.
    wait_until("the download's start", lambda: content_of(wd, tid("update-percent")) == "...", 20, step=0.05)
    seen = wd.js("const p = document.querySelector('[data-testid=update-percent]');"
                 "const b = document.querySelector('[data-testid=update-progress-bar]');"
                 "const c = document.querySelector('[data-testid=update-check]');"
                 "return [p && p.textContent, b && b.style.width, c && c.disabled,"
                 " !!(c && c.querySelector('svg.animate-spin'))]")
    check(seen == ["...", "35%", True, True],
          f"a download of unknown length shows '...' and a 35 % bar, the button off and spinning ({seen})")
    try:
        dialog_shots(ctx, "dialog-settings-downloading")
    except Failure:
        pass  # the restart may already have ended the page

    def restarted():
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            raise Failure("the application ended instead of restarting") from None
        return exe == os.path.realpath(ctx.binary) and starts() == 2
    wait_until("the restart into the installed file", restarted, 60, step=0.2)
    check(digest(ctx.binary) == site.digest, "the installed file is the signed release")
    check(is_harbinet(pid, ctx.binary), "the same process now runs from the installed file")
    version = subprocess.run([ctx.binary, "--version"], capture_output=True, text=True, timeout=30)
    check(version.stdout.strip() == "Harbinet 0.2.1", f"the installed file is a real Harbinet ({version.stdout!r})")
    time.sleep(1)
    check(is_harbinet(pid, ctx.binary) and starts() == 2, "the restarted program keeps running")
    # The session belonged to the page before the restart.
    ctx.wd.session = None


if __name__ == "__main__":
    suite_main(run)
