"""Small helpers for writing SVG documents by hand: elements, gradients, paths and shapes."""
import math


def fmt(value):
    """Numbers without trailing noise, so the SVG text stays stable from run to run."""
    if isinstance(value, float):
        text = f"{value:.2f}".rstrip("0").rstrip(".")
        return text if text not in ("-0", "") else "0"
    return str(value)


def attrs(**kw):
    parts = []
    for key, value in kw.items():
        if value is None:
            continue
        name = key.rstrip("_").replace("_", "-")
        parts.append(f'{name}="{fmt(value)}"')
    return " ".join(parts)


def el(tag, body=None, **kw):
    a = attrs(**kw)
    head = f"<{tag} {a}" if a else f"<{tag}"
    if body is None:
        return head + "/>"
    if isinstance(body, (list, tuple)):
        body = "\n".join(body)
    return f"{head}>{body}</{tag}>"


class Doc:
    """One SVG document with its own definitions (gradients, filters, clips)."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.defs = []
        self.body = []
        self._ids = 0

    def uid(self, prefix):
        self._ids += 1
        return f"{prefix}{self._ids}"

    def add(self, *items):
        for item in items:
            if item:
                self.body.append(item)

    def linear(self, stops, x1=0, y1=0, x2=0, y2=1, units=None):
        """A linear gradient; stops are (offset, colour[, opacity]). Returns a url() reference."""
        gid = self.uid("lg")
        self.defs.append(el("linearGradient", [stop(*s) for s in stops], id=gid, x1=x1, y1=y1,
                            x2=x2, y2=y2, gradientUnits=units))
        return f"url(#{gid})"

    def radial(self, stops, cx=0.5, cy=0.5, r=0.5, fx=None, fy=None, units=None):
        gid = self.uid("rg")
        self.defs.append(el("radialGradient", [stop(*s) for s in stops], id=gid, cx=cx, cy=cy,
                            r=r, fx=fx, fy=fy, gradientUnits=units))
        return f"url(#{gid})"

    def blur(self, deviation):
        fid = self.uid("bl")
        self.defs.append(el("filter", el("feGaussianBlur", stdDeviation=deviation), id=fid,
                            x="-50%", y="-50%", width="200%", height="200%"))
        return f"url(#{fid})"

    def clip(self, shape):
        cid = self.uid("cp")
        self.defs.append(el("clipPath", shape, id=cid))
        return f"url(#{cid})"

    def text(self):
        head = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{self.width}" '
                f'height="{self.height}" viewBox="0 0 {self.width} {self.height}">')
        return "\n".join([head, el("defs", self.defs or [""])] + self.body + ["</svg>", ""])


def stop(offset, colour, opacity=1.0):
    return el("stop", offset=offset, stop_color=colour, stop_opacity=opacity)


def rect(x, y, w, h, rx=None, **kw):
    return el("rect", x=x, y=y, width=w, height=h, rx=rx, **kw)


def circle(cx, cy, r, **kw):
    return el("circle", cx=cx, cy=cy, r=r, **kw)


def ellipse(cx, cy, rx, ry, **kw):
    return el("ellipse", cx=cx, cy=cy, rx=rx, ry=ry, **kw)


def path(d, **kw):
    return el("path", d=d, **kw)


def group(items, **kw):
    return el("g", list(items), **kw)


def poly(points, closed=True):
    """Path data through the points."""
    d = "M" + " L".join(f"{fmt(float(x))},{fmt(float(y))}" for x, y in points)
    return d + (" Z" if closed else "")


def round_rect_path(x, y, w, h, r):
    return (f"M{fmt(x + r)},{fmt(y)} H{fmt(x + w - r)} A{fmt(r)},{fmt(r)} 0 0 1 {fmt(x + w)},"
            f"{fmt(y + r)} V{fmt(y + h - r)} A{fmt(r)},{fmt(r)} 0 0 1 {fmt(x + w - r)},{fmt(y + h)}"
            f" H{fmt(x + r)} A{fmt(r)},{fmt(r)} 0 0 1 {fmt(x)},{fmt(y + h - r)} V{fmt(y + r)}"
            f" A{fmt(r)},{fmt(r)} 0 0 1 {fmt(x + r)},{fmt(y)} Z")


def chamfer_path(x, y, w, h, c):
    """A rectangle with its four corners cut at 45 degrees."""
    return poly([(x + c, y), (x + w - c, y), (x + w, y + c), (x + w, y + h - c),
                 (x + w - c, y + h), (x + c, y + h), (x, y + h - c), (x, y + c)])


def star_points(cx, cy, outer, inner, count, rotation=-90.0):
    pts = []
    for i in range(count * 2):
        r = outer if i % 2 == 0 else inner
        a = math.radians(rotation + i * 180.0 / count)
        pts.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return pts


def diamond(cx, cy, rx, ry):
    return poly([(cx, cy - ry), (cx + rx, cy), (cx, cy + ry), (cx - rx, cy)])
