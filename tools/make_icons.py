#!/usr/bin/env python3
"""Draws the product mark into host/icons/ (PNG, ICO and ICNS), standard library only.

The mark: a white tile with rounded, transparent corners holding a two-by-two
grid of blue squares (59, 130, 246). Run it again after changing the drawing;
the files are committed.
"""
import struct
import sys
import zlib
from pathlib import Path

BLUE = (59, 130, 246)
WHITE = (255, 255, 255)
SUPERSAMPLE = 4


def coverage(size):
    """Yields RGBA rows of the mark at `size` pixels, antialiased by supersampling."""
    radius = 0.22 * size
    margin = 0.2 * size
    gap = 0.08 * size
    square = (size - 2 * margin - gap) / 2
    starts = (margin, margin + square + gap)

    def inside_tile(x, y):
        cx = min(max(x, radius), size - radius)
        cy = min(max(y, radius), size - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius

    def inside_square(x, y):
        return any(s <= x < s + square for s in starts) and any(s <= y < s + square for s in starts)

    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray()
        for px in range(size):
            tile = blue = 0
            for sy in range(n):
                for sx in range(n):
                    x = px + (sx + 0.5) / n
                    y = py + (sy + 0.5) / n
                    if inside_tile(x, y):
                        tile += 1
                        if inside_square(x, y):
                            blue += 1
            total = n * n
            if tile == 0:
                row += bytes((0, 0, 0, 0))
                continue
            # Colour over the covered samples only; alpha from tile coverage.
            w = blue / tile
            rgb = [round(BLUE[i] * w + WHITE[i] * (1 - w)) for i in range(3)]
            row += bytes(rgb + [round(255 * tile / total)])
        yield bytes(row)


def png(size):
    raw = b"".join(b"\x00" + row for row in coverage(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """ICO with PNG-compressed entries (sizes up to 256)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def icns(images):
    types = {32: b"ic11", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(types[s] + struct.pack(">I", len(d) + 8) + d for s, d in images if s in types)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "host" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    sizes = {s: png(s) for s in (16, 32, 48, 128, 256, 512)}
    (out / "32x32.png").write_bytes(sizes[32])
    (out / "128x128.png").write_bytes(sizes[128])
    (out / "128x128@2x.png").write_bytes(sizes[256])
    (out / "icon.ico").write_bytes(ico([(s, sizes[s]) for s in (16, 32, 48, 256)]))
    (out / "icon.icns").write_bytes(icns([(s, sizes[s]) for s in (32, 128, 256, 512)]))


if __name__ == "__main__":
    main()
