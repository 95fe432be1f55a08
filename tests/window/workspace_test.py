#!/usr/bin/env python3
"""The workspace folder as the sidebar shows it, in the real window, through
WebKitWebDriver.

    workspace_test.py path/to/harbinet

The user's workspace holds their own "starter-api.yaml" (edited), another
collection, a FIFO and a file that is not a collection. The window lists the
user's collections (never the built-in samples), names the two files it
could not read with their reasons in a notice above the list, in both
languages, and Save leaves the user's file byte for byte as it was. A folder
that cannot be read at all (its environments file broken) is shown as an
error, Save and the profile choice then write nothing, and once the folder is mended the reload
button brings the collections back and the notice goes.
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (  # noqa: E402
    FIND, Skip, check, content_of, data_of, painted_shots, request_spec, suite_main, tid, wait_until,
)

NOT_READ = "The workspace folder has not been read: nothing was written"


def invoke(ctx, calls):
    """Runs harbinet-invoke on this suite's application folder; answers the answers in call order."""
    binary = os.environ.get("HARBINET_INVOKE") or os.path.join(os.path.dirname(ctx.built), "harbinet-invoke")
    if not os.path.exists(binary):
        raise Skip("harbinet-invoke is not built")
    env = dict(os.environ, HOME=ctx.home, XDG_DATA_HOME=ctx.data, XDG_RUNTIME_DIR=ctx.runtime)
    lines = "".join(json.dumps({"id": i + 1, "cmd": cmd, "args": args}) + "\n" for i, (cmd, args) in enumerate(calls))
    done = subprocess.run([binary, "--app-dir", ctx.app_dir], input=lines, capture_output=True, text=True, env=env,
                          timeout=60, check=True)
    answers = {a["id"]: a for a in map(json.loads, done.stdout.splitlines()) if "id" in a}
    return [answers[i + 1] for i in range(len(calls))]


def own_collection(cid, name, file_name, requests):
    return {"id": cid, "name": name, "fileName": file_name, "description": "the user's own", "requests": requests}


def prepare_workspace(ctx):
    """The user's files as the core itself writes them (so that a Save of
    the same content gives the same bytes), then the FIFO and the broken file."""
    ctx.write_settings()
    mine = own_collection("starter-api", "Starter API", "starter-api.yaml",
                          [request_spec("req-mine", "My Own Health", "http://127.0.0.1:9/mine")])
    orders = own_collection("col-orders", "Orders", "orders.yaml",
                            [request_spec("req-orders", "List Orders", "http://127.0.0.1:9/orders")])
    answers = invoke(ctx, [("init_workspace", {}), ("save_collection", {"collection": mine}),
                           ("save_collection", {"collection": orders})])
    for a in answers:
        check("ok" in a, f"the workspace is prepared ({a})")
    collections = os.path.join(ctx.workspace, "collections")
    os.mkfifo(os.path.join(collections, "pipe.yaml"))
    with open(os.path.join(collections, "broken.yml"), "w") as f:
        f.write("id: x\nname: [unclosed\n")
    return collections


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def toast_text(wd):
    return wd.js("const el = document.querySelector(\"[role='status']\"); return el ? el.innerText : ''") or ""


def skipped_names(wd):
    return wd.js(FIND + "return findAll(arguments[0]).map(e => e.dataset.fileName)", tid("workspace-skipped-file"))


