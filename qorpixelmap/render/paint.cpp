/*
 * Reads stored colour text and HSV values into RGBA, finds and keeps the label font, and draws
 * translucent overlays, arrow heads and dashes. _font calls load_font on the first request for a
 * pixel size, then hands out the same shared font from a locked map. The two overlay functions let
 * the caller draw on a transparent image first and composite it once, so shapes overlapping within
 * one callback replace each other instead of adding up.
 */
#include "qorpixelmap/render/paint.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>

namespace qorpixelmap {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A slice of one or two hexadecimal digits; -1 for an empty slice or anything else in it.
int hex_slice(std::string_view s) {
  if (s.empty()) return -1;
  int v = 0;
  for (char c : s) {
    const int d = hex_digit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::uint8_t clamp_channel(double v) {
  // Clamping comes first because converting a double outside 0..255 to an 8-bit integer is
  // undefined.
  return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
}

std::shared_ptr<raster::Font> load_font(int px) {
  std::shared_ptr<raster::Font> f;
  for (const char* name : _FONT_CANDIDATES)
    if ((f = raster::Font::from_file_name(name, px))) break;
  if (!f) f = raster::Font::from_family("Noto Sans", true, px);
  if (!f) f = raster::Font::from_family("DejaVu Sans", true, px);
  if (!f) f = raster::Font::system_default(px);
  return f;
}

Rgba _hex_to_rgb(std::optional<std::string_view> h, int alpha) {
  std::string_view s = (!h || h->empty()) ? std::string_view("#ffffff") : *h;
  // A text of only "#" becomes empty here, so its slices read as -1 and the result is white with
  // the requested alpha.
  while (!s.empty() && s.front() == '#')
    s.remove_prefix(1);
  std::string t(s);
  // Doubles each digit of the short form: "1af" becomes "11aaff".
  if (t.size() == 3) t = {t[0], t[0], t[1], t[1], t[2], t[2]};
  auto slice = [&](size_t at) {
    // Digits past the sixth are ignored, and a lone fifth digit counts by itself: "12345" gives
    // blue 5, while "1234" has no blue slice and turns white.
    return at < t.size() ? std::string_view(t).substr(at, 2) : std::string_view();
  };
  const int r = hex_slice(slice(0)), g = hex_slice(slice(2)), b = hex_slice(slice(4));
  const auto a = clamp_channel(alpha);
  if (r < 0 || g < 0 || b < 0) return {255, 255, 255, a};
  return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b), a};
}

Rgba _mix(Rgba c1, Rgba c2, double t) {
  // Rounds before clamp_channel truncates, so a product just under a whole number does not lose
  // one: 0 to 255 at 0.4 gives 102.
  auto m = [t](int a, int b) { return clamp_channel(std::nearbyint(a + (b - a) * t)); };
  return {m(c1.r, c2.r), m(c1.g, c2.g), m(c1.b, c2.b), m(c1.a, c2.a)};
}

Rgba _hsv_rgba(double h, double s, double v, int alpha) {
  h = h - std::floor(h);
  double r = v, g = v, b = v;
  if (s != 0.0) {
    const double i = std::floor(h * 6.0);
    const double f = h * 6.0 - i;
    const double p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
    const double sector[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
    // A tiny negative hue can wrap to exactly 1.0, which makes i 6; the remainder brings it back
    // to sector 0, the same red as hue 0.
    const auto& rgb = sector[static_cast<int>(i) % 6];
    r = rgb[0], g = rgb[1], b = rgb[2];
  }
  auto c = [](double x) { return clamp_channel(std::trunc(x * 255.0)); };
  return {c(r), c(g), c(b), clamp_channel(alpha)};
}

Rgba _readable_text_color(Rgba bg) {
  // The weights sum to 1, so luma stays within 0..255. Pure green gives 149.7 and gets light text;
  // alpha plays no part.
  const double luma = 0.299 * bg.r + 0.587 * bg.g + 0.114 * bg.b;
  return luma > 150 ? Rgba{20, 20, 20, 255} : Rgba{245, 245, 245, 255};
}

std::shared_ptr<raster::Font> _font(double size) {
  if (!IMAGING_AVAILABLE) return nullptr;
  static std::map<int, std::shared_ptr<raster::Font>> _FONT_CACHE;
  static std::mutex _FONT_LOCK;
  // Held through the load as well, so two threads asking for a new size cannot both load it.
  const std::lock_guard lock(_FONT_LOCK);
  // Truncated toward zero, at least 6; a size beyond any screen is held at a bound the engine copes with.
  const double t = std::isnan(size) ? 6.0 : std::trunc(std::clamp(size, 6.0, 65536.0));
  // Sizes 14.2 and 14.9 share the key 14.
  const int key = static_cast<int>(t);
  if (auto it = _FONT_CACHE.find(key); it != _FONT_CACHE.end()) return it->second;
  auto f = load_font(key);
  _FONT_CACHE.emplace(key, f);
  return f;
}

raster::Draw _measure_draw() {
  // Static, since the returned context goes on using this image after the call ends.
  static raster::Image _MEASURE_IMG(1, 1);
  return raster::Draw(_MEASURE_IMG);
}

void _blend_overlay(raster::Image& img, const std::function<void(raster::Draw& od)>& draw_fn) {
  raster::Image overlay = raster::blank_image(img.width, img.height);
  raster::Draw od(overlay);
  draw_fn(od);
  raster::alpha_composite(img, overlay);
}

void _blend_overlay_region(raster::Image& img, BoxF bbox,
                           const std::function<void(raster::Draw& od, int ox, int oy)>& draw_fn, int pad) {
  auto clampd = [](double v) { return std::clamp(v, -1e9, 1e9); };
  // Edges round outward, with right and bottom exclusive: x from 10.4 to 20.2 with pad 4 covers
  // columns 6 to 24.
  const double left = std::max(0.0, std::floor(clampd(bbox.x0)) - pad);
  const double top = std::max(0.0, std::floor(clampd(bbox.y0)) - pad);
  const double right = std::min<double>(img.width, std::ceil(clampd(bbox.x1)) + pad);
  const double bottom = std::min<double>(img.height, std::ceil(clampd(bbox.y1)) + pad);
  // Past this check the corners lie within the image, so the casts to int below fit.
  if (right <= left || bottom <= top) return;
  const int ox = static_cast<int>(left), oy = static_cast<int>(top);
  raster::Image overlay = raster::blank_image(static_cast<int>(right) - ox, static_cast<int>(bottom) - oy);
  raster::Draw od(overlay);
  draw_fn(od, ox, oy);
  raster::alpha_composite(img, overlay, ox, oy);
}

void _arrow_head(raster::Draw& draw, raster::PointF p_from, raster::PointF p_to, Rgba fill, double size) {
  const double a = std::atan2(p_to.y - p_from.y, p_to.x - p_from.x);
  // Half the opening angle. With size 9 the two rear corners lie about 7.9 pixels behind the tip
  // and 4.2 to either side.
  const double spread = 28.0 * M_PI / 180.0;
  const raster::PointF pts[3] = {
      {p_to.x - size * std::cos(a - spread), p_to.y - size * std::sin(a - spread)},
      p_to,
      {p_to.x - size * std::cos(a + spread), p_to.y - size * std::sin(a + spread)},
  };
  draw.polygon(pts, fill);
}

void _dashed_line(raster::Draw& draw, raster::PointF p0, raster::PointF p1, Rgba fill, int width, double dash,
                  double gap) {
  const double length = std::hypot(p1.x - p0.x, p1.y - p0.y);
  // Written as negated comparisons so that NaN is refused too. A zero length would divide by zero
  // below, and a zero dash and gap would keep the loop from advancing.
  if (!(length >= 1e-6) || !(dash > 0) || !(gap > 0)) return;
  const double ux = (p1.x - p0.x) / length, uy = (p1.y - p0.y) / length;
  double pos = 0;
  bool down = true;
  // A length of 20 with dash 10 and gap 7 draws 0 to 10, skips to 17, then draws a shortened dash
  // to 20.
  while (pos < length) {
    const double end = std::min(pos + (down ? dash : gap), length);
    if (down) draw.line(p0.x + ux * pos, p0.y + uy * pos, p0.x + ux * end, p0.y + uy * end, fill, width);
    pos = end;
    down = !down;
  }
}

}  // namespace qorpixelmap
