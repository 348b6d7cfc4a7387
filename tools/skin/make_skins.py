#!/usr/bin/env python3
"""Writes the SVG sources of the skin images into resources/skins/.

One flat look: dark greys, one accent, shapes on whole pixels (1-pixel lines
on half pixels) so that the images stay crisp at 1x and 2x. Digits are paths.
"btn.png" and the digit strips are white shapes on black: their red channel
is used as coverage. The build rasterises every SVG with rsvg-convert.

    python3 tools/skin/make_skins.py
"""
import os

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "resources", "skins")

ACCENT = "#78C8FA"
BG0, BG1, BG2, BG3 = "#1E1E1E", "#262626", "#2E2E2E", "#383838"
LINE, LINE2 = "#4A4A4A", "#5A5A5A"
TEXT, WHITE, DIM = "#C0C0C0", "#EBEBEB", "#6A6A6A"


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}" '
            f'shape-rendering="geometricPrecision">\n{body}</svg>\n')


def rect(x, y, w, h, fill="none", stroke=None, rx=0, sw=1, opacity=None):
    s = f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{fill}"'
    if stroke:
        s += f' stroke="{stroke}" stroke-width="{sw}"'
    if opacity is not None:
        s += f' fill-opacity="{opacity}"'
    return s + "/>\n"


def path(d, stroke=None, fill="none", sw=1.0, cap="round", join="round"):
    s = f'<path d="{d}" fill="{fill}"'
    if stroke:
        s += f' stroke="{stroke}" stroke-width="{sw}" stroke-linecap="{cap}" stroke-linejoin="{join}"'
    return s + "/>\n"


def circle(cx, cy, r, fill="none", stroke=None, sw=1.0):
    s = f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}"'
    if stroke:
        s += f' stroke="{stroke}" stroke-width="{sw}"'
    return s + "/>\n"


def panel(w, h, fill, border, rx):
    """A filled rounded rectangle with a 1-pixel border inside the image."""
    return rect(0.5, 0.5, w - 1, h - 1, fill, border, rx)


# --- digits -----------------------------------------------------------------
# Seven segments in a cell: a top, b upper right, c lower right, d bottom,
# e lower left, f upper left, g middle.
SEGMENTS = {
    "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc",
    "5": "afgcd", "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg",
}


def seven_segment(ox, oy, w, h, segs):
    l, r, t, m, b = ox, ox + w, oy, oy + h // 2, oy + h
    lines = {
        "a": (l, t, r, t), "b": (r, t, r, m), "c": (r, m, r, b), "d": (l, b, r, b),
        "e": (l, m, l, b), "f": (l, t, l, m), "g": (l, m, r, m),
    }
    return "".join(f"M{x0} {y0}L{x1} {y1}" for x0, y0, x1, y1 in (lines[s] for s in segs))


def digit_strip(frame_w, h, cell_w, cell_h, sw, ox, oy):
    body = rect(0, 0, frame_w * 11, h, "#000000")
    for k, ch in enumerate("0123456789"):
        body += path(seven_segment(k * frame_w + ox, oy, cell_w, cell_h, SEGMENTS[ch]), "#FFFFFF", sw=sw,
                     cap="square", join="miter")
    px = 10 * frame_w + ox
    body += path(f"M{px} {oy + cell_h // 2}L{px + cell_w} {oy + cell_h // 2}"
                 f"M{px + cell_w // 2} {oy + 2}L{px + cell_w // 2} {oy + cell_h - 2}", "#FFFFFF", sw=sw,
                 cap="square")
    return svg(frame_w * 11, h, body)


# A 3 x 5 pixel face for the small digits, each row a bit pattern.
SMALL = {
    "0": ["111", "101", "101", "101", "111"], "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"], "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"], "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"], "7": ["111", "001", "001", "001", "001"],
    "8": ["111", "101", "111", "101", "111"], "9": ["111", "101", "111", "001", "111"],
    "+": ["000", "010", "111", "010", "000"],
}


