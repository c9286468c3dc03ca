#!/usr/bin/env python3
"""Draws the progress indicator's sprite sheets: white shapes on transparency (the view tints
them), frames side by side in one row, at 2 pixels per point.

    make_sprite_sheets.py OUTPUT_DIR

Sheets and frames: the large style's indeterminate spinner (23: 8 spin-up frames, then one
revolution in 15), the transition into the ring (33), the determinate ring (135, frame i filled to
(i + 1) / 135), and the medium and small spinners (23 each)."""

import math
import os
import struct
import sys
import zlib


def write_png(path, width, height, alpha_rows):
    raw = bytearray()
    for row in alpha_rows:
        raw.append(0)
        for a in row:
            raw += bytes((255, 255, 255, a))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def segment_distance(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def coverage(d):
    return max(0.0, min(1.0, 0.5 - d))


SPOKES = 8


def spokes_alpha(x, y, cx, cy, r_in, r_out, width, head, level):
    best = 0.0
    for k in range(SPOKES):
        angle = head - k * 2 * math.pi / SPOKES
        ax, ay = cx + r_in * math.sin(angle), cy - r_in * math.cos(angle)
        bx, by = cx + r_out * math.sin(angle), cy - r_out * math.cos(angle)
        c = coverage(segment_distance(x, y, ax, ay, bx, by) - width / 2)
        if c > 0:
            # The spokes behind the head fade, a comet's tail.
            best = max(best, c * level * (1.0 - 0.8 * k / SPOKES))
    return best


def ring_alpha(x, y, cx, cy, radius, width, fill):
    r = math.hypot(x - cx, y - cy)
    band = coverage(abs(r - radius) - width / 2)
    if band <= 0:
        return 0.0
    # Clockwise from the top.
    a = math.atan2(x - cx, -(y - cy))
    if a < 0:
        a += 2 * math.pi
    on = a <= fill * 2 * math.pi
    return band * (1.0 if on else 0.3)


def sheet(frame_w, frame_h, count, draw):
    rows = [[0] * (frame_w * count) for _ in range(frame_h)]
    for f in range(count):
        for y in range(frame_h):
            for x in range(frame_w):
                a = draw(f, x + 0.5, y + 0.5)
                if a > 0:
                    rows[y][f * frame_w + x] = int(round(min(1.0, a) * 255))
    return frame_w * count, frame_h, rows


def spinner(frame_w, frame_h):
    cx, cy = frame_w / 2, frame_h / 2
    r_out = min(frame_w, frame_h) / 2 - 1
    r_in, width = r_out * 0.45, max(1.5, r_out * 0.22)

    def draw(f, x, y):
        if f < 8:
            level, head = (f + 1) / 8, f * 2 * math.pi / 15
        else:
            level, head = 1.0, (f - 8) * 2 * math.pi / 15
        return spokes_alpha(x, y, cx, cy, r_in, r_out, width, head, level)
    return sheet(frame_w, frame_h, 23, draw)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "."
    os.makedirs(out, exist_ok=True)
    fw, fh = 54, 59  # the large style, 27 x 29.5 points
    cx, cy = fw / 2, fh / 2
    radius, ring_w = 22.0, 4.0
    r_out = min(fw, fh) / 2 - 1
    r_in, spoke_w = r_out * 0.45, r_out * 0.22

    def transition(f, x, y):
        t = f / 32
        s = spokes_alpha(x, y, cx, cy, r_in + (radius - r_in) * t, r_out, spoke_w * (1 - t) + 1, 0.0, 1 - t)
        return max(s, ring_alpha(x, y, cx, cy, radius, ring_w, 0.0) * t)

    def determinate(f, x, y):
        return ring_alpha(x, y, cx, cy, radius, ring_w, (f + 1) / 135)

    for name, (w, h, rows) in [
        ("MRNProgress-Indeterminate@2x.png", spinner(fw, fh)),
        ("MRNProgress-Transition@2x.png", sheet(fw, fh, 33, transition)),
        ("MRNProgress-Determinate@2x.png", sheet(fw, fh, 135, determinate)),
        ("activity-medium@2x.png", spinner(27, 29)),
        ("activity-small@2x.png", spinner(18, 20)),
    ]:
        write_png(os.path.join(out, name), w, h, rows)


if __name__ == "__main__":
    main()
