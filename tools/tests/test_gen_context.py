#!/usr/bin/env python3
"""Tests of tools/gen_context.py: resolved grants, overlays, embedded text, failures."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)
import gen_context  # noqa: E402
import talvoro_png  # noqa: E402

SCRIPT = os.path.join(TOOLS, "gen_context.py")
PERMISSION_DIRS = ("permissions", "platform/permissions", "plugins/talvoro-push/permissions")
DEFAULT_URL = "https://app.talvoro.jp"

CAPTURE_COMMANDS = ("meeting_capture_supported", "read_meeting_capture",
                    "start_meeting_capture", "stop_meeting_capture")
PLATFORM_COMMANDS = ("plugin:app|version", "plugin:app|name", "plugin:app|identifier",
                     "plugin:event|emit", "plugin:window|set_focus", "plugin:window|set_title",
                     "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
                     "plugin:deep-link|get_current")


def grant(command, local, *remote):
    return {"command": command, "window": "main", "local": local, "remote": list(remote)}


def expected_grants(origin):
    return ([grant(c, True) for c in PLATFORM_COMMANDS]
            + [grant(c, True, origin, origin + "/*") for c in CAPTURE_COMMANDS])


# The default build grants exactly this, in this order.
DEFAULT_GRANTS = expected_grants(DEFAULT_URL)


def copy_inputs(target):
    """A writable copy of every generator input, laid out as in the repository."""
    for name in ("talvoro.conf.json",):
        shutil.copy(os.path.join(REPO, name), target)
    for directory in ("capabilities", "icons") + PERMISSION_DIRS:
        source = os.path.join(REPO, directory)
        os.makedirs(os.path.join(target, directory), exist_ok=True)
        for name in os.listdir(source):
            if os.path.isfile(os.path.join(source, name)):
                shutil.copy(os.path.join(source, name), os.path.join(target, directory))
    os.makedirs(os.path.join(target, "desktop", "macos"))
    shutil.copy(os.path.join(REPO, "desktop", "macos", "entitlements.plist"),
                os.path.join(target, "desktop", "macos"))


def arguments(root, app_url=DEFAULT_URL, overlay=None):
    args = ["--config", os.path.join(root, "talvoro.conf.json"),
            "--capabilities-dir", os.path.join(root, "capabilities"),
            "--icon", os.path.join(root, "icons", "32x32.png"),
            "--app-url", app_url]
    for directory in PERMISSION_DIRS:
        args += ["--permissions-dir", os.path.join(root, directory)]
    if overlay is not None:
        args += ["--overlay", overlay]
    return args


def run_tool(args):
    return subprocess.run([sys.executable, SCRIPT] + args, capture_output=True, text=True)


def dump(root=REPO, **kwargs):
    result = run_tool(arguments(root, **kwargs) + ["--dump-json"])
    if result.returncode != 0:
        raise AssertionError("gen_context failed: " + result.stderr)
    return json.loads(result.stdout)


def c_literal_value(source, name):
    """The bytes of `constexpr char NAME[] = "..." "...";` in generated source."""
    match = re.search(r"constexpr char %s\[\] =\s*((?:\"(?:[^\"\\\n]|\\.)*\"\s*)+);" % name, source)
    if not match:
        raise AssertionError("no literal %s in the generated source" % name)
    out = bytearray()
    for piece in re.findall(r"\"((?:[^\"\\\n]|\\.)*)\"", match.group(1)):
        i = 0
        while i < len(piece):
            ch = piece[i]
            if ch != "\\":
                out += ch.encode("ascii")
                i += 1
                continue
            nxt = piece[i + 1]
            if nxt in "01234567":
                digits = re.match(r"[0-7]{1,3}", piece[i + 1:]).group(0)
                out.append(int(digits, 8))
                i += 1 + len(digits)
            elif nxt == "x":
                digits = re.match(r"[0-9a-fA-F]+", piece[i + 2:]).group(0)
                out.append(int(digits, 16))
                i += 2 + len(digits)
            else:
                out.append({"n": 10, "t": 9, "r": 13, "\"": 34, "\\": 92, "?": 63, "'": 39}[nxt])
                i += 2
    return bytes(out)


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(value, handle, ensure_ascii=False, indent=2)


def edit_json(path, change):
    with open(path, encoding="utf-8") as handle:
        value = json.load(handle)
    change(value)
    write_json(path, value)


def png_bytes(width, height, color_type=6, channels=4, bit_depth=8):
    raw = b"".join(b"\0" + b"\x80" * (width * channels) for _ in range(height))

    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload
                + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


class TempTree(unittest.TestCase):
    """Each test works on its own copy of the inputs; reset() starts a fresh one."""

    _tmp = None

    def setUp(self):
        self.reset()

    def tearDown(self):
        self._tmp.cleanup()

    def reset(self):
        if self._tmp is not None:
            self._tmp.cleanup()
        self._tmp = tempfile.TemporaryDirectory()
        self.root = self._tmp.name
        copy_inputs(self.root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def overlay(self, value, name="overlay.json"):
        path = self.path(name)
        if isinstance(value, str):
            with open(path, "w", encoding="utf-8") as handle:
                handle.write(value)
        else:
            write_json(path, value)
        return path

    def generate(self, **kwargs):
        out = self.path("out", "generated_context.cpp")
        result = run_tool(arguments(self.root, **kwargs)
                          + ["--out", out, "--depfile", out[:-4] + ".d"])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, encoding="utf-8") as handle:
            return handle.read()

    def assertFails(self, fragment, **kwargs):
        result = run_tool(arguments(self.root, **kwargs) + ["--dump-json"])
        self.assertNotEqual(result.returncode, 0, "expected a failure mentioning " + fragment)
        self.assertEqual(result.stdout, "")
        self.assertTrue(result.stderr.startswith("gen_context: "), result.stderr)
        self.assertIn(fragment, result.stderr)


class DefaultBuild(unittest.TestCase):
    def test_grants_are_exactly_the_default_table(self):
        context = dump()
        self.assertEqual(context["grants"], DEFAULT_GRANTS)

    def test_no_page_gets_a_push_or_auth_command(self):
        commands = [g["command"] for g in dump()["grants"]]
        self.assertFalse([c for c in commands if c.startswith(("plugin:talvoro-push|",
                                                                 "plugin:talvoro-auth|"))])

    def test_identity_scope_and_icon(self):
        context = dump()
        with open(os.path.join(REPO, "talvoro.conf.json"), encoding="utf-8") as handle:
            config = json.load(handle)
        expected = {
            "configFileName": "talvoro.conf.json",
            "appOrigin": "https://app.talvoro.jp",
            "productName": "TALVORO",
            "version": "0.1.1",
            "identifier": "jp.talvoro.desktop",
            "packageName": "talvoro-desktop",
            "packageDescription": "TAL:VORO デスクトップアプリ (本番 Web をロードするシェル)",
            "plugins": config["plugins"],
            "openerScope": ["mailto:*", "tel:*", "http://*", "https://*"],
        }
        for key, value in expected.items():
            with self.subTest(key=key):
                self.assertEqual(context[key], value)
        self.assertEqual(context["plugins"]["deep-link"]["desktop"]["schemes"], ["talvoro"])
        self.assertEqual(context["defaultWindowIcon"]["bytes"], 32 * 32 * 4)

    def test_embedded_text_is_the_file_byte_for_byte(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "generated_context.cpp")
            result = run_tool(arguments(REPO) + ["--out", out])
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as handle:
                source = handle.read()
        with open(os.path.join(REPO, "talvoro.conf.json"), "rb") as handle:
            self.assertEqual(c_literal_value(source, "kEmbeddedConfig"), handle.read())
        self.assertEqual(c_literal_value(source, "kConfigFileName"), b"talvoro.conf.json")


class AppOrigin(unittest.TestCase):
    def test_other_origin_changes_only_the_capture_patterns(self):
        for url, origin in (("http://127.0.0.1:8123", "http://127.0.0.1:8123"),
                            ("https://staging.talvoro.jp/", "https://staging.talvoro.jp")):
            with self.subTest(url=url):
                context = dump(app_url=url)
                self.assertEqual(context["grants"], expected_grants(origin))
                self.assertEqual(context["openerScope"], dump()["openerScope"])

    def test_origin_is_written_as_pages_are_compared(self):
        table = (
            ("https://app.talvoro.jp", "https://app.talvoro.jp"),
            ("https://APP.Talvoro.JP/", "https://app.talvoro.jp"),
            ("https://app.talvoro.jp:443", "https://app.talvoro.jp"),
            ("http://localhost:80/", "http://localhost"),
            ("http://localhost:8080", "http://localhost:8080"),
            ("http://[::1]:8123", "http://[::1]:8123"),
            ("http://[0:0:0:0:0:0:0:1]", "http://[::1]"),
            ("http://127.0.0.1:8123", "http://127.0.0.1:8123"),
        )
        for url, origin in table:
            with self.subTest(url=url):
                self.assertEqual(gen_context.origin_of(url), origin)

    def test_non_origins_are_refused(self):
        table = (
            ("ftp://app.talvoro.jp", "http or https"),
            ("app.talvoro.jp", "http or https"),
            ("https://app.talvoro.jp/app", "must be an origin"),
            ("https://app.talvoro.jp/?client=desktop", "must be an origin"),
            ("https://app.talvoro.jp/#top", "must be an origin"),
            ("https://user@app.talvoro.jp", "user information"),
            ("https://", "no host"),
            ("https://app.talvoro.jp:99999", "not a valid URL"),
            ("https://会議.jp", "punycode"),
            ("http://127.1", "dotted IPv4"),
            ("http://[::g]", "IPv6"),
        )
        for url, fragment in table:
            with self.subTest(url=url):
                result = run_tool(arguments(REPO, app_url=url) + ["--dump-json"])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("TALVORO_APP_URL", result.stderr)
                self.assertIn(fragment, result.stderr)


class Overlays(TempTree):
    def test_overlay_reaches_the_context_but_not_the_embedded_text(self):
        base_plugins = dump()["plugins"]
        with_dev = {"desktop": {"schemes": ["talvoro", "talvoro-dev"]},
                    "mobile": base_plugins["deep-link"]["mobile"]}
        table = (
            ({"identifier": "jp.talvoro.desktop.beta"},
             {"identifier": "jp.talvoro.desktop.beta", "plugins": base_plugins}),
            ({"plugins": {"deep-link": {"desktop": {"schemes": ["talvoro", "talvoro-dev"]}}}},
             {"identifier": "jp.talvoro.desktop", "plugins": {"deep-link": with_dev}}),
            ({"plugins": {"deep-link": None}},
             {"identifier": "jp.talvoro.desktop", "plugins": {}}),
            ({"plugins": None}, {"identifier": "jp.talvoro.desktop", "plugins": {}}),
            ({"app": {"security": {"capabilities": ["default"]}}},
             {"grants": [grant(c, True) for c in PLATFORM_COMMANDS]}),
            ({}, {"identifier": "jp.talvoro.desktop", "plugins": base_plugins,
                  "grants": DEFAULT_GRANTS}),
        )
        with open(self.path("talvoro.conf.json"), "rb") as handle:
            file_bytes = handle.read()
        for overlay, expected in table:
            with self.subTest(overlay=overlay):
                path = self.overlay(overlay)
                context = dump(self.root, overlay=path)
                for key, value in expected.items():
                    self.assertEqual(context[key], value, key)
                source = self.generate(overlay=path)
                self.assertEqual(c_literal_value(source, "kEmbeddedConfig"), file_bytes)
                self.assertEqual(json.loads(c_literal_value(source, "kPlugins")),
                                 context["plugins"])
                with open(self.path("talvoro.conf.json"), "rb") as handle:
                    self.assertEqual(handle.read(), file_bytes, "the overlay wrote the file")

    def test_bad_overlays_are_refused(self):
        table = (
            ("{", "overlay", "not valid JSON"),
            ([{"identifier": "x"}], "overlay", "must be a JSON object"),
            ({"identifer": "jp.talvoro.desktop.beta"}, "overlay", "identifer"),
            ({"bundle": {"category": "Games"}}, "overlay", "does not read"),
            ({"app": {"windows": [{"label": "x"}]}}, "overlay", "app.windows"),
            ({"app": 5}, "overlay", "set its members"),
            ({"app": None}, "overlay", "holds more than"),
            ({"plugins": {"deep-lnk": None}}, "overlay", "plugins.deep-lnk"),
            ({"identifier": None}, "identifier", "non-empty string"),
            ({"identifier": 5}, "identifier", "non-empty string"),
            ({"plugins": ["deep-link"]}, "plugins", "must be an object"),
            ({"app": {"security": {"capabilities": ["default", "nope"]}}}, "nope",
             "no capability file declares it"),
            ('{"identifier": "a", "identifier": "b"}', "overlay", "appears twice"),
        )
        for overlay, first, second in table:
            with self.subTest(overlay=overlay):
                self.assertFails(first, overlay=self.overlay(overlay))
                result = run_tool(arguments(self.root, overlay=self.overlay(overlay))
                                  + ["--dump-json"])
                self.assertIn(second, result.stderr)

    def test_missing_overlay_file_is_refused(self):
        self.assertFails("cannot read overlay", overlay=self.path("absent.json"))


class Resolution(TempTree):
    def add_capability(self, identifier, windows, permissions, local=True, remote=()):
        write_json(self.path("capabilities", identifier + ".json"),
                   {"identifier": identifier, "windows": windows, "local": local,
                    "remote": list(remote), "permissions": permissions})
        edit_json(self.path("talvoro.conf.json"),
                  lambda c: c["app"]["security"]["capabilities"].append(identifier))

    def test_deny_and_merge(self):
        capture = [g for g in DEFAULT_GRANTS if g["command"] in CAPTURE_COMMANDS]
        platform = [g for g in DEFAULT_GRANTS if g["command"] not in CAPTURE_COMMANDS]
        table = (
            ("deny in the granting capability removes the command",
             ("deny-read", ["main"], ["deny-read-meeting-capture"]), {},
             platform + [g for g in capture if g["command"] != "read_meeting_capture"]),
            ("deny in a later capability removes an earlier grant",
             ("deny-title", ["main"], ["core:window:deny-set-title"]), {},
             [g for g in platform if g["command"] != "plugin:window|set_title"] + capture),
            ("deny for another window pattern leaves main alone",
             ("deny-other", ["other"], ["core:window:deny-set-title"]), {}, DEFAULT_GRANTS),
            ("a second grant to the same window adds its pages",
             ("extra", ["main"], ["allow-stop-meeting-capture"]),
             {"local": False, "remote": ["https://preview.talvoro.jp"]},
             platform + capture[:3] + [dict(capture[3], remote=capture[3]["remote"]
                                            + ["https://preview.talvoro.jp"])]),
            ("a grant to another window is its own",
             ("second-window", ["meeting-*"], ["allow-stop-meeting-capture"]), {},
             DEFAULT_GRANTS + [dict(grant("stop_meeting_capture", True), window="meeting-*")]),
            ("a capability without windows grants nothing",
             ("unbound", [], ["talvoro-push:allow-register", "core:default"]), {},
             DEFAULT_GRANTS),
        )
        for name, (identifier, windows, permissions), extra, grants in table:
            with self.subTest(name):
                self.reset()
                self.add_capability(identifier, windows, permissions, **extra)
                self.assertEqual(dump(self.root)["grants"], grants)

    def test_opener_scope(self):
        extra = [{"identifier": "deny-tel", "scope": {"deny": ["tel:*"]}},
                 {"identifier": "allow-ftp", "scope": {"allow": ["ftp://*"]}}]
        default = ["mailto:*", "tel:*", "http://*", "https://*"]
        table = (
            ("a deny entry removes the glob", ["main"], ["opener:deny-tel"],
             ["mailto:*", "http://*", "https://*"]),
            ("an allow entry is added at the end", ["main"], ["opener:allow-ftp"],
             default + ["ftp://*"]),
            ("the same globs again change nothing", ["main"], ["opener:default"], default),
            ("a capability without windows adds nothing", [], ["opener:allow-ftp"], default),
        )
        for name, windows, permissions, scope in table:
            with self.subTest(name):
                self.reset()
                edit_json(self.path("platform", "permissions", "opener.json"),
                          lambda f: f["permissions"].extend(extra))
                self.add_capability("opener-extra", windows, permissions)
                self.assertEqual(dump(self.root)["openerScope"], scope)


class InvalidInputs(TempTree):
    def test_inconsistent_inputs_are_refused(self):
        cap = ("capabilities", "meeting-capture.json")
        conf = ("talvoro.conf.json",)
        opener = ("platform", "permissions", "opener.json")
        push = ("plugins", "talvoro-push", "permissions", "talvoro-push.json")

        def set_key(key, value):
            return lambda d: d.__setitem__(key, value)

        table = (
            ("unknown permission", cap,
             lambda c: c["permissions"].append("allow-start-meeting-captures"),
             "unknown permission allow-start-meeting-captures"),
            ("permission of another namespace written bare", cap,
             lambda c: c["permissions"].append("allow-register"), "unknown permission"),
            ("missing capability", conf,
             lambda c: c["app"]["security"]["capabilities"].append("screen-share"),
             "lists screen-share, but no capability file declares it"),
            ("capability listed twice", conf,
             lambda c: c["app"]["security"]["capabilities"].append("default"), "twice"),
            ("no capabilities", conf,
             lambda c: c["app"]["security"].__setitem__("capabilities", []), "must not be empty"),
            ("misspelt capability key", cap, set_key("remotes", []), "unknown key 'remotes'"),
            ("unknown placeholder", cap, set_key("remote", ["{WEB_ORIGIN}/*"]),
             "unknown placeholder {WEB_ORIGIN}"),
            ("pattern with a non-canonical origin", cap,
             set_key("remote", ["https://App.Talvoro.jp/*"]), "write its origin as"),
            ("pattern that is no origin", cap, set_key("remote", ["app.talvoro.jp/*"]),
             "not an origin"),
            ("grants to no page", cap, lambda c: (c.__setitem__("local", False),
                                                  c.__setitem__("remote", [])),
             "grants its permissions to no page"),
            ("duplicate permission", push,
             lambda f: f["permissions"].append({"identifier": "allow-register",
                                                "allow": ["register"]}),
             "talvoro-push:allow-register is declared twice"),
            ("set of an unknown permission", opener,
             lambda f: f["sets"][0]["permissions"].append("opener:allow-open-urls"),
             "includes unknown permission opener:allow-open-urls"),
            ("set including itself", opener,
             lambda f: f["sets"][0]["permissions"].append("opener:default"), "includes itself"),
            ("empty permission", push,
             lambda f: f["permissions"].append({"identifier": "allow-nothing"}),
             "neither allows nor denies"),
            ("scope outside the opener", push,
             lambda f: f["permissions"].append({"identifier": "allow-urls",
                                                "scope": {"allow": ["https://*"]}}),
             "holds scopes only for opener"),
            ("command with its prefix", push,
             lambda f: f["permissions"][0].__setitem__("allow", ["plugin:talvoro-push|register"]),
             "is not a command name"),
            ("front end declared", conf, set_key("build", {"frontendDist": "../dist"}),
             "build must be an empty object"),
            ("window declared", conf,
             lambda c: c["app"].__setitem__("windows", [{"label": "main"}]), "app.windows"),
            ("global API", conf, lambda c: c["app"].__setitem__("withGlobalApi", True),
             "withGlobalApi"),
            ("content security policy", conf,
             lambda c: c["app"]["security"].__setitem__("csp", "default-src 'self'"), "csp"),
            ("missing package description", conf,
             lambda c: c["package"].pop("description"), "package.description"),
            ("missing bundle icon", conf,
             lambda c: c["bundle"]["icon"].append("icons/512x512.png"),
             "icons/512x512.png, which does not exist"),
        )
        for name, where, change, fragment in table:
            with self.subTest(name):
                self.reset()
                edit_json(self.path(*where), change)
                self.assertFails(fragment)

    def test_doubtful_json_is_refused(self):
        table = (
            ('{"identifier": "a", "identifier": "b"}', "appears twice"),
            ('{"version": NaN}', "NaN is not JSON"),
            ("\ufeff{}", "byte order mark"),
            ("{,}", "not valid JSON"),
        )
        for text, fragment in table:
            with self.subTest(text=text):
                with open(self.path("talvoro.conf.json"), "w", encoding="utf-8") as handle:
                    handle.write(text)
                self.assertFails(fragment)

    def test_unusable_icons_are_refused(self):
        table = (
            (png_bytes(16, 16), "is 16x16"),
            (png_bytes(32, 32, color_type=3, channels=1), "palette"),
            (png_bytes(32, 32, bit_depth=16, channels=8), "bit depth 16"),
            (png_bytes(32, 32)[:-20], "runs past the end"),
            (b"GIF89a", "bad signature"),
        )
        for data, fragment in table:
            with self.subTest(fragment):
                with open(self.path("icons", "32x32.png"), "wb") as handle:
                    handle.write(data)
                self.assertFails(fragment)

    def test_missing_arguments_are_refused(self):
        result = run_tool(["--config", self.path("talvoro.conf.json"), "--dump-json"])
        self.assertNotEqual(result.returncode, 0)
        result = run_tool(arguments(self.root))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--out", result.stderr)


class Output(TempTree):
    def test_output_does_not_depend_on_where_or_when(self):
        first = self.generate()
        self.assertEqual(self.generate(), first)
        with tempfile.TemporaryDirectory() as other:
            copy_inputs(other)
            out = os.path.join(other, "elsewhere", "context.cpp")
            result = run_tool(arguments(other) + ["--out", out])
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(out, encoding="utf-8") as handle:
                self.assertEqual(handle.read(), first)
        self.assertNotIn(self.root, first)

    def test_depfile_lists_every_input(self):
        overlay = self.overlay({"identifier": "x"})
        self.generate(overlay=overlay)
        with open(self.path("out", "generated_context.d"), encoding="utf-8") as handle:
            text = handle.read()
        target, _, deps = text.partition(": ")
        self.assertEqual(target, self.path("out", "generated_context.cpp"))
        listed = set(deps.replace("\\\n", " ").split())
        wanted = {self.path("talvoro.conf.json"), overlay, self.path("icons", "32x32.png"),
                  os.path.join(TOOLS, "gen_context.py"), os.path.join(TOOLS, "talvoro_png.py")}
        for directory in ("capabilities",) + PERMISSION_DIRS:
            wanted |= {self.path(directory, n) for n in os.listdir(self.path(directory))}
        self.assertEqual(wanted - listed, set())

    def test_literals_keep_every_byte(self):
        table = (
            bytes(range(256)),
            b')delim" R"x(',
            "会議メモ\n\t\"\\??=??/\r\n".encode("utf-8"),
            b"\x001\0012\3777",  # an escape followed by digits
            b"x" * 5000 + b"\n" + b"y" * 17000,
            b"",
        )
        for data in table:
            with self.subTest(data=data[:20]):
                pieces = gen_context.cxx_literal_pieces(data)
                source = "constexpr char kX[] = %s;" % " ".join(pieces)
                self.assertEqual(c_literal_value(source, "kX"), data)
                self.assertTrue(all(len(p) < 16000 for p in pieces))
                self.assertTrue(all(ord(ch) < 128 for ch in source))


PROBE = r"""
#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/core/context.hpp"

