#!/usr/bin/python3
"""Draws every picture Orvo IDE ships with, from code alone.

Writes, next to this script:
  menu/*.png    eight 16 x 16 menu pictures (blue rounded tile, light symbol, 1-bit alpha)
  mainicon.png  the 48 x 48 application icon with a real alpha channel
  mainicon.svg  the same icon as a scalable drawing for the hicolor icon theme
  logo.bmp      the 518 x 231 24-bit logo bitmap of the About window

Run it with the system interpreter, which has Pillow (python3-pil):
  /usr/bin/python3 resources/make_pictures.py
The output is deterministic: no randomness, and text is laid out with Pillow's basic
layout engine and fonts from Debian's fonts-liberation package only.
"""

import os
import struct

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype"

# The blue family shared by the menu pictures and the icon.
TILE_TOP = (98, 164, 236)
TILE_BOTTOM = (28, 88, 176)
TILE_EDGE = (18, 58, 122)
WHITE = (255, 255, 255)
PALE_BLUE = (196, 220, 246)
INK_BLUE = (34, 96, 184)
DEEP_BLUE = (16, 46, 96)
FLAME_CORE = (255, 160, 40)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def vertical_gradient(size, stops):
    """An RGB image whose rows run through the (position, colour) stops from top to bottom."""
    width, height = size
    column = Image.new("RGB", (1, height))
    for y in range(height):
        t = (y + 0.5) / height
        for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
            if t <= t1 or (t1, c1) == stops[-1]:
                column.putpixel((0, y), lerp(c0, c1, min(max((t - t0) / (t1 - t0), 0.0), 1.0)))
                break
    return column.resize((width, height), Image.NEAREST)


def cubic(p0, p1, p2, p3, steps=24):
    """Points along a cubic Bezier segment, excluding its first point."""
    pts = []
    for i in range(1, steps + 1):
        t = i / steps
        u = 1 - t
        pts.append(tuple(u * u * u * a + 3 * u * u * t * b + 3 * u * t * t * c + t * t * t * d
                         for a, b, c, d in zip(p0, p1, p2, p3)))
    return pts


# A flame with a small second tongue on its left, in a unit box (y grows downwards):
# a start point followed by cubic segments (two control points and an end point each).
# The same curves draw the menu flame, the icon's flame and the icon's SVG path.
FLAME_OUTER = ((0.60, 0.00), [
    ((0.64, 0.18), (1.00, 0.34), (1.00, 0.64)),
    ((1.00, 0.86), (0.78, 1.00), (0.50, 1.00)),
    ((0.22, 1.00), (0.00, 0.86), (0.00, 0.64)),
    ((0.00, 0.48), (0.08, 0.38), (0.18, 0.26)),
    ((0.22, 0.38), (0.28, 0.44), (0.36, 0.46)),
    ((0.34, 0.28), (0.46, 0.12), (0.60, 0.00)),
])
FLAME_CORE_PATH = ((0.54, 0.40), [
    ((0.62, 0.56), (0.80, 0.64), (0.80, 0.78)),
    ((0.80, 0.89), (0.67, 0.94), (0.50, 0.94)),
    ((0.33, 0.94), (0.20, 0.89), (0.20, 0.78)),
    ((0.20, 0.62), (0.44, 0.56), (0.54, 0.40)),
])


def place(point, box):
    x0, y0, x1, y1 = box
    return (x0 + point[0] * (x1 - x0), y0 + point[1] * (y1 - y0))


def path_polygon(path, box, scale):
    start, segments = path
    pts = [place(start, box)]
    for c1, c2, end in segments:
        pts += cubic(pts[-1], place(c1, box), place(c2, box), place(end, box))
    return [(x * scale, y * scale) for x, y in pts]


def path_svg(path, box):
    start, segments = path
    out = ["M%.2f %.2f" % place(start, box)]
    for seg in segments:
        out.append("C" + " ".join("%.2f %.2f" % place(p, box) for p in seg))
    return " ".join(out) + "Z"


# ---------------------------------------------------------------------------------------------
# Menu pictures

