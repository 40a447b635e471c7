#!/usr/bin/env python3
"""Composes preview pictures of the skin: the main window of each screen size class with its
panels at their offsets, and the game settings dialog over its backdrop. A designer's tool, not
part of the package; it draws the skin documents approximately (floating controls, images,
nine-slice corners, text) by writing one SVG per picture and rendering it with rsvg-convert.

    preview_skin.py SKIN_SRC_DIR PNG_DIR OUT_DIR
"""
import base64
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape

# Panel offsets relative to the main window, per screen size class.
OFFSETS = {
    0: dict(news=(199, 323), news2=(499, 323), top=(189, 197), update=(106, 580), list=(566, 280)),
    1: dict(news=(186, 286), news2=(492, 286), top=(190, 186), update=(105, 545), list=(567, 480)),
    2: dict(news=(132, 236), news2=(383, 236), top=(128, 148), update=(70, 453), list=(420, 480)),
}
SUFFIX = {0: "", 1: "_720", 2: "_600"}
SETTINGS_BACKDROP = {0: ((190, 200), None), 1: ((180, 180), (615, 370)), 2: ((130, 140), (510, 310))}
SAMPLE_SERVERS = ["晨曦之城", "龙脊山脉", "星落平原"]
FONT_FAMILY = "WenQuanYi Micro Hei"


def argb(value, default="#000000"):
    """'#AARRGGBB' -> (css colour, opacity)."""
    if not value:
        return default, 1.0
    value = value.lstrip("#")
    if len(value) == 8:
        return "#" + value[2:], int(value[:2], 16) / 255.0
    return "#" + value, 1.0


def quad(text, default=(0, 0, 0, 0)):
    if not text:
        return default
    return tuple(int(v) for v in text.split(","))


