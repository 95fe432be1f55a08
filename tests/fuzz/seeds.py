#!/usr/bin/env python3
"""Makes each fuzz target's seed corpus in OUT/<target>: the project's own
seeds (tests/fuzz/seeds/<kind>) and inputs taken from ../shared/testdata
(URL test inputs, cURL command lines, Postman and OpenAPI documents).

    tests/fuzz/seeds.py OUT
"""
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TESTDATA = os.path.join(os.path.dirname(ROOT), "shared", "testdata")


def files(folder, suffixes=None):
    if not os.path.isdir(folder):
        return []
    names = sorted(os.listdir(folder))
    return [os.path.join(folder, n) for n in names
            if os.path.isfile(os.path.join(folder, n)) and (suffixes is None or n.endswith(suffixes))]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(out):
    corpora = {}

    def add(target, data):
        corpora.setdefault(target, []).append(data)

    def own(kind, target):
        for p in files(os.path.join(HERE, "seeds", kind)):
            add(target, read(p))

    own("curl", "fuzz_curl")
    for p in files(os.path.join(TESTDATA, "curl"), (".sh",)):
        add("fuzz_curl", read(p))

    own("collection_yaml", "fuzz_collection_yaml")
    own("record_json", "fuzz_record_json")
    own("sse", "fuzz_sse")
    own("proxy_reader", "fuzz_proxy_reader")
    own("json_path", "fuzz_json_path")

    documents = files(os.path.join(TESTDATA, "postman"), (".json",)) + \
        files(os.path.join(TESTDATA, "openapi"), (".yaml", ".json"))
    for p in documents:
        add("fuzz_import", read(p))
        if p.endswith(".json"):
            add("fuzz_json_path", b"$..name\n" + read(p))

    url_data = os.path.join(TESTDATA, "wpt-url", "urltestdata.json")
    if os.path.exists(url_data):
        with open(url_data, encoding="utf-8") as f:
            for case in json.load(f):
                if isinstance(case, dict) and isinstance(case.get("input"), str):
                    add("fuzz_url", case["input"].encode("utf-8", "surrogatepass"))
    ascii_data = os.path.join(TESTDATA, "wpt-url", "toascii.json")
    if os.path.exists(ascii_data):
        with open(ascii_data, encoding="utf-8") as f:
            for case in json.load(f):
                if isinstance(case, dict) and isinstance(case.get("input"), str):
                    add("fuzz_url", f"https://{case['input']}/x".encode("utf-8", "surrogatepass"))

    for target, inputs in corpora.items():
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for i, data in enumerate(inputs):
            with open(os.path.join(folder, f"seed-{i:04d}"), "wb") as f:
                f.write(data)
        print(f"{target}: {len(inputs)} seeds")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1])
