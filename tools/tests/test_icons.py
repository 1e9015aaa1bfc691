#!/usr/bin/env python3
"""Tests of the PNG codec and of the committed icons (tools/make_icons.py)."""

import os
import struct
import sys
import tempfile
import unittest
import zlib

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ICONS = os.path.join(os.path.dirname(TOOLS), "icons")
sys.path.insert(0, TOOLS)
import make_icons  # noqa: E402
import talvoro_png  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read(name, directory=ICONS):
    with open(os.path.join(directory, name), "rb") as handle:
        return handle.read()


def png(width, height, color_type, rows):
    """A PNG written by hand: `rows` are (filter type, filtered bytes)."""
    def chunk(kind, payload):
        return (struct.pack(">I", len(payload)) + kind + payload
                + struct.pack(">I", zlib.crc32(kind + payload) & 0xFFFFFFFF))
    raw = b"".join(bytes([kind]) + bytes(data) for kind, data in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    return (PNG_SIGNATURE + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


def parse_ico(data):
    reserved, kind, count = struct.unpack_from("<HHH", data)
    entries = []
    for i in range(count):
        width, height, colours, _, planes, bits, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        entries.append({"width": width or 256, "height": height or 256, "colours": colours,
                        "planes": planes, "bits": bits, "data": data[offset:offset + size],
                        "offset": offset, "size": size})
    return reserved, kind, entries


def dib_pixels(payload):
    """RGBA rows top to bottom, and the AND mask as booleans, from a 32-bit icon DIB."""
    (header, width, height, planes, bits, compression) = struct.unpack_from("<IiiHHI", payload)
    assert (header, planes, bits, compression) == (40, 1, 32, 0), "not a 32-bit BI_RGB DIB"
    assert height == 2 * width, "icon DIB height must count colour and mask"
    side = width
    pixels = payload[40:40 + side * side * 4]
    mask_stride = ((side + 31) // 32) * 4
    mask = payload[40 + side * side * 4:]
    rgba, transparent = bytearray(), []
    for row in range(side - 1, -1, -1):  # stored bottom up
        for column in range(side):
            b, g, r, a = pixels[(row * side + column) * 4:(row * side + column) * 4 + 4]
            rgba += bytes((r, g, b, a))
            transparent.append(bool(mask[row * mask_stride + column // 8] & (0x80 >> column % 8)))
    return side, bytes(rgba), transparent, len(mask) == side * mask_stride


def parse_icns(data):
    assert data[:4] == b"icns"
    (total,) = struct.unpack(">I", data[4:8])
    entries, pos = [], 8
    while pos < len(data):
        kind = data[pos:pos + 4]
        (length,) = struct.unpack(">I", data[pos + 4:pos + 8])
        entries.append((kind, data[pos + 8:pos + length]))
        pos += length
    return total, pos, entries


class PngDecoder(unittest.TestCase):
    def test_each_filter_type_round_trips(self):
        # Values chosen so that every filter predicts badly somewhere.
        rgba = bytes((x * 37 + y * 101 + (x * y) % 7) & 0xFF for y in range(9) for x in range(44))
        image = talvoro_png.Image(11, 9, rgba)
        for kind in range(5):
            with self.subTest(filter=kind):
                self.assertEqual(talvoro_png.decode(talvoro_png.encode(image, kind)).rgba, rgba)
        self.assertEqual(talvoro_png.decode(talvoro_png.encode(image)).rgba, rgba)

    def test_hand_filtered_rgb_image(self):
        # Rows filtered by hand with the PNG rules. Row 1 (Paeth) exercises the
        # predictor's ties: channel 0 picks "up" over "upper left" (pb == pc),
        # channel 1 picks "left" over "upper left" (pa == pc), channel 2 picks
        # "upper left".
        rows = [
            (0, [10, 10, 7, 20, 12, 9]),
            (4, [251, 252, 254, 80, 94, 93]),
            (3, [5, 4, 5, 253, 253, 253]),
            (1, [1, 2, 3, 255, 254, 253]),
            (2, [8, 7, 6, 255, 255, 255]),
        ]
        expected = [
            (10, 10, 7), (20, 12, 9),
            (5, 6, 5), (100, 100, 100),
            (7, 7, 7), (50, 50, 50),
            (1, 2, 3), (0, 0, 0),
            (9, 9, 9), (255, 255, 255),
        ]
        image = talvoro_png.decode(png(2, 5, 2, rows))
        self.assertEqual((image.width, image.height), (2, 5))
        self.assertEqual([image.pixel(i % 2, i // 2) for i in range(10)],
                         [p + (255,) for p in expected])

    def test_unsupported_or_damaged_files_are_refused(self):
        good = png(1, 1, 6, [(0, [1, 2, 3, 4])])
        bad_crc = bytearray(good)
        bad_crc[-20] ^= 1
        table = (
            (b"not a png", "bad signature"),
            (good[:-12], "no IEND"),
            (bytes(bad_crc), "bad CRC"),
            (png(1, 1, 3, [(0, [0])]), "palette"),
            (png(1, 1, 0, [(0, [0])]), "greyscale"),
            (png(1, 1, 6, [(5, [1, 2, 3, 4])]), "unknown filter type 5"),
            (png(2, 1, 6, [(0, [1, 2, 3, 4])]), "expected"),
        )
        for data, fragment in table:
            with self.subTest(fragment):
                with self.assertRaises(talvoro_png.PngError) as caught:
                    talvoro_png.decode(data)
                self.assertIn(fragment, str(caught.exception))


class CommittedIcons(unittest.TestCase):
    def test_window_icon_is_a_rounded_badge(self):
        image = talvoro_png.decode(read("32x32.png"))
        self.assertEqual((image.width, image.height, len(image.rgba)), (32, 32, 4096))
        for corner in ((0, 0), (31, 0), (0, 31), (31, 31)):
            self.assertEqual(image.pixel(*corner)[3], 0, corner)
        r, g, b, a = image.pixel(5, 16)  # badge, left of the T
        self.assertEqual(a, 255)
        self.assertTrue(b > 90 and b > r + 40 and b > g + 40, "badge is not indigo")
        self.assertEqual(image.pixel(13, 20), (255, 255, 255, 255))  # the T's stem
        r, g, b, a = image.pixel(24, 22)  # the colon's lower dot
        self.assertTrue(g > 180 and g > r + 60, "colon is not mint")

    def test_png_files_have_their_sizes(self):
        for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
            with self.subTest(name):
                image = talvoro_png.decode(read(name))
                self.assertEqual((image.width, image.height), (size, size))

    def test_ico_holds_the_six_images_in_order(self):
        data = read("icon.ico")
        reserved, kind, entries = parse_ico(data)
        self.assertEqual((reserved, kind), (0, 1))
        self.assertEqual([e["width"] for e in entries], [32, 16, 24, 48, 64, 256])
        end = 6 + 16 * len(entries)
        for entry in entries:
            with self.subTest(size=entry["width"]):
                self.assertEqual((entry["width"], entry["planes"], entry["bits"],
                                  entry["colours"]), (entry["height"], 1, 32, 0))
                self.assertEqual(entry["offset"], end, "images must follow each other")
                self.assertEqual(len(entry["data"]), entry["size"])
                end += entry["size"]
        self.assertEqual(end, len(data))
        self.assertTrue(entries[-1]["data"].startswith(PNG_SIGNATURE))
        last = talvoro_png.decode(entries[-1]["data"])
        self.assertEqual((last.width, last.height), (256, 256))
        for entry in entries[:-1]:
            with self.subTest(size=entry["width"]):
                side, rgba, transparent, mask_complete = dib_pixels(entry["data"])
                self.assertEqual(side, entry["width"])
                self.assertTrue(mask_complete)
                self.assertEqual(transparent, [rgba[i * 4 + 3] == 0 for i in range(side * side)])

    def test_ico_bitmap_is_the_png_image(self):
        # Catches swapped channels or rows: the 32-pixel DIB must equal 32x32.png.
        _, _, entries = parse_ico(read("icon.ico"))
        side, rgba, _, _ = dib_pixels(entries[0]["data"])
        self.assertEqual(rgba, talvoro_png.decode(read("32x32.png")).rgba)

    def test_icns_entries(self):
        data = read("icon.icns")
        total, end, entries = parse_icns(data)
        self.assertEqual((total, end), (len(data), len(data)))
        sizes = {b"ic07": 128, b"ic08": 256, b"ic09": 512, b"ic11": 32, b"ic12": 64,
                 b"ic13": 256, b"ic14": 512}
        kinds = [kind for kind, _ in entries]
        self.assertIn(b"ic07", kinds)
        self.assertIn(b"ic08", kinds)
        for kind, payload in entries:
            with self.subTest(kind=kind):
                image = talvoro_png.decode(payload)
                self.assertEqual((image.width, image.height), (sizes[kind], sizes[kind]))

    def test_committed_icons_match_the_script(self):
        with tempfile.TemporaryDirectory() as fresh:
            make_icons.build(fresh)
            for name in ("32x32.png", "128x128.png", "128x128@2x.png"):
                with self.subTest(name):
                    self.assertEqual(talvoro_png.decode(read(name, fresh)).rgba,
                                     talvoro_png.decode(read(name)).rgba,
                                     "icons/ is stale: run tools/make_icons.py")
            committed, remade = parse_ico(read("icon.ico"))[2], parse_ico(read("icon.ico", fresh))[2]
            for old, new in zip(committed[:-1], remade[:-1]):
                self.assertEqual(old["data"], new["data"], "icons/icon.ico is stale")


if __name__ == "__main__":
    unittest.main(verbosity=2)
