#!/usr/bin/env python3
"""Draws the power-down screen's knob glyphs into the shell's bundle (Whirlex/Resources).

The sliders show them as template images, so only the alpha counts: white shapes on a clear
ground. Compact and large devices, at 1x and 2x. Run again after changing a drawing; the PNGs are
committed. Needs only the standard library.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources")
SIZES = {"": 33, "_Large": 36}  # points: the knob less its insets
SAMPLES = 4  # per axis, for smooth edges


def ring(x, y, r_out, r_in):
    d = math.hypot(x, y)
    return r_in <= d <= r_out


def rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return x0 <= x <= x1 and y0 <= y <= y1 and math.hypot(x - cx, y - cy) <= r


# Shapes in a unit square centred on 0 (-0.5 .. 0.5), y downwards.
def power(x, y):
    # An open ring (gap at the top) and the bar through the gap.
    angle = math.degrees(math.atan2(x, -y))  # 0 at the top
    in_ring = ring(x, y + 0.02, 0.30, 0.22) and abs(angle) > 38
    bar = abs(x) <= 0.045 and -0.36 <= y <= 0.02
    return in_ring or bar


def eco(x, y):
    # A leaf: two arcs meeting at its tips (bottom-left to top-right), a vein left clear.
    u = (x - y) / math.sqrt(2)  # along the leaf, towards the top right
    v = (x + y) / math.sqrt(2)  # across it
    half = 0.34
    if abs(u) > half:
        return u < -half and abs(v) <= 0.035 and u > -half - 0.1  # the stalk
    width = 0.17 * math.sqrt(max(0.0, 1 - (u / half) ** 2))
    return abs(v) <= width and not (abs(v) <= 0.025 and u < half * 0.7)


def lock(x, y):
    body = rounded_rect(x, y, -0.25, -0.04, 0.25, 0.34, 0.06)
    shackle = ring(x, y + 0.04, 0.19, 0.12) and y + 0.04 <= 0
    legs = (0.12 <= abs(x) <= 0.19) and -0.04 <= y <= 0.0
    keyhole = math.hypot(x, y - 0.12) <= 0.045 or (abs(x) <= 0.02 and 0.12 <= y <= 0.22)
    return (body and not keyhole) or shackle or legs


def png(width, height, rgba):
    raw = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw(shape, side):
    out = bytearray()
    for py in range(side):
        for px in range(side):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / side - 0.5
                    y = (py + (sy + 0.5) / SAMPLES) / side - 0.5
                    hits += shape(x, y)
            out += bytes((255, 255, 255, round(255 * hits / SAMPLES ** 2)))
    return out


def main():
    for name, shape in (("power", power), ("eco", eco), ("lock", lock)):
        for variant, points in SIZES.items():
            for scale, suffix in ((1, ""), (2, "@2x")):
                side = points * scale
                path = os.path.join(OUT, f"new_{name}_button_glyph{variant}{suffix}.png")
                with open(path, "wb") as f:
                    f.write(png(side, side, draw(shape, side)))
                print(path)


if __name__ == "__main__":
    main()
