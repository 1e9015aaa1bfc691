#!/usr/bin/env python3
"""Writes a libFuzzer seed corpus for url_fuzz from the WPT URL data.

usage: make_corpus.py WPT_DIR OUT_DIR

Each file follows url_fuzz.cpp's layout: one mode byte, then the input. Parser cases become a
plain input (mode 0) and, where they have a base, "base NUL input" (mode 1); setter cases become
"href NUL value" with the setter's number in bits 1-4.
"""
import hashlib
import json
import os
import sys

SETTERS = ["href", "protocol", "username", "password", "host", "hostname", "port", "pathname",
           "search", "hash"]


def write(out_dir, data):
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)


def utf8(s):
    # Lone surrogates cannot appear in the data the parser sees; encode them as U+FFFD.
    return s.encode("utf-8", "replace")


def main():
    wpt_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    count = 0
    with open(os.path.join(wpt_dir, "urltestdata.json"), encoding="utf-8") as f:
        for case in json.load(f):
            if not isinstance(case, dict):
                continue
            write(out_dir, b"\x00" + utf8(case["input"]))
            count += 1
            if case.get("base"):
                write(out_dir, b"\x01" + utf8(case["base"]) + b"\x00" + utf8(case["input"]))
                count += 1
    with open(os.path.join(wpt_dir, "setters_tests.json"), encoding="utf-8") as f:
        for attribute, cases in json.load(f).items():
            if attribute == "comment":
                continue
            mode = (SETTERS.index(attribute) + 1) << 1
            for case in cases:
                write(out_dir, bytes([mode]) + utf8(case["href"]) + b"\x00" +
                      utf8(case["new_value"]))
                count += 1
    with open(os.path.join(wpt_dir, "toascii.json"), encoding="utf-8") as f:
        for case in json.load(f):
            if isinstance(case, dict):
                write(out_dir, b"\x00https://" + utf8(case["input"]) + b"/x")
                count += 1
    print(f"wrote {count} seeds to {out_dir}")


if __name__ == "__main__":
    main()
