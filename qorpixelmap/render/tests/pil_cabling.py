"""Draws cable runs with Pillow over a base image, as an independent reference for the cabling layer.

Usage: pil_cabling.py <case.json> <base.png> <out.png> <boxes.json>
The case gives the pixelmap's tile size, its tile rectangles by (col, row), and its data routes and
power circuits (path, colour, line width, output, backup port, name). The script applies the drawing
rules with ImageDraw and writes the picture and the label boxes it drew.
"""
import json
import math
import sys

from PIL import Image, ImageDraw, ImageFont


def hex_to_rgb(h, alpha=255):
    h = (h or "#ffffff").lstrip("#")
    if len(h) == 3:
        h = "".join(c * 2 for c in h)
    parts = [h[0:2], h[2:4], h[4:6]]
    if any(len(p) == 0 or any(c not in "0123456789abcdefABCDEF" for c in p) for p in parts):
        return (255, 255, 255, alpha)
    return tuple(int(p, 16) for p in parts) + (alpha,)


def arrow_head(draw, p_from, p_to, fill, size):
    a = math.atan2(p_to[1] - p_from[1], p_to[0] - p_from[0])
    s = math.radians(28)
    pts = [(p_to[0] - size * math.cos(a - s), p_to[1] - size * math.sin(a - s)), p_to,
           (p_to[0] - size * math.cos(a + s), p_to[1] - size * math.sin(a + s))]
    draw.polygon(pts, fill=fill)


def clamp(tb, w, h, m=2):
    dx = dy = 0
    if tb[2] + m > w:
        dx = w - m - tb[2]
    if tb[0] + dx - m < 0:
        dx = m - tb[0]
    if tb[3] + m > h:
        dy = h - m - tb[3]
    if tb[1] + dy - m < 0:
        dy = m - tb[1]
    return dx, dy


def main():
    case = json.load(open(sys.argv[1]))
    img = Image.open(sys.argv[2]).convert("RGBA")
    boxes = []
    font_file = case["font"]
    tw, th = case["tile_w"], case["tile_h"]
    rects = {(c, r): (x, y, w, h) for c, r, x, y, w, h in case["tiles"]}
    measure = ImageDraw.Draw(Image.new("RGBA", (1, 1)))

    def label(text, multiline, lx, ly, f, col):
        bbox = measure.multiline_textbbox if multiline else measure.textbbox
        # Our renderer places text at the placing point rounded to a pixel; do the same.
        lx, ly = math.floor(lx + 0.5), math.floor(ly + 0.5)
        dx, dy = clamp(bbox((lx, ly), text, font=f), img.width, img.height)
        px, py = math.floor(lx + dx + 0.5), math.floor(ly + dy + 0.5)
        tb = bbox((px, py), text, font=f)
        box = (tb[0] - 2, tb[1] - 1, tb[2] + 2, tb[3] + 1)
        boxes.append(box)
        ov = Image.new("RGBA", img.size, (0, 0, 0, 0))
        od = ImageDraw.Draw(ov)
        od.rectangle(box, fill=(0, 0, 0, 160))
        (od.multiline_text if multiline else od.text)((px, py), text, font=f, fill=col)
        img.alpha_composite(ov)

    def run(r, y_off, x_off, below):
        pts = [(rects[tuple(t)][0] + rects[tuple(t)][2] / 2 + x_off, rects[tuple(t)][1] + rects[tuple(t)][3] / 2 + y_off)
               for t in r["path"] if tuple(t) in rects]
        if not pts:
            return
        draw = ImageDraw.Draw(img)
        col = hex_to_rgb(r["color"])
        width = r["line_width"]
        for a, b in zip(pts, pts[1:]):
            draw.line([a, b], fill=col, width=width)
            arrow_head(draw, a, b, col, max(7, width * 3))
        fsize = max(10, int(min(tw, th) * 0.14))
        f = ImageFont.truetype(font_file, fsize)
        r0 = max(5, width + 3)
        x, y = pts[0]
        draw.ellipse([x - r0, y - r0, x + r0, y + r0], fill=col)
        text = r["processor_out"] or r["name"]
        ly = y + r0 + 4 if below else y - r0 - 4 - fsize * 1 * 1.15
        label(text, True, x + r0 + 4, ly, f, col)
        if not r["backup_out"]:
            return
        x, y = pts[-1]
        draw = ImageDraw.Draw(img)
        draw.ellipse([x - r0, y - r0, x + r0, y + r0], outline=col, width=2)
        bly = y + r0 + 4 if below else y - r0 - 4 - fsize * 1.15
        label(r["backup_out"] + "  (Backup)", False, x + r0 + 4, bly, f, col)

    y_sep = max(6.0, min(tw, th) * 0.22)
    x_sep = max(4.0, tw * 0.12)
    for r in case["routes"]:
        run(r, 0.0, -x_sep, False)
    for g in case["power_groups"]:
        run(g, y_sep, x_sep, True)
    img.save(sys.argv[3])
    json.dump(boxes, open(sys.argv[4], "w"))


main()