MENU_SIZE = 16
MENU_SCALE = 8          # symbols are drawn 8 times larger and averaged down
MENU_RADIUS = 3.5


class Sketch:
    """Draws on the enlarged tile in the 16-pixel grid's own coordinates."""

    def __init__(self, image, scale):
        self.draw = ImageDraw.Draw(image)
        self.s = scale

    def rect(self, x0, y0, x1, y1, fill):
        s = self.s
        self.draw.rectangle([x0 * s, y0 * s, x1 * s - 1, y1 * s - 1], fill=fill)

    def ellipse(self, x0, y0, x1, y1, fill):
        s = self.s
        self.draw.ellipse([x0 * s, y0 * s, x1 * s - 1, y1 * s - 1], fill=fill)

    def poly(self, points, fill):
        s = self.s
        self.draw.polygon([(x * s - 0.5, y * s - 0.5) for x, y in points], fill=fill)

    def arc(self, cx, cy, radius, width, start, end, fill):
        s = self.s
        box = [(cx - radius) * s, (cy - radius) * s, (cx + radius) * s - 1, (cy + radius) * s - 1]
        self.draw.arc(box, start, end, fill=fill, width=round(width * s))

    def path(self, path, box, fill):
        s = self.s
        self.draw.polygon([(x - 0.5, y - 0.5) for x, y in path_polygon(path, box, s)], fill=fill)


