#!/usr/bin/env python3
"""The values every package of TALVORO says about itself, read from one place.

    packaging/settings.py shell     KEY='value' lines for a shell's eval
    packaging/settings.py json      the same as one JSON object
    packaging/settings.py get KEY   one value
    packaging/settings.py rc-header FILE
                                    the defines of the executable's version
                                    resource (desktop/windows/talvoro.rc)

Product name, version, identifier, package name and URL scheme come from the
build configuration (talvoro.conf.json), which the shell also embeds. The
publisher and the URLs are packaging settings: build settings read from the
environment, with the defaults below, so that a release can name its publisher
without an edit to the configuration the shell is checked against.

  TALVORO_PUBLISHER    publisher (Apps & Features, CompanyName)   default: the product name
  TALVORO_COPYRIGHT    copyright line (LegalCopyright, copyright)  default: "Copyright <year> <publisher>"
  TALVORO_HOMEPAGE     product home page (URLInfoAbout, Homepage)   default: https://app.talvoro.jp
  TALVORO_SUPPORT_URL  help page (HelpLink, AppStream help URL)     default: the home page
  TALVORO_MAINTAINER   Debian Maintainer field                      default: "<product> <desktop@talvoro.jp>"
  TALVORO_PACKAGE_VERSION  a different version for the packages only (tests of upgrades)

<year> is the year of SOURCE_DATE_EPOCH, else of the last commit, else 1970, so
that two builds of one commit say the same. The WebView2 Runtime download page
is read from platform/win32/runtime_page.hpp, which the shell includes too.
"""

import datetime
import json
import os
import re
import shlex
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The production web app origin: the only public address of the product today.
DEFAULT_HOMEPAGE = "https://app.talvoro.jp"
RUNTIME_HEADER = os.path.join(ROOT, "platform", "win32", "runtime_page.hpp")
# Statements the English synopsis and description of the packages are made of.
SUMMARY = "Desktop app of the TALVORO meeting-notes service"
SUMMARY_JA = "会議メモサービス TALVORO のデスクトップアプリ"
VERSION_RE = re.compile(r"^[0-9]+\.[0-9]+\.[0-9]+$")


def fail(message):
    sys.exit("settings: " + message)


def source_date_epoch():
    """The build's fixed time: SOURCE_DATE_EPOCH, else the last commit's time."""
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if value:
        if not value.isdigit():
            fail("SOURCE_DATE_EPOCH must be a number of seconds, not %r" % value)
        return int(value)
    try:
        done = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"],
                              capture_output=True, text=True, check=True, timeout=30)
        return int(done.stdout.strip())
    except (OSError, subprocess.SubprocessError, ValueError):
        return 0


def runtime_page():
    with open(RUNTIME_HEADER, encoding="utf-8") as handle:
        match = re.search(r'WEBVIEW2_RUNTIME_DOWNLOAD_URL\[\]\s*=\s*"([^"]+)"', handle.read())
    if not match:
        fail("%s defines no WEBVIEW2_RUNTIME_DOWNLOAD_URL" % RUNTIME_HEADER)
    return match[1]


def settings():
    with open(os.path.join(ROOT, "talvoro.conf.json"), encoding="utf-8") as handle:
        conf = json.load(handle)
    epoch = source_date_epoch()
    env = os.environ
    product = conf["productName"]
    version = env.get("TALVORO_PACKAGE_VERSION") or conf["version"]
    if not VERSION_RE.match(version):
        fail("the version %r is not MAJOR.MINOR.PATCH (the installers compare versions)"
             % version)
    publisher = env.get("TALVORO_PUBLISHER") or product
    year = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).year
    homepage = env.get("TALVORO_HOMEPAGE") or DEFAULT_HOMEPAGE
    values = {
        "PRODUCT_NAME": product,
        "VERSION": version,
        "CONFIG_VERSION": conf["version"],
        "IDENTIFIER": conf["identifier"],
        "PACKAGE": conf["package"]["name"],
        "SCHEME": conf["plugins"]["deep-link"]["desktop"]["schemes"][0],
        "PUBLISHER": publisher,
        "COPYRIGHT": env.get("TALVORO_COPYRIGHT") or "Copyright %d %s" % (year, publisher),
        "HOMEPAGE": homepage,
        "SUPPORT_URL": env.get("TALVORO_SUPPORT_URL") or homepage,
        "MAINTAINER": env.get("TALVORO_MAINTAINER") or "%s <desktop@talvoro.jp>" % product,
        "SUMMARY": SUMMARY,
        "SUMMARY_JA": SUMMARY_JA,
        "WEBVIEW2_RUNTIME_PAGE": runtime_page(),
        "SOURCE_DATE_EPOCH": str(epoch),
        "RELEASE_DATE": datetime.datetime.fromtimestamp(
            epoch, datetime.timezone.utc).strftime("%Y-%m-%d"),
    }
    for name, value in values.items():
        if any(ord(c) < 32 or c == '"' for c in value):
            fail("%s holds a control character or a double quote: %r" % (name, value))
    return values


def rc_header(values, path):
    # The executable carries the configuration's version, whatever the packages say.
    values = {**values, "VERSION": values["CONFIG_VERSION"]}
    numbers = ",".join(values["VERSION"].split(".") + ["0"])
    lines = ["// Made by packaging/settings.py from the build configuration and the",
             "// packaging settings; included by desktop/windows/talvoro.rc.",
             "#define TALVORO_VERSION_NUMBERS %s" % numbers]
    for name in ("PRODUCT_NAME", "VERSION", "PUBLISHER", "COPYRIGHT"):
        lines.append('#define TALVORO_%s "%s"' % (name, values[name]))
    text = "\n".join(lines) + "\n"
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    # Rewritten only when it changes, so that an unchanged header rebuilds nothing.
    try:
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(text)


def main(argv):
    if not argv or argv[0] not in ("shell", "json", "get", "rc-header"):
        fail("usage: settings.py shell | json | get KEY | rc-header FILE")
    values = settings()
    if argv[0] == "rc-header":
        if len(argv) != 2:
            fail("rc-header needs the file to write")
        rc_header(values, argv[1])
        return
    if argv[0] == "shell":
        for name, value in values.items():
            print("%s=%s" % (name, shlex.quote(value)))
    elif argv[0] == "json":
        print(json.dumps(values, ensure_ascii=False, indent=2))
    else:
        if len(argv) != 2 or argv[1] not in values:
            fail("get needs one of %s" % ", ".join(values))
        print(values[argv[1]])


if __name__ == "__main__":
    main(sys.argv[1:])
