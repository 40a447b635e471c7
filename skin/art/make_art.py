#!/usr/bin/env python3
"""Draws every image of the skin package as an SVG file; the build renders them to PNG.

    make_art.py --list        print the image names (one per line, without extension)
    make_art.py OUT_DIR       write OUT_DIR/<name>.svg for every image (unchanged files are kept)

The window layouts repeated here (where the panels and buttons sit) follow the skin documents in
skin/src; the scenery is drawn from a fixed random seed so every build gives the same pictures.
"""
import math
import os
import random
import sys

sys.dont_write_bytecode = True  # the build must not write into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svg  # noqa: E402
from svg import Doc, circle, ellipse, el, group, path, poly, rect  # noqa: E402

# Colours shared by every piece of chrome.
GOLD_HI = "#fbeab4"
GOLD = "#d9ad55"
GOLD_MID = "#b48734"
GOLD_LO = "#6e4c1c"
INK = "#0b0914"
PARCHMENT = "#eadcb8"

# Main window layouts, one per screen size class: the header (drag area) height, the page panels'
# rectangles (x, y, w, h), the button column, the Enter Game button and the logo.
MAIN_LAYOUTS = {
    0: dict(header=190, slots=[(189, 197, 600, 120), (199, 323, 290, 234), (499, 323, 290, 234)],
            column=(8, 197, 172, 369), nav=(22, 210, 44), enter=(12, 474), logo=(82, 98, 132),
            moon=(590, 74, 40), castle=(676, 166), seed=11),
    1: dict(header=180, slots=[(190, 186, 600, 94), (186, 286, 300, 254), (492, 286, 300, 254)],
            column=(8, 186, 170, 352), nav=(21, 196, 42), enter=(11, 448), logo=(78, 92, 124),
            moon=(590, 70, 38), castle=(676, 156), seed=11),
    2: dict(header=148, slots=[(128, 148, 505, 82), (132, 236, 246, 210), (383, 236, 250, 210)],
            column=(642, 148, 152, 290), nav=(646, 160, 46), enter=(624, 470), logo=(64, 74, 104),
            moon=(520, 58, 32), castle=(590, 126), seed=11, banner=(20, 160, 88, 270), pad=6),
}
MAIN_SIZE = (800, 572)
NAV_SIZE = (144, 34)
ENTER_SIZE = (164, 84)

# Page panels per class: (width, height) of the left news, right news and top banner panels.
PANEL_SIZES = {
    0: dict(news=(290, 234), news2=(290, 234), top=(600, 120), update=(588, 90)),
    1: dict(news=(300, 254), news2=(300, 254), top=(600, 94), update=(590, 90)),
    2: dict(news=(246, 210), news2=(250, 210), top=(505, 82), update=(530, 90)),
}

NAV_ICONS = ["web", "register", "recharge", "forum", "service", "settings"]
STATES = ["normal", "hot", "pushed", "disabled"]

REGISTRY = {}


def image(name):
    def register(fn):
        REGISTRY[name] = fn
        return fn
    return register


def gold_stroke(doc, bright=1.0):
    """Vertical gold gradient for frames; bright < 1 dims it, > 1 lifts it."""
    if bright > 1.0:
        return doc.linear([(0, "#fff6d8"), (0.45, GOLD_HI), (1, GOLD_MID)])
    if bright < 1.0:
        return doc.linear([(0, "#b29058"), (1, "#5c4220")])
    return doc.linear([(0, GOLD_HI), (0.5, GOLD), (1, GOLD_LO)])


# ----------------------------------------------------------------------------- scenery

def ridge(rng, x0, x1, base, roughness, peaks, step=4):
    """A mountain ridge line: a few broad peaks plus midpoint-displacement detail."""
    xs = list(range(x0, x1 + step, step))
    ys = []
    for x in xs:
        y = base
        for px, height, width in peaks:
            # A blend of a broad shoulder and a sharp summit.
            d = abs(x - px) / width
            y -= height * (0.55 * math.exp(-d * d) + 0.45 * math.exp(-2.2 * d))
        ys.append(y)
    # Detail: summed random waves, broad ones and short rocky ones, fixed seed.
    waves = [(rng.uniform(0.01, 0.05), rng.uniform(0, 6.28), rng.uniform(0.3, 1.0))
             for _ in range(6)]
    waves += [(rng.uniform(0.12, 0.3), rng.uniform(0, 6.28), rng.uniform(0.08, 0.2))
              for _ in range(5)]
    for i, x in enumerate(xs):
        ys[i] += sum(a * roughness * math.sin(f * x + p) for f, p, a in waves)
    return list(zip(xs, ys))


def mountain_layer(doc, rng, width, height, base, roughness, peaks, top, bottom):
    pts = ridge(rng, -10, width + 10, base, roughness, peaks)
    outline = [(-10, height + 10)] + pts + [(width + 10, height + 10)]
    fill = doc.linear([(0, top), (1, bottom)], x1=0, y1=min(y for _, y in pts), x2=0, y2=height,
                      units="userSpaceOnUse")
    return path(poly(outline), fill=fill), pts, fill


def rim_light(pts, colour, opacity, width=1.2):
    """Moonlight catching the crest of a ridge."""
    return path(poly(pts, closed=False), fill="none", stroke=colour, stroke_width=width,
                opacity=opacity, stroke_linejoin="round")


def ridge_height(pts, x):
    for (ax, ay), (bx, by) in zip(pts, pts[1:]):
        if ax <= x <= bx and bx > ax:
            return ay + (by - ay) * (x - ax) / (bx - ax)
    return pts[-1][1]


def pine(x, y, h, colour):
    """A pine silhouette standing at (x, y), h tall."""
    w = h * 0.42
    parts = []
    for i in range(3):
        top = y - h + i * h * 0.24
        bot = y - h * 0.18 - (2 - i) * h * 0.16
        spread = w * (0.55 + i * 0.25)
        parts.append(poly([(x, top), (x + spread / 2, bot), (x - spread / 2, bot)]))
    parts.append(f"M{x - 1:.1f},{y - h * 0.2:.1f} h2 v{h * 0.2:.1f} h-2 Z")
    return path(" ".join(parts), fill=colour)


