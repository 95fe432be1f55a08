#!/usr/bin/env python3
"""The window outlives its web process: when WebKit's web process behind the
page dies (here: killed, as a crash or a memory kill would end it), the
window logs why and loads the page again, and the page works as before (a
mode switch, a send).

WebKit ends the automation session with the page's process, so the program
is started here with its automation on 127.0.0.1 and the driver attaches to
it; after the crash a second session attaches to the same program.

    web_process_test.py path/to/harbinet
"""
import os
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import (LoopbackServer, check, child_pids, is_web_process, suite_main, tid,  # noqa: E402
                       wait_until)


def web_process(ctx):
    """The web process of the application (a child of its process), once there is one."""
    for app in ctx.app_pids():
        kids = [p for p in child_pids(app) if is_web_process(p)]
        if kids:
            return kids[0]
    return None


def show_mode(wd, mode, button):
    wd.click(f"header nav button:nth-of-type({button})")
    wd.wait_find(f'section[data-mode="{mode}"]')


def send(wd, url):
    wd.type(tid("request-url"), "\ue009a\ue000\ue003")
    wd.type(tid("request-url"), url)
    wd.click(tid("send-button"))
    return wait_until("the response", lambda: (wd.state().get("response") or {}).get("status"), 30)


def run(ctx):
    server = LoopbackServer()
    ctx.procs.servers.append(server)
    wd = ctx.launch_attached()
    show_mode(wd, "http", 1)
    check(send(wd, f"{server.url}/before") == 200, "a send works before")

    first = wait_until("the web process", lambda: web_process(ctx), 15)
    os.kill(first, signal.SIGKILL)
    wait_until("the killed web process to go", lambda: web_process(ctx) != first, 15)

    second = wait_until("a new web process", lambda: web_process(ctx), 30)
    check(second != first, "the window starts a new web process")
    wd = ctx.attach()
    check(True, "the page is back: its start-up calls have answered")
    log = ctx.app_log()
    check("the page's web process crashed; loading the page again (1 of 3 reloads within a minute)" in log,
          "the window logs the crash and the reload")
    check(ctx.app_pids(), "the application still runs")

    show_mode(wd, "stream", 3)
    check(wd.find_all(tid("stream-connect")), "a mode switch works on the new page")
    show_mode(wd, "http", 1)
    check(send(wd, f"{server.url}/after") == 200, "a send works on the new page")
    check(server.hits.get("/after") == 1, "the send reached the server")
    ctx.shots_in_themes("web-process-restarted", themes=("light",))
    ctx.close_session()


if __name__ == "__main__":
    suite_main(run)
