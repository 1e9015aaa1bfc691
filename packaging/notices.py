#!/usr/bin/env python3
"""Licence notices of the packages, from the one list packaging/third_party.json.

    notices.py windows --webview2-sdk DIR --out DIST
        LICENSE.txt (the project's own licence), NOTICE.txt and licenses/ of the
        Windows dist directory
    notices.py deb-copyright --out FILE
        the .deb's machine-readable (DEP-5) copyright file

The project's own code is under the Apache License 2.0 (LICENSE at the top).
"""

import argparse
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import settings  # noqa: E402  (sibling module)


def fail(message):
    sys.exit("notices: " + message)


def components(package):
    with open(os.path.join(HERE, "third_party.json"), encoding="utf-8") as handle:
        listed = json.load(handle)["components"]
    return [c for c in listed if package in c["packages"]]


def source(path, sdk):
    path = path.replace("@WEBVIEW2_SDK@", sdk or "")
    if not os.path.isfile(path):
        fail("the licence text %s is missing" % path)
    return path


def windows(sdk, dist):
    values = settings.settings()
    licenses = os.path.join(dist, "licenses")
    os.makedirs(licenses, exist_ok=True)
    shutil.copyfile(os.path.join(ROOT, "LICENSE"), os.path.join(dist, "LICENSE.txt"))
    rows = []
    for component in components("windows"):
        shutil.copyfile(source(component["text"], sdk), os.path.join(licenses, component["file"]))
        files = [component["file"]]
        if "notice" in component:
            shutil.copyfile(source(component["notice"], sdk),
                            os.path.join(licenses, component["notice_file"]))
            files.append(component["notice_file"])
        rows.append("  %s\n    %s; %s\n    licenses/%s"
                    % (component["name"], component["how"], component["license"],
                       ", licenses/".join(files)))
    text = (
        "%(PRODUCT_NAME)s %(VERSION)s (%(IDENTIFIER)s) for Windows 10 and later\n"
        "%(COPYRIGHT)s\n"
        "Licensed under the Apache License, Version 2.0 (LICENSE.txt).\n\n"
        "talvoro_desktop.exe needs the Microsoft Edge WebView2 Runtime\n"
        "(%(WEBVIEW2_RUNTIME_PAGE)s)\n"
        "and loads WebView2Loader.dll from its own folder: keep the two files together.\n\n"
        "Third-party components and their licences:\n" % values) + "\n".join(rows) + "\n"
    # CR LF: the file is read with Notepad.
    with open(os.path.join(dist, "NOTICE.txt"), "w", encoding="utf-8", newline="\r\n") as handle:
        handle.write(text)


def expat_text():
    """The Expat licence paragraph of Debian's nlohmann-json copyright file."""
    path = "/usr/share/doc/nlohmann-json3-dev/copyright"
    with open(source(path, None), encoding="utf-8") as handle:
        paragraphs = handle.read().split("\n\n")
    for paragraph in paragraphs:
        if paragraph.startswith("License: Expat\n"):
            return paragraph.rstrip("\n")
    fail("%s has no standalone Expat licence paragraph" % path)


def deb_copyright(out):
    values = settings.settings()
    year_holder = values["COPYRIGHT"]
    if year_holder.lower().startswith("copyright "):
        year_holder = year_holder[len("copyright "):]
    lines = [
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        "Upstream-Name: %s" % values["PACKAGE"],
        "Upstream-Contact: %s" % values["MAINTAINER"],
        "Source: %s" % values["HOMEPAGE"],
        "",
        "Files: *",
        "Copyright: %s" % year_holder,
        "License: Apache-2.0",
        "",
    ]
    licences = {"Apache-2.0"}
    for component in components("deb"):
        if component["license"] != "Expat":
            fail("%s: only Expat texts are written into the copyright file so far"
                 % component["name"])
        lines += [
            "Files: include/nlohmann/*",
            "Copyright: %s" % component["copyright"],
            "License: Expat",
            "Comment: %s, %s from Debian's nlohmann-json3-dev."
            % (component["name"], component["how"]),
            "",
        ]
        licences.add("Expat")
    lines += [
        "License: Apache-2.0",
        " Licensed under the Apache License, Version 2.0 (the \"License\");",
        " you may not use this file except in compliance with the License.",
        " You may obtain a copy of the License at",
        " .",
        "     http://www.apache.org/licenses/LICENSE-2.0",
        " .",
        " Unless required by applicable law or agreed to in writing, software",
        " distributed under the License is distributed on an \"AS IS\" BASIS,",
        " WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.",
        " See the License for the specific language governing permissions and",
        " limitations under the License.",
        " .",
        " On Debian systems, the complete text of the Apache License, Version 2.0",
        " can be found in \"/usr/share/common-licenses/Apache-2.0\".",
    ]
    if "Expat" in licences:
        lines += ["", expat_text()]
    with open(out, "w", encoding="utf-8") as handle:
        handle.write("\n".join(lines) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = parser.add_subparsers(dest="what", required=True)
    win = sub.add_parser("windows")
    win.add_argument("--webview2-sdk", required=True)
    win.add_argument("--out", required=True)
    deb = sub.add_parser("deb-copyright")
    deb.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.what == "windows":
        windows(args.webview2_sdk, args.out)
    else:
        deb_copyright(args.out)


if __name__ == "__main__":
    main()