def castle(doc, x, y, scale):
    """A keep with towers standing on a peak at (x, y) (bottom centre)."""
    s = scale
    dark = "#0d0b1c"
    shapes = []
    towers = [(-34, 40, 9), (-16, 58, 12), (4, 74, 10), (22, 52, 9), (36, 36, 8)]
    for dx, h, w in towers:
        tx = x + dx * s
        shapes.append(rect(tx - w * s / 2, y - h * s, w * s, h * s + 4, fill=dark))
        shapes.append(path(poly([(tx - w * s / 2 - 2 * s, y - h * s), (tx, y - h * s - 16 * s),
                                 (tx + w * s / 2 + 2 * s, y - h * s)]), fill=dark))
        shapes.append(path(f"M{tx:.1f},{y - h * s - 16 * s:.1f} v{-7 * s:.1f}", stroke=dark,
                           stroke_width=1))
        shapes.append(path(poly([(tx, y - h * s - 23 * s), (tx + 6 * s, y - h * s - 21 * s),
                                 (tx, y - h * s - 19 * s)]), fill="#3a2a48"))
    shapes.append(rect(x - 38 * s, y - 26 * s, 76 * s, 30 * s, fill=dark))
    # Battlements on the curtain wall.
    for i in range(10):
        shapes.append(rect(x - 38 * s + i * 8 * s, y - 30 * s, 4 * s, 4 * s, fill=dark))
    # Lit windows.
    glow = doc.blur(2.2)
    lights = [(-16, 44), (-16, 34), (4, 60), (4, 48), (22, 40), (-34, 30), (36, 26), (-4, 16),
              (12, 16)]
    for dx, dy in lights:
        wx, wy = x + dx * s, y - dy * s
        shapes.append(rect(wx - 2.5 * s, wy - 3 * s, 5 * s, 6 * s, fill="#ffb347", opacity=0.5,
                           filter=glow))
        shapes.append(rect(wx - 1 * s, wy - 2 * s, 2 * s, 3.5 * s, fill="#ffe09a"))
    return group(shapes)


def scene(doc, lay, width, height):
    rng = random.Random(lay["seed"])
    hy = lay["header"] - 6  # horizon
    sky = doc.linear([(0, "#04061a"), (hy * 0.45 / height, "#0e1848"),
                      (hy * 0.8 / height, "#2a2c6a"), (hy / height, "#7d4870"),
                      ((hy + 40) / height, "#2a1a3a"), (1, "#07060e")],
                     x1=0, y1=0, x2=0, y2=height, units="userSpaceOnUse")
    doc.add(rect(0, 0, width, height, fill=sky))

    # Nebula and thin clouds.
    soft = doc.blur(18)
    for cx, cy, rx, ry, colour, op in [(200, hy * 0.35, 260, 40, "#5a3a8a", 0.35),
                                       (520, hy * 0.25, 220, 30, "#2d4a9a", 0.35),
                                       (700, hy * 0.55, 200, 26, "#8a4a7a", 0.3),
                                       (380, hy * 0.7, 300, 22, "#c0706a", 0.22)]:
        doc.add(ellipse(cx, cy, rx, ry, fill=colour, opacity=op, filter=soft))

    # Stars.
    mx, my, mr = lay["moon"]
    stars = []
    for _ in range(170):
        sx, sy = rng.uniform(0, width), rng.uniform(0, hy * 0.95)
        if math.hypot(sx - mx, sy - my) < mr * 2.2:
            continue
        r = rng.choice([0.5, 0.6, 0.7, 0.8, 1.0, 1.2])
        op = rng.uniform(0.35, 0.95) * (1.0 - 0.6 * sy / hy)
        stars.append(circle(sx, sy, r, fill="#fff8e6", opacity=op))
    doc.add(group(stars))
    sparkle = []
    for _ in range(7):
        sx, sy = rng.uniform(40, width - 40), rng.uniform(10, hy * 0.6)
        if math.hypot(sx - mx, sy - my) < mr * 2.5:
            continue
        sparkle.append(path(poly(svg.star_points(sx, sy, 4.5, 0.8, 4)), fill="#fffbea",
                            opacity=0.85))
        sparkle.append(circle(sx, sy, 3, fill="#ffffff", opacity=0.25, filter=doc.blur(1.5)))
    doc.add(group(sparkle))

    # Moon with its halo.
    doc.add(circle(mx, my, mr * 3.2, fill=doc.radial([(0, "#f6e7c0", 0.45), (0.35, "#c8a8d8", 0.18),
                                                     (1, "#6a5aa0", 0)])))
    doc.add(circle(mx, my, mr, fill=doc.radial([(0, "#fffdf0"), (0.7, "#f3e6c0"),
                                               (1, "#d9c693")], fx=0.4, fy=0.38)))
    craters = [(-0.3, -0.2, 0.16), (0.25, 0.1, 0.22), (-0.05, 0.42, 0.12), (0.35, -0.38, 0.1)]
    doc.add(group([circle(mx + dx * mr, my + dy * mr, r * mr, fill="#c9b688", opacity=0.35)
                   for dx, dy, r in craters]))

    # Far range with the castle, then mist, nearer ranges, mist, and the dark valley.
    far, far_pts, far_fill = mountain_layer(doc, rng, width, height, hy + 4, 7,
                                            [(lay["castle"][0], 70, 60), (150, 40, 90),
                                             (430, 36, 70), (760, 30, 50)], "#3a3168", "#1a1738")
    doc.add(far, rim_light(far_pts, "#b8a0e0", 0.35))
    cx = lay["castle"][0]
    s = 0.9 if lay["header"] > 160 else 0.75
    cy = ridge_height(far_pts, cx) + 6
    # The rock the castle stands on, grown out of the summit.
    doc.add(path(poly([(cx - 62 * s, cy + 34), (cx - 46 * s, cy - 2), (cx - 30 * s, cy - 8),
                       (cx + 30 * s, cy - 8), (cx + 48 * s, cy), (cx + 64 * s, cy + 34)]),
                 fill=far_fill))
    doc.add(castle(doc, cx, cy - 4, s))
    doc.add(rect(0, hy - 24, width, 60, fill=doc.linear([(0, "#9a6a9a", 0), (0.5, "#b87a8a", 0.35),
                                                         (1, "#6a4a7a", 0)])))
    mid, mid_pts, _ = mountain_layer(doc, rng, width, height, hy + 30, 9,
                                  [(60, 70, 80), (300, 46, 90), (540, 40, 80), (800, 60, 70)],
                                  "#231c40", "#0f0c20")
    doc.add(mid, rim_light(mid_pts, "#9a80c8", 0.22))
    doc.add(rect(0, hy + 10, width, 70, fill=doc.linear([(0, "#6a4a7a", 0), (0.5, "#7a5a8a", 0.28),
                                                         (1, "#3a2a4a", 0)])))
    near, near_pts, _ = mountain_layer(doc, rng, width, height, hy + 70, 12,
                                    [(0, 80, 110), (250, 30, 100), (470, 46, 120), (780, 70, 90)],
                                    "#120e22", "#07060e")
    doc.add(near)
    trees = []
    for _ in range(70):
        tx = rng.uniform(-10, width + 10)
        ty = ridge_height(near_pts, tx) + rng.uniform(2, 10)
        trees.append(pine(tx, ty, rng.uniform(14, 34), "#07060d"))
    doc.add(group(trees))

    # Embers drifting up from the valley.
    embers = []
    glow = doc.blur(2.5)
    for _ in range(46):
        ex, ey = rng.uniform(0, width), rng.uniform(hy + 60, height - 10)
        r = rng.uniform(0.8, 2.0)
        embers.append(circle(ex, ey, r * 2.6, fill="#ff9a3a", opacity=0.35, filter=glow))
        embers.append(circle(ex, ey, r * 0.8, fill="#ffd28a", opacity=0.9))
    doc.add(group(embers))


