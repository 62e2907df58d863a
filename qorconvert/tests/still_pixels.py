"""PNG stills of every colour type, bit depth and transparency, and a judge of what became of them.

Usage:
  still_pixels.py make <file.png> <colour type> <bit depth> <transparency 0|1> <interlaced 0|1> <w> <h>
      Writes the still with a PNG writer of its own (zlib and struct: the imaging library cannot
      write interlaced files, nor a palette whose tRNS chunk is shorter than the palette).
  still_pixels.py pillow <file> <kind> <w> <h>
      Writes a still of the cells with the imaging library's own writer: "one_bit_key" a 1-bit PNG
      whose white is transparent (the library names that level 255), "grey_jpeg", "rgb_jpeg",
      "cmyk_jpeg" (Adobe CMYK, as Photoshop writes it) and "ycck_jpeg" (the same marked YCCK).
  still_pixels.py large <file> <png|jpeg> <w> <h>
      Writes a large still that is small on disk: a 1-bit grey PNG of stripes, or an 8-bit grey
      baseline JPEG made byte by byte whose every block is flat mid-grey.
  still_pixels.py same_grey <source> <frame.gray> <w> <h>
      Compares a frame of w x h 8-bit grey bytes with the imaging library's reading of the source
      made grey, and prints one JSON object: whether the size fits and how many bytes differ.
  still_pixels.py clear <source.png>
      Prints the colours of the still's clear pixels as the imaging library reads them, "r g b" a
      line.
  still_pixels.py judge <source.png> <frame.rgba> <w> <h> <block> <margin> <kind 0|1|2>
      Compares a frame of w x h straight RGBA bytes (an output decoded by ffmpeg with the matrix it
      names) with the imaging library's own reading of the source and prints one JSON object: the
      pixels judged (those whose source is flat over the codec's block and the scaler's reach),
      how many of them are clear in the source, the largest and the mean colour difference where
      the source is not clear, the largest alpha difference, and the worst pixel. Kind 1 is an
      output that keeps alpha; kind 0 one that keeps none, whose frame must be opaque; kind 2 a
      key matte, an opaque frame whose grey is the source's alpha.

The pictures are cells of flat colour 20 pixels square, set 3 pixels off the corner: no cell lines
up with the 8 x 8 passes of an interlaced file or a codec's blocks, and a codec's block with what
reaches into it fits inside one. Each cell takes an entry of a list of saturated colours (those the
BT.601 and the BT.709 matrices tell apart the most), of greys, or of transparencies.
"""
import json
import math
import struct
import sys
import zlib

from PIL import Image

CELL = 20
OFFSET = 3
COLOURS = [
    (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255),
    (255, 128, 0), (128, 0, 255), (40, 200, 120), (200, 60, 40), (128, 128, 128), (255, 255, 255),
    (0, 0, 0), (30, 90, 220), (230, 200, 30), (90, 30, 60), (16, 128, 32), (250, 100, 180),
]
ALPHAS = [255, 0, 128, 255, 200, 64, 255, 0, 32, 255, 160, 255]


def cell_of(x, y):
    """The running number of the cell that holds the pixel (x, y)."""
    cx, cy = (x + OFFSET) // CELL, (y + OFFSET) // CELL
    return cy * 7 + cx * 3 + (cx * cy) % 5


# The cell of the pixel (30, 30), whose value is the transparent one of a file with a key.
KEY_CELL = cell_of(30, 30)


def chunk(kind, data):
    crc = zlib.crc32(kind + data) & 0xFFFFFFFF
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)


