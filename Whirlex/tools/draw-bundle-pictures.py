#!/usr/bin/env python3
"""Draws the shell's simple pictures into its bundle (Whirlex/Resources): the power-down screen's
knob glyphs, the erase confirmation's buttons, the airplane of the unlock screen, the clear mark
of the notification list, the icon of the shell's test notifications and the platter behind the
alert dialog's buttons.

Glyphs shown as template images (the knobs, the clear mark) are white shapes on a clear ground:
only their alpha counts. Each picture at 1x and 2x. Run again after changing a drawing; the PNGs
are committed. Needs only the standard library.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources")
SIZES = {"": 33, "_Large": 36}  # points: the knob less its insets
WHITE = (255, 255, 255)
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


def segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) <= half_width


def check(x, y):
    return segment(x, y, -0.22, 0.0, -0.06, 0.17, 0.05) or segment(x, y, -0.06, 0.17, 0.24, -0.17, 0.05)


def cross(x, y, reach=0.18, half_width=0.05):
    return segment(x, y, -reach, -reach, reach, reach, half_width) or segment(x, y, -reach, reach, reach, -reach, half_width)


def clear(x, y):
    # A ring with a cross inside.
    return ring(x, y, 0.46, 0.39) or cross(x, y, 0.17, 0.045)


def plane(x, y):
    # Seen from above, nose up.
    ax = abs(x)
    body = ax <= 0.055 and -0.36 <= y <= 0.36 or math.hypot(x, y + 0.36) <= 0.055
    wings = ax <= 0.44 and -0.06 + 0.32 * ax <= y <= 0.06 + 0.2 * ax
    tail = ax <= 0.17 and 0.27 + 0.25 * ax <= y <= 0.36 + 0.12 * ax
    return body or wings or tail


def bell(x, y):
    # A bell: a dome over a flared rim, and its clapper.
    dome = y <= 0.14 and abs(x) <= 0.2 + 0.1 * max(0.0, y) and (y >= -0.14 or math.hypot(x, y + 0.14) <= 0.2)
    rim = -0.3 <= x <= 0.3 and 0.14 <= y <= 0.2
    clapper = math.hypot(x, y - 0.26) <= 0.06
    top = math.hypot(x, y + 0.35) <= 0.04
    return dome or rim or clapper or top


def png(width, height, rgba):
    raw = b"".join(b"\x00" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def draw(shape, side, colour=WHITE, disc=None):
    """The shape in colour; over a disc of that colour filling the square when one is given."""
    out = bytearray()
    for py in range(side):
        for px in range(side):
            hits = ground = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / side - 0.5
                    y = (py + (sy + 0.5) / SAMPLES) / side - 0.5
                    mark = shape(x, y)
                    hits += mark
                    ground += disc is not None and not mark and math.hypot(x, y) <= 0.5
            n = SAMPLES ** 2
            alpha = (hits + ground) / n
            if alpha == 0:
                out += bytes((0, 0, 0, 0))
                continue
            mix = [(colour[i] * hits + (disc[i] if disc else 0) * ground) / (hits + ground) for i in range(3)]
            out += bytes((*[round(c) for c in mix], round(255 * alpha)))
    return out


def draw_platter(width, height, radius, colour):
    """A rounded rectangle filling width x height pixels, in colour, with smooth corners."""
    out = bytearray()
    for py in range(height):
        for px in range(width):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    hits += rounded_rect(x, y, 0, 0, width, height, radius)
            alpha = hits / SAMPLES ** 2
            out += bytes((*colour, round(255 * alpha))) if alpha else bytes((0, 0, 0, 0))
    return out


def write_platter(name, width, height, radius, colour):
    for scale, suffix in ((1, ""), (2, "@2x")):
        w, h = width * scale, height * scale
        path = os.path.join(OUT, f"{name}{suffix}.png")
        with open(path, "wb") as f:
            f.write(png(w, h, draw_platter(w, h, radius * scale, colour)))
        print(path)


def write(name, points, shape, colour=WHITE, disc=None, scales=((1, ""), (2, "@2x"))):
    for scale, suffix in scales:
        side = round(points * scale)
        path = os.path.join(OUT, f"{name}{suffix}.png")
        with open(path, "wb") as f:
            f.write(png(side, side, draw(shape, side, colour, disc)))
        print(path)


def main():
    for name, shape in (("power", power), ("eco", eco), ("lock", lock)):
        for variant, points in SIZES.items():
            write(f"new_{name}_button_glyph{variant}", points, shape)
    write("small_passlock_wipe_green_check", 36, check, WHITE, (76, 217, 100))
    write("small_passlock_wipe_red_x", 36, cross, WHITE, (255, 59, 48))
    write("unlock-plane-regular", 26, plane)
    write("unlock-plane-compact", 23, plane)
    write("nc-clear-regular", 28, clear)
    write("nc-clear-compact", 24, clear)
    # The section icon of the shell's test notifications, looked up by this very name.
    write("TestBulletinIcon@2x", 29, bell, WHITE, (0, 122, 255), scales=((2, ""),))
    # The alert dialog's buttons: a light platter under their dark titles, stretched to each button.
    write_platter("NotificationQuicklook_FC2_button", 24, 38, 9, (228, 228, 232))


if __name__ == "__main__":
    main()
