#!/usr/bin/python3
"""Reads run reports the way outside tools do and prints what they saw as JSON.

  report_tools.py junit FILE      parses FILE with junitparser
  report_tools.py markdown FILE   renders FILE with cmark-gfm (table extension)

junit prints {"root": {...}, "suites": [{..., "cases": [{..., "failures": [...]}]}]};
markdown prints {"tables": [{"head": [...], "rows": [[...], ...]}], "headings": [...],
"items": [...], "tags": [...]} with each cell's, heading's and list item's text
content, and every element name in the HTML. Raw HTML is passed through
(--unsafe), so that any HTML the report lets through shows up in "tags".
"""
import json
import subprocess
import sys
from html.parser import HTMLParser


def junit(path):
    from junitparser import JUnitXml, TestSuite, Failure

    xml = JUnitXml.fromfile(path)
    suites = [xml] if isinstance(xml, TestSuite) else list(xml)
    out = {
        "root": {"name": xml.name, "tests": xml._elem.get("tests"), "failures": xml._elem.get("failures"),
                 "time": xml._elem.get("time")},
        "suites": [],
    }
    for suite in suites:
        s = {"name": suite.name, "tests": suite._elem.get("tests"), "failures": suite._elem.get("failures"),
             "time": suite._elem.get("time"), "cases": []}
        for case in suite:
            s["cases"].append({
                "classname": case.classname,
                "name": case.name,
                "time": case._elem.get("time"),
                "failures": [{"message": r.message, "text": r.text} for r in case.result if isinstance(r, Failure)],
            })
        out["suites"].append(s)
    return out


class Tables(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables = []
        self.headings = []
        self.cell = None
        self.row = None
        self.section = None
        self.heading = None
        self.items = []
        self.item = None
        self.tags = set()

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        if tag == "li":
            self.item = ""
        if tag == "table":
            self.tables.append({"head": [], "rows": []})
        elif tag in ("thead", "tbody"):
            self.section = tag
        elif tag == "tr":
            self.row = []
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag in ("h1", "h2", "h3"):
            self.heading = ""

    def handle_endtag(self, tag):
        if tag == "li" and self.item is not None:
            self.items.append(self.item)
            self.item = None
        if tag in ("td", "th") and self.row is not None:
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr" and self.tables:
            if self.section == "thead":
                self.tables[-1]["head"] = self.row
            else:
                self.tables[-1]["rows"].append(self.row)
            self.row = None
        elif tag in ("h1", "h2", "h3") and self.heading is not None:
            self.headings.append(self.heading)
            self.heading = None

    def handle_data(self, data):
        if self.item is not None:
            self.item += data
        if self.cell is not None:
            self.cell += data
        if self.heading is not None:
            self.heading += data


def markdown(path):
    html = subprocess.run(["cmark-gfm", "--unsafe", "-e", "table", path], check=True, capture_output=True).stdout
    parser = Tables()
    parser.feed(html.decode("utf-8"))
    return {"tables": parser.tables, "headings": parser.headings, "items": parser.items,
            "tags": sorted(parser.tags)}


if __name__ == "__main__":
    kind, path = sys.argv[1], sys.argv[2]
    result = junit(path) if kind == "junit" else markdown(path)
    sys.stdout.write(json.dumps(result, ensure_ascii=True))
