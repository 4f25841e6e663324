#!/usr/bin/env python3
"""Draws the tray program's icons and status-lamp pictures into res/.

Plain Python (zlib only), so the pictures can be redrawn anywhere; the files
it writes are committed. Run from anywhere: python3 scripts/draw-resources.py [DIR]
(DIR instead of res/, to compare a fresh drawing with the committed one).

  icons/147.png, 148.png, 149.png  tray icons 16 x 16 (blue, green, red): a square
      of the state's colour, brightest (249) at the outer edge and darker (down to
      166) towards the centre, crossed by two transparent corner-to-corner
      diagonals, with a small grey stepped mast in the lower triangle.
      icons/147-SIZE.png ... are the same at the Windows icon sizes 20 to 256.
  icons/128.png (32 x 32), icons/128-16.png (16 x 16, the red tray icon)
      the application icon: white-to-red gradient triangles left and right, a
      black corner-to-corner X, a grey stepped mast in the lower triangle.
      icons/128-SIZE.png are the same at the other Windows icon sizes.
  icons/hicolor/SIZExSIZE/apps/org.vosgrave.Vosgrave.png (16 to 256 px) and
  icons/hicolor/scalable/apps/org.vosgrave.Vosgrave.svg
      the installed application icon: the same shapes at each size, measured in
      sixteenths of the side, so the 32 px one is icons/128.png again.
  bitmaps/135.png, 136.png, 137.png  status lamps 48 x 48 (green, red, blue): a
      2-pixel black frame around a 44 x 44 square of the pure colour, as a
      16-colour palette image. bitmaps/135-72.png and 135-96.png ... are the
      same at 150 and 200 %, the frame a 24th of the side as at 48.
"""
import os
import struct
import sys
import zlib

RES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res")
APP_ID = "org.vosgrave.Vosgrave"
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# The sizes Windows asks an icon for between 100 and 200 %, and for its largest views.
WINDOWS_ICON_SIZES = (16, 20, 24, 32, 48, 256)
# The status lamp at 100, 150 and 200 %.
LAMP_SIZES = (48, 72, 96)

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


# The mast in sixteenths of the side: a vertical spine, then crossbar rows at
# 10, 12 and 14, each a unit wider per side than the one above.
MAST_SPINE = ((7, 9), (9, 15))
MAST_CROSSBARS = tuple(((7 - step, 9 + step), (row, row + 1)) for step, row in ((1, 10), (2, 12), (3, 14)))


def mast_pixels(size):
    """The mast's pixels in the lower triangle: those whose centre lies on a bar."""
    scale = size / 16
    pixels = set()
    for (left, right), (top, bottom) in (MAST_SPINE, *MAST_CROSSBARS):
        for y in range(size):
            for x in range(size):
                if left <= (x + 0.5) / scale < right and top <= (y + 0.5) / scale < bottom:
                    pixels.add((x, y))
    return {(x, y) for (x, y) in pixels if in_lower_triangle(x, y, size)}


def tray_diagonal_thickness(size):
    """A diagonal a sixteenth of the side wide, to the nearest odd number of
    pixels across a row, so that it stays centred on the pixels it crosses."""
    half_width = int((size / 16 - 1) / 2 + 0.5)
    return half_width + 1


def tray_icon(channel, size):
    mast = mast_pixels(size)
    centre = (size - 1) / 2
    thickness = tray_diagonal_thickness(size)
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            if on_diagonal(x, y, size, thickness):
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


# Half the X's width across a row, in pixels of the 32 px icon.
CROSS_HALF_WIDTH = 1.5


def application_icon(size):
    mast = mast_pixels(size)
    centre = (size - 1) / 2
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            if on_diagonal(x, y, size, CROSS_HALF_WIDTH * size / 32):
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


def application_icon_svg():
    """The application icon's shapes on a 32-unit square, as the 32 px picture draws them."""
    bars = "\n".join(
        f'    <rect x="{left * 2}" y="{top * 2}" width="{(right - left) * 2}" height="{(bottom - top) * 2}"/>'
        for (left, right), (top, bottom) in (MAST_SPINE, *MAST_CROSSBARS))
    # A stroke's width is measured across the line, not along a row.
    stroke = round(2 * CROSS_HALF_WIDTH / 2**0.5, 3)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
  <defs>
    <linearGradient id="left" gradientUnits="userSpaceOnUse" x1="0.5" y1="0" x2="15.5" y2="0">
      <stop offset="0" stop-color="#ff0000"/>
      <stop offset="1" stop-color="#ffffff"/>
    </linearGradient>
    <linearGradient id="right" gradientUnits="userSpaceOnUse" x1="31.5" y1="0" x2="16.5" y2="0">
      <stop offset="0" stop-color="#ff0000"/>
      <stop offset="1" stop-color="#ffffff"/>
    </linearGradient>
    <clipPath id="lower">
      <polygon points="0,32 16,16 32,32"/>
    </clipPath>
    <clipPath id="square">
      <rect width="32" height="32"/>
    </clipPath>
  </defs>
  <polygon points="0,0 16,16 0,32" fill="url(#left)"/>
  <polygon points="32,0 16,16 32,32" fill="url(#right)"/>
  <g fill="#808080" clip-path="url(#lower)">
{bars}
  </g>
  <g stroke="#000000" stroke-width="{stroke}" clip-path="url(#square)">
    <line x1="-1" y1="-1" x2="33" y2="33"/>
    <line x1="33" y1="-1" x2="-1" y2="33"/>
  </g>
</svg>
"""


def status_lamp(path, colour, size):
    frame = size // 24
    palette = [(0, 0, 0), colour]
    rows = []
    for y in range(size):
        indices = [0 if min(x, y, size - 1 - x, size - 1 - y) < frame else 1 for x in range(size)]
        rows.append(bytes((indices[i] << 4) | indices[i + 1] for i in range(0, size, 2)))
    write_png(path, size, size, rows, 3, palette)


def main():
    res = sys.argv[1] if len(sys.argv) > 1 else RES
    icons = os.path.join(res, "icons")
    for number, channel in ((147, 2), (148, 1), (149, 0)):
        for size in WINDOWS_ICON_SIZES:
            name = f"{number}.png" if size == 16 else f"{number}-{size}.png"
            write_rgba(os.path.join(icons, name), tray_icon(channel, size))
    for size in WINDOWS_ICON_SIZES:
        name = "128.png" if size == 32 else f"128-{size}.png"
        # The 16-pixel one is the red tray icon: the X and the mast of the
        # full drawing leave no gradient to see at that size.
        write_rgba(os.path.join(icons, name), tray_icon(0, 16) if size == 16 else application_icon(size))
    for number, colour in ((135, (0, 255, 0)), (136, (255, 0, 0)), (137, (0, 0, 255))):
        for size in LAMP_SIZES:
            name = f"{number}.png" if size == 48 else f"{number}-{size}.png"
            status_lamp(os.path.join(res, "bitmaps", name), colour, size)
    hicolor = os.path.join(res, "icons", "hicolor")
    for size in HICOLOR_SIZES:
        write_rgba(os.path.join(hicolor, f"{size}x{size}", "apps", f"{APP_ID}.png"), application_icon(size))
    scalable = os.path.join(hicolor, "scalable", "apps", f"{APP_ID}.svg")
    os.makedirs(os.path.dirname(scalable), exist_ok=True)
    with open(scalable, "w", encoding="utf-8") as out:
        out.write(application_icon_svg())


if __name__ == "__main__":
    main()
