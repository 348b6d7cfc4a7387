#!/usr/bin/env python3
"""Draws the free crop tool's demonstration picture, resources/basic/freecropdemo.jpg:
a page photographed at a slant with the four corner handles on its corners,
an arrow, and the same page straightened.

The build copies resources/basic/ as it is, so the JPEG is written here by a
small baseline encoder (4:4:4, standard tables) with no outside modules.

    python3 tools/skin/make_freecrop_demo.py
"""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "basic", "freecropdemo.jpg")

W, H = 520, 260
DESK = (46, 46, 46)
PAGE = (236, 232, 222)
INK = (90, 96, 110)
ACCENT = (120, 200, 250)
WHITE = (235, 235, 235)


# --- drawing -------------------------------------------------------------------
def blank():
    return [[DESK for _ in range(W)] for _ in range(H)]


def bilinear(q, u, v):
    """The point of the quadrilateral q (tl, tr, bl, br) at (u, v) of the unit square."""
    (x0, y0), (x1, y1), (x2, y2), (x3, y3) = q
    top = (x0 + (x1 - x0) * u, y0 + (y1 - y0) * u)
    bottom = (x2 + (x3 - x2) * u, y2 + (y3 - y2) * u)
    return top[0] + (bottom[0] - top[0]) * v, top[1] + (bottom[1] - top[1]) * v


def inverse(q, x, y):
    """(u, v) of a point inside q by Newton steps on the bilinear map."""
    u, v = 0.5, 0.5
    for _ in range(12):
        px, py = bilinear(q, u, v)
        ex, ey = px - x, py - y
        d = 1e-4
        ax, ay = bilinear(q, u + d, v)
        bx, by = bilinear(q, u, v + d)
        j11, j21 = (ax - px) / d, (ay - py) / d
        j12, j22 = (bx - px) / d, (by - py) / d
        det = j11 * j22 - j12 * j21
        if abs(det) < 1e-12:
            break
        u -= (j22 * ex - j12 * ey) / det
        v -= (-j21 * ex + j11 * ey) / det
    return u, v


def page_colour(u, v):
    """The page's own picture in unit coordinates: a heading, lines of text, a picture box."""
    if not (0 <= u <= 1 and 0 <= v <= 1):
        return None
    if 0.1 <= u <= 0.62 and 0.09 <= v <= 0.15:
        return INK
    for k in range(7):
        top = 0.24 + k * 0.095
        right = 0.9 if k % 3 != 2 else 0.6
        if 0.1 <= u <= right and top <= v <= top + 0.035:
            if u >= 0.56 and k < 3:
                break
            return (150, 154, 162)
    if 0.62 <= u <= 0.9 and 0.24 <= v <= 0.46:
        return ACCENT
    return PAGE


def draw_page(img, q, shade):
    xs = [p[0] for p in q]
    ys = [p[1] for p in q]
    for y in range(int(min(ys)) - 1, int(max(ys)) + 2):
        for x in range(int(min(xs)) - 1, int(max(xs)) + 2):
            if not (0 <= x < W and 0 <= y < H):
                continue
            # Four samples a pixel for smooth edges.
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sx, sy in ((0.25, 0.25), (0.75, 0.25), (0.25, 0.75), (0.75, 0.75)):
                u, v = inverse(q, x + sx, y + sy)
                c = page_colour(u, v)
                if c is None:
                    c = img[y][x]
                else:
                    hits += 1
                    c = tuple(ch * (1 - shade * v) for ch in c)
                for i in range(3):
                    acc[i] += c[i]
            if hits:
                img[y][x] = tuple(int(a / 4 + 0.5) for a in acc)


def disc(img, cx, cy, r, colour, ring=None):
    for y in range(int(cy - r - 2), int(cy + r + 3)):
        for x in range(int(cx - r - 2), int(cx + r + 3)):
            if not (0 <= x < W and 0 <= y < H):
                continue
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            if ring and d <= r + 1.5:
                a = max(0.0, min(1.0, r + 1.5 - d))
                img[y][x] = tuple(int(img[y][x][i] * (1 - a) + ring[i] * a) for i in range(3))
            a = max(0.0, min(1.0, r + 0.5 - d))
            if a > 0:
                img[y][x] = tuple(int(img[y][x][i] * (1 - a) + colour[i] * a) for i in range(3))


def segment(img, a, b, width, colour):
    (x0, y0), (x1, y1) = a, b
    length = math.hypot(x1 - x0, y1 - y0)
    for y in range(int(min(y0, y1) - width - 1), int(max(y0, y1) + width + 2)):
        for x in range(int(min(x0, x1) - width - 1), int(max(x0, x1) + width + 2)):
            if not (0 <= x < W and 0 <= y < H):
                continue
            px, py = x + 0.5, y + 0.5
            t = max(0.0, min(1.0, ((px - x0) * (x1 - x0) + (py - y0) * (y1 - y0)) / (length * length)))
            d = math.hypot(px - (x0 + t * (x1 - x0)), py - (y0 + t * (y1 - y0)))
            a = max(0.0, min(1.0, width / 2 + 0.5 - d))
            if a > 0:
                img[y][x] = tuple(int(img[y][x][i] * (1 - a) + colour[i] * a) for i in range(3))


