#!/usr/bin/env python3
"""Draws the TAL:VORO mark and writes the application icons (standard library only).

The mark: a rounded-square badge in deep indigo (lighter at the top), a white
"T" and, beside it, the colon of TAL:VORO as two mint dots. Every size is drawn
from the same shapes at its own resolution, with edges anti-aliased from the
shapes' signed distance, so small sizes stay crisp instead of being scaled down.

    make_icons.py [--out-dir icons]

writes 32x32.png, 128x128.png, 128x128@2x.png (256 pixels), icon.ico (32-bit
images of 32, 16, 24, 48 and 64 pixels and a 256-pixel PNG, in this order) and
icon.icns. The output depends only on this script.
"""

import argparse
import math
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import talvoro_png  # noqa: E402  (sibling module)

# Shapes in unit coordinates: x to the right, y downwards, the icon spans [0, 1].
BADGE = {"center": (0.5, 0.5), "half": (0.445, 0.445), "radius": 0.2}
T_BAR = {"center": (0.43, 0.33), "half": (0.21, 0.06), "radius": 0.035}
T_STEM = {"center": (0.43, 0.515), "half": (0.06, 0.245), "radius": 0.035}
COLON_DOTS = ((0.745, 0.505), (0.745, 0.70))
COLON_RADIUS = 0.06

INDIGO_TOP = (63, 55, 181)
INDIGO_BOTTOM = (30, 27, 102)
GLYPH = (255, 255, 255)
ACCENT = (120, 232, 204)

# The icon file's images, in the order the icon group lists them.
ICO_BITMAP_SIZES = (32, 16, 24, 48, 64)
ICO_PNG_SIZE = 256
# ICNS entries: type code and pixel size.
ICNS_ENTRIES = ((b"ic11", 32), (b"ic12", 64), (b"ic07", 128), (b"ic13", 256), (b"ic08", 256),
                (b"ic14", 512), (b"ic09", 512))
PNG_FILES = (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256))


def rounded_box_distance(x, y, box):
    """Signed distance from (x, y) to a rounded rectangle (negative inside)."""
    (cx, cy), (hx, hy), radius = box["center"], box["half"], box["radius"]
    qx = abs(x - cx) - (hx - radius)
    qy = abs(y - cy) - (hy - radius)
    outside = math.sqrt(max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2)
    return outside + min(max(qx, qy), 0.0) - radius


def colon_distance(x, y):
    return min(math.sqrt((x - cx) ** 2 + (y - cy) ** 2) - COLON_RADIUS for cx, cy in COLON_DOTS)


def coverage(distance, pixel):
    """Part of a pixel of width `pixel` covered by a shape at signed distance `distance`."""
    return min(1.0, max(0.0, 0.5 - distance / pixel))


def mix(under, over, amount):
    return tuple(a + (b - a) * amount for a, b in zip(under, over))


def render(size):
    """The mark at `size` x `size` pixels, as straight RGBA."""
    pixel = 1.0 / size
    rgba = bytearray()
    for row in range(size):
        y = (row + 0.5) * pixel
        badge_colour = mix(INDIGO_TOP, INDIGO_BOTTOM, y)
        for column in range(size):
            x = (column + 0.5) * pixel
            alpha = coverage(rounded_box_distance(x, y, BADGE), pixel)
            if alpha == 0.0:
                rgba += b"\0\0\0\0"
                continue
            glyph = min(rounded_box_distance(x, y, T_BAR), rounded_box_distance(x, y, T_STEM))
            colour = mix(badge_colour, GLYPH, coverage(glyph, pixel))
            colour = mix(colour, ACCENT, coverage(colon_distance(x, y), pixel))
            rgba += bytes(int(round(c)) for c in colour) + bytes((int(round(alpha * 255)),))
    return talvoro_png.Image(size, size, rgba)


def dib(image):
    """A 32-bit icon bitmap: header, BGRA rows bottom up, then the 1-bit AND mask."""
    width, height = image.width, image.height
    mask_stride = ((width + 31) // 32) * 4
    pixels = bytearray()
    mask = bytearray()
    for row in range(height - 1, -1, -1):
        bits = bytearray(mask_stride)
        for column in range(width):
            r, g, b, a = image.pixel(column, row)
            pixels += bytes((b, g, r, a))
            if a == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + bytes(pixels) + bytes(mask)


def ico(images):
    """An icon file holding (size, payload) images in the given order."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    payloads = b""
    for size, payload in images:
        side = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(payload), offset)
        offset += len(payload)
        payloads += payload
    return directory + payloads


def icns(entries):
    """An Apple icon file holding (type code, PNG data) entries."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def build(out_dir):
    """Writes every icon file into out_dir; returns the paths written."""
    sizes = sorted({s for _, s in PNG_FILES} | set(ICO_BITMAP_SIZES) | {ICO_PNG_SIZE}
                   | {s for _, s in ICNS_ENTRIES})
    images = {size: render(size) for size in sizes}
    png = {size: talvoro_png.encode(images[size]) for size in sizes}
    files = {name: png[size] for name, size in PNG_FILES}
    files["icon.ico"] = ico([(size, dib(images[size])) for size in ICO_BITMAP_SIZES]
                            + [(ICO_PNG_SIZE, png[ICO_PNG_SIZE])])
    files["icon.icns"] = icns([(kind, png[size]) for kind, size in ICNS_ENTRIES])
    os.makedirs(out_dir, exist_ok=True)
    written = []
    for name in sorted(files):
        path = os.path.join(out_dir, name)
        with open(path, "wb") as handle:
            handle.write(files[name])
        written.append(path)
    return written


def main(argv=None):
    parser = argparse.ArgumentParser(description="Draws the TAL:VORO application icons.")
    default_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "icons")
    parser.add_argument("--out-dir", default=os.path.normpath(default_dir),
                        help="directory to write into (default: the repository's icons/)")
    args = parser.parse_args(argv)
    for path in build(args.out_dir):
        print(path)


if __name__ == "__main__":
    main()