# ----------------------------------------------------------------------------- emblem

def emblem(doc, cx, cy, size):
    """The game's crest: a winged shield with a sword."""
    s = size / 2.0
    gold = doc.linear([(0, GOLD_HI), (0.5, GOLD), (1, GOLD_LO)])
    parts = [circle(cx, cy, s * 1.05, fill=doc.radial([(0, "#f0b060", 0.45), (0.6, "#a05a80", 0.15),
                                                       (1, "#000000", 0)]))]
    # Wings: feathers fanned out on both sides.
    for side in (-1, 1):
        feathers = []
        for i in range(5):
            fx = cx + side * s * (0.62 + 0.05 * i)
            fy = cy + s * (-0.42 + 0.17 * i)
            rx, ry = s * (0.46 - 0.05 * i), s * 0.085
            angle = side * (-28 + 13 * i)
            feathers.append(ellipse(fx, fy, rx, ry, fill=gold, stroke="#3a2608", stroke_width=0.8,
                                    transform=f"rotate({angle} {fx:.1f} {fy:.1f})"))
        parts.append(group(feathers))
    shield = ("M{0},{1} Q{2},{3} {4},{1} L{4},{5} Q{6},{7} {2},{8} Q{9},{7} {0},{5} Z".format(
        *[svg.fmt(v) for v in (cx - 0.56 * s, cy - 0.68 * s, cx, cy - 0.84 * s, cx + 0.56 * s,
                               cy + 0.05 * s, cx + 0.52 * s, cy + 0.55 * s, cy + 0.92 * s,
                               cx - 0.52 * s)]))
    parts.append(path(shield, fill=doc.linear([(0, "#2a3a8a"), (0.6, "#141c4a"), (1, "#0a0e26")]),
                      stroke=gold, stroke_width=max(2.0, s * 0.07)))
    parts.append(path(shield, fill="none", stroke="#2a1a06", stroke_width=0.8,
                      transform=f"translate({cx:.1f} {cy:.1f}) scale(0.86) "
                                f"translate({-cx:.1f} {-cy:.1f})"))
    # Sword.
    steel = doc.linear([(0, "#ffffff"), (0.5, "#c8d0e0"), (1, "#7a8498")], x1=0, y1=0, x2=1, y2=0)
    parts.append(path(poly([(cx - 0.06 * s, cy - 0.62 * s), (cx, cy - 0.74 * s),
                            (cx + 0.06 * s, cy - 0.62 * s), (cx + 0.06 * s, cy + 0.4 * s),
                            (cx - 0.06 * s, cy + 0.4 * s)]), fill=steel, stroke="#30364a",
                      stroke_width=0.6))
    parts.append(rect(cx - 0.3 * s, cy + 0.36 * s, 0.6 * s, 0.1 * s, rx=0.04 * s, fill=gold,
                      stroke="#3a2608", stroke_width=0.6))
    parts.append(rect(cx - 0.045 * s, cy + 0.46 * s, 0.09 * s, 0.26 * s, fill="#5a3a1a"))
    parts.append(circle(cx, cy + 0.77 * s, 0.07 * s, fill="#e04040", stroke=gold,
                        stroke_width=0.8))
    # Star above the blade.
    parts.append(path(poly(svg.star_points(cx, cy - 0.98 * s, 0.16 * s, 0.05 * s, 4)),
                      fill="#fff5d0"))
    return group(parts)


# ----------------------------------------------------------------------------- chrome helpers

def corner_marks(x, y, w, h, size, colour, width=1.2):
    """Small L-shaped brackets just outside the four corners of a rectangle."""
    d = []
    for cx, cy, sx, sy in [(x, y, 1, 1), (x + w, y, -1, 1), (x, y + h, 1, -1), (x + w, y + h, -1, -1)]:
        d.append(f"M{cx + sx * size:.1f},{cy:.1f} H{cx:.1f} V{cy + sy * size:.1f}")
    return path(" ".join(d), fill="none", stroke=colour, stroke_width=width)