def picture():
    img = blank()
    slanted = ((62, 42), (214, 22), (38, 226), (232, 238))
    draw_page(img, slanted, 0.18)
    order = (0, 1, 3, 2, 0)
    for i in range(4):
        segment(img, slanted[order[i]], slanted[order[i + 1]], 1.2, WHITE)
    for x, y in slanted:
        disc(img, x, y, 4.5, ACCENT, ring=(30, 30, 30))
    # The arrow.
    segment(img, (252, 130), (284, 130), 4, ACCENT)
    segment(img, (286, 130), (274, 119), 4, ACCENT)
    segment(img, (286, 130), (274, 141), 4, ACCENT)
    straight = ((318, 30), (496, 30), (318, 230), (496, 230))
    draw_page(img, straight, 0.0)
    return img


# --- baseline JPEG --------------------------------------------------------------
ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14,
          21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53,
          60, 61, 54, 47, 55, 62, 63]
LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22,
          29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103,
          121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99,
            99, 99, 99, 99, 99] + [99] * 32
DC_LUMA = ([0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], list(range(12)))
DC_CHROMA = ([0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], list(range(12)))
AC_LUMA = ([0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D], [
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14,
    0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52, 0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09,
    0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64, 0x65,
    0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88,
    0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
    0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA,
    0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA])
AC_CHROMA = ([0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], [
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32,
    0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33, 0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16,
    0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18, 0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39,
    0x3A, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x82, 0x83, 0x84, 0x85, 0x86,
    0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
    0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8,
    0xC9, 0xCA, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9,
    0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA])


def scaled(table, quality):
    s = 5000 / quality if quality < 50 else 200 - 2 * quality
    return [max(1, min(255, (q * s + 50) // 100)) for q in table]


def codes(table):
    counts, symbols = table
    out, code, k = {}, 0, 0
    for length in range(1, 17):
        for _ in range(counts[length - 1]):
            out[symbols[k]] = (code, length)
            code += 1
            k += 1
        code <<= 1
    return out


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, length):
        self.acc = (self.acc << length) | (value & ((1 << length) - 1))
        self.n += length
        while self.n >= 8:
            byte = (self.acc >> (self.n - 8)) & 0xFF
            self.out.append(byte)
            if byte == 0xFF:
                self.out.append(0)
            self.n -= 8
        self.acc &= (1 << self.n) - 1

    def flush(self):
        # The last byte is padded with one bits.
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)


COS = [[math.cos((2 * x + 1) * u * math.pi / 16) for x in range(8)] for u in range(8)]


def fdct(block):
    """The 8 x 8 forward DCT, rows then columns."""
    scale = [1 / math.sqrt(2)] + [1.0] * 7
    rows = [[0.5 * scale[u] * sum(block[y * 8 + x] * COS[u][x] for x in range(8)) for u in range(8)] for y in range(8)]
    out = [0.0] * 64
    for u in range(8):
        for v in range(8):
            out[v * 8 + u] = 0.5 * scale[v] * sum(rows[y][u] * COS[v][y] for y in range(8))
    return out


def magnitude(v):
    n = abs(v).bit_length()
    return n, (v if v >= 0 else v + (1 << n) - 1)


def encode(img, quality=92):
    qs = [scaled(LUMA_Q, quality), scaled(CHROMA_Q, quality)]
    dc = [codes(DC_LUMA), codes(DC_CHROMA)]
    ac = [codes(AC_LUMA), codes(AC_CHROMA)]
    planes = [[], [], []]
    for y in range(H):
        for c in range(3):
            planes[c].append([0.0] * W)
        for x in range(W):
            r, g, b = img[y][x]
            planes[0][y][x] = 0.299 * r + 0.587 * g + 0.114 * b - 128
            planes[1][y][x] = -0.168736 * r - 0.331264 * g + 0.5 * b
            planes[2][y][x] = 0.5 * r - 0.418688 * g - 0.081312 * b
    bits = Bits()
    previous = [0, 0, 0]
    for by in range(0, H, 8):
        for bx in range(0, W, 8):
            for c in range(3):
                t = 0 if c == 0 else 1
                block = [planes[c][min(by + y, H - 1)][min(bx + x, W - 1)] for y in range(8) for x in range(8)]
                coef = fdct(block)
                q = [int(round(coef[ZIGZAG[i]] / qs[t][ZIGZAG[i]])) for i in range(64)]
                diff = q[0] - previous[c]
                previous[c] = q[0]
                n, v = magnitude(diff)
                bits.put(*dc[t][n])
                if n:
                    bits.put(v, n)
                run = 0
                for i in range(1, 64):
                    if q[i] == 0:
                        run += 1
                        continue
                    while run > 15:
                        bits.put(*ac[t][0xF0])
                        run -= 16
                    n, v = magnitude(q[i])
                    bits.put(*ac[t][(run << 4) | n])
                    bits.put(v, n)
                    run = 0
                if run:
                    bits.put(*ac[t][0x00])
    bits.flush()

    def segment_bytes(marker, payload):
        return struct.pack(">HH", marker, len(payload) + 2) + payload

    out = bytearray(b"\xFF\xD8")
    out += segment_bytes(0xFFE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
    for t in range(2):
        out += segment_bytes(0xFFDB, bytes([t]) + bytes(qs[t][ZIGZAG[i]] for i in range(64)))
    out += segment_bytes(0xFFC0, struct.pack(">BHHB", 8, H, W, 3) + bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1]))
    for cls, t, table in ((0, 0, DC_LUMA), (1, 0, AC_LUMA), (0, 1, DC_CHROMA), (1, 1, AC_CHROMA)):
        out += segment_bytes(0xFFC4, bytes([(cls << 4) | t]) + bytes(table[0]) + bytes(table[1]))
    out += segment_bytes(0xFFDA, bytes([3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0]))
    out += bits.out + b"\xFF\xD9"
    return bytes(out)


def main():
    with open(OUT, "wb") as f:
        f.write(encode(picture()))


if __name__ == "__main__":
    main()