class Renderer:
    def __init__(self, src_dir, png_dir):
        self.src_dir = src_dir
        self.png_dir = png_dir
        self._images = {}

    def image_uri(self, name):
        if name not in self._images:
            full = os.path.join(self.png_dir, name)
            if not os.path.exists(full):
                full = os.path.join(self.src_dir, name)
            with open(full, "rb") as f:
                self._images[name] = "data:image/png;base64," + base64.b64encode(f.read()).decode()
        return self._images[name]

    def image_size(self, name):
        full = os.path.join(self.png_dir, name)
        with open(full, "rb") as f:
            head = f.read(24)
        return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")

    def draw_image(self, desc, x, y, w, h):
        """An image description: a plain file name or file='..' source='..' corner='..'."""
        if not desc or w <= 0 or h <= 0:
            return ""
        fields = dict(re.findall(r"(\w+)='([^']*)'", desc)) if "=" in desc else {"file": desc}
        name = fields["file"]
        iw, ih = self.image_size(name)
        sl, st, sr, sb = quad(fields.get("source"), (0, 0, iw, ih))
        cl, ct, cr, cb = quad(fields.get("corner"))
        uri = self.image_uri(name)
        xs_src = [sl, sl + cl, sr - cr, sr]
        ys_src = [st, st + ct, sb - cb, sb]
        xs_dst = [x, x + cl, x + w - cr, x + w]
        ys_dst = [y, y + ct, y + h - cb, y + h]
        parts = []
        for i in range(3):
            for j in range(3):
                sw, sh = xs_src[i + 1] - xs_src[i], ys_src[j + 1] - ys_src[j]
                dw, dh = xs_dst[i + 1] - xs_dst[i], ys_dst[j + 1] - ys_dst[j]
                if sw <= 0 or sh <= 0 or dw <= 0 or dh <= 0:
                    continue
                parts.append(
                    f'<svg x="{xs_dst[i]}" y="{ys_dst[j]}" width="{dw}" height="{dh}" '
                    f'viewBox="{xs_src[i]} {ys_src[j]} {sw} {sh}" preserveAspectRatio="none">'
                    f'<image width="{iw}" height="{ih}" href="{uri}"/></svg>')
        return "".join(parts)

    def draw_text(self, text, fonts, node, x, y, w, h, colour_attr="textcolor", fallback=None):
        if not text:
            return ""
        font = fonts.get(node.get("font"), fonts.get("default"))
        colour, opacity = argb(node.get(colour_attr) or node.get("textcolor"), fallback or "#000000")
        pl, pt, pr, pb = quad(node.get("textpadding"))
        align = node.get("align", "center")
        left, right = x + pl, x + w - pr
        if align == "left":
            tx, anchor = left, "start"
        elif align == "right":
            tx, anchor = right, "end"
        else:
            tx, anchor = (left + right) / 2, "middle"
        ty = y + pt + (h - pt - pb) / 2 + int(font["size"]) * 0.36
        weight = "bold" if font.get("bold") == "true" else "normal"
        return (f'<text x="{tx}" y="{ty}" font-family="{FONT_FAMILY}" font-size="{font["size"]}" '
                f'font-weight="{weight}" fill="{colour}" fill-opacity="{opacity}" '
                f'text-anchor="{anchor}">{escape(text)}</text>')

    def window(self, file_name, ox, oy, size=None, state=None):
        """One window's picture at (ox, oy); state maps control names to 'hot', 'selected',
        'disabled' or a progress value."""
        state = state or {}
        root = ET.parse(os.path.join(self.src_dir, file_name)).getroot()
        w, h = size or quad(root.get("size"))
        fonts = {}
        for f in root.findall("Font"):
            fonts[f.get("id")] = {"size": f.get("size", "12"), "bold": f.get("bold")}
            if f.get("default") == "true":
                fonts["default"] = fonts[f.get("id")]
        fonts.setdefault("default", {"size": "12"})
        body = [f'<g transform="translate({ox} {oy})">',
                f'<svg width="{w}" height="{h}" overflow="hidden">']
        tree = [c for c in root if c.tag != "Font"][0]
        body.append(self.control(tree, fonts, 0, 0, w, h, state))
        body.append("</svg></g>")
        return "".join(body), (w, h)

    def control(self, node, fonts, x, y, w, h, state):
        out = []
        if node.get("visible") == "false":
            return ""
        name = node.get("name", "")
        st = state.get(name)
        if node.get("bkcolor"):
            colour, opacity = argb(node.get("bkcolor"))
            out.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="{colour}" '
                       f'fill-opacity="{opacity}"/>')
        out.append(self.draw_image(node.get("bkimage"), x, y, w, h))
        tag = node.tag
        if tag in ("Button", "Option"):
            selected = st == "selected" or (node.get("selected") == "true" and st != "unselected")
            if st == "disabled":
                key = "disabledimage"
            elif selected:
                key = "selectedimage"
            elif st == "hot":
                key = "hotimage"
            else:
                key = "normalimage"
            out.append(self.draw_image(node.get(key) or node.get("normalimage"), x, y, w, h))
            colour_attr = {"disabledimage": "disabledtextcolor", "selectedimage": "selectedtextcolor",
                           "hotimage": "hottextcolor"}.get(key, "textcolor")
            out.append(self.draw_text(state.get(name + ".text", node.get("text")), fonts, node,
                                      x, y, w, h, colour_attr))
        elif tag == "Progress":
            value = st if isinstance(st, (int, float)) else int(node.get("value", "0"))
            fill = int(w * value / 100.0)
            out.append(f'<svg x="{x}" y="{y}" width="{fill}" height="{h}" overflow="hidden">'
                       + self.draw_image(node.get("foreimage"), 0, 0, w, h) + "</svg>")
        elif tag == "ActiveX":
            out.append(f'<rect x="{x}" y="{y}" width="{w}" height="{h}" fill="#1d2233"/>'
                       f'<text x="{x + w / 2}" y="{y + h / 2}" font-family="{FONT_FAMILY}" '
                       f'font-size="12" fill="#6a7390" text-anchor="middle" '
                       f'dominant-baseline="central">网页内容 (web page)</text>')
        elif tag == "List":
            colour, _ = argb(node.get("itemtextcolor"), "#ffffff")
            row = int(node.get("itemheight", "27"))
            for i, server in enumerate(state.get(name, [])):
                ry = y + i * row
                if i == 1:
                    hb, ho = argb(node.get("itemhotbkcolor"))
                    out.append(f'<rect x="{x}" y="{ry}" width="{w}" height="{row}" fill="{hb}" '
                               f'fill-opacity="{ho}"/>')
                    colour_i, _ = argb(node.get("itemhottextcolor"), colour)
                else:
                    colour_i = colour
                out.append(f'<text x="{x + w / 2}" y="{ry + row / 2 + 4.5}" font-family="{FONT_FAMILY}" '
                           f'font-size="{fonts["default"]["size"]}" fill="{colour_i}" '
                           f'text-anchor="middle">{escape(server)}</text>')
        elif tag in ("Label", "Text", "Control"):
            out.append(self.draw_text(state.get(name + ".text", node.get("text")), fonts, node,
                                      x, y, w, h))
        # Children: floating ones at their pos, others stacked vertically inside the inset.
        il, it, ir, ib = quad(node.get("inset"))
        cy = y + it
        bar = None
        for child in node:
            if child.get("float") == "true":
                l, t, r, b = quad(child.get("pos"))
                if child.tag == "Progress":
                    bar = (l, r - l, state.get(child.get("name"), 0))
                elif child.get("name") == "ProgressImg" and bar and isinstance(bar[2], int):
                    # The travelling image: bar left + bar width * fraction - 5.
                    l, r = int(bar[0] + bar[1] * bar[2] / 100.0 - 5), int(bar[0] + bar[1] * bar[2] / 100.0 - 5) + (r - l)
                out.append(self.control(child, fonts, x + l, y + t, r - l, b - t, state))
            else:
                ch = int(child.get("height", "0")) or (y + h - ib - cy)
                out.append(self.control(child, fonts, x + il, cy, w - il - ir, ch, state))
                cy += ch
        if node.get("bordersize") and node.get("bordercolor"):
            colour, opacity = argb(node.get("bordercolor"))
            bs = int(node.get("bordersize"))
            out.append(f'<rect x="{x + bs / 2}" y="{y + bs / 2}" width="{w - bs}" height="{h - bs}" '
                       f'fill="none" stroke="{colour}" stroke-opacity="{opacity}" '
                       f'stroke-width="{bs}"/>')
        return "".join(out)