def framed_slot(doc, x, y, w, h):
    """The recess in the main window's artwork that a page panel covers exactly."""
    gold = gold_stroke(doc)
    return group([
        rect(x - 5, y - 5, w + 10, h + 10, fill="#000000", opacity=0.55, filter=doc.blur(3)),
        rect(x - 3, y - 3, w + 6, h + 6, fill=INK),
        rect(x - 2.5, y - 2.5, w + 5, h + 5, fill="none", stroke=gold, stroke_width=1),
        corner_marks(x - 5.5, y - 5.5, w + 11, h + 11, 9, GOLD, 1.4),
    ])


def ornament_bar(doc, cx, y, half, colour=GOLD):
    """A horizontal flourish: two tapering lines and a diamond."""
    return group([
        path(poly([(cx - 8, y - 1), (cx - half, y), (cx - 8, y + 1)]), fill=colour, opacity=0.9),
        path(poly([(cx + 8, y - 1), (cx + half, y), (cx + 8, y + 1)]), fill=colour, opacity=0.9),
        path(svg.diamond(cx, y, 6, 6), fill=INK, stroke=colour, stroke_width=1.2),
        path(svg.diamond(cx, y, 2.5, 2.5), fill=GOLD_HI),
    ])


def window_frame(doc, width, height, radius):
    gold = gold_stroke(doc)
    return group([
        path(svg.round_rect_path(0.5, 0.5, width - 1, height - 1, radius), fill="none",
             stroke="#000000", stroke_width=1),
        path(svg.round_rect_path(1.5, 1.5, width - 3, height - 3, radius - 1), fill="none",
             stroke=gold, stroke_width=1.2),
        path(svg.round_rect_path(3, 3, width - 6, height - 6, radius - 2), fill="none",
             stroke="#000000", stroke_width=1, opacity=0.6),
    ])


def plate(doc, x, y, w, h, opacity=0.72):
    """A dark translucent stone plate with a gold hairline."""
    return group([
        path(svg.chamfer_path(x, y, w, h, 8), fill=doc.linear([(0, "#120e20"), (1, "#07060c")]),
             opacity=opacity),
        path(svg.chamfer_path(x + 0.5, y + 0.5, w - 1, h - 1, 8), fill="none",
             stroke=gold_stroke(doc, 0.9), stroke_width=1),
        path(svg.chamfer_path(x + 3.5, y + 3.5, w - 7, h - 7, 6), fill="none", stroke=GOLD,
             stroke_width=0.6, opacity=0.35),
    ])


# ----------------------------------------------------------------------------- main backgrounds

def main_background(variant):
    lay = MAIN_LAYOUTS[variant]
    width, height = MAIN_SIZE
    doc = Doc(width, height)
    scene(doc, lay, width, height)

    # Darken the top edge so the window buttons read well, and the valley behind the panels.
    doc.add(rect(0, 0, width, 60, fill=doc.linear([(0, "#000000", 0.55), (1, "#000000", 0)])))
    slots = lay["slots"]
    pad = lay.get("pad", 10)
    left = min(x for x, _, _, _ in slots) - pad
    top = min(y for _, y, _, _ in slots) - pad
    right = max(x + w for x, _, w, _ in slots) + pad
    bottom = max(y + h for _, y, _, h in slots) + pad
    doc.add(plate(doc, left, top, right - left, bottom - top, 0.6))
    doc.add(ornament_bar(doc, (left + right) / 2, top, 120))
    for slot in slots:
        doc.add(framed_slot(doc, *slot))

    cx, cy, cw, ch = lay["column"]
    doc.add(plate(doc, cx, cy, cw, ch, 0.7))
    doc.add(ornament_bar(doc, cx + cw / 2, cy, cw / 2 - 10))
    ex, ey = lay["enter"]
    ew, eh = ENTER_SIZE
    doc.add(ellipse(ex + ew / 2, ey + eh / 2, ew * 0.75, eh * 0.8,
                    fill=doc.radial([(0, "#ff8a3a", 0.55), (0.5, "#c04a2a", 0.2),
                                     (1, "#000000", 0)])))
    if "banner" in lay:
        doc.add(hanging_banner(doc, *lay["banner"]))

    lx, ly, ls = lay["logo"]
    doc.add(ellipse(lx + ls * 1.6, ly, ls * 2.2, ls * 0.45,
                    fill=doc.radial([(0, "#000000", 0.5), (1, "#000000", 0)])))
    doc.add(emblem(doc, lx, ly, ls))
    # Rule under the title text, which the skin writes to the right of the crest.
    doc.add(ornament_bar(doc, lx + ls * 0.55 + 150, ly + ls * 0.28, 140))
    doc.add(window_frame(doc, width, height, 6))
    return doc


def hanging_banner(doc, x, y, w, h):
    """A pennant hanging from a rod, with the crest: decoration for a free column."""
    cloth = doc.linear([(0, "#5a1420"), (0.5, "#7a1c28"), (1, "#3a0c14")], x1=0, y1=0, x2=1, y2=0)
    gold = gold_stroke(doc)
    tail = h * 0.12
    parts = [
        rect(x - 6, y - 4, w + 12, 6, rx=3, fill=gold),
        circle(x - 8, y - 1, 4, fill=gold), circle(x + w + 8, y - 1, 4, fill=gold),
        path(poly([(x, y), (x + w, y), (x + w, y + h - tail), (x + w / 2, y + h), (x, y + h - tail)]),
             fill=cloth),
        path(poly([(x + 5, y + 2), (x + w - 5, y + 2), (x + w - 5, y + h - tail - 3),
                   (x + w / 2, y + h - 6), (x + 5, y + h - tail - 3)]), fill="none", stroke=gold,
             stroke_width=1.2),
        emblem(doc, x + w / 2, y + h * 0.38, w * 0.72),
        ornament_bar(doc, x + w / 2, y + h * 0.7, w / 2 - 10),
    ]
    return group(parts)


for _variant in MAIN_LAYOUTS:
    image(f"main_bg_{_variant}")(lambda v=_variant: main_background(v))


# ----------------------------------------------------------------------------- buttons

