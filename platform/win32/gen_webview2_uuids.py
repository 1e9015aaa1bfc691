#!/usr/bin/env python3
"""Writes the __CRT_UUID_DECL lines that MinGW-w64 needs for __uuidof on the
interfaces of WebView2.h.

The SDK's header is written for MSVC, whose __uuidof reads the interface's
MIDL_INTERFACE("...") attribute; MinGW-w64 ignores that attribute and looks
for a __CRT_UUID_DECL specialisation instead. The declarations are made from
the header itself at build time, so they always match the SDK in use.

    gen_webview2_uuids.py <WebView2.h> <output header>
"""

import re
import sys

INTERFACE = re.compile(r'MIDL_INTERFACE\("([0-9a-fA-F-]{36})"\)\s*\n\s*(\w+)\s*:')


def uuid_parts(text):
    """"76eceacb-0462-4d94-ac83-423a6793775e" -> the 11 numbers of a GUID."""
    hexes = text.replace("-", "")
    head = [hexes[0:8], hexes[8:12], hexes[12:16]]
    tail = [hexes[i:i + 2] for i in range(16, 32, 2)]
    return ["0x" + part for part in head + tail]


def declarations(header):
    lines = [
        "// Generated from WebView2.h by gen_webview2_uuids.py; do not edit.",
        "#pragma once",
        "",
    ]
    seen = set()
    for uuid, name in INTERFACE.findall(header):
        if name in seen:
            continue
        seen.add(name)
        lines.append("__CRT_UUID_DECL(%s, %s)" % (name, ", ".join(uuid_parts(uuid))))
    return "\n".join(lines) + "\n", len(seen)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], encoding="utf-8", errors="replace") as handle:
        text, count = declarations(handle.read())
    if count == 0:
        sys.stderr.write("gen_webview2_uuids: no MIDL_INTERFACE in %s\n" % argv[1])
        return 1
    with open(argv[2], "w", encoding="utf-8", newline="\n") as handle:
        handle.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
