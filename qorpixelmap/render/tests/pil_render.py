"""Draws pixelmaps with Pillow, layer by layer, as an independent reference for the renderer.

Usage: pil_render.py <cases.json> <out_dir>
Each case gives the pixelmap's settings and the geometry the document model derives from them
(size, tiles with their rectangles and border colours, raster divisions, cells); this script applies
the drawing rules to them with ImageDraw and writes <out_dir>/<name>.png.
"""
import colorsys
import json
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont


def hex_to_rgb(h, alpha=255):
    h = h or "#ffffff"
    h = h.lstrip("#")
    if len(h) == 3:
        h = "".join(c * 2 for c in h)
    try:
        parts = [h[0:2], h[2:4], h[4:6]]
        if any(not p or any(c not in "0123456789abcdefABCDEF" for c in p) for p in parts):
            raise ValueError
        return tuple(int(p, 16) for p in parts) + (alpha,)
    except ValueError:
        return (255, 255, 255, alpha)


def mix(c1, c2, t):
    return tuple(int(round(c1[i] + (c2[i] - c1[i]) * t)) for i in range(4))


def hsv_rgba(h, s, v, alpha=255):
    r, g, b = colorsys.hsv_to_rgb(h - math.floor(h), s, v)
    return (int(r * 255), int(g * 255), int(b * 255), alpha)


def readable(c):
    luma = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
    return (20, 20, 20, 255) if luma > 150 else (245, 245, 245, 255)


def pattern(pm, w, h, cells):
    base = hex_to_rgb(pm["color"])
    img = Image.new("RGBA", (w, h), base)
    d = ImageDraw.Draw(img)
    mode = pm["pattern_mode"]
    if mode == "checkerboard":
        alt = mix(base, (255, 255, 255, 255), 0.4)
        for col, row, x, y, cw, ch in cells:
            if (col + row) % 2 == 1 and cw > 0 and ch > 0:
                d.rectangle((x, y, x + cw - 1, y + ch - 1), fill=alt)
    elif mode == "rainbow":
        n = max(1, len(cells))
        for i, (col, row, x, y, cw, ch) in enumerate(cells):
            if cw > 0 and ch > 0:
                d.rectangle((x, y, x + cw - 1, y + ch - 1), fill=hsv_rgba(i / n, 0.75, 0.95))
    elif mode in ("gradient_h", "gradient_v"):
        span = w if mode == "gradient_h" else h
        for i in range(span):
            c = hsv_rgba(i / max(1, span - 1) * 0.8, 0.8, 0.95)
            d.line((i, 0, i, h - 1) if mode == "gradient_h" else (0, i, w - 1, i), fill=c)
    elif mode == "rgb_bars":
        bars = [(255, 255, 255), (255, 255, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255), (255, 0, 0), (0, 0, 255),
                (0, 0, 0)]
        for i, c in enumerate(bars):
            x0 = round(i * w / 8)
            x1 = round((i + 1) * w / 8)
            d.rectangle((x0, 0, max(x0, x1 - 1), h - 1), fill=c + (255,))
    elif mode.startswith("ramp_"):
        if mode.startswith("ramp_white_grey"):
            first, last = 255, 128
        elif mode.startswith("ramp_black_white"):
            first, last = 0, 255
        else:
            first, last = 255, 0
        steps = max(2, int(pm["ramp_steps"]))
        vertical = mode.endswith("_v")
        span = h if vertical else w
        for i in range(span):
            t = i / max(1, span - 1)
            idx = min(steps - 1, int(t * steps))
            val = int(round(first + (last - first) * (idx / max(1, steps - 1))))
            d.line((0, i, w - 1, i) if vertical else (i, 0, i, h - 1), fill=(val, val, val, 255))
    return img


def blend(img, fn):
    ov = Image.new("RGBA", img.size, (0, 0, 0, 0))
    fn(ImageDraw.Draw(ov))
    img.alpha_composite(ov)