def pack(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc, bits = (acc << depth) | s, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def write_png(path, w, h, colour_type, depth, pixel, palette=None, trns=None, interlaced=False):
    """pixel(x, y) gives the samples of one pixel, in the file's own bit depth."""
    def rows(xs, ys):
        return b"".join(b"\x00" + pack([s for x in xs for s in pixel(x, y)], depth) for y in ys)

    if interlaced:
        data = b""
        for x0, y0, dx, dy in ADAM7:
            xs, ys = range(x0, w, dx), range(y0, h, dy)
            if len(xs) and len(ys):
                data += rows(xs, ys)
    else:
        data = rows(range(w), range(h))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour_type, 0, 0,
                                                              1 if interlaced else 0))
    if palette:
        png += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    if trns is not None:
        png += chunk(b"tRNS", trns)
    png += chunk(b"IDAT", zlib.compress(data)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def make(path, colour_type, depth, transparent, interlaced, w, h):
    top = (1 << depth) - 1
    wide = 257 if depth == 16 else 1  # 16-bit samples that read the same in 8 bits whoever rounds
    trns = None
    palette = None
    if colour_type == 0:  # grey: levels spread over the depth; the key is a level the picture shows
        # The key cell's level is the middle one (1 in a file of 1 bit): ffmpeg's decoder compares the
        # key with the samples only after it has widened them, so a key of 0 would come through.
        if depth < 8:
            step = 5 if depth > 1 else 1
            levels = [((top + 1) // 2 + (i - KEY_CELL) * step) % (top + 1) for i in range(24)]
        else:
            levels = [((128 + (i - KEY_CELL) * 41) % 256) * wide for i in range(24)]
        pixel = lambda x, y: (levels[cell_of(x, y) % len(levels)],)
        if transparent:
            trns = struct.pack(">H", levels[KEY_CELL % len(levels)])
    elif colour_type == 3:  # palette: the cells use entries all over it, the tRNS chunk is shorter
        n = 1 << depth
        palette = [COLOURS[i % len(COLOURS)] for i in range(n)]
        used = [(i * 7 + 1) % n for i in range(24)] if n > 2 else [i % 2 for i in range(24)]
        pixel = lambda x, y: (used[cell_of(x, y) % len(used)],)
        if transparent:
            entries = max(1, min(n - 1, len(ALPHAS)))
            alpha = [255] * n
            for k, i in enumerate(used[:entries]):
                alpha[i] = ALPHAS[(k + 1) % len(ALPHAS)]
            last = max(i for i in range(n) if alpha[i] != 255) if any(a != 255 for a in alpha) else 0
            trns = bytes(alpha[: last + 1])
    elif colour_type == 2:  # RGB, the key one of its colours
        pixel = lambda x, y: tuple(c * wide for c in COLOURS[cell_of(x, y) % len(COLOURS)])
        if transparent:
            trns = struct.pack(">HHH", *(c * wide for c in COLOURS[KEY_CELL % len(COLOURS)]))
    elif colour_type == 4:  # grey and alpha
        pixel = lambda x, y: (((cell_of(x, y) * 41 + 7) % 256) * wide,
                              ALPHAS[cell_of(x, y) % len(ALPHAS)] * wide)
    else:  # RGBA
        pixel = lambda x, y: tuple(c * wide for c in COLOURS[cell_of(x, y) % len(COLOURS)]) + (
            ALPHAS[cell_of(x, y) % len(ALPHAS)] * wide,)
    write_png(path, w, h, colour_type, depth, pixel, palette, trns, interlaced)


def source_rgba(path):
    """The imaging library's reading of the still, as 8-bit RGBA."""
    im = Image.open(path)
    im.load()
    key = im.info.get("transparency")
    if im.mode in ("I", "I;16", "I;16B"):  # 16-bit grey: converting clips at 255, so scaled here
        out = Image.new("RGBA", im.size)
        out.putdata([(v // 257,) * 3 + (0 if v == key else 255,) for v in im.getdata()])
        return out
    if im.mode in ("1", "L") and isinstance(key, int):
        # Below 8 bits the library scales the samples to 8 bits but compares the key unscaled, so a
        # transparent grey other than 0 never matches: the key is scaled as the samples are. A key
        # above the top level is one the library itself writes, the level as 8 bits show it (the
        # white of a 1-bit picture is 255), and it reads it as that.
        with open(path, "rb") as f:
            depth = f.read(25)[24]
        if depth < 8 and key < (1 << depth):
            im = im.convert("L")
            im.info["transparency"] = key * 255 // ((1 << depth) - 1)
    return im.convert("RGBA")


def flat_windows(a, w, h):
    """A test of whether the pixels of a window [x0, x1] x [y0, y1] of the picture are all one value."""
    # Prefix sums of the places where a pixel differs from its right and from its lower neighbour.
    right = [[0] * (w + 1) for _ in range(h + 1)]
    down = [[0] * (w + 1) for _ in range(h + 1)]
    for y in range(h):
        for x in range(w):
            r = 1 if x + 1 < w and a[x, y] != a[x + 1, y] else 0
            d = 1 if y + 1 < h and a[x, y] != a[x, y + 1] else 0
            right[y + 1][x + 1] = r + right[y][x + 1] + right[y + 1][x] - right[y][x]
            down[y + 1][x + 1] = d + down[y][x + 1] + down[y + 1][x] - down[y][x]

    def area(t, x0, y0, x1, y1):  # the sum over [x0, x1] x [y0, y1], empty when x1 < x0 or y1 < y0
        if x1 < x0 or y1 < y0:
            return 0
        return t[y1 + 1][x1 + 1] - t[y0][x1 + 1] - t[y1 + 1][x0] + t[y0][x0]

    def flat(x0, y0, x1, y1):
        x0, y0, x1, y1 = max(0, x0), max(0, y0), min(w - 1, x1), min(h - 1, y1)
        return area(right, x0, y0, x1 - 1, y1) == 0 and area(down, x0, y0, x1, y1 - 1) == 0

    return flat


def judge(src, frame, w, h, block, margin, kind):
    ref = source_rgba(src)
    if kind == 2:  # a key matte: the source's alpha as an opaque grey picture
        ref = Image.merge("RGBA", (ref.getchannel("A"),) * 3 + (Image.new("L", ref.size, 255),))
    sw, sh = ref.size
    a = ref.load()
    with open(frame, "rb") as f:
        data = f.read()
    out = {"size_ok": len(data) == w * h * 4, "judged": 0, "clear": 0, "colour_max": 0, "colour_mean": 0.0,
           "alpha_max": 0, "worst": ""}
    if not out["size_ok"]:
        print(json.dumps(out))
        return
    flat = flat_windows(a, sw, sh)
    # A lossy codec codes its frame in blocks (`block` pixels square, from the corner) that reach
    # `margin` pixels into their neighbours; an output of another size is scaled, each of its
    # pixels made from the source within three pixels of the point it maps to (Lanczos). A pixel is
    # judged where the source is one flat value over all of that: there, whatever the codec's
    # blocks and the scaler's kernel do, they keep the source's value.
    fx, fy = sw / w, sh / h
    reach = 3 if (w, h) != (sw, sh) else 0
    total = 0.0
    for y in range(h):
        by = y // block * block
        y0 = math.floor((by - margin + 0.5) * fy - 0.5) - reach
        y1 = math.ceil((by + block - 1 + margin + 0.5) * fy - 0.5) + reach
        for x in range(w):
            bx = x // block * block
            x0 = math.floor((bx - margin + 0.5) * fx - 0.5) - reach
            x1 = math.ceil((bx + block - 1 + margin + 0.5) * fx - 0.5) + reach
            if not flat(x0, y0, x1, y1):
                continue
            want = a[min(sw - 1, max(0, x0 + reach)), min(sh - 1, max(0, y0 + reach))]
            got = data[(y * w + x) * 4:(y * w + x) * 4 + 4]
            out["judged"] += 1
            out["alpha_max"] = max(out["alpha_max"], abs(got[3] - (want[3] if kind == 1 else 255)))
            if want[3] == 0:  # a clear pixel's colour is nobody's
                out["clear"] += 1
                continue
            dc = max(abs(got[c] - want[c]) for c in range(3))
            total += sum(abs(got[c] - want[c]) for c in range(3)) / 3
            if dc > out["colour_max"]:
                out["colour_max"] = dc
                out["worst"] = "%d,%d: %s for %s" % (x, y, tuple(got), tuple(want))
    seen = out["judged"] - out["clear"]
    out["colour_mean"] = round(total / seen, 3) if seen else 0.0
    # Output rows made from the same source rows (those within the scaler's reach are one row
    # repeated) must be alike: a scaler that dithers its result back to a few colours or to 1 bit
    # makes each of them differ from the next.
    out["row_spread"] = 0
    out["row_groups"] = 0
    rows = {}
    for y in range(h):
        if reach:
            sy = (y + 0.5) * fy - 0.5
            y0, y1 = max(0, math.floor(sy) - reach), min(sh - 1, math.floor(sy) + 1 + reach)
        else:
            y0 = y1 = y
        src_rows = {tuple(a[x, yy] for x in range(sw)) for yy in range(y0, y1 + 1)}
        if len(src_rows) != 1:
            continue
        key = src_rows.pop()
        line = data[y * w * 4:(y + 1) * w * 4]
        if key in rows:
            first = rows[key]
            out["row_spread"] = max(out["row_spread"], max(abs(p - q) for p, q in zip(line, first)))
        else:
            rows[key] = line
            out["row_groups"] += 1
    print(json.dumps(out))


def cells_rgb(w, h):
    """The cells as an RGB picture of the imaging library's."""
    im = Image.new("RGB", (w, h))
    im.putdata([COLOURS[cell_of(x, y) % len(COLOURS)] for y in range(h) for x in range(w)])
    return im


def pillow_still(path, kind, w, h):
    if kind == "one_bit_key":
        im = Image.new("1", (w, h))
        im.putdata([255 if cell_of(x, y) % 2 else 0 for y in range(h) for x in range(w)])
        im.save(path, format="PNG", transparency=255)
    elif kind == "grey_jpeg":
        cells_rgb(w, h).convert("L").save(path, format="JPEG", quality=100)
    elif kind == "rgb_jpeg":
        cells_rgb(w, h).save(path, format="JPEG", quality=100, subsampling=0)
    else:  # "cmyk_jpeg", "ycck_jpeg"
        cells_rgb(w, h).convert("CMYK").save(path, format="JPEG", quality=100)
        if kind == "ycck_jpeg":  # the Adobe block's last byte names the colour transform
            with open(path, "rb") as f:
                data = bytearray(f.read())
            at = data.index(b"\xff\xee")
            data[at + 2 + 2 + 11] = 2
            with open(path, "wb") as f:
                f.write(bytes(data))


def large_still(path, kind, w, h):
    if kind == "png":
        row_bytes = (w + 7) // 8
        rows = [b"\x00" + bytes([0x0F]) * row_bytes, b"\x00" + bytes([0xF0]) * row_bytes]
        z = zlib.compressobj(6)
        data = b"".join(z.compress(rows[(y // 8) % 2]) for y in range(h)) + z.flush()
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0))
        png += chunk(b"IDAT", data) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)
        return
    # One Huffman code of one bit for each table: a block is a difference of 0 from the DC before
    # it ("0") and the end of the block ("0"), so that every 4 blocks take a zero byte.
    def segment(marker, body):
        return bytes([0xFF, marker]) + struct.pack(">H", len(body) + 2) + body
    one_code = bytes([1] + [0] * 15)
    head = b"\xff\xd8" + segment(0xDB, b"\x00" + bytes([1] * 64))
    head += segment(0xC0, struct.pack(">BHHB", 8, h, w, 1) + b"\x01\x11\x00")
    head += segment(0xC4, b"\x00" + one_code + b"\x00") + segment(0xC4, b"\x10" + one_code + b"\x00")
    head += segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    blocks = ((w + 7) // 8) * ((h + 7) // 8)
    with open(path, "wb") as f:
        f.write(head)
        f.write(bytes((blocks * 2 + 7) // 8))
        f.write(b"\xff\xd9")


def same_grey(src, frame, w, h):
    im = Image.open(src)
    im.load()
    want = im.convert("L").tobytes()
    with open(frame, "rb") as f:
        got = f.read()
    out = {"size_ok": im.size == (w, h) and len(got) == w * h, "differ": 0}
    if out["size_ok"]:
        out["differ"] = sum(1 for a, b in zip(want, got) if a != b) if want != got else 0
    print(json.dumps(out))


def clear_colours(path):
    """The colours of the still's clear pixels, as the imaging library reads them, one per line."""
    for c in sorted({p[:3] for p in source_rgba(path).getdata() if p[3] == 0}):
        print("%d %d %d" % c)


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], *(int(v) for v in sys.argv[3:9]))
    elif sys.argv[1] == "pillow":
        pillow_still(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "large":
        large_still(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "same_grey":
        same_grey(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "clear":
        clear_colours(sys.argv[2])
    else:
        judge(sys.argv[2], sys.argv[3], *(int(v) for v in sys.argv[4:9]))


if __name__ == "__main__":
    main()
