#!/usr/bin/env python3
"""Tests of the built Windows executable, read with pefile (Debian's python3-pefile).

    TALVORO_TEST_EXE=<talvoro_desktop.exe> [TALVORO_TEST_EXE_STATIC=1] test_windows_exe.py

What Explorer, the taskbar and Windows' loader read from the file: the
application icon, the version resource, the manifest, and the DLLs it needs
at start. With TALVORO_TEST_EXE_STATIC=1 (the shipped build) it must need no
DLL of the MinGW-w64 runtime.
"""

import os
import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

try:
    import pefile
except ImportError:  # reported by the tests themselves, not as a crash
    pefile = None

EXE = os.environ.get("TALVORO_TEST_EXE")
STATIC = os.environ.get("TALVORO_TEST_EXE_STATIC") == "1"

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
MINGW_RUNTIME = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}


def resources(pe):
    """{(type, id): bytes} of the executable's resources (first language of each)."""
    found = {}
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            language = name.directory.entries[0]
            data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
            found[(kind.id, name.id)] = data
    return found


@unittest.skipIf(pefile is None, "python3-pefile is not installed")
@unittest.skipIf(not EXE, "TALVORO_TEST_EXE does not name the built executable")
class Executable(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pe = pefile.PE(EXE)
        cls.resources = resources(cls.pe)

    def test_icon_group_32512_has_32_bit_images_then_a_256_pixel_png_in_order(self):
        group = self.resources[(RT_GROUP_ICON, 32512)]
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind, count), (0, 1, 6))
        sizes = []
        for i in range(count):
            width, height, _, _, planes, bits, _, icon_id = struct.unpack_from(
                "<BBBBHHIH", group, 6 + 14 * i)
            size = width or 256
            sizes.append(size)
            with self.subTest(size=size):
                self.assertEqual((width or 256, height or 256, bits), (size, size, 32))
                image = self.resources[(RT_ICON, icon_id)]
                if size == 256:
                    self.assertEqual(image[:8], PNG_SIGNATURE)
                else:
                    header_size, dib_width, _, _, dib_bits = struct.unpack_from("<IiiHH", image)
                    self.assertEqual((header_size, dib_width, dib_bits), (40, size, 32))
        self.assertEqual(sizes, [32, 16, 24, 48, 64, 256])

    def test_version_resource_names_the_product_and_its_version(self):
        self.pe.parse_data_directories(
            directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        strings = {}
        for info in self.pe.FileInfo[0] if self.pe.FileInfo else []:
            for table in getattr(info, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        for key, value in (("ProductName", "TALVORO"), ("FileDescription", "TALVORO"),
                           ("FileVersion", "0.1.1"), ("ProductVersion", "0.1.1")):
            with self.subTest(key=key):
                self.assertEqual(strings.get(key), value)
        # The packaging settings' publisher and copyright (packaging/settings.py).
        self.assertTrue(strings.get("CompanyName"))
        self.assertIn(strings.get("CompanyName", "?"), strings.get("LegalCopyright", ""))
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        self.assertEqual((fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0x00010000))
        self.assertEqual((fixed.ProductVersionMS, fixed.ProductVersionLS),
                         (0x00000001, 0x00010000))

    def test_manifest_asks_for_common_controls_6_and_per_monitor_v2(self):
        root = ElementTree.fromstring(self.resources[(RT_MANIFEST, 1)])
        ns = {"asm": "urn:schemas-microsoft-com:asm.v1",
              "v3": "urn:schemas-microsoft-com:asm.v3",
              "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        controls = [e.attrib for e in root.findall(
            "asm:dependency/asm:dependentAssembly/asm:assemblyIdentity", ns)
            if e.attrib.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual(len(controls), 1)
        self.assertEqual(controls[0]["version"], "6.0.0.0")
        awareness = root.find("v3:application/v3:windowsSettings/ws2016:dpiAwareness", ns)
        self.assertIsNotNone(awareness)
        # The first entry a system understands wins: PerMonitorV2 must lead.
        self.assertEqual(awareness.text.split(",")[0].strip(), "PerMonitorV2")

    def test_needs_no_dll_that_may_be_missing_when_it_starts(self):
        imported = {entry.dll.decode().lower() for entry in self.pe.DIRECTORY_ENTRY_IMPORT}
        # Loaded when the window is made, so that its absence can be told to the user.
        self.assertNotIn("webview2loader.dll", imported)
        if STATIC:
            self.assertEqual(imported & MINGW_RUNTIME, set())


if __name__ == "__main__":
    unittest.main(verbosity=2)
