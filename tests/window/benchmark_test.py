#!/usr/bin/env python3
"""The benchmark mode in the real window, against an nginx on 127.0.0.1
that this suite starts: 2,000 requests at concurrency 16 with the progress
bar moving, the six result cards and the "200" bar, every request in
nginx's access log; then a benchmark of a slow file cancelled after its
first progress.

    benchmark_test.py path/to/harbinet
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import check, painted_shots, request_spec, start_nginx, suite_main, tid, wait_until  # noqa: E402
from pagecheck import at_widths, check_one_line, toast  # noqa: E402

TOTAL = 2000
SLOW_BYTES = 48 * 1024
# Each slow request takes about two seconds at this rate.
SLOW_RATE = "24k"


def write_workspace(workspace, base_url):
    """A collection whose first request (the draft at start) targets nginx
    through {{baseUrl}}, and one profile with that variable. JSON is YAML too."""
    os.makedirs(os.path.join(workspace, "collections"), exist_ok=True)
    collection = {"id": "bench", "name": "Bench", "fileName": "bench.yaml", "description": "", "requests": [
        request_spec("r-index", "Index", "{{baseUrl}}/index.html"),
        request_spec("r-slow", "Slow", "{{baseUrl}}/slow/big.bin"),
    ]}
    with open(os.path.join(workspace, "collections", "bench.yaml"), "w") as f:
        json.dump(collection, f, indent=2)
    with open(os.path.join(workspace, "environments.yaml"), "w") as f:
        json.dump({"activeId": "local", "profiles": [{"id": "local", "name": "Local", "variables": [
            {"key": "baseUrl", "value": base_url, "secret": False, "enabled": True}]}]}, f, indent=2)


def log_lines(path, needle=""):
    if not os.path.exists(path):
        return 0
    with open(path, errors="replace") as f:
        return sum(1 for line in f if needle in line)


def open_benchmark(wd):
    wd.click("//header//button[.//span[text()='压测工坊' or text()='Load Bench']]")
    wd.wait_find(tid("benchmark-mode"))


# Records every progress the page shows (the bar's percent and the count
# line) as the DOM changes, from before the start is clicked.
RECORD = """
window.__benchSamples = [];
const sample = () => {
  const bar = document.querySelector('[data-testid="bench-progress-bar"]');
  const count = document.querySelector('[data-testid="bench-progress-count"]');
  if (!bar || !count) return;
  const last = window.__benchSamples[window.__benchSamples.length - 1];
  const next = { percent: Number(bar.dataset.percent), text: count.textContent };
  if (!last || last.text !== next.text) window.__benchSamples.push(next);
};
window.__benchObserver?.disconnect();
window.__benchObserver = new MutationObserver(sample);
window.__benchObserver.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
"""


def page_result(wd):
    return wd.js("""