namespace {
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}
}  // namespace

int main() {
  auto made = generated::make_generated_context();
  if (!made) {
    std::fputs(made.error().c_str(), stderr);
    return 1;
  }
  const platform::Context& c = *made;
  platform::Json grants = platform::Json::array();
  for (const auto& g : c.grants) {
    grants.push_back({{"command", g.command}, {"window", g.window}, {"local", g.local},
                      {"remote", g.remote}});
  }
  const auto& icon = c.default_window_icon;
  std::string rgba(icon.rgba.begin(), icon.rgba.end());
  platform::Json out = {{"productName", c.product_name}, {"version", c.version},
                        {"identifier", c.identifier}, {"packageName", c.package_name},
                        {"packageDescription", c.package_description}, {"plugins", c.plugins},
                        {"grants", grants}, {"openerScope", c.opener_scope},
                        {"iconSize", {icon.width, icon.height}}, {"icon", hex(rgba)},
                        {"embedded", hex(generated::EMBEDDED_CONFIG)},
                        {"configFileName", std::string(generated::CONFIG_FILE_NAME)}};
  std::puts(out.dump().c_str());
  return 0;
}
"""


def compiler():
    candidate = os.environ.get("TALVORO_TEST_CXX") or shutil.which("g++")
    return candidate if candidate and shutil.which(candidate) else None


@unittest.skipIf(compiler() is None, "no C++ compiler")
class CompiledSource(TempTree):
    # The build's own standard option and flags (clang 16 spells C++23 "c++2b";
    # a libc++ build needs -stdlib=libc++), else GCC's.
    FLAGS = (os.environ.get("TALVORO_TEST_CXX_FLAGS") or "-std=c++23").split() + [
        "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wold-style-cast", "-Wnull-dereference",
        "-Werror"]

    def test_compiled_context_equals_the_resolved_one(self):
        # An awkward configuration: CRLF line ends, quotes, backslashes, question
        # marks, a long line and non-ASCII text must all reach EMBEDDED_CONFIG.
        with open(self.path("talvoro.conf.json"), encoding="utf-8") as handle:
            config = json.load(handle)
        config["notes"] = "議事録 \"quoted\" back\\slash ??= )\" " + "x" * 20000
        text = json.dumps(config, ensure_ascii=False, indent=2).replace("\n", "\r\n")
        with open(self.path("talvoro.conf.json"), "w", encoding="utf-8", newline="") as handle:
            handle.write(text)
        overlay = self.overlay({"identifier": "jp.talvoro.desktop.beta",
                                "plugins": {"deep-link": {"desktop": {"schemes": ["talvoro",
                                                                                  "テスト"]}}}})
        self.generate(overlay=overlay)
        expected = dump(self.root, overlay=overlay)
        probe = self.path("out", "probe.cpp")
        with open(probe, "w", encoding="utf-8") as handle:
            handle.write(PROBE)
        binary = self.path("out", "probe")
        # The context's JSON member is defined with the core's JSON helpers.
        json_source = os.path.join(REPO, "platform", "core", "json.cpp")
        build = subprocess.run([compiler()] + self.FLAGS + ["-I", REPO,
                                self.path("out", "generated_context.cpp"), json_source, probe,
                                "-o", binary],
                               capture_output=True, text=True)
        self.assertEqual(build.returncode, 0, build.stderr)
        ran = subprocess.run([binary], capture_output=True, text=True)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        actual = json.loads(ran.stdout)
        for key in ("productName", "version", "identifier", "packageName", "packageDescription",
                    "plugins", "grants", "openerScope"):
            with self.subTest(key=key):
                self.assertEqual(actual[key], expected[key])
        self.assertEqual(actual["identifier"], "jp.talvoro.desktop.beta")
        with open(self.path("talvoro.conf.json"), "rb") as handle:
            self.assertEqual(bytes.fromhex(actual["embedded"]), handle.read())
        self.assertEqual(actual["configFileName"], "talvoro.conf.json")
        self.assertEqual(actual["iconSize"], [32, 32])
        with open(self.path("icons", "32x32.png"), "rb") as handle:
            self.assertEqual(bytes.fromhex(actual["icon"]), talvoro_png.decode(handle.read()).rgba)


if __name__ == "__main__":
    unittest.main(verbosity=2)
