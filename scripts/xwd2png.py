#!/usr/bin/env python3
"""Saves an X screen dump (XWD, as Xvfb keeps its screen with -fbdir) as a PNG picture, with
nothing but the standard library: xwd2png.py SCREEN_FILE OUT.png"""
import struct
import sys
import zlib

def read_xwd(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    (header_size, version, _fmt, _depth, width, height, _xoff, byte_order, _unit, _bit_order,
     _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask, blue_mask,
     _bits_rgb, _cmap_entries, ncolors) = fields[:20]
    if version != 7 or bits_per_pixel not in (24, 32):
        raise SystemExit(f"{path}: not a 24- or 32-bit XWD screen (version {version}, "
                         f"{bits_per_pixel} bits a pixel)")
    start = header_size + ncolors * 12
    step = bits_per_pixel // 8
    order = "<" if byte_order == 0 else ">"

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        out = bytearray(b"\0")  # filter: none
        for x in range(width):
            chunk = line[x * step:x * step + step]
            p = int.from_bytes(chunk, "little" if order == "<" else "big")
            out += bytes(((p & red_mask) >> rs, (p & green_mask) >> gs, (p & blue_mask) >> bs))
        rows.append(bytes(out))
    return width, height, b"".join(rows)

def write_png(path, width, height, raw):
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    png = (b"\x89PNG\r\n\x1a\n"
           + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
    open(path, "wb").write(png)

if __name__ == "__main__":
    if len(sys.argv) != 3:
        raise SystemExit("usage: xwd2png.py SCREEN_FILE OUT.png")
    w, h, pixels = read_xwd(sys.argv[1])
    write_png(sys.argv[2], w, h, pixels)
