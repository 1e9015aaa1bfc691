"""Minimal PNG reading and writing for the build tools (standard library only).

Reading covers what the build needs and nothing more: 8-bit truecolour images,
with or without alpha, not interlaced. Everything else is refused with a
PngError rather than decoded approximately, so that a wrong icon never reaches
the program unnoticed.
"""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"

COLOR_RGB = 2
COLOR_RGBA = 6
_CHANNELS = {COLOR_RGB: 3, COLOR_RGBA: 4}
_COLOR_NAMES = {0: "greyscale", 2: "RGB", 3: "palette", 4: "greyscale with alpha", 6: "RGBA"}


class PngError(ValueError):
    """The data is not a PNG image this decoder accepts."""


class Image:
    """Straight (non-premultiplied) RGBA pixels, rows top to bottom."""

    def __init__(self, width, height, rgba):
        if len(rgba) != width * height * 4:
            raise ValueError("RGBA data does not match %dx%d" % (width, height))
        self.width = width
        self.height = height
        self.rgba = bytes(rgba)

    def pixel(self, x, y):
        offset = (y * self.width + x) * 4
        return tuple(self.rgba[offset:offset + 4])


def _chunks(data):
    """Yields (type, payload) of every chunk, checking lengths and CRCs."""
    if not data.startswith(SIGNATURE):
        raise PngError("not a PNG file (bad signature)")
    pos = len(SIGNATURE)
    while pos < len(data):
        if pos + 8 > len(data):
            raise PngError("truncated chunk header at byte %d" % pos)
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        end = pos + 8 + length
        if end + 4 > len(data):
            raise PngError("chunk %r runs past the end of the file" % kind.decode("latin-1"))
        payload = data[pos + 8:end]
        (crc,) = struct.unpack(">I", data[end:end + 4])
        if zlib.crc32(kind + payload) & 0xFFFFFFFF != crc:
            raise PngError("chunk %r has a bad CRC" % kind.decode("latin-1"))
        yield kind, payload
        if kind == b"IEND":
            return
        pos = end + 4
    raise PngError("no IEND chunk")


def _header(payload):
    if len(payload) != 13:
        raise PngError("IHDR has %d bytes, not 13" % len(payload))
    width, height, depth, color, compression, filtering, interlace = struct.unpack(
        ">IIBBBBB", payload)
    if width == 0 or height == 0:
        raise PngError("image has no pixels (%dx%d)" % (width, height))
    if color not in _CHANNELS:
        raise PngError("colour type %s is not supported (only 8-bit RGB and RGBA)"
                       % _COLOR_NAMES.get(color, str(color)))
    if depth != 8:
        raise PngError("bit depth %d is not supported (only 8)" % depth)
    if compression != 0 or filtering != 0:
        raise PngError("unknown compression or filter method")
    if interlace != 0:
        raise PngError("interlaced images are not supported")
    return width, height, _CHANNELS[color]


def _paeth(left, up, upper_left):
    estimate = left + up - upper_left
    to_left = abs(estimate - left)
    to_up = abs(estimate - up)
    to_upper_left = abs(estimate - upper_left)
    if to_left <= to_up and to_left <= to_upper_left:
        return left
    if to_up <= to_upper_left:
        return up
    return upper_left


def _unfilter_row(kind, row, prior, bpp):
    """Undoes one row's filter in place; `prior` is the previous unfiltered row."""
    n = len(row)
    if kind == 0:
        return
    if kind == 1:
        for i in range(bpp, n):
            row[i] = (row[i] + row[i - bpp]) & 0xFF
    elif kind == 2:
        for i in range(n):
            row[i] = (row[i] + prior[i]) & 0xFF
    elif kind == 3:
        for i in range(n):
            left = row[i - bpp] if i >= bpp else 0
            row[i] = (row[i] + ((left + prior[i]) >> 1)) & 0xFF
    elif kind == 4:
        for i in range(n):
            left = row[i - bpp] if i >= bpp else 0
            upper_left = prior[i - bpp] if i >= bpp else 0
            row[i] = (row[i] + _paeth(left, prior[i], upper_left)) & 0xFF
    else:
        raise PngError("unknown filter type %d" % kind)


