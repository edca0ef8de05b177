#!/usr/bin/env python3
"""Draws the Tivenza mark (a play triangle on a rounded square in the accent gradient) at every
size the program and its packaging use, and writes icons/*.png and icons/icon.ico.

Run by hand when the mark changes; the results are committed."""
import os
import struct
import subprocess
import sys
import zlib

STOPS = [(0.0, (0x63, 0x66, 0xF1)), (0.5, (0xA8, 0x55, 0xF7)), (1.0, (0xEC, 0x48, 0x99))]


def gradient(t):
    for (t0, c0), (t1, c1) in zip(STOPS, STOPS[1:]):
        if t <= t1:
            f = (t - t0) / (t1 - t0)
            return tuple(a + (b - a) * f for a, b in zip(c0, c1))
    return STOPS[-1][1]


def in_rounded_square(x, y):
    # Unit coordinates; square from 0.047 to 0.953 with corner radius 0.22.
    lo, hi, r = 0.047, 0.953, 0.22
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def in_triangle(x, y):
    # Play triangle pointing right, its centroid on the square's centre, corners rounded a little.
    ax, ay, bx, by, cx, cy = 0.395, 0.285, 0.395, 0.715, 0.745, 0.5
    def side(px, py, qx, qy):
        return (qx - px) * (y - py) - (qy - py) * (x - px)
    d1, d2, d3 = side(ax, ay, bx, by), side(bx, by, cx, cy), side(cx, cy, ax, ay)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def render(size):
    ss = 4 if size >= 64 else 8
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            cover = white = 0
            for sj in range(ss):
                for si in range(ss):
                    x = (i + (si + 0.5) / ss) / size
                    y = (j + (sj + 0.5) / ss) / size
                    if in_rounded_square(x, y):
                        cover += 1
                        if in_triangle(x, y):
                            white += 1
            n = ss * ss
            a = cover / n
            if a == 0:
                row += bytes(4)
                continue
            base = gradient(((i + 0.5) / size + (j + 0.5) / size) / 2)
            w = white / cover
            rgb = [round(c * (1 - w) + 255 * w) for c in base]
            row += bytes(rgb + [round(a * 255)])
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    data += chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "icons")
    os.makedirs(out, exist_ok=True)
    sizes = {16: ["16x16.png"], 24: ["24x24.png"], 32: ["32x32.png"], 48: ["48x48.png"],
             64: ["64x64.png"], 128: ["128x128.png"], 256: ["256x256.png", "128x128@2x.png"],
             512: ["icon.png"]}
    for size, names in sizes.items():
        rows = render(size)
        for name in names:
            write_png(os.path.join(out, name), size, rows)
    group = [os.path.join(out, f"{s}x{s}.png") for s in (16, 24, 32, 48, 64, 256)]
    subprocess.run(["convert", *group, os.path.join(out, "icon.ico")], check=True)


if __name__ == "__main__":
    main()