def render(case):
    pm = case["pm"]
    w, h = case["w"], case["h"]
    img = pattern(pm, w, h, case["cells"])
    draw = ImageDraw.Draw(img)
    font_file = case["font"]

    if pm["show_grid"]:
        cols, rows = case["grid_div"]
        cw, ch = w / cols, h / rows
        col = hex_to_rgb(pm["grid_color"], int(round(255 * pm["grid_opacity"])))
        gw = pm["grid_px"]

        def grid(od):
            for c in range(1, cols):
                od.line((c * cw, 0, c * cw, h), fill=col, width=gw)
            for r in range(1, rows):
                od.line((0, r * ch, w, r * ch), fill=col, width=gw)
            od.rectangle((0, 0, w - 1, h - 1), outline=col, width=gw)

        blend(img, grid)

    if pm["show_border"] and pm["border_px"] > 0:
        for (x, y, tw, th), colour in case["borders"]:
            if tw > 0 and th > 0:
                draw.rectangle((x, y, x + tw - 1, y + th - 1), outline=hex_to_rgb(colour), width=pm["border_px"])

    if pm["show_center"]:
        rad = h / 2.0
        cx0 = w / 2.0
        step = 2 * rad
        col = hex_to_rgb(pm["circle_color"], 200)

        def circles(od):
            for k in range(math.floor((-rad - cx0) / step) - 1, math.ceil((w + rad - cx0) / step) + 2):
                cx = cx0 + k * step
                if cx + rad <= 0 or cx - rad >= w:
                    continue
                od.ellipse((cx - rad, 0, cx + rad, h), outline=col, width=pm["circle_px"])

        blend(img, circles)

    text_col = readable(hex_to_rgb(pm["color"]))
    if pm["mode"] == "grid" and (pm["show_numbers"] or case["labels_present"]):
        f = ImageFont.truetype(font_file, max(9, int(min(pm["tile_w"], pm["tile_h"]) * 0.22)))
        for x, y, tw, th, text in case["tile_texts"]:
            if pm["number_position"] == "top-left":
                pad_n = max(3, int(min(tw, th) * 0.05))
                tb = draw.multiline_textbbox((0, 0), text, font=f, align="left", spacing=4)
                draw.multiline_text((x + pad_n - tb[0], y + pad_n - tb[1]), text, font=f, fill=text_col, align="left",
                                    spacing=4)
            else:
                tb = draw.multiline_textbbox((0, 0), text, font=f, align="center", spacing=4)
                draw.multiline_text((x + (tw - (tb[2] - tb[0])) / 2 - tb[0], y + (th - (tb[3] - tb[1])) / 2 - tb[1]),
                                    text, font=f, fill=text_col, align="center", spacing=4)

    if pm["show_name"] or pm["show_resolution"]:
        fsize = max(11, int(min(w, h) * 0.125 * max(0.1, pm["name_scale"])))
        f = ImageFont.truetype(font_file, fsize)
        pad = max(6, fsize // 3)
        name_col = hex_to_rgb(pm["name_color"], 235)
        name_text, name_w, name_h, tb0 = None, 0, 0, (0, 0, 0, 0)
        if pm["show_name"]:
            name_text = pm["name"]
            tb0 = draw.textbbox((0, 0), name_text, font=f)
            name_w, name_h = tb0[2] - tb0[0], tb0[3] - tb0[1]
        res_text, f2, res_w, res_h, gap, tbr = None, f, 0, 0, 0, (0, 0, 0, 0)
        if pm["show_resolution"]:
            res_text = "{} x {} px".format(w, h)
            f2 = ImageFont.truetype(font_file, max(8, int(fsize * 0.65)))
            tbr = draw.textbbox((0, 0), res_text, font=f2)
            res_w, res_h = tbr[2] - tbr[0], tbr[3] - tbr[1]
            if name_text:
                gap = max(2, fsize // 6)
        block_w = max(name_w, res_w)
        block_h = name_h + (gap + res_h if res_text else 0)
        pos = pm["name_position"]
        if pos == "top-left":
            bx, by = pad, pad
        elif pos == "top-right":
            bx, by = w - block_w - pad, pad
        elif pos == "bottom-left":
            bx, by = pad, h - block_h - pad
        elif pos == "bottom-right":
            bx, by = w - block_w - pad, h - block_h - pad
        else:
            bx, by = (w - block_w) / 2, (h - block_h) / 2
        wp = pad * 0.7
        wash = (bx - wp, by - wp * 0.6, bx + block_w + wp, by + block_h + wp * 0.6)
        alpha = int(round(255 * pm["name_bg_opacity"]))
        stroke = pm["name_outline_thickness"] if pm["name_outline_thickness"] > 0 else 0
        stroke_col = hex_to_rgb(pm["name_outline_color"], 235)

        def caption(od):
            od.rectangle(wash, fill=(0, 0, 0, alpha))
            if name_text:
                od.text((bx + (block_w - name_w) / 2 - tb0[0], by - tb0[1]), name_text, font=f, fill=name_col,
                        stroke_width=stroke, stroke_fill=stroke_col)
            if res_text:
                ry = by + name_h + gap - tbr[1] if name_text else by - tbr[1]
                od.text((bx + (block_w - res_w) / 2 - tbr[0], ry), res_text, font=f2, fill=name_col,
                        stroke_width=stroke, stroke_fill=stroke_col)

        blend(img, caption)
    return img


def main():
    cases = json.load(open(sys.argv[1]))
    for case in cases:
        render(case).save(os.path.join(sys.argv[2], case["name"] + ".png"))


if __name__ == "__main__":
    main()
