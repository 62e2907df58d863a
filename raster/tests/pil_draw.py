"""Draws a list of shapes with Pillow's ImageDraw, the reference for the raster drawing rules.

Usage: pil_draw.py <ops.json> <out.png>
The JSON holds {"w", "h", "bg": [r, g, b, a], "ops": [...]}; each op is one of
  {"op": "rect", "xy": [x0, y0, x1, y1], "fill": rgba|null, "outline": rgba|null, "width": n}
  {"op": "line", "xy": [x0, y0, x1, y1], "fill": rgba, "width": n}
  {"op": "poly", "pts": [[x, y], ...], "fill": rgba}
  {"op": "ellipse", "xy": [x0, y0, x1, y1], "outline": rgba, "width": n}
  {"op": "overlay", "ops": [...]}   drawn on a transparent layer, then alpha-composited
"""
import json
import sys

from PIL import Image, ImageDraw


def tup(c):
    return None if c is None else tuple(c)


def run(img, ops):
    d = ImageDraw.Draw(img)
    for op in ops:
        k = op["op"]
        if k == "rect":
            d.rectangle(op["xy"], fill=tup(op.get("fill")), outline=tup(op.get("outline")), width=op.get("width", 1))
        elif k == "line":
            d.line(op["xy"], fill=tup(op["fill"]), width=op.get("width", 1))
        elif k == "poly":
            d.polygon([tuple(p) for p in op["pts"]], fill=tup(op["fill"]))
        elif k == "ellipse":
            d.ellipse(op["xy"], outline=tup(op["outline"]), width=op.get("width", 1))
        elif k == "overlay":
            ov = Image.new("RGBA", img.size, (0, 0, 0, 0))
            run(ov, op["ops"])
            img.alpha_composite(ov)
            d = ImageDraw.Draw(img)


def main():
    scene = json.load(open(sys.argv[1]))
    img = Image.new("RGBA", (scene["w"], scene["h"]), tuple(scene["bg"]))
    run(img, scene["ops"])
    img.save(sys.argv[2])


main()
