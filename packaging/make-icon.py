#!/usr/bin/env python3
"""Draws Quorvel's default launcher icon: a disk drive on a small network.

Writes icon.ico with two entries, a 64x64 one stored as PNG (what current
desktops pick) and a 32x32 one stored as a classic bitmap (what older icon
readers understand), from one vector description, so both sizes agree.
Only the standard library is used, so the icon can be rebuilt anywhere:

    python3 packaging/make-icon.py                      # rewrites the shipped icon
    python3 packaging/make-icon.py --png /tmp/icon.png  # also a PNG to look at

The output is deterministic: running it again gives the same bytes.
"""

import argparse
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_ICO = os.path.join(HERE, "xdg", "Quorvel", "icon.ico")

SUPERSAMPLING = 4

OUTLINE = (31, 51, 71)
BODY = (59, 91, 122)
BODY_LIGHT = (96, 133, 168)
LED = (76, 217, 100)
NODE = (242, 140, 40)


def rounded_rect(x, y, left, top, right, bottom, radius):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return math.hypot(x - cx, y - cy) - radius


def segment(x, y, ax, ay, bx, by):
    """Distance to the segment from a to b."""
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def color_at(x, y):
    """The glyph in unit coordinates, painted front to back: RGBA or None."""
    # Drive front: the indicator light and the slot.
    if math.hypot(x - 0.74, y - 0.43) < 0.045:
        return LED
    if 0.20 < x < 0.58 and abs(y - 0.43) < 0.022:
        return OUTLINE
    body = rounded_rect(x, y, 0.10, 0.12, 0.90, 0.56, 0.09)
    if body < -0.045:
        return BODY_LIGHT if y < 0.30 else BODY
    if body < 0.0:
        return OUTLINE
    # The network below it: three hosts on one line.
    nodes = ((0.18, 0.86), (0.50, 0.86), (0.82, 0.86))
    for nx, ny in nodes:
        distance = math.hypot(x - nx, y - ny)
        if distance < 0.065:
            return NODE
        if distance < 0.095:
            return OUTLINE
    wires = [(0.50, 0.56, 0.50, 0.72), (0.18, 0.72, 0.82, 0.72)]
    wires += [(nx, 0.72, nx, ny) for nx, ny in nodes]
    if any(segment(x, y, *wire) < 0.025 for wire in wires):
        return OUTLINE
    return None


def render(size):
    """Rows of (r, g, b, a) pixels, top row first, anti-aliased."""
    rows = []
    samples = SUPERSAMPLING * SUPERSAMPLING
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(SUPERSAMPLING):
                for sx in range(SUPERSAMPLING):
                    x = (px + (sx + 0.5) / SUPERSAMPLING) / size
                    y = (py + (sy + 0.5) / SUPERSAMPLING) / size
                    color = color_at(x, y)
                    if color is not None:
                        r, g, b, hits = r + color[0], g + color[1], b + color[2], hits + 1
            if hits:
                row.append((r // hits, g // hits, b // hits, round(255 * hits / samples)))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bitmap_bytes(rows):
    """An icon bitmap: BITMAPINFOHEADER of double height, BGRA bottom-up, AND mask."""
    height, width = len(rows), len(rows[0])
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row_bytes = ((width + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_row_bytes)
        for x, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def ico_bytes(entries):
    """entries: (size, image bytes); sizes below 256 only."""
    directory = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    images = b""
    for size, data in entries:
        directory += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        images += data
    return directory + images


def main():
    parser = argparse.ArgumentParser(description="Draws Quorvel's default launcher icon.")
    parser.add_argument("--ico", default=DEFAULT_ICO, help="where to write the icon")
    parser.add_argument("--png", help="also write the 64x64 image as a PNG here")
    args = parser.parse_args()

    large = png_bytes(render(64))
    small = bitmap_bytes(render(32))
    with open(args.ico, "wb") as out:
        out.write(ico_bytes([(64, large), (32, small)]))
    if args.png:
        with open(args.png, "wb") as out:
            out.write(large)


if __name__ == "__main__":
    main()