def small_digits():
    body = rect(0, 0, 55, 8, "#000000")
    for k, ch in enumerate("0123456789+"):
        for y, row in enumerate(SMALL[ch]):
            for x, bit in enumerate(row):
                if bit == "1":
                    body += rect(k * 5 + 1 + x, 1 + y, 1, 1, "#FFFFFF")
    return svg(55, 8, body)


# --- frames of the icon list ------------------------------------------------
def checkbox():
    body = ""
    for k, (fill, border, tick) in enumerate([(BG2, "#8C8C8C", None), (ACCENT, ACCENT, WHITE),
                                               (BG1, LINE, None), (LINE2, LINE2, "#9A9A9A")]):
        x = k * 20
        body += rect(x + 3.5, 3.5, 13, 13, fill, border, 2)
        if tick:
            body += path(f"M{x + 6} 10L{x + 9} 13L{x + 14} 7", tick, sw=2)
    return svg(80, 20, body)


def radio():
    body = ""
    for k, (fill, border, dot) in enumerate([(BG2, "#8C8C8C", None), (ACCENT, ACCENT, WHITE),
                                              (BG1, LINE, None), (LINE2, LINE2, "#9A9A9A")]):
        cx = k * 20 + 10
        body += circle(cx, 10, 6.5, fill, border)
        if dot:
            body += circle(cx, 10, 3, dot)
    return svg(80, 20, body)


def expand():
    return svg(32, 16, path("M6 4L10 8L6 12", TEXT, sw=1.6) + path("M20 6L24 10L28 6", TEXT, sw=1.6))


def indicator():
    # Cells 0 and 1 are the frame handles (corner, edge), centred on the pixel
    # (5, 5) that sits on the frame's point; then two arrows.
    body = rect(1.5, 1.5, 8, 8, WHITE, "#1E1E1E", 1, 1) + rect(14.5, 2.5, 6, 6, WHITE, "#1E1E1E", 1, 1)
    shapes = ["M2 8L6 3L10 8Z", "M2 4L6 9L10 4Z"]
    for k, d in enumerate(shapes, start=2):
        body += f'<g transform="translate({k * 12} 0)">' + path(d, fill=TEXT) + "</g>\n"
    body += circle(4 * 12 + 6, 6, 2, TEXT)
    body += circle(5 * 12 + 6, 6, 5, WHITE, ACCENT, 1.5)
    return svg(72, 12, body)


def menuicon():
    # The sub-menu arrow, the check mark, the dot.
    return svg(48, 16, path("M6 4L11 8L6 12Z", fill=TEXT) + path("M19 8L22.5 11.5L29 4.5", TEXT, sw=2)
               + circle(40, 8, 2.5, TEXT))


