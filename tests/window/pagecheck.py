"""What the window suites read off the page besides its state: the toast,
the window's size, and whether a row of controls or a line of text stays on
one line without spilling out of its box (a failure says what it measured)."""
import time

from webdriver import FIND, Failure, painted, wait_until

WIDTHS = (1024, 1600)

# The rows of the element's laid-out children (or, for text, of its text's
# line boxes), and whether its content is wider than its box.
MEASURE = FIND + """
const el = find(arguments[0]);
if (!el) return null;
const tops = new Set();
const kids = [...el.children].filter((k) => k.getClientRects().length > 0);
if (arguments[1] === 'text' || kids.length === 0) {
  const range = document.createRange();
  range.selectNodeContents(el);
  for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top / 4));
} else {
  for (const k of kids) tops.add(Math.round(k.getBoundingClientRect().top / 4));
}
const box = el.getBoundingClientRect();
const need = kids.reduce((sum, k) => sum + k.getBoundingClientRect().width, 0);
const parent = el.parentElement ? el.parentElement.getBoundingClientRect() : box;
return {
  rows: tops.size,
  overflow: el.scrollWidth > el.clientWidth + 1,
  outside: box.right > parent.right + 1 || box.left < parent.left - 1,
  width: Math.round(box.width),
  need: Math.round(need),
  text: (el.innerText || '').slice(0, 80),
};
"""


def toast(wd):
    """The toast's text, or None while none is shown."""
    return wd.js("const t = document.querySelector('[role=status]'); return t ? t.innerText : null;")


def set_width(ctx, width, height=900):
    """Resizes the window and waits until the page has the new width."""
    wd = ctx.wd
    wd.s("POST", "/window/rect", {"width": width, "height": height})
    wait_until(f"a {width} px wide page",
               lambda: abs(wd.js("return window.innerWidth") - width) <= 24, 10)
    time.sleep(0.2)
    painted(wd)


def measure(wd, locator, kind="children"):
    got = wd.js(MEASURE, locator, kind)
    if got is None:
        raise Failure(f"no element {locator!r} to measure")
    return got


def check_one_line(wd, locator, what, kind="children"):
    """The element's children (or text) lie on one row, inside its box and its parent's."""
    got = measure(wd, locator, kind)
    width = wd.js("return window.innerWidth")
    if got["rows"] != 1 or got["overflow"] or got["outside"]:
        raise Failure(f"{what} at {width} px: {got['rows']} rows, overflow {got['overflow']}, "
                      f"outside {got['outside']} ({got['width']} px, children {got['need']} px: {got['text']!r})")
    print(f"ok - {what} on one line at {width} px", flush=True)


def at_widths(ctx, checks, widths=WIDTHS, shot=None):
    """Runs `checks()` at each width (and takes a screenshot named `shot`-width), then restores the window's size."""
    was = ctx.wd.s("GET", "/window/rect")
    try:
        for width in widths:
            set_width(ctx, width)
            checks()
            if shot:
                ctx.screenshot(f"{shot}-{width}")
    finally:
        set_width(ctx, was["width"], was["height"])
