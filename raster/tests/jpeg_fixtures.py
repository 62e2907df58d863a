"""JPEG files of every sampling layout and colour space, and what the Python imaging library reads.

Usage: jpeg_fixtures.py <folder>

Writes into <folder> a set of JPEG files (through cjpeg and the imaging library), then for every
"*.jpg" there (those the caller wrote beforehand too) "<name>.rgba": the imaging library's
Image.open(f).convert("RGBA") as raw bytes, and "<name>.size": "width height mode", or the single
word "refused" when the library cannot read the file.
"""
import os
import subprocess
import sys

from PIL import Image

W, H = 61, 37  # odd sizes, so that no layout divides them evenly


def picture():
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 255) // (W - 1), (y * 255) // (H - 1), ((x * y) * 7 + (x ^ y) * 13) & 255)
    return im


def cmyk_picture():
    im = Image.new("CMYK", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            px[x, y] = ((x * 4) & 255, (y * 7) & 255, ((x + y) * 5) & 255, ((x * y) // 3) & 255)
    return im


# (file name, cjpeg options): the sampling factors are per component, luma (or red) first.
CJPEG = [
    ("cjpeg_444.jpg", ["-sample", "1x1,1x1,1x1"]),
    ("cjpeg_420.jpg", ["-sample", "2x2,1x1,1x1"]),
    ("cjpeg_422.jpg", ["-sample", "2x1,1x1,1x1"]),
    ("cjpeg_440.jpg", ["-sample", "1x2,1x1,1x1"]),
    ("cjpeg_411.jpg", ["-sample", "4x1,1x1,1x1"]),
    ("cjpeg_luma_below_chroma.jpg", ["-sample", "1x1,2x2,2x2"]),
    ("cjpeg_asymmetric.jpg", ["-sample", "2x1,1x2,1x1"]),
    ("cjpeg_one_chroma_subsampled.jpg", ["-sample", "2x2,1x1,2x2"]),
    ("cjpeg_thirds.jpg", ["-sample", "3x1,1x1,1x1"]),
    ("cjpeg_rgb.jpg", ["-rgb"]),
    ("cjpeg_rgb_one_subsampled.jpg", ["-rgb", "-sample", "1x1,2x2,1x1"]),
    ("cjpeg_grey.jpg", ["-grayscale"]),
    ("cjpeg_progressive_asymmetric.jpg", ["-progressive", "-sample", "1x2,2x1,1x1"]),
    ("cjpeg_arithmetic.jpg", ["-arithmetic", "-sample", "2x2,1x1,1x1"]),
    ("cjpeg_restart.jpg", ["-restart", "1", "-sample", "2x1,1x1,1x1"]),
]


def main():
    out = sys.argv[1]
    ppm = os.path.join(out, "source.ppm")
    picture().save(ppm)
    for name, opts in CJPEG:
        subprocess.run(["cjpeg", "-quality", "90", *opts, "-outfile", os.path.join(out, name), ppm], check=True)
    rgb = picture()
    for sub in (0, 1, 2):
        rgb.save(os.path.join(out, f"pil_subsampling_{sub}.jpg"), quality=85, subsampling=sub)
    rgb.save(os.path.join(out, "pil_progressive.jpg"), quality=85, progressive=True)
    cmyk = cmyk_picture()
    cmyk.save(os.path.join(out, "pil_cmyk.jpg"), quality=92)
    cmyk.save(os.path.join(out, "pil_cmyk_progressive.jpg"), quality=92, progressive=True)
    rgb.convert("L").save(os.path.join(out, "pil_grey.jpg"), quality=85)
    for name in sorted(os.listdir(out)):
        if not name.endswith(".jpg"):
            continue
        path = os.path.join(out, name)
        try:
            im = Image.open(path)
            mode = im.mode
            data = im.convert("RGBA").tobytes()
        except Exception:
            with open(path + ".size", "w") as f:
                f.write("refused\n")
            continue
        with open(path + ".rgba", "wb") as f:
            f.write(data)
        with open(path + ".size", "w") as f:
            f.write(f"{im.size[0]} {im.size[1]} {mode}\n")


main()