# --- images -----------------------------------------------------------------
def basic_images():
    out = {}
    out["frame"] = svg(64, 64, panel(64, 64, BG1, LINE, 0))
    out["btn"] = svg(48, 32, rect(0, 0, 48, 32, "#000000") + rect(0, 0, 48, 32, "#FFFFFF", rx=4))
    out["roundframe"] = svg(48, 48, panel(48, 48, "#333333", "#484848", 4))
    out["tabtitlebk"] = svg(48, 24, path("M0 24V4A4 4 0 0 1 4 0H44A4 4 0 0 1 48 4V24Z", fill="#FFFFFF")
                            .replace('fill="#FFFFFF"', 'fill="#FFFFFF" fill-opacity="0.28"')
                            + rect(0, 21, 48, 3, "#FFFFFF"))
    out["digi"] = digit_strip(20, 24, 10, 16, 2, 5, 4)
    out["smalldigi"] = small_digits()
    out["scrollbar"] = svg(17, 64, rect(0, 0, 17, 64, BG1) + rect(6, 2, 5, 60, BG3, rx=2.5))
    out["checkbox"] = checkbox()
    out["expand"] = expand()
    out["ratio"] = radio()
    out["indicator"] = indicator()
    out["menuicon"] = menuicon()
    out["mpanel"] = svg(40, 40, panel(40, 40, BG2, "#3C3C3C", 3))
    out["kbd"] = svg(24, 16, rect(1.5, 2.5, 21, 11, BG3, TEXT, 2)
                     + "".join(rect(4 + 3 * i, 5, 2, 2, TEXT) for i in range(6))
                     + rect(7, 9, 10, 2, TEXT))
    out["tip"] = svg(48, 48, panel(48, 48, "#3C3C3C", LINE2, 4))
    out["tippoint"] = svg(64, 48, rect(0.5, 8.5, 63, 39, "#3C3C3C", LINE2, 4)
                          + path("M9 9L13 1L17 9", LINE2, fill="#3C3C3C", cap="butt", join="miter")
                          + rect(10, 9, 6, 1, "#3C3C3C"))
    out["dialogframe"] = svg(96, 96, panel(96, 96, "#2B2B2B", LINE, 6)
                             + path("M1 30V7A6 6 0 0 1 7 1H89A6 6 0 0 1 95 7V30Z", fill="#333333")
                             + rect(1, 30, 94, 1, "#404040"))
    out["defwndicon"] = svg(24, 24, rect(1, 1, 22, 22, ACCENT, rx=5) + circle(12, 12, 6, stroke=WHITE, sw=2.5))
    out["propedit"] = svg(16, 16, path("M3 13L4 10L11 3L13 5L6 12Z", fill=TEXT) + rect(3, 14, 10, 1, DIM))
    out["sliderbar"] = svg(64, 20, rect(2, 8, 60, 4, LINE, rx=2))
    out["slider"] = svg(14, 14, circle(7, 7, 6, WHITE, ACCENT, 2))
    # The filter preview's view bar, 16-pixel cells: before, after, one above the
    # other, side by side, preview only, blend mode, mask chosen, no mask.
    cells = rect(2.5, 2.5, 11, 11, stroke=TEXT) + path("M5 10L7 7L9 9L11 6", TEXT, sw=1.2)
    cells += rect(18.5, 2.5, 11, 11, stroke=ACCENT) + path("M21 10L23 7L25 9L27 6", ACCENT, sw=1.2)
    cells += rect(34.5, 2.5, 11, 5, stroke=TEXT) + rect(34.5, 8.5, 11, 5, stroke=ACCENT)
    cells += rect(50.5, 2.5, 5, 11, stroke=TEXT) + rect(56.5, 2.5, 5, 11, stroke=ACCENT)
    cells += rect(66.5, 2.5, 4, 11, stroke=TEXT) + rect(72, 3, 6, 10, BG3)
    cells += circle(86, 7, 4, stroke=TEXT) + circle(90, 9, 4, ACCENT)
    cells += circle(104, 8, 5, WHITE, TEXT) + rect(99, 3, 5, 10, BG0)
    cells += circle(120, 8, 5, stroke=DIM) + path("M116 12L124 4", DIM, sw=1.2)
    out["viewmode"] = svg(128, 16, cells)
    out["texttool"] = texttool()
    out["add"] = svg(12, 12, path("M6 2V10M2 6H10", TEXT, sw=2, cap="butt"))
    out["sub"] = svg(12, 12, path("M2 6H10", TEXT, sw=2, cap="butt"))
    # The crop tools: the ratio lock (16-pixel cells: locked, unlocked), the
    # apply button, and the transform modes (24-pixel cells: keep ratio, keep
    # shape, apply, free).
    out["lock"] = svg(32, 16, rect(3.5, 7.5, 9, 7, TEXT, TEXT, 1) + path("M5.5 7.5V5.5A2.5 2.5 0 0 1 10.5 5.5V7.5", TEXT, sw=1.5)
                      + rect(19.5, 7.5, 9, 7, stroke=TEXT, rx=1) + path("M21.5 7.5V5.5A2.5 2.5 0 0 1 26.5 5.5", TEXT, sw=1.5))
    out["ok"] = svg(24, 24, circle(12, 12, 11, ACCENT, "#1E1E1E", 1) + path("M7 12.5L10.5 16L17 8.5", WHITE, sw=2.2))
    cells = rect(4.5, 7.5, 15, 10, stroke=TEXT) + path("M4 4H10M4 4V8M20 20H14M20 20V16", ACCENT, sw=1.5, cap="butt")
    cells += rect(28.5, 4.5, 10, 15, stroke=TEXT) + rect(36.5, 10.5, 12, 7, stroke=ACCENT)
    cells += circle(60, 12, 10, ACCENT) + path("M55 12.5L58.5 16L65 8.5", WHITE, sw=2.2)
    cells += path("M76.5 5.5L90.5 8.5L88.5 19.5L74.5 16.5Z", TEXT, sw=1) + "".join(
        rect(x - 1.5, y - 1.5, 3, 3, ACCENT) for x, y in ((76.5, 5.5), (90.5, 8.5), (88.5, 19.5), (74.5, 16.5)))
    out["freetrans"] = svg(96, 24, cells)
    # The shape change tool's buttons, 24-pixel cells: swap before and after
    # the last stroke (a picture half pushed, two arrows), reset to the last
    # undo step (a turning arrow back to its start).
    cells = rect(4.5, 4.5, 15, 15, stroke=TEXT, rx=2) + path("M12 5V19", TEXT, cap="butt")
    cells += path("M7 10C8.5 8 9.5 12 11 10", ACCENT, sw=1.4) + path("M13 14C15 12 16 17 18 14", ACCENT, sw=1.4)
    cells += path("M29 12A7 7 0 1 0 36 5", TEXT, sw=1.8) + path("M38.5 2L35.5 5L38.5 8", ACCENT, sw=1.8)
    cells += circle(36, 12, 1.8, ACCENT)
    out["undoreset"] = svg(48, 24, cells)
    return out