def decode(data):
    """Decodes PNG bytes into an Image (RGB gains an opaque alpha channel)."""
    header = None
    compressed = []
    for kind, payload in _chunks(data):
        if header is None and kind != b"IHDR":
            raise PngError("first chunk is %r, not IHDR" % kind.decode("latin-1"))
        if kind == b"IHDR":
            if header is not None:
                raise PngError("more than one IHDR chunk")
            header = _header(payload)
        elif kind == b"IDAT":
            compressed.append(payload)
        elif kind == b"tRNS":
            raise PngError("tRNS transparency is not supported (write an RGBA image)")
    if header is None or not compressed:
        raise PngError("image data missing")
    width, height, channels = header
    try:
        raw = zlib.decompress(b"".join(compressed))
    except zlib.error as err:
        raise PngError("image data does not decompress: %s" % err) from None
    stride = width * channels
    if len(raw) != height * (stride + 1):
        raise PngError("image data has %d bytes, expected %d" % (len(raw), height * (stride + 1)))
    pixels = bytearray()
    prior = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        row = bytearray(raw[start + 1:start + 1 + stride])
        _unfilter_row(raw[start], row, prior, channels)
        pixels += row
        prior = row
    if channels == 3:
        rgba = bytearray(width * height * 4)
        rgba[0::4] = pixels[0::3]
        rgba[1::4] = pixels[1::3]
        rgba[2::4] = pixels[2::3]
        rgba[3::4] = b"\xff" * (width * height)
        pixels = rgba
    return Image(width, height, pixels)


def read(path):
    with open(path, "rb") as handle:
        return decode(handle.read())


def _chunk(kind, payload):
    crc = zlib.crc32(kind + payload) & 0xFFFFFFFF
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", crc)


def _filter_row(kind, row, prior, bpp):
    """Applies one filter type to a row; `prior` is the previous raw row."""
    out = bytearray(len(row))
    for i, value in enumerate(row):
        left = row[i - bpp] if i >= bpp else 0
        upper_left = prior[i - bpp] if i >= bpp else 0
        if kind == 0:
            predicted = 0
        elif kind == 1:
            predicted = left
        elif kind == 2:
            predicted = prior[i]
        elif kind == 3:
            predicted = (left + prior[i]) >> 1
        elif kind == 4:
            predicted = _paeth(left, prior[i], upper_left)
        else:
            raise ValueError("unknown filter type %d" % kind)
        out[i] = (value - predicted) & 0xFF
    return out


def _cost(filtered):
    """The usual heuristic: the sum of the bytes taken as signed values."""
    return sum(b if b < 128 else 256 - b for b in filtered)


def encode(image, filter_type=None):
    """Encodes an Image as an 8-bit RGBA PNG.

    Each row gets the filter that makes it cheapest to compress, unless
    `filter_type` (0 to 4) forces one filter for every row.
    """
    stride = image.width * 4
    raw = bytearray()
    prior = bytearray(stride)
    for y in range(image.height):
        row = image.rgba[y * stride:(y + 1) * stride]
        kinds = range(5) if filter_type is None else (filter_type,)
        candidates = [(kind, _filter_row(kind, row, prior, 4)) for kind in kinds]
        kind, filtered = min(candidates, key=lambda item: _cost(item[1]))
        raw.append(kind)
        raw += filtered
        prior = row
    header = struct.pack(">IIBBBBB", image.width, image.height, 8, COLOR_RGBA, 0, 0, 0)
    return (SIGNATURE + _chunk(b"IHDR", header) + _chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + _chunk(b"IEND", b""))