def nav_icon(kind, colour, x, y):
    """Line icons drawn in a 20 x 20 box centred at (x, y)."""
    line = dict(fill="none", stroke=colour, stroke_width=1.6, stroke_linecap="round",
                stroke_linejoin="round")
    t = f"translate({x} {y})"
    if kind == "web":
        items = [circle(0, 0, 8, **line), ellipse(0, 0, 3.6, 8, **line),
                 path("M-8,0 H8 M-6.8,-4 H6.8 M-6.8,4 H6.8", **line)]
    elif kind == "register":
        items = [circle(-2, -3.5, 3.6, **line), path("M-9,8 C-9,1 5,1 5,8", **line),
                 path("M6,-5 V1 M3,-2 H9", **line)]
    elif kind == "recharge":
        items = [circle(0, 0, 8, **line), circle(0, 0, 5.6, fill="none", stroke=colour,
                                                 stroke_width=0.8, opacity=0.7),
                 path("M-3,-4 L0,0 L3,-4 M0,0 V4.5 M-3,0.5 H3 M-3,3 H3", **line)]
    elif kind == "forum":
        items = [path("M-9,-7 H3 V1 H-3 L-6,4 V1 H-9 Z", **line),
                 path("M5,-3 H9 V5 H7 V8 L4,5 H-1 V3", **line)]
    elif kind == "service":
        items = [path("M-7,2 V-1 A7,7 0 0 1 7,-1 V2", **line),
                 rect(-9, 0, 4, 7, rx=1.5, fill=colour), rect(5, 0, 4, 7, rx=1.5, fill=colour),
                 path("M7,7 Q7,10 2,10", **line), circle(1, 10, 1.3, fill=colour)]
    else:  # settings: a gear
        teeth = []
        for i in range(8):
            a = math.radians(i * 45)
            teeth.append(path(f"M{6 * math.cos(a):.2f},{6 * math.sin(a):.2f} "
                              f"L{9 * math.cos(a):.2f},{9 * math.sin(a):.2f}", fill="none",
                              stroke=colour, stroke_width=3, stroke_linecap="butt"))
        items = teeth + [circle(0, 0, 6, **line), circle(0, 0, 2.4, **line)]
    return group(items, transform=t)


def nav_button(kind, state):
    w, h = NAV_SIZE
    doc = Doc(w, h)
    fills = {"normal": ("#2e2540", "#141019"), "hot": ("#4a3862", "#221a30"),
             "pushed": ("#110d17", "#231b2e"), "disabled": ("#2a2a30", "#18181b")}
    top, bottom = fills[state]
    border = {"normal": gold_stroke(doc), "hot": gold_stroke(doc, 1.2),
              "pushed": gold_stroke(doc, 0.8), "disabled": "#5a5650"}[state]
    icon_colour = {"normal": GOLD, "hot": GOLD_HI, "pushed": GOLD_MID, "disabled": "#77726a"}[state]
    shift = 1 if state == "pushed" else 0
    doc.add(path(svg.chamfer_path(0.5, 0.5, w - 1, h - 1, 7),
                 fill=doc.linear([(0, top), (1, bottom)])))
    if state == "hot":
        doc.add(ellipse(w / 2, h, w * 0.45, h * 0.6,
                        fill=doc.radial([(0, "#ffb060", 0.35), (1, "#ffb060", 0)])))
    if state != "pushed":
        doc.add(path(f"M8,2.5 H{w - 8}", stroke="#ffffff", stroke_width=1,
                     opacity=0.22 if state == "hot" else 0.12))
    else:
        doc.add(path(f"M8,2.5 H{w - 8}", stroke="#000000", stroke_width=2, opacity=0.5))
    doc.add(path(svg.chamfer_path(0.5, 0.5, w - 1, h - 1, 7), fill="none", stroke=border,
                 stroke_width=1))
    # Medallion holding the icon.
    mx, my = 19, h / 2 + shift
    doc.add(circle(mx, my, 12.5, fill="#0a0810", stroke=border, stroke_width=1))
    doc.add(nav_icon(kind, icon_colour, mx, my))
    # Small gem on the right end.
    doc.add(path(svg.diamond(w - 12, h / 2 + shift, 3, 4), fill=icon_colour,
                 opacity=0.9 if state == "hot" else 0.55))
    return doc


for _kind in NAV_ICONS:
    for _state in STATES:
        image(f"nav_{_kind}_{_state}")(lambda k=_kind, s=_state: nav_button(k, s))


def enter_button(state):
    w, h = ENTER_SIZE
    doc = Doc(w, h)
    faces = {"normal": ("#f06a30", "#c2361c", "#6e140c"),
             "hot": ("#ff9a48", "#e04a22", "#8a1c10"),
             "pushed": ("#b4401c", "#8a2412", "#4a0c06"),
             "disabled": ("#7a726a", "#5a544e", "#34302c")}
    hi, mid, lo = faces[state]
    frame = {"normal": gold_stroke(doc), "hot": gold_stroke(doc, 1.2), "pushed": gold_stroke(doc, 0.8),
             "disabled": doc.linear([(0, "#a8a29a"), (1, "#4a4640")])}[state]
    shift = 1 if state == "pushed" else 0
    outer = [(16, 2), (w - 16, 2), (w - 2, h / 2), (w - 16, h - 2), (16, h - 2), (2, h / 2)]
    inner = [(20, 7), (w - 20, 7), (w - 8, h / 2), (w - 20, h - 7), (20, h - 7), (8, h / 2)]
    doc.add(path(poly(outer), fill=frame, stroke="#2a1606", stroke_width=1))
    doc.add(path(poly(inner), fill=doc.linear([(0, hi), (0.55, mid), (1, lo)]), stroke="#3a1606",
                 stroke_width=1))
    # Light pooling in the middle of the face, and a gloss on its upper half.
    doc.add(ellipse(w / 2, h / 2 + 6 + shift, w * 0.36, h * 0.3,
                    fill=doc.radial([(0, "#ffd080", 0.45 if state == "hot" else 0.28),
                                     (1, "#ffd080", 0)])))
    if state != "pushed":
        doc.add(path(poly([(21, 9), (w - 21, 9), (w - 12, h / 2 - 2), (12, h / 2 - 2)]),
                     fill=doc.linear([(0, "#ffffff", 0.38 if state == "hot" else 0.28),
                                      (1, "#ffffff", 0.02)])))
    doc.add(path(poly([(23, 11), (w - 23, 11), (w - 13, h / 2), (w - 23, h - 11), (23, h - 11),
                       (13, h / 2)]), fill="none", stroke=GOLD_HI if state != "disabled" else "#b0aaa0",
                 stroke_width=0.8, opacity=0.55))
    gem = {"normal": "#7ad0ff", "hot": "#c8f0ff", "pushed": "#4a90c0", "disabled": "#8a8a8a"}[state]
    for gx in (9, w - 9):
        doc.add(path(svg.diamond(gx, h / 2 + shift, 4.5, 7), fill=gem, stroke="#1a1206",
                     stroke_width=0.8))
    # Flourishes above and below the label.
    doc.add(ornament_bar(doc, w / 2, 5, 36, GOLD_HI if state != "disabled" else "#b0aaa0"))
    doc.add(ornament_bar(doc, w / 2, h - 5, 36, GOLD_HI if state != "disabled" else "#b0aaa0"))
    return doc