def compose(parts, width, height, out_png):
    text = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}">'
            f'<rect width="{width}" height="{height}" fill="#3b6e8f"/>' + "".join(parts) + "</svg>")
    svg_file = out_png[:-4] + ".svg"
    with open(svg_file, "w", encoding="utf-8") as f:
        f.write(text)
    subprocess.run(["rsvg-convert", "-o", out_png, svg_file], check=True)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    src_dir, png_dir, out_dir = argv[1:]
    os.makedirs(out_dir, exist_ok=True)
    r = Renderer(src_dir, png_dir)
    margin = 30
    for variant, offsets in OFFSETS.items():
        sfx = SUFFIX[variant]
        wx, wy = margin, margin
        parts = [r.window(f"launcherSkin{sfx}.xml", wx, wy, state={"WebBtn": "hot"})[0]]
        for panel in ("top", "news", "news2"):
            px, py = offsets[panel]
            parts.append(r.window(f"{panel}{sfx}.xml", wx + px, wy + py)[0])
        ux, uy = offsets["update"]
        parts.append(r.window(f"server{sfx}.xml", wx + ux, wy + uy,
                              state={"ProgressCtrl": 62, "ProgressTxt.text": "62%",
                                     "CurVersionTxt.text": "1.0.3.7", "ServerBtn": "selected",
                                     "ServerBtn.text": SAMPLE_SERVERS[0]})[0])
        # The server list popup as Relayout places it: three rows, bottom 46 below the update top.
        list_h = len(SAMPLE_SERVERS) * 27 + 4
        lx = offsets["list"][0]
        parts.append(r.window("serverList.xml", wx + lx, wy + uy + 46 - list_h, size=(120, list_h),
                              state={"domainlist": SAMPLE_SERVERS})[0])
        height = max(572, uy + 90) + 2 * margin
        compose(parts, 800 + 2 * margin, height, os.path.join(out_dir, f"preview_{variant}.png"))

        # The settings dialog over its backdrop.
        (bx, by), bsize = SETTINGS_BACKDROP[variant]
        main_only = [r.window(f"launcherSkin{sfx}.xml", wx, wy, state={"GameSetBtn": "disabled"})[0]]
        for panel in ("top", "news", "news2", "server"):
            px, py = offsets["update" if panel == "server" else panel]
            main_only.append(r.window(f"{panel}{sfx}.xml", wx + px, wy + py)[0])
        backdrop, (bw, bh) = r.window("backGround.xml", wx + bx, wy + by, size=bsize)
        dialog_w, dialog_h = 440, 306
        dialog = r.window("setting.xml", wx + bx + (bw - dialog_w) // 2,
                          wy + by + (bh - dialog_h) // 2,
                          state={"pel1024_768": "selected", "FullScreenOption": "selected",
                                 "DownloadLimit0": "selected", "OkBtn": "hot"})[0]
        compose(main_only + [backdrop, dialog], 800 + 2 * margin, height,
                os.path.join(out_dir, f"preview_settings_{variant}.png"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
