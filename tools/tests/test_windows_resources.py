#!/usr/bin/env python3
"""Tests of desktop/windows/: the manifest, and the compiled resources (with windres)."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, os.path.join(TOOLS, "tests"))
from test_icons import parse_ico  # noqa: E402

WINDOWS = os.path.join(REPO, "desktop", "windows")
WINDRES = os.environ.get("TALVORO_TEST_WINDRES") or shutil.which("x86_64-w64-mingw32-windres")

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def _name(data, pos):
    """A resource type or name: 0xFFFF + number, or a NUL-ended UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def parse_res(data):
    """{(type, name): payload} of a .res file."""
    resources, pos = {}, 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        kind, after = _name(data, pos + 8)
        name, _ = _name(data, after)
        payload = data[pos + header:pos + header + size]
        if kind != 0:
            resources[(kind, name)] = payload
        pos += header + size
        pos += (-pos) % 4
    return resources


def _version_entries(block, pos, end, value_unit):
    """(key, value bytes, children start, entry end) of the version entries in [pos, end)."""
    while pos + 6 <= end:
        length, value_length, _ = struct.unpack_from("<HHH", block, pos)
        if length == 0:
            return
        key_end = pos + 6
        while struct.unpack_from("<H", block, key_end)[0] != 0:
            key_end += 2
        key = block[pos + 6:key_end].decode("utf-16-le")
        value = key_end + 2
        value += (-value) % 4
        children = value + value_length * value_unit
        children += (-children) % 4
        yield key, block[value:value + value_length * value_unit], children, pos + length
        pos += length
        pos += (-pos) % 4


def version_strings(block):
    """Key/value pairs of the StringFileInfo tables of a VS_VERSIONINFO block."""
    values = {}
    for _, _, children, end in _version_entries(block, 0, len(block), 1):
        for key, _, tables, table_end in _version_entries(block, children, end, 1):
            if key != "StringFileInfo":
                continue
            for _, _, strings, strings_end in _version_entries(block, tables, table_end, 1):
                for name, text, _, _ in _version_entries(block, strings, strings_end, 2):
                    values[name] = text.decode("utf-16-le").rstrip("\0")
    return values


class Manifest(unittest.TestCase):
    NS = {"asm": "urn:schemas-microsoft-com:asm.v1"}

    def test_asks_for_common_controls_6(self):
        root = ElementTree.parse(os.path.join(WINDOWS, "talvoro.manifest")).getroot()
        identities = [e.attrib for e in root.findall(
            "asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", self.NS)]
        self.assertIn("Microsoft.Windows.Common-Controls", [i["name"] for i in identities])
        controls = [i for i in identities if i["name"] == "Microsoft.Windows.Common-Controls"][0]
        self.assertEqual(controls["version"], "6.0.0.0")
        self.assertEqual(controls["publicKeyToken"], "6595b64144ccf1df")
        self.assertEqual(controls["type"], "win32")

    def test_declares_per_monitor_v2_dpi_awareness_first(self):
        root = ElementTree.parse(os.path.join(WINDOWS, "talvoro.manifest")).getroot()
        ns = {"v3": "urn:schemas-microsoft-com:asm.v3",
              "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
              "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings"}
        settings = "v3:application/v3:windowsSettings/"
        awareness = root.find(settings + "ws2016:dpiAwareness", ns)
        self.assertIsNotNone(awareness)
        # Windows takes the first value it knows; older ones fall back to PerMonitor.
        self.assertEqual([v.strip() for v in awareness.text.split(",")],
                         ["PerMonitorV2", "PerMonitor"])
        # Windows before 10 1607 read only the older element.
        self.assertEqual(root.find(settings + "ws2005:dpiAware", ns).text, "true/pm")


@unittest.skipIf(WINDRES is None, "no MinGW-w64 windres")
class CompiledResources(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        out = os.path.join(cls._tmp.name, "talvoro.res")
        # The version and names, as the build writes them (cmake/TalvoroContext.cmake),
        # with a publisher given, to see that the setting reaches the resource.
        subprocess.run([sys.executable, os.path.join(REPO, "packaging", "settings.py"), "rc-header",
                        os.path.join(cls._tmp.name, "talvoro_version.h")], check=True,
                       env={**os.environ, "TALVORO_PUBLISHER": "Example Publisher K.K.",
                            "TALVORO_COPYRIGHT": "Copyright 2026 Example Publisher K.K."})
        subprocess.run([WINDRES, "-I", REPO, "-I", cls._tmp.name, "-O", "res",
                        os.path.join(WINDOWS, "talvoro.rc"), "-o", out], check=True,
                       capture_output=True)
        cls.resources = parse_res(read(out))

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_icon_group_32512_lists_the_icon_file_in_order(self):
        group = self.resources[(RT_GROUP_ICON, 32512)]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        _, _, images = parse_ico(read(os.path.join(REPO, "icons", "icon.ico")))
        for i, image in enumerate(images):
            with self.subTest(size=image["width"]):
                width, height, _, _, planes, bits, size, icon_id = struct.unpack_from(
                    "<BBBBHHIH", group, 6 + 14 * i)
                self.assertEqual((width or 256, height or 256, planes, bits, size),
                                 (image["width"], image["height"], 1, 32, image["size"]))
                self.assertEqual(self.resources[(RT_ICON, icon_id)], image["data"])
        self.assertEqual([k for k in self.resources if k[0] == RT_GROUP_ICON],
                         [(RT_GROUP_ICON, 32512)])

    def test_manifest_is_resource_24_id_1(self):
        self.assertEqual(self.resources[(RT_MANIFEST, 1)],
                         read(os.path.join(WINDOWS, "talvoro.manifest")))

    def test_version_information(self):
        block = self.resources[(RT_VERSION, 1)]
        fixed = block.index(struct.pack("<I", 0xFEEF04BD))
        file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", block, fixed + 8)
        self.assertEqual((file_ms, file_ls, product_ms, product_ls),
                         (0x00000001, 0x00010000, 0x00000001, 0x00010000))
        strings = version_strings(block)
        for key, value in (("ProductName", "TALVORO"), ("FileDescription", "TALVORO"),
                           ("FileVersion", "0.1.1"), ("ProductVersion", "0.1.1"),
                           ("CompanyName", "Example Publisher K.K."),
                           ("LegalCopyright", "Copyright 2026 Example Publisher K.K.")):
            with self.subTest(key=key):
                self.assertEqual(strings.get(key), value)


if __name__ == "__main__":
    unittest.main(verbosity=2)
