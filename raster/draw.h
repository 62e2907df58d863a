#pragma once
// Drawing on RGBA images with the rules the pixel-map renderer is written against: shapes are aliased
// (a pixel is in or out), a drawn colour replaces the pixels it covers (alpha included, no blending),
// and whatever falls outside the image is clipped without error.
//
// Coordinates are image pixels, origin top-left, y down. Real coordinates are cut toward zero to whole
// pixels before rasterising.
//   - A filled rectangle holds both corners: (x0, y0) to (x1, y1) covers x0..x1 and y0..y1.
//   - A rectangle outline of width n grows inward from that box.
//   - A 1-pixel line holds both end points; a wider line is centred on its axis, the extra pixel of an
//     even width falling on the right of (or below) the axis.
//   - An ellipse fits the inclusive box; its outline grows inward.
// A box whose end lies before its start draws nothing.
//
// Threads: a Draw touches only its image; distinct images may be drawn from distinct threads.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "raster/image.h"

namespace raster {

// Straight-alpha colour.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct PointF {
  double x = 0, y = 0;
};

// An inclusive box of whole pixels.
struct PixelBox {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0 || y1 < y0; }
  void add(const PixelBox& b) {
    if (b.empty()) return;
    if (empty()) {
      *this = b;
      return;
    }
    x0 = b.x0 < x0 ? b.x0 : x0, y0 = b.y0 < y0 ? b.y0 : y0;
    x1 = b.x1 > x1 ? b.x1 : x1, y1 = b.y1 > y1 ? b.y1 : y1;
  }
};

// A w x h image with every pixel (0, 0, 0, 0), made without a pass over its pixels.
Image blank_image(int w, int h);

// A drawing context bound to one image (which must outlive it).
class Draw {
 public:
  explicit Draw(Image& image) : img_(image) {}

  Image& image() { return img_; }
  // The box of every pixel this context has written (empty when none); `mark` adds to it what was
  // written to the image by other means, such as text.
  const PixelBox& touched() const { return touched_; }
  void mark(const PixelBox& b) { touched_.add(b); }

  void point(int x, int y, Rgba c);
  // Pixels x0..x1 of row y (either order), clipped.
  void hline(int x0, int y, int x1, Rgba c);
  // Whole-pixel inclusive box, clipped; nothing when x1 < x0 or y1 < y0.
  void fill_box(int x0, int y0, int x1, int y1, Rgba c);

  // Filled and/or outlined rectangle; the outline is drawn over the fill when their colours differ.
  void rectangle(double x0, double y0, double x1, double y1, std::optional<Rgba> fill,
                 std::optional<Rgba> outline, int width = 1);
  // A straight line of `width` pixels; a width below 2 draws the 1-pixel line.
  void line(double x0, double y0, double x1, double y1, Rgba c, int width = 1);
  // A filled polygon (no outline).
  void polygon(std::span<const PointF> points, Rgba fill);
  // Ellipse outline of `width` pixels inside the box, and/or its fill.
  void ellipse(double x0, double y0, double x1, double y1, std::optional<Rgba> fill,
               std::optional<Rgba> outline, int width = 1);

 private:
  void line1(int x0, int y0, int x1, int y1, Rgba c);  // end point excluded
  void polygon_i(std::span<const std::pair<std::int64_t, std::int64_t>> pts, Rgba fill);
  void wide_line(int x0, int y0, int x1, int y1, Rgba c, int width);

  Image& img_;
  PixelBox touched_;
};

// Composites `src` onto `dst` in place with its top-left corner at (dx, dy), source-over for straight
// alpha; the parts of `src` outside `dst` are cut off and fully transparent source pixels leave `dst`
// as it was. Integer arithmetic with the rounding of the common imaging libraries.
void alpha_composite(Image& dst, const Image& src, int dx = 0, int dy = 0);
// The same for the part `box` of a `src` of the size of `dst`, at the same place.
void alpha_composite(Image& dst, const Image& src, const PixelBox& box);
// The part `box` of `src` (in its own pixels), with src's top-left corner at (dx, dy) on `dst`.
void alpha_composite(Image& dst, const Image& src, const PixelBox& box, int dx, int dy);

// alpha_composite of the part `box` of `src` at (dx, dy), and that part of `src` made transparent black
// as it is read: an overlay laid on and cleared for its next use in one pass, where the clearing costs
// only the pixels that carried ink.
void alpha_composite_and_clear(Image& dst, Image& src, const PixelBox& box, int dx, int dy);

// Blends `c` into the pixel by coverage `m` (0..255) on all four channels, as glyph masks are laid on
// an image: m = 255 writes `c`, 0 keeps the pixel.
void blend_coverage(std::uint8_t* px, Rgba c, unsigned m);
// blend_coverage over the `n` pixels from `px` by the `n` coverages from `cov`, with the same result
// pixel for pixel; faster over many (vector arithmetic where the processor has it).
void blend_coverage_row(std::uint8_t* px, Rgba c, const std::uint8_t* cov, int n);

}  // namespace raster