for _state in STATES:
    image(f"enter_{_state}")(lambda s=_state: enter_button(s))


def caption_button(kind, state):
    size = 26
    doc = Doc(size, size)
    if kind == "close" and state != "normal":
        face = doc.linear([(0, "#e0503a"), (1, "#901c10")] if state == "hot" else
                          [(0, "#a02a1a"), (1, "#5a0c06")])
    else:
        face = doc.linear([(0, "#2e2540"), (1, "#120e18")] if state != "pushed" else
                          [(0, "#0e0b14"), (1, "#221a2e")])
    ring = gold_stroke(doc, 1.2 if state == "hot" else 1.0)
    doc.add(circle(13, 13, 12, fill=face, stroke=ring, stroke_width=1))
    glyph = "#fff4d8" if state == "hot" else PARCHMENT
    line = dict(fill="none", stroke=glyph, stroke_width=2, stroke_linecap="round")
    if kind == "min":
        doc.add(path("M8,14.5 H18", **line))
    else:
        doc.add(path("M9,9 L17,17 M17,9 L9,17", **line))
    return doc


for _kind in ("min", "close"):
    for _state in ("normal", "hot", "pushed"):
        image(f"sys_{_kind}_{_state}")(lambda k=_kind, s=_state: caption_button(k, s))


# ----------------------------------------------------------------------------- page panels

def panel_frame(width, height, header):
    """Frame of a page panel; the web page covers everything inside the border and below the
    header strip."""
    doc = Doc(width, height)
    gold = gold_stroke(doc)
    doc.add(rect(0, 0, width, height, fill="#0a0912"))
    if header:
        doc.add(rect(0, 0, width, header, fill=doc.linear([(0, "#34284a"), (1, "#161122")])))
        doc.add(path(f"M2,{header - 0.5} H{width - 2}", stroke=gold, stroke_width=1))
        doc.add(path(f"M2,1.5 H{width - 2}", stroke="#ffffff", stroke_width=1, opacity=0.12))
        doc.add(path(svg.diamond(13, header / 2, 4.5, 5.5), fill=GOLD, stroke="#2a1a06",
                     stroke_width=0.6))
        doc.add(path(poly([(width - 70, header / 2 - 0.8), (width - 14, header / 2),
                           (width - 70, header / 2 + 0.8)]), fill=GOLD, opacity=0.7))
        doc.add(path(svg.diamond(width - 12, header / 2, 3, 3), fill=GOLD_HI))
    doc.add(rect(0.5, 0.5, width - 1, height - 1, fill="none", stroke=gold, stroke_width=1))
    doc.add(rect(1.5, 1.5, width - 3, height - 3, fill="none", stroke="#000000", stroke_width=1,
                 opacity=0.7))
    return doc


for _variant, _sizes in PANEL_SIZES.items():
    for _name in ("news", "news2"):
        image(f"{_name}_bg_{_variant}")(
            lambda s=_sizes[_name]: panel_frame(s[0], s[1], 26))
    image(f"top_bg_{_variant}")(lambda s=_sizes["top"]: panel_frame(s[0], s[1], 0))


# ----------------------------------------------------------------------------- offline faces

def offline_face_layout(kind, width, height):
    """Where the offline face of a page panel puts its parts, in the face's own coordinates (the
    browser's place in the panel). The skin documents place the title and line labels at the
    same rectangles.

    News panels stack the crest, the title, a flourish and the line in the middle; the banner
    sets the title between two flourishes with the line below it."""
    if kind == "top":
        title_h = 34 if height >= 100 else 28
        line_h = 18
        gap = 4 if height < 90 else 8
        top = round((height - title_h - gap - line_h) / 2)
        return dict(crest=None, title=(0, top, width, top + title_h),
                    bar=top + title_h / 2, line=(0, top + title_h + gap, width,
                                                  top + title_h + gap + line_h))
    crest = 52 if height < 200 else 60
    title_h, line_h = 22, 18
    block = crest + 10 + title_h + 13 + line_h
    top = round((height - block) / 2)
    title_top = top + crest + 10
    line_top = title_top + title_h + 13
    return dict(crest=(width / 2, top + crest / 2, crest), title=(0, title_top, width,
                                                                title_top + title_h),
                bar=title_top + title_h + 6.5, line=(0, line_top, width, line_top + line_h))


