// Writes the suite's own logo and window icon, "qorconvert.png": the "QC" badge of the converter's
// header (a rounded square in dark green with a lighter green edge and "QC" in the accent green, on
// a transparent ground), drawn at a size fit for an icon. Run by the build; usage:
//   qor_make_logo <output.png> [side in pixels]
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "raster/draw.h"
#include "raster/image.h"
#include "raster/text.h"

namespace {

using raster::Image;
using raster::Rgba;

// The badge of the header, as the window draws it on a 38-pixel canvas: the square from (1, 1) to
// (37, 37) with corners of radius 12, its 1-pixel edge, and "QC" in a 13-point bold face (at 96 dots
// an inch). Everything scales with the side.
constexpr double kCanvas = 38;
constexpr double kInset = 1;
constexpr double kRadius = 12;
constexpr double kEdge = 1;
constexpr double kTextPixels = 13.0 * 96.0 / 72.0;
constexpr Rgba kFill{0x12, 0x34, 0x1f, 255};
constexpr Rgba kOutline{0x1d, 0x5a, 0x34, 255};
constexpr Rgba kAccent{0x00, 0xe6, 0x76, 255};

// Signed distance from (x, y) to a rounded square centred at c with half side h and corner radius r.
double rounded_square_distance(double x, double y, double c, double h, double r) {
  const double qx = std::abs(x - c) - (h - r), qy = std::abs(y - c) - (h - r);
  const double ox = std::max(qx, 0.0), oy = std::max(qy, 0.0);
  return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0) - r;
}

// The rounded square with its edge, smoothed by 8 x 8 samples a pixel.
void draw_square(Image& img) {
  const double s = img.width / kCanvas;
  const double c = img.width / 2.0, h = img.width / 2.0 - kInset * s, r = kRadius * s;
  const double edge = std::max(1.0, std::round(kEdge * s));
  constexpr int kSamples = 8;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      int fill = 0, outline = 0;
      for (int sy = 0; sy < kSamples; ++sy)
        for (int sx = 0; sx < kSamples; ++sx) {
          const double d = rounded_square_distance(x + (sx + 0.5) / kSamples, y + (sy + 0.5) / kSamples, c, h, r);
          if (d <= -edge)
            ++fill;
          else if (d <= 0)
            ++outline;
        }
      const int total = fill + outline;
      if (total == 0) continue;
      std::uint8_t* p = img.pixel(x, y);
      const auto mix = [&](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>((a * fill + b * outline + total / 2) / total);
      };
      p[0] = mix(kFill.r, kOutline.r);
      p[1] = mix(kFill.g, kOutline.g);
      p[2] = mix(kFill.b, kOutline.b);
      p[3] = static_cast<std::uint8_t>((255 * total + kSamples * kSamples / 2) / (kSamples * kSamples));
    }
}

// The face the window's "QC" is set in: the family the windows ask for, then the faces Linux falls
// back to, then whatever the system has.
std::shared_ptr<raster::Font> badge_font(int px) {
  for (const char* family : {"Segoe UI", "Noto Sans", "DejaVu Sans"})
    if (auto f = raster::Font::from_family(family, true, px)) return f;
  return raster::Font::system_default(px);
}

// "QC" centred on the square by its ink. Without any font file, the built-in face's letters are
// drawn at their own size and enlarged pixel for pixel.
void draw_letters(Image& img) {
  const int px = std::max(1, static_cast<int>(std::lround(kTextPixels * img.width / kCanvas)));
  const auto font = badge_font(px);
  const raster::TextBox box = font->bbox("QC");
  const double w = box.right - box.left, h = box.bottom - box.top;
  if (!font->is_builtin()) {
    font->draw(img, (img.width - w) / 2.0 - box.left, (img.height - h) / 2.0 - box.top, "QC", kAccent);
    return;
  }
  const int iw = static_cast<int>(std::ceil(w)), ih = static_cast<int>(std::ceil(h));
  Image letters(iw, ih);
  font->draw(letters, -box.left, -box.top, "QC", kAccent);
  const int scale = std::max(1, static_cast<int>(px / ih));
  const int x0 = (img.width - iw * scale) / 2, y0 = (img.height - ih * scale) / 2;
  for (int y = 0; y < ih * scale; ++y)
    for (int x = 0; x < iw * scale; ++x) {
      const std::uint8_t* src = letters.pixel(x / scale, y / scale);
      if (src[3] == 0 || x0 + x < 0 || y0 + y < 0 || x0 + x >= img.width || y0 + y >= img.height) continue;
      std::copy(src, src + 4, img.pixel(x0 + x, y0 + y));
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s <output.png> [side]\n", argv[0]);
    return 2;
  }
  const int side = argc == 3 ? std::atoi(argv[2]) : 256;
  if (side < 16 || side > 4096) {
    std::fprintf(stderr, "the side must be 16 to 4096 pixels\n");
    return 2;
  }
  Image img(side, side);
  draw_square(img);
  draw_letters(img);
  if (!raster::save_png(argv[1], img)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