def texttool():
    """The text tool's option images, 24-pixel cells: underline, italic, bold,
    align left, centre, right, line spacing, smooth edges on and off, and the
    confirm mark."""
    def cell(k, body):
        return f'<g transform="translate({k * 24} 0)">' + body + "</g>\n"

    def lines(xs):
        # Four text lines of the given (left, right) extents.
        return "".join(rect(l, 5 + 4 * i, r - l, 2, TEXT) for i, (l, r) in enumerate(xs))

    cells = [
        path("M8 5V11A4 4 0 0 0 16 11V5", TEXT, sw=2, cap="butt") + rect(6, 18, 12, 2, ACCENT),      # underline
        path("M10 5H17M7 19H14M13.5 5L10.5 19", TEXT, sw=2, cap="butt"),                          # italic
        path("M8 5H13A3.5 3.5 0 0 1 13 12H8ZM8 12H14A3.5 3.5 0 0 1 14 19H8Z", TEXT, sw=2.2,
             cap="butt", join="miter"),                                                            # bold
        lines([(4, 20), (4, 14), (4, 18), (4, 12)]),                                               # left
        lines([(4, 20), (7, 17), (5, 19), (8, 16)]),                                               # centre
        lines([(4, 20), (10, 20), (6, 20), (12, 20)]),                                             # right
        rect(10, 5, 10, 2, TEXT) + rect(10, 11, 10, 2, TEXT) + rect(10, 17, 10, 2, TEXT)
        + path("M5 6V18M3 8L5 5.5L7 8M3 16L5 18.5L7 16", ACCENT, sw=1.5),                           # line spacing
        path("M6 19L12 5L18 19M8.5 14H15.5", TEXT, sw=2.2) + circle(19, 6, 2.5, ACCENT),          # smooth on
        path("M6 19L12 5L18 19M8.5 14H15.5", DIM, sw=2.2, cap="butt", join="miter"),               # smooth off
        rect(0.5, 0.5, 15, 15, ACCENT, rx=3) + path("M4 8L7 11L12.5 5", BG0, sw=2),               # confirm
    ]
    return svg(24 * len(cells), 24, "".join(cell(k, body) for k, body in enumerate(cells)))


