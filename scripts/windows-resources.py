#!/usr/bin/env python3
"""Converts the tray program's pictures in res/ into the files its .rc names.

  windows-resources.py RES_DIR OUT_DIR

  OUT_DIR/128.ico              icons/128.png (32 x 32) and icons/128-SIZE.png
  OUT_DIR/147.ico ... 149.ico  icons/147.png ... 149.png (16 x 16) and 147-SIZE.png ...
  OUT_DIR/135.bmp ... 137.bmp  bitmaps/135.png ... 137.png (48 x 48, 16 colours)
  OUT_DIR/135-72.bmp ...       bitmaps/135-72.png ... (the lamps at 150 and 200 %)

Every icon holds the sizes 16, 20, 24, 32, 48 and 256, so that Windows finds
the one it asks for at each DPI instead of stretching another. Each becomes a
32-bit image with alpha and a transparency mask (every pixel of the pictures
is either opaque or fully transparent): wine's tray drew the 24-pixel one of
a 256-colour image with the mask of the wrong rows. The 256-pixel one is
stored as its PNG, as Windows reads it (a bitmap that size would take 256 KB).
The lamps become 16-colour bitmaps with the palette of their PNG. Standard
library only, like draw-resources.py.
"""
import os
import struct
import sys
import zlib

# Each icon's number and the size of its picture without a size in the name.
ICONS = {128: 32, 147: 16, 148: 16, 149: 16}
ICON_SIZES = (16, 20, 24, 32, 48, 256)
PNG_ICON_SIZE = 256
# Likewise for the lamps.
BITMAPS = (135, 136, 137)
BITMAP_SIZES = (48, 72, 96)
UNSIZED_BITMAP_SIZE = 48
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class Picture:
    """Decoded PNG: rows of (r, g, b, a), plus the palette and indices of a palette
    image, and the file's own bytes (encoded)."""

    def __init__(self, width, height, pixels, palette=None, indices=None):
        self.width, self.height, self.pixels = width, height, pixels
        self.palette, self.indices = palette, indices
        self.encoded = b""


def paeth(left, up, up_left):
    estimate = left + up - up_left
    distances = (abs(estimate - left), abs(estimate - up), abs(estimate - up_left))
    return (left, up, up_left)[distances.index(min(distances))]