def offline_face(kind, width, height):
    """What a page panel shows where its page would be when the page cannot be shown: the dark
    recess with a soft glow, the crest and flourishes in gold; the words come from the skin."""
    doc = Doc(width, height)
    lay = offline_face_layout(kind, width, height)
    doc.add(rect(0, 0, width, height, fill="#0a0912"))
    doc.add(rect(0, 0, width, height, fill=doc.radial([(0, "#2a2046", 0.85), (0.55, "#171127", 0.5),
                                                       (1, "#0a0912", 0)], r=0.62)))
    hatch = [f"M{x},{height} L{x + height},0" for x in range(-height, width, 9)]
    doc.add(path(" ".join(hatch), stroke="#ffffff", stroke_width=0.6, opacity=0.02))
    doc.add(corner_marks(5.5, 5.5, width - 11, height - 11, 10, GOLD, 1.1))
    doc.add(rect(3.5, 3.5, width - 7, height - 7, fill="none", stroke=GOLD, stroke_width=0.6,
                 opacity=0.25))
    cx = width / 2
    if lay["crest"] is not None:
        x, y, size = lay["crest"]
        doc.add(group([emblem(doc, x, y, size)], opacity=0.8))
        doc.add(ornament_bar(doc, cx, lay["bar"], min(70, width / 3)))
    else:
        # Flourishes either side of the title, clear of its letters.
        y = lay["bar"]
        clear = 86 if height >= 100 else 74
        reach = min(210, width / 2 - 24)
        for side in (-1, 1):
            inner, outer = cx + side * clear, cx + side * reach
            doc.add(path(poly([(inner, y - 1.2), (outer, y), (inner, y + 1.2)]), fill=GOLD,
                         opacity=0.85))
            doc.add(path(svg.diamond(inner - side * 6, y, 5, 5), fill=INK, stroke=GOLD,
                         stroke_width=1.1))
            doc.add(path(svg.diamond(inner - side * 6, y, 2, 2), fill=GOLD_HI))
            doc.add(path(svg.diamond(outer + side * 5, y, 3, 3), fill=GOLD_HI, opacity=0.8))
    return doc


def browser_place(kind, size):
    """The browser's rectangle (x, y, w, h) inside a page panel of that size."""
    width, height = size
    return (3, 3, width - 6, height - 6) if kind == "top" else (3, 27, width - 6, height - 30)


for _variant, _sizes in PANEL_SIZES.items():
    for _kind in ("news", "news2", "top"):
        _w, _h = browser_place(_kind, _sizes[_kind])[2:]
        image(f"{_kind}_offline_{_variant}")(lambda k=_kind, w=_w, h=_h: offline_face(k, w, h))


# ----------------------------------------------------------------------------- update panel

def update_background(width, height):
    doc = Doc(width, height)
    gold = gold_stroke(doc)
    # The window region rounds the corners with a radius of 5 (skin roundcorner 10,10).
    outline = svg.round_rect_path(0.5, 0.5, width - 1, height - 1, 5)
    doc.add(path(outline, fill=doc.linear([(0, "#221a32"), (0.5, "#140f1e"), (1, "#0a0810")])))
    # Faint diagonal hatching, like engraved stone.
    hatch = [f"M{x},{height} L{x + height},0" for x in range(-height, width, 9)]
    doc.add(path(" ".join(hatch), stroke="#ffffff", stroke_width=0.6, opacity=0.025,
                 clip_path=doc.clip(path(svg.chamfer_path(2, 2, width - 4, height - 4, 8)))))
    doc.add(path(outline, fill="none", stroke=gold, stroke_width=1))
    doc.add(path(svg.chamfer_path(3.5, 3.5, width - 7, height - 7, 7), fill="none", stroke=GOLD,
                 stroke_width=0.6, opacity=0.4))
    doc.add(path(f"M14,45.5 H{width - 14}", stroke=gold, stroke_width=1, opacity=0.35))
    doc.add(path(svg.diamond(width / 2, 45.5, 3, 3), fill=GOLD, opacity=0.8))
    for x in (8, width - 8):
        doc.add(path(svg.diamond(x, height / 2, 3, 6), fill=GOLD, opacity=0.8))
    return doc


for _variant, _sizes in PANEL_SIZES.items():
    image(f"update_bg_{_variant}")(lambda s=_sizes["update"]: update_background(*s))


# Progress bars are drawn at the exact width of the bar in each update panel, so that a bar that
# shows its fill by cutting the fill image draws it unscaled.
PROGRESS_WIDTHS = (420, 380)


