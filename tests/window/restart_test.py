#!/usr/bin/env python3
"""A restart whose program file is no longer there (removed, or its folder
cleaned away while the program ran) brings the window back from the running
program's own image: the same process, a new start-up record, an error
record naming the file that could not be started. Before, the program ended.

    restart_test.py path/to/harbinet
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Failure, check, suite_main, wait_until  # noqa: E402

STARTED = "[harbinet_lib][info] Harbinet 0.2.1 started"


def run(ctx):
    wd = ctx.launch()
    running = ctx.app_pids()
    check(len(running) == 1, f"one application process runs ({running})")
    pid = running[0]
    starts_before = ctx.app_log().count(STARTED)

    os.unlink(ctx.binary)
    check(os.readlink(f"/proc/{pid}/exe").endswith(" (deleted)"), "the running program's file is gone")
    wd.js("setTimeout(() => window.__HARBINET_IPC__.invoke('process:restart', {}), 300); return 1")

    def back():
        try:
            os.readlink(f"/proc/{pid}/exe")
        except OSError:
            raise Failure("the application ended instead of restarting:\n" + ctx.app_log()[-2000:]) from None
        return ctx.app_log().count(STARTED) > starts_before
    wait_until("the restart", back, 30)
    check(True, "the restart brings the same process back from its own image")
    log = ctx.app_log()
    check(f"[error] the restart cannot start {ctx.binary}: No such file or directory" in log,
          f"the log names the file that could not be started ({log.splitlines()[-3:]})")
    time.sleep(1)
    check(os.path.exists(f"/proc/{pid}/exe") and ctx.app_log().count(STARTED) == starts_before + 1,
          "the restarted program keeps running")
    # The session belonged to the page before the restart; the program is
    # ended with everything else.
    wd.session = None


if __name__ == "__main__":
    suite_main(run)