def run(ctx):
    collections = prepare_workspace(ctx)
    starter = os.path.join(collections, "starter-api.yaml")
    before = file_bytes(starter)
    pipe = os.path.join(collections, "pipe.yaml")

    wd = ctx.launch()
    wd.request("POST", f"/session/{wd.session}/window/rect", {"x": 0, "y": 0, "width": 1400, "height": 900})
    st = wd.state()
    check([c["id"] for c in st["collections"]] == ["col-orders", "starter-api"],
          f"the user's own collections are listed, not the samples ({[c['id'] for c in st['collections']]})")
    check(st["collections"][1]["requests"][0]["id"] == "req-mine", "the listed starter-api.yaml is the user's")
    check(st["workspaceError"] is None, "the folder itself was read")
    check(sorted(s["fileName"] for s in st["skippedFiles"]) == ["broken.yml", "pipe.yaml"],
          f"the two unreadable files are skipped ({st['skippedFiles']})")
    check(content_of(wd, tid("workspace-path")) == ctx.workspace, "the footer shows the user's folder")

    wait_until("the skipped-file notice", lambda: sorted(skipped_names(wd) or []) == ["broken.yml", "pipe.yaml"], 10)
    notice = content_of(wd, tid("workspace-skipped"))
    check("以下集合文件无法读取" in notice, f"the notice reads in Chinese ({notice!r})")
    check(f"not a regular file: {pipe}" in notice, "the FIFO is named with its reason")
    check("YAML error:" in notice, "the broken file is named with the reader's text")
    painted_shots(ctx, "workspace-skipped-zh")
    wd.click("header button[title='Switch Language']")
    wait_until("English", lambda: "could not be read" in (content_of(wd, tid("workspace-skipped")) or ""), 5)
    painted_shots(ctx, "workspace-skipped-en")
    print("ok - the notice names the skipped files in both languages")

    # Save on the user's own request writes their own content: the same bytes.
    wd.click(tid("request-row", "[data-request-id='req-mine']"))
    wait_until("the user's request in the editor", lambda: wd.state()["activeRequest"]["id"] == "req-mine", 5)
    wd.click(tid("save-request"))
    wait_until("the saved toast", lambda: "Saved starter-api.yaml" in toast_text(wd), 10)
    check(file_bytes(starter) == before, "Save left the user's starter-api.yaml byte for byte as it was")
    check(os.path.exists(pipe), "the FIFO is left alone")
    print("ok - Save leaves the user's file as it was")

    # A folder that cannot be read is shown as an error; Save writes nothing.
    envs = os.path.join(ctx.workspace, "environments.yaml")
    envs_before = file_bytes(envs)
    with open(envs, "w") as f:
        f.write("activeId: [unclosed\n")
    wd.click(tid("workspace-reload"))
    wait_until("the folder error", lambda: content_of(wd, tid("workspace-error")), 10)
    message = content_of(wd, tid("workspace-error-message"))
    check(message.startswith("YAML error:"), f"the error reads as the core answered it ({message!r})")
    check(wd.state()["collections"] == [], "no collection stands in for the unread folder")
    check(wd.js("return document.querySelectorAll('[data-testid=\"collection-head\"]').length") == 0,
          "the list shows no collection")
    painted_shots(ctx, "workspace-error-en")
    wd.click("header button[title='Switch Language']")
    wait_until("Chinese", lambda: "无法读取工作区文件夹" in (content_of(wd, tid("workspace-error")) or ""), 5)
    painted_shots(ctx, "workspace-error-zh")
    wd.click(tid("save-request"))
    wait_until("the not-saved toast", lambda: toast_text(wd) == NOT_READ, 5)
    check(file_bytes(starter) == before, "nothing was written into the unread folder")
    # Nor do the built-in environments, still on show, replace the broken file.
    broken_envs = file_bytes(envs)
    check(wd.select("header select", "staging"), "the header select takes another profile")
    wait_until("the profile shown", lambda: wd.state()["environments"]["activeId"] == "staging", 5)
    wd.click(tid("save-request"))
    wait_until("the not-saved toast", lambda: toast_text(wd) == NOT_READ, 5)
    check(file_bytes(envs) == broken_envs, "the environments file is left as the user wrote it")
    print("ok - an unread folder is shown as an error and nothing is saved into it")

    # Mended, the reload brings the collections back and the notice goes.
    with open(envs, "wb") as f:
        f.write(envs_before)
    os.remove(pipe)
    os.remove(os.path.join(collections, "broken.yml"))
    wd.click(tid("workspace-reload"))
    wait_until("the collections back", lambda: [c["id"] for c in wd.state()["collections"]] ==
               ["col-orders", "starter-api"], 10)
    check(wd.js("return document.querySelector('[data-testid^=\"workspace-skipped\"], "
                "[data-testid=\"workspace-error\"]') === null"), "no notice is left")
    check(data_of(wd, tid("collection-head", "[data-collection-id='starter-api']"), "fileName") == "starter-api.yaml",
          "the user's collection is listed again")
    check(file_bytes(starter) == before, "the user's file is still as it was")
    print("ok - a mended folder reloads without a notice")
    ctx.close_session()


if __name__ == "__main__":
    suite_main(run)