def unfilter(data, height, stride, bytes_per_pixel):
    rows, previous, position = [], bytearray(stride), 0
    for _ in range(height):
        kind, row = data[position], bytearray(data[position + 1 : position + 1 + stride])
        position += 1 + stride
        for i in range(stride):
            left = row[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            up_left = previous[i - bytes_per_pixel] if i >= bytes_per_pixel else 0
            predictor = (0, left, previous[i], (left + previous[i]) // 2, paeth(left, previous[i], up_left))
            if kind > 4:
                raise ValueError(f"unknown PNG filter {kind}")
            row[i] = (row[i] + predictor[kind]) & 0xFF
        rows.append(bytes(row))
        previous = row
    return rows


def read_png(path):
    with open(path, "rb") as source:
        data = source.read()
    picture = decode_png(path, data)
    picture.encoded = data
    return picture


def decode_png(path, data):
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError(f"{path}: not a PNG file")
    position, chunks = len(PNG_SIGNATURE), {}
    while position < len(data):
        (length,) = struct.unpack(">I", data[position : position + 4])
        kind = data[position + 4 : position + 8]
        chunks.setdefault(kind, []).append(data[position + 8 : position + 8 + length])
        position += 12 + length
    width, height, depth, colour_type, _, _, interlace = struct.unpack(">IIBBBBB", chunks[b"IHDR"][0])
    if interlace != 0:
        raise ValueError(f"{path}: interlaced PNG is not supported")
    raw = zlib.decompress(b"".join(chunks[b"IDAT"]))
    if colour_type == 6 and depth == 8:
        rows = unfilter(raw, height, width * 4, 4)
        pixels = [[tuple(row[4 * x : 4 * x + 4]) for x in range(width)] for row in rows]
        return Picture(width, height, pixels)
    if colour_type == 3 and depth in (1, 2, 4, 8):
        rows = unfilter(raw, height, (width * depth + 7) // 8, 1)
        entries = chunks[b"PLTE"][0]
        palette = [tuple(entries[i : i + 3]) for i in range(0, len(entries), 3)]
        per_byte, mask = 8 // depth, (1 << depth) - 1
        indices = [
            [(row[x // per_byte] >> (8 - depth * (x % per_byte + 1))) & mask for x in range(width)] for row in rows
        ]
        pixels = [[(*palette[i], 255) for i in line] for line in indices]
        return Picture(width, height, pixels, palette, indices)
    raise ValueError(f"{path}: PNG colour type {colour_type} at depth {depth} is not supported")


def padded(row):
    return row + b"\x00" * (-len(row) % 4)


def bitmap_info_header(width, height, bits, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, 0, 0, 0, colours, 0)


def icon_image(picture):
    """One icon image: 32-bit colour with alpha, bottom-up, then its 1-bit transparency mask."""
    if any(a not in (0, 255) for row in picture.pixels for (_, _, _, a) in row):
        raise ValueError("icon pixels must be opaque or fully transparent")
    colour_rows, mask_rows = [], []
    for row in reversed(picture.pixels):
        # A transparent pixel is black as well as clear, so that a screen
        # that draws with the mask (background AND mask XOR colour) shows
        # the background there too.
        colour_rows.append(b"".join(bytes((b, g, r, 255)) if a == 255 else bytes(4) for (r, g, b, a) in row))
        mask = bytearray((picture.width + 7) // 8)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                mask[x // 8] |= 0x80 >> (x % 8)
        mask_rows.append(padded(bytes(mask)))
    header = bitmap_info_header(picture.width, 2 * picture.height, 32, 0)
    return header + b"".join(colour_rows) + b"".join(mask_rows)


def write_icon(path, pictures):
    images = [picture.encoded if picture.width == PNG_ICON_SIZE else icon_image(picture) for picture in pictures]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = b""
    for picture, image in zip(pictures, images):
        # A side of 256 is written 0.
        entries += struct.pack(
            "<BBBBHHII", picture.width % 256, picture.height % 256, 0, 0, 1, 32, len(image), offset
        )
        offset += len(image)
    with open(path, "wb") as out:
        out.write(directory + entries + b"".join(images))


def write_bitmap(path, picture):
    """A 16-colour bitmap with the PNG's own palette and indices."""
    if picture.palette is None or len(picture.palette) > 16:
        raise ValueError(f"{path}: a lamp must be a palette image of at most 16 colours")
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in picture.palette)
    palette += b"\x00" * (64 - len(palette))
    rows = []
    for line in reversed(picture.indices):
        line = line + [0] * (len(line) % 2)
        rows.append(padded(bytes((line[i] << 4) | line[i + 1] for i in range(0, len(line), 2))))
    info = bitmap_info_header(picture.width, picture.height, 4, 16) + palette
    pixels = b"".join(rows)
    offset = 14 + len(info)
    with open(path, "wb") as out:
        out.write(struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + pixels)


def sized_name(number, size, unsized_size):
    """The file name of picture NUMBER at SIZE, without the extension."""
    return f"{number}" if size == unsized_size else f"{number}-{size}"


def read_square(path, size):
    picture = read_png(path)
    if (picture.width, picture.height) != (size, size):
        raise ValueError(f"{path}: {picture.width} x {picture.height}, not {size} x {size}")
    return picture


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: windows-resources.py RES_DIR OUT_DIR")
    res, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for number, unsized_size in ICONS.items():
        pictures = [
            read_square(os.path.join(res, "icons", sized_name(number, size, unsized_size) + ".png"), size)
            for size in ICON_SIZES
        ]
        write_icon(os.path.join(out, f"{number}.ico"), pictures)
    for number in BITMAPS:
        for size in BITMAP_SIZES:
            name = sized_name(number, size, UNSIZED_BITMAP_SIZE)
            picture = read_square(os.path.join(res, "bitmaps", f"{name}.png"), size)
            write_bitmap(os.path.join(out, f"{name}.bmp"), picture)


if __name__ == "__main__":
    main()