def progress_track(width):
    doc = Doc(width, 12)
    doc.add(rect(0.5, 0.5, width - 1, 11, rx=5.5, fill=doc.linear([(0, "#030206"), (1, "#1a1424")]),
                 stroke="#6e5228", stroke_width=1))
    doc.add(path(f"M6,2.5 H{width - 6}", stroke="#000000", stroke_width=1.5, opacity=0.6))
    for x in range(width // 10, width, width // 10):
        doc.add(path(f"M{x}.5,3 V9", stroke=GOLD, stroke_width=1, opacity=0.12))
    return doc


def progress_fill(width):
    doc = Doc(width, 12)
    doc.add(rect(1, 1, width - 2, 10, rx=5, fill=doc.linear([(0, "#fff0a8"), (0.35, "#ffc04a"),
                                                              (0.7, "#e0781c"), (1, "#9a3e0c")])))
    doc.add(path(f"M6,3 H{width - 6}", stroke="#ffffff", stroke_width=1.2, opacity=0.55))
    return doc


for _width in PROGRESS_WIDTHS:
    image(f"progress_track_{_width}")(lambda w=_width: progress_track(w))
    image(f"progress_fill_{_width}")(lambda w=_width: progress_fill(w))


@image("progress_spark")
def progress_spark():
    doc = Doc(14, 28)
    doc.add(ellipse(7, 14, 7, 13, fill=doc.radial([(0, "#fff6c0", 0.9), (0.4, "#ffb040", 0.45),
                                                   (1, "#ff8020", 0)])))
    doc.add(path("M7,1 L8,14 L7,27 L6,14 Z", fill="#ffffff", opacity=0.85))
    doc.add(circle(7, 14, 2.6, fill="#ffffff"))
    return doc


def area_tab(state):
    doc = Doc(48, 28)
    faces = {"normal": ("#2a2238", "#120e18"), "hot": ("#44365a", "#201a2c"),
             "pushed": ("#120e18", "#2a2238"), "selected": ("#c0802a", "#6a3a0e"),
             "selectedhot": ("#d8983a", "#80481a")}
    top, bottom = faces[state]
    border = GOLD_HI if state in ("hot", "selectedhot") else (GOLD if state != "normal" else GOLD_MID)
    doc.add(path(svg.chamfer_path(0.5, 0.5, 47, 27, 6), fill=doc.linear([(0, top), (1, bottom)]),
                 stroke=border, stroke_width=1))
    if state.startswith("selected"):
        doc.add(path("M7,2.5 H41", stroke="#ffe6a8", stroke_width=1, opacity=0.6))
    return doc


for _state in ("normal", "hot", "pushed", "selected", "selectedhot"):
    image(f"area_{_state}")(lambda s=_state: area_tab(s))


def server_button(state):
    doc = Doc(60, 28)
    open_ = state.startswith("selected")
    hot = state.endswith("hot")
    doc.add(path(svg.chamfer_path(0.5, 0.5, 59, 27, 6),
                 fill=doc.linear([(0, "#3a2e4e" if hot else "#2a2238"), (1, "#100c16")]),
                 stroke=GOLD_HI if hot or open_ else GOLD, stroke_width=1))
    doc.add(path("M34.5,5 V23", stroke=GOLD, stroke_width=1, opacity=0.5))
    arrow = [(41, 11), (53, 11), (47, 18)] if not open_ else [(41, 17), (53, 17), (47, 10)]
    doc.add(path(poly(arrow), fill=GOLD_HI if hot else GOLD))
    return doc


for _state in ("normal", "hot", "selected", "selectedhot"):
    image(f"server_btn_{_state}")(lambda s=_state: server_button(s))


# ----------------------------------------------------------------------------- settings

@image("backdrop")
def backdrop():
    doc = Doc(600, 360)
    gold = gold_stroke(doc)
    doc.add(rect(0, 0, 600, 360, fill=doc.linear([(0, "#100c1c"), (1, "#07060c")])))
    doc.add(rect(0.5, 0.5, 599, 359, fill="none", stroke=gold, stroke_width=1))
    doc.add(rect(4.5, 4.5, 591, 351, fill="none", stroke=GOLD, stroke_width=0.6, opacity=0.4))
    for cx, cy, sx, sy in [(0, 0, 1, 1), (600, 0, -1, 1), (0, 360, 1, -1), (600, 360, -1, -1)]:
        doc.add(path(f"M{cx + sx * 8},{cy + sy * 22} V{cy + sy * 8} H{cx + sx * 22}", fill="none",
                     stroke=GOLD_HI, stroke_width=1.5))
        doc.add(path(svg.diamond(cx + sx * 13, cy + sy * 13, 2.5, 2.5), fill=GOLD_HI))
    return doc


@image("dialog_bg")
def dialog_bg():
    w, h = 440, 306
    doc = Doc(w, h)
    gold = gold_stroke(doc)
    doc.add(rect(0, 0, w, h, fill=doc.linear([(0, "#1c1628"), (1, "#0b0912")])))
    doc.add(rect(0, 0, w, 36, fill=doc.linear([(0, "#3a2c52"), (1, "#1a1426")])))
    doc.add(path(f"M1,35.5 H{w - 1}", stroke=gold, stroke_width=1))
    doc.add(path(f"M1,1.5 H{w - 1}", stroke="#ffffff", stroke_width=1, opacity=0.15))
    doc.add(path(svg.diamond(16, 18, 5, 6), fill=GOLD, stroke="#2a1a06", stroke_width=0.6))
    for y in (108.5, 192.5, 252.5):
        doc.add(path(f"M20,{y} H{w - 20}", stroke=GOLD, stroke_width=0.8, opacity=0.3))
    doc.add(rect(0.5, 0.5, w - 1, h - 1, fill="none", stroke=gold, stroke_width=1))
    doc.add(rect(3.5, 38.5, w - 7, h - 42, fill="none", stroke=GOLD, stroke_width=0.6, opacity=0.3))
    return doc


def dialog_button(state):
    w, h = 84, 30
    doc = Doc(w, h)
    faces = {"normal": ("#6a4a22", "#3a2610"), "hot": ("#9a6e30", "#5a3a14"),
             "pushed": ("#2e1e0c", "#4a3216")}
    top, bottom = faces[state]
    doc.add(path(svg.chamfer_path(0.5, 0.5, w - 1, h - 1, 6), fill=doc.linear([(0, top), (1, bottom)]),
                 stroke=GOLD_HI if state == "hot" else GOLD, stroke_width=1))
    if state != "pushed":
        doc.add(path(f"M7,2.5 H{w - 7}", stroke="#ffffff", stroke_width=1, opacity=0.3))
    return doc


for _state in ("normal", "hot", "pushed"):
    image(f"dlg_btn_{_state}")(lambda s=_state: dialog_button(s))


def choice_box(kind, checked, hot):
    """Check box or radio button on the left of a 48 x 24 strip (the strip is stretched under the
    label, the left 24 pixels are not)."""
    doc = Doc(48, 24)
    if hot:
        doc.add(rect(0, 2, 48, 20, rx=4, fill="#ffffff", opacity=0.06))
    ring = GOLD_HI if hot else GOLD
    if kind == "check":
        doc.add(rect(5.5, 5.5, 13, 13, rx=2, fill="#07060c", stroke=ring, stroke_width=1))
        if checked:
            doc.add(path("M8,12 L11,15.5 L16.5,8", fill="none", stroke=GOLD_HI, stroke_width=2.2,
                         stroke_linecap="round", stroke_linejoin="round"))
    else:
        doc.add(circle(12, 12, 6.5, fill="#07060c", stroke=ring, stroke_width=1))
        if checked:
            doc.add(circle(12, 12, 3.6, fill=doc.radial([(0, "#fff6d0"), (1, GOLD)])))
    return doc


for _kind in ("check", "radio"):
    for _checked in (False, True):
        for _hot in (False, True):
            _name = f"{_kind}_{'on' if _checked else 'off'}{'_hot' if _hot else ''}"
            image(_name)(lambda k=_kind, c=_checked, h=_hot: choice_box(k, c, h))


# ----------------------------------------------------------------------------- driver

def write_if_changed(file_name, text):
    try:
        with open(file_name, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(file_name, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if argv[1] == "--list":
        print("\n".join(sorted(REGISTRY)))
        return 0
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, draw in sorted(REGISTRY.items()):
        write_if_changed(os.path.join(out_dir, name + ".svg"), draw().text())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