def inside_rounded_square(x, y, size, radius):
    """Whether the point lies in the square 0..size with corners rounded to radius."""
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def menu_picture(symbol):
    big = MENU_SIZE * MENU_SCALE
    tile = vertical_gradient((big, big), [(0.0, TILE_TOP), (1.0, TILE_BOTTOM)])
    symbol(Sketch(tile, MENU_SCALE))
    tile = tile.resize((MENU_SIZE, MENU_SIZE), Image.BOX)

    # The menu's picture list keeps a 1-bit mask, so a pixel is either tile or hole:
    # it belongs to the tile when its centre lies inside the rounded square.
    inside = [[inside_rounded_square(x + 0.5, y + 0.5, MENU_SIZE, MENU_RADIUS)
               for x in range(MENU_SIZE)] for y in range(MENU_SIZE)]

    def solid(x, y):
        return 0 <= x < MENU_SIZE and 0 <= y < MENU_SIZE and inside[y][x]

    out = Image.new("RGBA", (MENU_SIZE, MENU_SIZE), (0, 0, 0, 0))
    for y in range(MENU_SIZE):
        for x in range(MENU_SIZE):
            if not inside[y][x]:
                continue
            rim = not all(solid(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            out.putpixel((x, y), (TILE_EDGE if rim else tile.getpixel((x, y))) + (255,))
    return out


def draw_flame(k):
    k.path(FLAME_OUTER, (4.0, 1.5, 12.0, 14.0), WHITE)
    k.path(FLAME_CORE_PATH, (4.0, 1.5, 12.0, 14.0), FLAME_CORE)


def draw_paper(k):
    k.poly([(4, 2), (9, 2), (12, 5), (12, 14), (4, 14)], WHITE)
    k.poly([(9, 2), (9, 5), (12, 5)], PALE_BLUE)
    k.rect(5, 5, 8, 6, INK_BLUE)
    for y in (7, 9, 11):
        k.rect(5, y, 11, y + 1, INK_BLUE)


def draw_info(k):
    k.ellipse(6.8, 1.8, 9.2, 4.2, WHITE)
    k.rect(6, 6, 9, 7, WHITE)
    k.rect(7, 6, 9, 13, WHITE)
    k.rect(6, 12, 10, 14, WHITE)


def draw_play(k):
    k.poly([(5, 3), (5, 13), (13, 8)], WHITE)


def draw_floppy(k):
    k.poly([(2, 2), (12, 2), (14, 4), (14, 14), (2, 14)], WHITE)
    k.rect(5, 2, 11, 6, INK_BLUE)
    k.rect(9, 3, 10, 5, WHITE)
    k.rect(4, 8, 12, 14, PALE_BLUE)
    k.rect(5, 10, 11, 11, INK_BLUE)
    k.rect(5, 12, 11, 13, INK_BLUE)


def draw_monitor(k):
    k.rect(2, 3, 14, 11, WHITE)
    k.rect(3, 4, 13, 10, DEEP_BLUE)
    k.poly([(9, 4), (13, 4), (13, 6)], (60, 110, 190))
    k.rect(7, 11, 9, 12, WHITE)
    k.rect(5, 12, 11, 13, WHITE)


def draw_power(k):
    k.arc(8, 8.5, 5.5, 2, -55, 235, WHITE)
    k.rect(7, 2, 9, 9, WHITE)


def draw_folder(k):
    k.poly([(2, 3), (6, 3), (7, 4), (13, 4), (13, 13), (2, 13)], PALE_BLUE)
    k.poly([(4.5, 7), (14.5, 7), (12.5, 13), (2, 13)], WHITE)


MENU_PICTURES = [
    ("flame.png", draw_flame),
    ("paper.png", draw_paper),
    ("info.png", draw_info),
    ("play.png", draw_play),
    ("floppy.png", draw_floppy),
    ("monitor.png", draw_monitor),
    ("power.png", draw_power),
    ("folder.png", draw_folder),
]


# ---------------------------------------------------------------------------------------------
# Application icon: a blue tile holding a white ring (the "O" of Orvo) around a flame.

ICON_SIZE = 48
ICON_SCALE = 8
ICON_TILE = (2.0, 2.0, 46.0, 46.0)
ICON_RADIUS = 9.0
ICON_RING = (24.0, 24.5, 15.5, 10.5)         # centre x, centre y, outer and inner radius
ICON_FLAME_BOX = (18.5, 15.0, 29.5, 32.0)
ICON_FLAME_TOP = (255, 96, 24)
ICON_FLAME_BOTTOM = (255, 204, 64)
ICON_GLOSS = (24.0, 4.0, 30.0, 20.0)         # centre x, centre y, radius x, radius y
ICON_SHADOW_ALPHA = 90                       # opacities out of 255 of the tile's shadow,
ICON_RING_SHADOW_ALPHA = 80                  # the ring's shadow and the gloss
ICON_GLOSS_ALPHA = 48


def icon_png():
    s = ICON_SCALE
    big = ICON_SIZE * s

    def sc(box):
        return [v * s for v in box]

    def mask():
        return Image.new("L", (big, big), 0)

    canvas = Image.new("RGBA", (big, big), (0, 0, 0, 0))

    shadow = mask()
    x0, y0, x1, y1 = ICON_TILE
    ImageDraw.Draw(shadow).rounded_rectangle(sc((x0, y0 + 1.2, x1, y1 + 1.2)), ICON_RADIUS * s,
                                             fill=ICON_SHADOW_ALPHA)
    shadow = shadow.filter(ImageFilter.GaussianBlur(1.0 * s))
    canvas.alpha_composite(Image.merge("RGBA", [mask()] * 3 + [shadow]))

    tile = mask()
    ImageDraw.Draw(tile).rounded_rectangle(sc(ICON_TILE), ICON_RADIUS * s, fill=255)
    edge = Image.new("RGBA", (big, big), TILE_EDGE + (255,))
    canvas.paste(edge, (0, 0), tile)

    inner = mask()
    ImageDraw.Draw(inner).rounded_rectangle(sc((x0 + 1, y0 + 1, x1 - 1, y1 - 1)),
                                            (ICON_RADIUS - 1) * s, fill=255)
    fill = vertical_gradient((big, big), [(y0 / ICON_SIZE, TILE_TOP),
                                          (y1 / ICON_SIZE, TILE_BOTTOM)])
    canvas.paste(fill, (0, 0), inner)

    gloss = mask()
    gx, gy, grx, gry = ICON_GLOSS
    ImageDraw.Draw(gloss).ellipse(sc((gx - grx, gy - gry, gx + grx, gy + gry)),
                                  fill=ICON_GLOSS_ALPHA)
    gloss = ImageChops.multiply(gloss, inner)
    canvas.alpha_composite(Image.merge("RGBA", [Image.new("L", (big, big), 255)] * 3 + [gloss]))

    cx, cy, outer_r, inner_r = ICON_RING
    ring_shadow = mask()
    d = ImageDraw.Draw(ring_shadow)
    d.ellipse(sc((cx - outer_r, cy - outer_r + 0.8, cx + outer_r, cy + outer_r + 0.8)),
              fill=ICON_RING_SHADOW_ALPHA)
    d.ellipse(sc((cx - inner_r, cy - inner_r + 0.8, cx + inner_r, cy + inner_r + 0.8)), fill=0)
    canvas.paste(Image.new("RGBA", (big, big), DEEP_BLUE + (255,)), (0, 0), ring_shadow)
    ring = mask()
    d = ImageDraw.Draw(ring)
    d.ellipse(sc((cx - outer_r, cy - outer_r, cx + outer_r, cy + outer_r)), fill=255)
    d.ellipse(sc((cx - inner_r, cy - inner_r, cx + inner_r, cy + inner_r)), fill=0)
    canvas.paste(Image.new("RGBA", (big, big), WHITE + (255,)), (0, 0), ring)

    flame = mask()
    ImageDraw.Draw(flame).polygon(path_polygon(FLAME_OUTER, ICON_FLAME_BOX, s), fill=255)
    fy0, fy1 = ICON_FLAME_BOX[1], ICON_FLAME_BOX[3]
    flame_fill = vertical_gradient((big, big), [(fy0 / ICON_SIZE, ICON_FLAME_TOP),
                                                (fy1 / ICON_SIZE, ICON_FLAME_BOTTOM)])
    canvas.paste(flame_fill, (0, 0), flame)
    core = mask()
    ImageDraw.Draw(core).polygon(path_polygon(FLAME_CORE_PATH, ICON_FLAME_BOX, s), fill=255)
    canvas.paste(Image.new("RGBA", (big, big), (255, 246, 200, 255)), (0, 0), core)

    return canvas.resize((ICON_SIZE, ICON_SIZE), Image.BOX)


def hex_colour(c):
    return "#%02x%02x%02x" % c


def icon_svg():
    x0, y0, x1, y1 = ICON_TILE
    cx, cy, outer_r, inner_r = ICON_RING
    gx, gy, grx, gry = ICON_GLOSS
    fy0, fy1 = ICON_FLAME_BOX[1], ICON_FLAME_BOX[3]
    v = {
        "x0": x0, "y0": y0, "w": x1 - x0, "h": y1 - y0, "r": ICON_RADIUS,
        "ix": x0 + 1, "iy": y0 + 1, "iw": x1 - x0 - 2, "ih": y1 - y0 - 2, "ir": ICON_RADIUS - 1,
        "y1": y1, "sy": y0 + 1.2, "top": hex_colour(TILE_TOP), "bottom": hex_colour(TILE_BOTTOM),
        "edge": hex_colour(TILE_EDGE), "deep": hex_colour(DEEP_BLUE),
        "gx": gx, "gy": gy, "grx": grx, "gry": gry,
        "cx": cx, "cy": cy, "cys": cy + 0.8, "rr": (outer_r + inner_r) / 2,
        "rw": outer_r - inner_r, "fy0": fy0, "fy1": fy1,
        "ftop": hex_colour(ICON_FLAME_TOP), "fbottom": hex_colour(ICON_FLAME_BOTTOM),
        "flame": path_svg(FLAME_OUTER, ICON_FLAME_BOX),
        "core": path_svg(FLAME_CORE_PATH, ICON_FLAME_BOX),
        "shadow_op": round(ICON_SHADOW_ALPHA / 255, 2),
        "ring_op": round(ICON_RING_SHADOW_ALPHA / 255, 2),
        "gloss_op": round(ICON_GLOSS_ALPHA / 255, 2),
    }
    return """<?xml version="1.0" encoding="UTF-8"?>
<!-- Orvo IDE application icon: a blue tile with a white ring around a flame. -->
<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48" viewBox="0 0 48 48">
  <defs>
    <linearGradient id="tile" gradientUnits="userSpaceOnUse"
                    x1="0" y1="{y0:g}" x2="0" y2="{y1:g}">
      <stop offset="0" stop-color="{top}"/>
      <stop offset="1" stop-color="{bottom}"/>
    </linearGradient>
    <linearGradient id="flame" gradientUnits="userSpaceOnUse"
                    x1="0" y1="{fy0:g}" x2="0" y2="{fy1:g}">
      <stop offset="0" stop-color="{ftop}"/>
      <stop offset="1" stop-color="{fbottom}"/>
    </linearGradient>
    <filter id="blur" x="-20%" y="-20%" width="140%" height="140%">
      <feGaussianBlur stdDeviation="1"/>
    </filter>
    <clipPath id="inner">
      <rect x="{ix:g}" y="{iy:g}" width="{iw:g}" height="{ih:g}" rx="{ir:g}"/>
    </clipPath>
  </defs>
  <rect x="{x0:g}" y="{sy:g}" width="{w:g}" height="{h:g}" rx="{r:g}"
        fill="#000000" fill-opacity="{shadow_op:g}" filter="url(#blur)"/>
  <rect x="{x0:g}" y="{y0:g}" width="{w:g}" height="{h:g}" rx="{r:g}" fill="{edge}"/>
  <rect x="{ix:g}" y="{iy:g}" width="{iw:g}" height="{ih:g}" rx="{ir:g}" fill="url(#tile)"/>
  <ellipse cx="{gx:g}" cy="{gy:g}" rx="{grx:g}" ry="{gry:g}"
           fill="#ffffff" fill-opacity="{gloss_op:g}" clip-path="url(#inner)"/>
  <circle cx="{cx:g}" cy="{cys:g}" r="{rr:g}"
          fill="none" stroke="{deep}" stroke-opacity="{ring_op:g}" stroke-width="{rw:g}"/>
  <circle cx="{cx:g}" cy="{cy:g}" r="{rr:g}" fill="none" stroke="#ffffff" stroke-width="{rw:g}"/>
  <path d="{flame}" fill="url(#flame)"/>
  <path d="{core}" fill="#fff6c8"/>
</svg>
""".format(**v)


# ---------------------------------------------------------------------------------------------
# Logo bitmap of the About window

LOGO_SIZE = (518, 231)
LOGO_BACKGROUND = (254, 254, 254)
LOGO_BOX = (71, 61, 442, 163)                # first and last column and row the drawing may use
LOGO_TEXT = "Orvo IDE"
LOGO_FONT = FONT_DIR + "/liberation/LiberationSans-BoldItalic.ttf"
LOGO_SCALE = 4                               # drawn 4 times larger and averaged down
LOGO_STRETCH = 1.4                           # letters made taller than the font's own shape
LOGO_SHADOW = (5, 5)


def logo_layer(font_size):
    """The logo on a transparent layer, cropped loosely around its drawing."""
    s = LOGO_SCALE
    font = ImageFont.truetype(LOGO_FONT, font_size * s, layout_engine=ImageFont.Layout.BASIC)
    left, top, right, bottom = font.getbbox(LOGO_TEXT)
    pad = 16 * s
    size = (right - left + 2 * pad, bottom - top + 2 * pad)
    origin = (pad - left, pad - top)

    def text_mask(stroke):
        m = Image.new("L", size, 0)
        ImageDraw.Draw(m).text(origin, LOGO_TEXT, font=font, fill=255, stroke_width=stroke,
                               stroke_fill=255)
        return m.resize((size[0], round(size[1] * LOGO_STRETCH)), Image.BICUBIC)

    glyphs = text_mask(0)
    outline = text_mask(round(2.5 * s))
    halo = text_mask(round(5 * s))
    size = glyphs.size
    ink_top = pad * LOGO_STRETCH
    ink_bottom = (pad + bottom - top) * LOGO_STRETCH

    layer = Image.new("RGBA", size, (0, 0, 0, 0))

    shadow = Image.new("L", size, 0)
    shadow.paste(outline, (LOGO_SHADOW[0] * s, LOGO_SHADOW[1] * s))
    shadow = shadow.filter(ImageFilter.GaussianBlur(2.5 * s)).point(lambda a: a * 110 // 255)
    layer.alpha_composite(Image.merge("RGBA", [Image.new("L", size, 40)] * 3 + [shadow]))
    layer.paste(Image.new("RGBA", size, WHITE + (255,)), (0, 0), halo)
    layer.paste(Image.new("RGBA", size, DEEP_BLUE + (255,)), (0, 0), outline)

    h = size[1]
    fill = vertical_gradient(size, [
        (ink_top / h, (150, 204, 255)),
        ((ink_top + 0.48 * (ink_bottom - ink_top)) / h, (76, 150, 236)),
        ((ink_top + 0.50 * (ink_bottom - ink_top)) / h, (40, 110, 208)),
        (ink_bottom / h, (22, 66, 150)),
    ])
    layer.paste(fill, (0, 0), glyphs)
    return layer


def logo_bitmap():
    box_w = LOGO_BOX[2] - LOGO_BOX[0] + 1
    box_h = LOGO_BOX[3] - LOGO_BOX[1] + 1

    def rendered(font_size):
        layer = logo_layer(font_size)
        small = layer.resize((layer.width // LOGO_SCALE, layer.height // LOGO_SCALE), Image.BOX)
        flat = Image.new("RGB", small.size, LOGO_BACKGROUND)
        flat.paste(small, (0, 0), small)
        ink = ImageChops.difference(flat, Image.new("RGB", flat.size, LOGO_BACKGROUND)).getbbox()
        return flat, ink

    # The largest size whose drawing, shadow included, still fits the box.
    size = 40
    while True:
        _, ink = rendered(size + 1)
        if ink[2] - ink[0] > box_w - 4 or ink[3] - ink[1] > box_h - 4:
            break
        size += 1
    flat, ink = rendered(size)
    ink_w, ink_h = ink[2] - ink[0], ink[3] - ink[1]
    logo = Image.new("RGB", LOGO_SIZE, LOGO_BACKGROUND)
    logo.paste(flat.crop(ink), (LOGO_BOX[0] + (box_w - ink_w) // 2,
                                LOGO_BOX[1] + (box_h - ink_h) // 2))

    # The About window shows only part of the bitmap; the drawing must stay in the box.
    drawn = ImageChops.difference(logo, Image.new("RGB", LOGO_SIZE, LOGO_BACKGROUND)).getbbox()
    assert drawn is not None
    assert (LOGO_BOX[0] <= drawn[0] and LOGO_BOX[1] <= drawn[1]
            and drawn[2] - 1 <= LOGO_BOX[2] and drawn[3] - 1 <= LOGO_BOX[3]), drawn
    return logo


def check_bmp_header(path):
    with open(path, "rb") as f:
        head = f.read(54)
    assert head[:2] == b"BM"
    info_size, width, height, planes, bits, compression = struct.unpack("<IiiHHI", head[14:34])
    assert (info_size, width, abs(height), planes, bits, compression) == (40, 518, 231, 1, 24, 0)


# ---------------------------------------------------------------------------------------------

def main():
    for name, symbol in MENU_PICTURES:
        picture = menu_picture(symbol)
        assert set(picture.getchannel("A").getdata()) <= {0, 255}
        picture.save(os.path.join(HERE, "menu", name))

    icon_png().save(os.path.join(HERE, "mainicon.png"))
    with open(os.path.join(HERE, "mainicon.svg"), "w", encoding="utf-8") as f:
        f.write(icon_svg())

    logo_path = os.path.join(HERE, "logo.bmp")
    logo_bitmap().save(logo_path)
    check_bmp_header(logo_path)


if __name__ == "__main__":
    main()
