#!/usr/bin/env python3
"""Lays out the application icon in the hicolor theme's sizes from icons/.

    hicolor_icons.py --icons-dir icons --name jp.talvoro.desktop --out DIR

writes DIR/<N>x<N>/apps/<name>.png for 16, 24, 32, 48, 64, 128 and 256 pixels.
The small sizes are the 32-bit bitmaps of icons/icon.ico (drawn for those
sizes, not scaled), 128 is icons/128x128.png and 256 icons/128x128@2x.png.
A size missing from icons/ stops the packaging rather than leave a hole.
"""

import argparse
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import talvoro_png  # noqa: E402

ICO_SIZES = (16, 24, 32, 48, 64)
PNG_FILES = {128: "128x128.png", 256: "128x128@2x.png"}


def ico_bitmaps(data):
    """{size: Image} of the 32-bit bitmap (DIB) entries of an icon file."""
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    images = {}
    for index in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * index)
        payload = data[offset:offset + size]
        if payload[:8] == talvoro_png.SIGNATURE:
            continue  # the 256-pixel PNG entry
        header_size, dib_width, dib_height, _, dib_bits = struct.unpack_from("<IiiHH", payload, 0)
        if bits != 32 or dib_bits != 32 or dib_width != (width or 256) or dib_height != 2 * dib_width:
            raise ValueError(f"icon entry {index} is not a square 32-bit bitmap")
        side = dib_width
        stride = side * 4
        pixels = payload[header_size:header_size + stride * side]
        rgba = bytearray()
        for row in range(side - 1, -1, -1):  # bottom-up BGRA
            line = pixels[row * stride:(row + 1) * stride]
            for x in range(0, stride, 4):
                b, g, r, a = line[x:x + 4]
                rgba += bytes((r, g, b, a))
        images[side] = talvoro_png.Image(side, side, rgba)
    return images


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--icons-dir", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    with open(os.path.join(args.icons_dir, "icon.ico"), "rb") as handle:
        bitmaps = ico_bitmaps(handle.read())
    files = {}
    for size in ICO_SIZES:
        if size not in bitmaps:
            sys.exit(f"hicolor_icons: icon.ico has no {size}x{size} bitmap")
        files[size] = talvoro_png.encode(bitmaps[size])
    for size, name in PNG_FILES.items():
        path = os.path.join(args.icons_dir, name)
        image = talvoro_png.read(path)
        if (image.width, image.height) != (size, size):
            sys.exit(f"hicolor_icons: {path} is {image.width}x{image.height}, not {size}x{size}")
        with open(path, "rb") as handle:
            files[size] = handle.read()
    for size, data in sorted(files.items()):
        directory = os.path.join(args.out, f"{size}x{size}", "apps")
        os.makedirs(directory, exist_ok=True)
        with open(os.path.join(directory, f"{args.name}.png"), "wb") as handle:
            handle.write(data)


if __name__ == "__main__":
    main()