def magnifier(ox, sign):
    d = path(f"M{ox + 16} 16L{ox + 22} 22", TEXT, sw=3) + circle(ox + 12, 12, 6.5, stroke=TEXT, sw=2)
    bar = f"M{ox + 9} 12H{ox + 15}" + (f"M{ox + 12} 9V15" if sign == "+" else "")
    return d + path(bar, TEXT, sw=2, cap="butt")


def document(fill, fold):
    return (path("M50 20H126L150 44V180H50Z", fill=fill) + path("M126 20V44H150Z", fill=fold))


def skin_images():
    out = {}
    # The program's mark in the title band: a planet and its orbit, on the frame's own background.
    out["title"] = svg(40, 32, circle(21, 17, 4, ACCENT) +
                       path("M11 20.5C9 17 15.5 12.5 21 11.5S33 11.5 31 15S24 22.5 17.5 23S12 22.5 11 20.5Z",
                            ACCENT, sw=1.2))
    out["close"] = svg(21, 15, path("M7 4L14 11M14 4L7 11", TEXT, sw=1.4))
    out["restore"] = svg(21, 15, rect(6.5, 5.5, 7, 7, stroke=TEXT) + path("M8.5 3.5H15.5V10.5", TEXT, cap="butt",
                                                                              join="miter"))
    out["maximal"] = svg(21, 15, rect(6.5, 3.5, 8, 8, stroke=TEXT))
    out["minimal"] = svg(21, 15, rect(6, 10, 9, 1, TEXT))
    out["left"] = svg(16, 16, path("M10 4L6 8L10 12", TEXT, sw=1.6))
    out["right"] = svg(16, 16, path("M6 4L10 8L6 12", TEXT, sw=1.6))
    out["folderthumb"] = svg(200, 200, path("M30 50H84L96 62H170V150H30Z", fill="#4A4A4A")
                             + rect(30, 72, 140, 88, "#5E5E5E", rx=4) + rect(30, 72, 140, 3, ACCENT))
    out["unknownthumb"] = svg(200, 200, document("#4A4A4A", "#5E5E5E")
                              + path("M68 150L92 110L110 136L122 122L134 150Z", fill=DIM) + circle(120, 84, 8, DIM))
    # A file that cannot be read: the document torn in two, with the error mark.
    out["brokenthumb"] = svg(200, 200, path("M50 20H126L150 44V98L130 110L110 94L88 112L68 96L50 106Z", fill="#4A4A4A")
                             + path("M126 20V44H150Z", fill="#5E5E5E")
                             + path("M56 122L74 112L94 128L116 110L136 126L156 114V186H56Z", fill="#4A4A4A")
                             + circle(150, 160, 20, "#D9534F") + rect(147, 147, 6, 16, WHITE, rx=1)
                             + circle(150, 171, 3.2, WHITE))
    colours = [ACCENT, "#8C8C8C", "#B0B0B0", "#6A6A6A", ACCENT, "#9A9A9A", "#5A5A5A", "#C8C8C8"]
    body = ""
    for k, c in enumerate(colours):
        x = k * 20
        body += rect(x + 1, 4, 18, 12, c, rx=2)
        # A different mark per type: k + 1 white bars.
        for i in range(min(k + 1, 4)):
            body += rect(x + 4 + 3 * i, 7, 2, 6, BG0)
    out["imgtype"] = svg(160, 20, body)
    # The help button's mark beside its caption: a question mark in a ring.
    out["help"] = svg(16, 16, circle(8, 8, 6.5, stroke=ACCENT, sw=1.4)
                      + path("M5.8 6.2A2.3 2.3 0 1 1 8.9 8.3C8.2 8.7 8 9.1 8 10", TEXT, sw=1.5) + circle(8, 12.2, 1, TEXT))
    out["exif"] = svg(16, 16, circle(8, 8, 6.5, stroke=TEXT) + rect(7, 7, 2, 5, TEXT) + rect(7, 4, 2, 2, TEXT))
    # The option frame's JPEG warning: an amber triangle with a dark mark.
    out["smallwarning"] = svg(20, 20, path("M10 2.5L18.5 17.5H1.5Z", "#C07800", fill="#C07800", sw=1)
                              + rect(9, 7, 2, 6, BG0) + rect(9, 14, 2, 2, BG0))
    tool = magnifier(0, "+") + magnifier(28, "-")
    tool += path("M60 8A7 7 0 1 1 60 20", TEXT, sw=2) + path("M60 4V12H66", TEXT, sw=2)  # rotate
    tool += rect(91, 7, 2, 14, TEXT) + rect(96, 10, 2, 2, TEXT) + rect(96, 16, 2, 2, TEXT) + rect(101, 7, 2, 14, TEXT)
    tool += path("M118 11V6H123M133 6H138V11M138 17V22H133M123 22H118V17", TEXT, sw=2, cap="butt", join="miter")
    out["picviewtool"] = svg(140, 28, tool)
    # Menu icons sit on the menu's light icon column: dark ink, light fills.
    ink, paper = "#3A3A3A", WHITE
    out["menucopy"] = svg(16, 16, rect(2.5, 2.5, 8, 9, stroke=ink) + rect(5.5, 5.5, 8, 9, paper, ink))
    out["menucut"] = svg(16, 16, circle(4.5, 12, 2.5, stroke=ink) + circle(11.5, 12, 2.5, stroke=ink)
                         + path("M6 10L12 2M10 10L4 2", ink, sw=1.2))
    out["menupaste"] = svg(16, 16, rect(2.5, 3.5, 11, 11, paper, ink, 1) + rect(5.5, 1.5, 5, 3, paper, ink)
                           + rect(5, 8, 6, 1, ink) + rect(5, 11, 6, 1, ink))
    out["menuundo"] = svg(16, 16, path("M5 6H10A3.5 3.5 0 0 1 10 13H6", ink, sw=1.6) + path("M7 3L4 6L7 9", ink, sw=1.6))
    out["menuredo"] = svg(16, 16, path("M11 6H6A3.5 3.5 0 0 0 6 13H10", ink, sw=1.6) + path("M9 3L12 6L9 9", ink, sw=1.6))
    out["projectfile"] = svg(200, 200, document("#4A4A4A", "#5E5E5E")
                             + rect(70, 80, 60, 40, DIM, rx=3) + rect(80, 96, 60, 40, "#8C8C8C", rx=3)
                             + rect(80, 133, 60, 3, ACCENT))
    # The enlarger's button bar, 30-pixel cells: save, cancel, apply, print.
    save = path("M15 5V17M10 12L15 17L20 12", ACCENT, sw=2) + path("M7 19V24H23V19", TEXT, sw=2)
    cancel = path("M40 9L50 19M50 9L40 19", TEXT, sw=2.2)
    apply = path("M67 15L72 20L83 9", ACCENT, sw=2.4)
    printer = (rect(96.5, 5.5, 13, 6, stroke=TEXT) + rect(92.5, 11.5, 21, 9, BG3, TEXT, 2)
               + rect(96.5, 17.5, 13, 8, WHITE, TEXT) + rect(99, 21, 8, 1, DIM))
    out["enlargebutton"] = svg(120, 30, save + cancel + apply + printer)
    # Message box icons, four 64-pixel cells: information, warning, question, error.
    box = circle(32, 32, 22, ACCENT) + rect(29, 28, 6, 18, BG0, rx=1) + circle(32, 20, 3.5, BG0)
    box += path("M96 11L119 51H73Z", fill="#E8B04A", stroke="#E8B04A", sw=4) + rect(93, 24, 6, 15, BG0, rx=1) \
        + circle(96, 45, 3.2, BG0)
    box += circle(160, 32, 22, "#8C8C8C") + path("M152 25A8 8 0 1 1 163 32C160.5 33.5 160 35 160 38", BG0, sw=5) \
        + circle(160, 45.5, 3.2, BG0)
    box += circle(224, 32, 22, "#D9534F") + path("M216 24L232 40M232 24L216 40", WHITE, sw=5)
    out["messagebox"] = svg(256, 64, box)
    # The save dialog's tiles, 48-pixel cells: a JPEG photo, other formats.
    jpeg = (rect(6.5, 8.5, 35, 31, BG3, TEXT, 3) + path("M10 34L20 22L27 30L31 26L38 34Z", fill=ACCENT)
            + circle(31, 17, 3.5, ACCENT))
    other = (path("M58.5 6.5H80.5L89.5 15.5V41.5H58.5Z", TEXT, fill=BG3, sw=1) + path("M80.5 6.5V15.5H89.5", TEXT, sw=1)
             + rect(63, 22, 22, 2, TEXT) + rect(63, 28, 22, 2, TEXT) + rect(63, 34, 14, 2, TEXT))
    out["save"] = svg(96, 48, jpeg + other)
    # The save dialog's pointer from the tiles to the preset list.
    out["include"] = svg(24, 40, path("M4 4L20 20L4 36", ACCENT, sw=4))
    # The album's tiles, 32-pixel cells: menu, view, open, batch, (4 free),
    # view modes big, thumbnails, list (5-7), sorts name, shot date, modified (8-10), (11 free).
    cells = path("M8 10H24M8 16H24M8 22H24", TEXT, sw=2)
    cells += rect(38.5, 8.5, 19, 15, stroke=TEXT, sw=1.5) + circle(48, 16, 3, ACCENT)
    cells += path("M70 8H82L88 14V25H70Z", TEXT, sw=1.5) + path("M76 19L80 15M80 15H77M80 15V18", ACCENT, sw=1.5)
    cells += rect(100, 7, 10, 8, stroke=TEXT) + rect(106, 12, 10, 8, stroke=TEXT) + rect(112, 17, 10, 8, ACCENT)
    cells += rect(167, 7, 18, 18, stroke=TEXT, sw=1.5)
    cells += "".join(rect(199 + 9 * (i % 2), 7 + 9 * (i // 2), 7, 7, stroke=TEXT) for i in range(4))
    cells += "".join(rect(231, 8 + 6 * i, 3, 3, TEXT) + rect(237, 8 + 6 * i, 12, 3, TEXT) for i in range(3))
    cells += path("M264 23L268 9L272 23M265.5 18H270.5", TEXT, sw=1.5) + path("M280 8V24M277 21L280 24L283 21", ACCENT, sw=1.5)
    cells += rect(295.5, 10.5, 13, 12, stroke=TEXT) + rect(295, 10, 14, 3, TEXT) + path("M312 8V24M309 21L312 24L315 21", ACCENT, sw=1.5)
    cells += circle(334, 16, 7, stroke=TEXT, sw=1.5) + path("M334 12V16L337 18", TEXT, sw=1.5) + path("M344 8V24M341 21L344 24L347 21", ACCENT, sw=1.5)
    out["albumtools"] = svg(384, 32, cells)
    out["message"] = svg(32, 32, rect(6.5, 8.5, 19, 14, stroke=ACCENT, sw=1.5, rx=2) + path("M7 9L16 17L25 9", ACCENT, sw=1.5))
    out["returnlist"] = svg(64, 64, circle(32, 32, 28, BG3) + path("M36 20L24 32L36 44", TEXT, sw=4))
    out["maintabframe"] = svg(48, 48, panel(48, 48, BG1, BG3, 4))
    # The stereo dialog's bar, 24-pixel cells: swap left and right, side by
    # side, red and blue.
    cells = path("M5 9H18M15 6L18 9L15 12", TEXT, sw=1.6) + path("M19 15H6M9 12L6 15L9 18", ACCENT, sw=1.6)
    cells += rect(27.5, 6.5, 8, 11, stroke=TEXT) + rect(36.5, 6.5, 8, 11, stroke=ACCENT)
    cells += circle(57, 12, 5.5, "#D9534F") + circle(63, 12, 5.5, "#4A90E2")
    cells += path("M60 7.2A5.5 5.5 0 0 1 60 16.8A5.5 5.5 0 0 1 60 7.2Z", fill="#7A4F9A")
    out["3dmerge"] = svg(72, 24, cells)
    out["toolbar"] = toolbar()
    return out


def toolbar():
    """The editor's tool icons, 24-pixel cells in the order of the tool table's
    icon cells; cell 11 is the pointer of the "no tool" item, cell 5 is free."""
    dash = 'stroke-dasharray="2 2"'

    def cell(k, body):
        return f'<g transform="translate({k * 24} 0)">' + body + "</g>\n"

    def dashed(d):
        return f'<path d="{d}" fill="none" stroke="{TEXT}" stroke-width="1.5" {dash} stroke-linejoin="round"/>\n'

    cells = [
        dashed("M4 18L7 5L19 8L20 19Z"),                                     # polygon selection
        dashed("M4.5 5.5H19.5V18.5H4.5Z"),                                   # rectangle selection
        f'<ellipse cx="12" cy="12" rx="8" ry="6.5" fill="none" stroke="{TEXT}" stroke-width="1.5" {dash}/>\n',
        rect(4, 4, 7, 7, ACCENT, rx=1) + rect(13, 4, 7, 7, "#8C8C8C", rx=1)
        + rect(4, 13, 7, 7, "#5A5A5A", rx=1) + rect(13, 13, 7, 7, ACCENT, rx=1, opacity=0.5),  # colour range
        dashed("M5 15C3 9 8 4 13 6S21 8 19 14S11 21 8 18"),                 # freehand selection
        "",
        rect(3.5, 7.5, 17, 12, BG3, TEXT, 2) + rect(8, 5, 6, 3, TEXT, rx=1)
        + circle(12, 13.5, 3.5, stroke=ACCENT, sw=1.5),                      # camera
        path("M17 4L20 7L11 16L8 13Z", fill=TEXT) + path("M8 14C5 15 5 18 4 20C7 20 10 19 10 16", ACCENT, fill=ACCENT, sw=1),
        path("M4 8C8 4 10 12 14 8S20 10 20 10M4 16C8 12 10 20 14 16S20 18 20 18", TEXT, sw=1.5)
        + circle(12, 12, 2, ACCENT),                                         # shape change
        f'<g transform="rotate(-45 12 12)">' + rect(3.5, 8.5, 17, 7, BG3, TEXT, 3.5) + rect(9, 9, 6, 6, TEXT)
        + "</g>",                                                            # repair
        path("M3 12C6 7 18 7 21 12C18 17 6 17 3 12Z", TEXT, sw=1.5) + circle(12, 12, 3, "#D9534F"),  # red-eye
        path("M7 4V18L10.5 14.5L13 20L15 19L12.6 13.6H17.5Z", TEXT, fill=WHITE, sw=1),               # pointer
        path("M7 3V17H21M3 7H17V21", TEXT, sw=2, cap="butt", join="miter"),  # crop
        path("M8 3L5 16L18 20M4 8L17 5L20 18", TEXT, sw=2, cap="butt"),      # free crop
        path("M12 3V21M3 12H21", TEXT, sw=1.5) + path("M9 6L12 3L15 6M9 18L12 21L15 18M6 9L3 12L6 15M18 9L21 12L18 15",
                                                         TEXT, sw=1.5),      # move
        rect(6.5, 6.5, 11, 11, stroke=TEXT) + rect(4, 4, 4, 4, ACCENT) + rect(16, 4, 4, 4, ACCENT)
        + rect(4, 16, 4, 4, ACCENT) + rect(16, 16, 4, 4, ACCENT),           # transform
        path("M5 6V4H19V6M12 4V20M9 20H15", TEXT, sw=2, cap="butt", join="miter"),  # text
    ]
    return svg(24 * len(cells), 24, "".join(cell(k, body) for k, body in enumerate(cells)))


def main():
    for folder, images in (("basic", basic_images()), ("skin", skin_images())):
        target = os.path.join(ROOT, folder)
        os.makedirs(target, exist_ok=True)
        for name, text in images.items():
            with open(os.path.join(target, name + ".svg"), "w", encoding="utf-8") as f:
                f.write(text)


if __name__ == "__main__":
    main()