const cards = {};
for (const c of document.querySelectorAll('[data-testid^="bench-card-"]')) cards[c.dataset.testid.slice(11)] = c.innerText.trim();
const rows = [...document.querySelectorAll('[data-testid="bench-histogram-row"]')].map((r) => ({
  key: r.dataset.key,
  text: r.innerText.trim(),
  width: r.querySelector('[data-testid="bench-histogram-bar"]').style.width,
  color: getComputedStyle(r.querySelector('[data-testid="bench-histogram-bar"]')).backgroundColor,
}));
return { cards, rows };""")


def run(ctx):
    site = os.path.join(ctx.tmp, "site")
    os.makedirs(os.path.join(site, "slow"))
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<!doctype html><title>bench</title><p>hello</p>\n")
    with open(os.path.join(site, "slow", "big.bin"), "wb") as f:
        f.write(b"x" * SLOW_BYTES)
    # nginx's workers may run as another user: let them reach the site.
    os.chmod(ctx.tmp, 0o711)
    for d in (site, os.path.join(site, "slow")):
        os.chmod(d, 0o755)
    port, access = start_nginx(ctx, site, extra=f"location /slow/ {{ limit_rate {SLOW_RATE}; }}")
    write_workspace(ctx.workspace, f"http://127.0.0.1:{port}")
    wd = ctx.launch()
    check(wd.state()["activeRequest"]["id"] == "r-index", "the draft is the collection's first request")

    open_benchmark(wd)
    check(wd.text(tid("bench-target")) == "Target: GET {{baseUrl}}/index.html",
          "the target line shows the draft as edited")
    check(wd.find_all(tid("bench-empty")) != [], "before a run the mode invites to one")
    check(wd.text("section[data-mode='benchmark'] h2") == "多线程压测工坊", "the benchmark speaks the workbench's Chinese")

    # -- a fractional concurrency is refused in the page --------------------------
    wd.type(tid("bench-concurrency"), "2.5", clear=True)
    before = log_lines(access)
    wd.click(tid("bench-start"))
    wait_until("the concurrency's refusal", lambda: toast(wd) == "并发线程 (1-64): 只能填写整数 (1–64)", 10)
    check(not wd.find_all(tid("bench-progress")) and log_lines(access) == before, "no benchmark ran")
    check(wd.js("return document.querySelector('[data-testid=\"bench-concurrency\"]').getAttribute('aria-invalid')")
          == "true", "the concurrency field is marked")
    check("invalid args" not in wd.body_text(), "no argument-reader text reaches the page")
    painted_shots(ctx, "benchmark-refused-zh")
    wd.click("header button[title='Switch Language']")
    wait_until("English", lambda: wd.text(tid("bench-start")).strip() == "Start Benchmark", 5)
    wd.click(tid("bench-start"))
    wait_until("the English refusal",
               lambda: toast(wd) == "Concurrency (1-64): takes whole numbers only (1–64)", 10)
    painted_shots(ctx, "benchmark-refused-en")
    wd.click("header button[title='Switch Language']")
    wait_until("Chinese", lambda: wd.text(tid("bench-start")).strip() == "开始压测", 5)

    # -- 2,000 requests at concurrency 16 ---------------------------------------
    wd.type(tid("bench-concurrency"), "16", clear=True)
    wd.type(tid("bench-total"), str(TOTAL), clear=True)
    before = log_lines(access)
    wd.js(RECORD)
    wd.click(tid("bench-start"))
    wait_until("the result cards", lambda: wd.find_all(tid("bench-cards")) and wd.find_all(tid("bench-start")), 60)
    wd.js("window.__benchObserver.disconnect()")
    samples = wd.js("return window.__benchSamples")
    percents = [s["percent"] for s in samples]
    check(any(0 < p < 100 for p in percents), f"the bar showed progress on its way ({len(samples)} samples)")
    check(percents == sorted(percents), "the bar never moved back")
    check(samples[-1]["text"] == f"{TOTAL} / {TOTAL} (100%)", "the progress line ends on 2000 / 2000 (100%)")
    rate = wd.text(tid("bench-progress-rate"))
    check(rate.endswith(" req/s"), f"the progress line shows the live throughput ({rate})")

    shown = page_result(wd)
    check(sorted(shown["cards"]) == ["avgmin", "errors", "p50", "p95", "p99", "qps"], "six result cards")
    for key, label in (("p50", "P50"), ("p95", "P95"), ("p99", "P99"), ("avgmin", "Avg / Min")):
        check(shown["cards"][key].startswith(label) and (" ms" in shown["cards"][key] or " s" in shown["cards"][key]),
              f"the {label} card shows a duration")
    check(shown["cards"]["errors"].endswith("0.00% (0)"), "no request failed")
    check([r["key"] for r in shown["rows"]] == ["200"], "the histogram holds one row, 200")
    row = shown["rows"][0]
    check(row["width"] == "100%" and row["text"].split()[-1] == str(TOTAL), "the 200 bar spans the track with 2000")
    wait_until("2000 lines in the access log", lambda: log_lines(access) - before >= TOTAL, 10)
    check(log_lines(access) - before == TOTAL, "nginx's access log holds exactly 2000 requests")

    painted_shots(ctx, "benchmark")

    # -- every card's value on one line, at the narrowest and a wide window, also
    # with the widest figures a run can show ---------------------------------------
    def cards_fit():
        for key in ("qps", "p50", "p95", "p99", "avgmin", "errors"):
            check_one_line(wd, f"{tid('bench-card-' + key)} > div:last-child", f"the {key} card's value", kind="text")
    at_widths(ctx, cards_fit, shot="benchmark-cards")
    wd.js("""
const widest = { qps: '123456.78', p50: '999.99 ms', p95: '999.99 ms', p99: '999.99 ms',
                 avgmin: '999.99 ms / 999.99 ms', errors: '100.00% (2000)' };
for (const [key, text] of Object.entries(widest)) {
  document.querySelector(`[data-testid="bench-card-${key}"] > div:last-child`).textContent = text;
}""")
    at_widths(ctx, cards_fit, shot="benchmark-cards-widest")

    # -- a slow benchmark, cancelled after its first progress ------------------------
    wd.click("//div[@data-testid='collections-list']//*[text()='Slow']")
    wait_until("the slow request as draft", lambda: wd.state()["activeRequest"]["id"] == "r-slow", 10)
    open_benchmark(wd)
    check(wd.value(tid("bench-concurrency")) == "8" and wd.value(tid("bench-total")) == "100",
          "a new visit starts from the default fields")
    wd.type(tid("bench-concurrency"), "4", clear=True)
    before = log_lines(access, "/slow/")
    wd.click(tid("bench-start"))
    wd.click(tid("bench-cancel"))  # before the first progress: no effect
    wait_until("the first progress", lambda: wd.text(tid("bench-progress-count")).split(" / ")[0] not in ("0", ""), 30)
    wd.click(tid("bench-cancel"))
    wait_until("the cancelled benchmark's result", lambda: wd.find_all(tid("bench-cards")) and
               wd.find_all(tid("bench-start")), 30)
    shown = page_result(wd)
    done = int(shown["rows"][0]["text"].split()[-1])
    check(shown["rows"][0]["key"] == "200" and 4 <= done < 100,
          f"the cancelled benchmark ended early with {done} of 100 requests")
    wait_until("the slow requests in the log", lambda: log_lines(access, "/slow/") - before >= done, 10)
    check(log_lines(access, "/slow/") - before == done, "nginx saw exactly the requests the result counts")


if __name__ == "__main__":
    suite_main(run)
