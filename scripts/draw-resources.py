#!/usr/bin/env python3
"""Draws the tray program's icons and status-lamp pictures into res/.

Plain Python (zlib only), so the pictures can be redrawn anywhere; the PNG
files it writes are committed. Run from anywhere: python3 scripts/draw-resources.py

  icons/147.png, 148.png, 149.png  tray icons 16 x 16 (blue, green, red): a square
      of the state's colour, brightest (249) at the outer edge and darker (down to
      166) towards the centre, crossed by two transparent corner-to-corner
      diagonals, with a small grey stepped mast in the lower triangle.
  icons/128.png (32 x 32), icons/128-16.png (16 x 16, the red tray icon)
      the application icon: white-to-red gradient triangles left and right, a
      black corner-to-corner X, a grey stepped mast in the lower triangle.
  bitmaps/135.png, 136.png, 137.png  status lamps 48 x 48 (green, red, blue): a
      2-pixel black frame around a 44 x 44 square of the pure colour, as a
      16-colour palette image.
"""
import os
import struct
import zlib

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res")

TRANSPARENT = (0, 0, 0, 0)
MAST_GREY = (128, 128, 128, 255)
BLACK = (0, 0, 0, 255)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png(path, width, height, rows, color_type, palette=None):
    """rows: one bytes object per row, already in the colour type's layout."""
    raw = b"".join(b"\x00" + row for row in rows)
    bit_depth = 8 if color_type != 3 else 4
    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, bit_depth, color_type, 0, 0, 0))
    if palette:
        data += chunk(b"PLTE", b"".join(bytes(colour) for colour in palette))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def write_rgba(path, pixels):
    size = len(pixels)
    rows = [b"".join(bytes(pixel) for pixel in row) for row in pixels]
    write_png(path, size, size, rows, 6)


def on_diagonal(x, y, size, thickness):
    """Within the corner-to-corner diagonals, thickness pixels wide."""
    return abs(x - y) < thickness or abs(x - (size - 1 - y)) < thickness


def in_lower_triangle(x, y, size):
    return y > x and y > size - 1 - x


def mast_pixels(size):
    """A vertical spine with crossbars widening downwards, in the lower triangle."""
    scale = size // 16
    pixels = set()
    centre_left = size // 2 - scale
    spine = range(centre_left, centre_left + 2 * scale)
    for y in range(9 * scale, 15 * scale):
        for x in spine:
            pixels.add((x, y))
    # Crossbar rows at 10, 12 and 14 (in 16-pixel units), each a pixel wider per side.
    for step, row in enumerate((10, 12, 14)):
        half_width = (step + 1) * scale
        for y in range(row * scale, row * scale + scale):
            for x in range(centre_left - half_width, centre_left + 2 * scale + half_width):
                pixels.add((x, y))
    return {(x, y) for (x, y) in pixels if in_lower_triangle(x, y, size)}


def tray_icon(channel):
    size = 16
    mast = mast_pixels(size)
    centre = (size - 1) / 2
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            if on_diagonal(x, y, size, 1):
                row.append(TRANSPARENT)
            elif (x, y) in mast:
                row.append(MAST_GREY)
            else:
                # 0 at the centre ring, 1 at the outer edge.
                ring = (max(abs(x - centre), abs(y - centre)) - 0.5) / (centre - 0.5)
                level = round(166 + (249 - 166) * ring)
                colour = [0, 0, 0]
                colour[channel] = level
                row.append((*colour, 255))
        pixels.append(row)
    return pixels


def application_icon():
    size = 32
    mast = mast_pixels(size)
    centre = (size - 1) / 2
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            if on_diagonal(x, y, size, 1.5):
                row.append(BLACK)
            elif (x, y) in mast:
                row.append(MAST_GREY)
            elif abs(x - centre) > abs(y - centre):
                # Left and right triangles: white at the centre to red at the edge.
                toward_edge = (abs(x - centre) - 0.5) / (centre - 0.5)
                other = round(255 * (1 - toward_edge))
                row.append((255, other, other, 255))
            else:
                row.append(TRANSPARENT)
        pixels.append(row)
    return pixels


def status_lamp(path, colour):
    size, frame = 48, 2
    palette = [(0, 0, 0), colour]
    rows = []
    for y in range(size):
        indices = [0 if min(x, y, size - 1 - x, size - 1 - y) < frame else 1 for x in range(size)]
        rows.append(bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2)))
    write_png(path, size, size, rows, 3, palette)


def main():
    for number, channel in ((147, 2), (148, 1), (149, 0)):
        write_rgba(os.path.join(RES, "icons", f"{number}.png"), tray_icon(channel))
    write_rgba(os.path.join(RES, "icons", "128.png"), application_icon())
    write_rgba(os.path.join(RES, "icons", "128-16.png"), tray_icon(0))
    for number, colour in ((135, (0, 255, 0)), (136, (255, 0, 0)), (137, (0, 0, 255))):
        status_lamp(os.path.join(RES, "bitmaps", f"{number}.png"), colour)


if __name__ == "__main__":
    main()
