/*
 * Lays a logo, or an outlined square in its place, and then an optional text over an opaque copy
 * of a frame. compose_preview_overlays picks the logo file and paste_logo takes its decoded image
 * from a small shared cache, scales and fades it, and asks place_logo for its corner. Text uses
 * the same preset corners with a different fallback. Failures while pasting are caught there, so
 * the frame still comes back without its logo.
 */
#include "qorgenerator/preview/preview_overlays.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "qorgenerator/core/definitions.h"
#include "qorgenerator/preview/preview_render.h"
#include "qorgenerator/core/fonts.h"
#include "raster/draw.h"
#include "raster/orientation.h"
#include "raster/resample.h"
#include "raster/text.h"

namespace qorgenerator {

namespace {

// ----- the logo cache -----

struct CachedLogo {
  // Path, size and modification time together form the key, so a file that is saved again misses
  // the cache and is decoded afresh.
  std::string path;
  long long size = -1;
  long long mtime_ns = 0;
  std::shared_ptr<const raster::Image> image;  // null: the file is not a usable image
  // Kept with the entry, so a bad file is not read again on each frame while it stays unchanged.
  std::string problem;
};

// Guards both g_cache and g_decodes; take it before touching either.
std::mutex g_cache_mutex;
std::deque<CachedLogo> g_cache;  // newest first, a few entries
// Counts decoding attempts, including those that fail; cache hits and files refused by their
// header do not add to it.
long long g_decodes = 0;

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The decoded logo file, from the cache while the file is unchanged.
CachedLogo logo_file(const std::string& path) {
  // A failed stat is returned without being cached, so a file that appears later is picked up by
  // the next call.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return {path, -1, 0, nullptr, "Logo not shown: " + file_name(path) + " cannot be read."};
  const long long size = st.st_size;
  const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
  // Held through the decoding as well, so a second thread that wants the same logo waits and then
  // finds the entry instead of decoding it again.
  std::lock_guard lock(g_cache_mutex);
  // The entry is returned by value; its shared pointer keeps the pixels alive even if the entry is
  // dropped meanwhile.
  for (const CachedLogo& c : g_cache)
    if (c.path == path && c.size == size && c.mtime_ns == mtime) return c;
  CachedLogo c{path, size, mtime, nullptr, {}};
  // Reads the dimensions first, so that an oversized image is refused before memory is spent on
  // its pixels.
  const auto info = raster::read_image_info(path);
  if (!info) {
    c.problem = "Logo not shown: " + file_name(path) + " is not a PNG or JPEG image.";
  } else if (static_cast<long long>(info->width) * info->height > LOGO_MAX_PIXELS) {
    // The message gives the size after rotation, the way the user sees the picture.
    const auto [w, h] = raster::upright_size(*info);
    c.problem = "Logo not shown: " + file_name(path) + " is " + std::to_string(w) + " x " + std::to_string(h) +
                " px, more than the " + std::to_string(LOGO_MAX_PIXELS) + " pixels a logo may have.";
  } else {
    ++g_decodes;
    // Upright by a JPEG's EXIF orientation, as the encoder's decoder turns it in the clip.
    if (auto img = raster::load_upright_image(path); img && !img->empty())
      c.image = std::make_shared<const raster::Image>(std::move(*img));
    else
      c.problem = "Logo not shown: " + file_name(path) + " is damaged and cannot be decoded.";
  }
  // A hit does not move its entry forward, so the entry that goes is the one loaded longest ago,
  // not the one used least recently.
  g_cache.push_front(c);
  if (g_cache.size() > 4) g_cache.pop_back();
  return c;
}

bool is_regular_file(const std::string& path) {
  // The error_code form makes a file system error read as "not a file" instead of throwing.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Throws on NaN and infinity, and clamps before the cast because converting an out-of-range double
// is undefined. Toward zero: -2.7 gives -2.
long long trunc_ll(double v) {
  if (!std::isfinite(v)) throw std::invalid_argument("not a number");
  return static_cast<long long>(std::trunc(std::clamp(v, -1e15, 1e15)));
}

// Same limits as trunc_ll, but rounds; in the default rounding mode a tie goes to the even number,
// so 2.5 gives 2.
long long nearest(double v) {
  if (!std::isfinite(v)) throw std::invalid_argument("not a number");
  return static_cast<long long>(std::nearbyint(std::clamp(v, -1e15, 1e15)));
}

// Top-left corner of an ow x oh object at a preset position; `text` chooses the fallback corner.
std::pair<double, double> preset(std::string_view pos, double w, double h, double ow, double oh, double pad,
                                 bool text) {
  if (pos == LOGO_TOP_LEFT) return {pad, pad};
  if (pos == LOGO_TOP_RIGHT) return {w - ow - pad, pad};
  if (pos == LOGO_BOTTOM_LEFT) return {pad, h - oh - pad};
  if (pos == LOGO_BOTTOM_RIGHT) return {w - ow - pad, h - oh - pad};
  // The centre ignores the padding and is floored to a whole pixel: 50 in 101 starts at 25.
  if (pos == LOGO_CENTER) return {std::floor((w - ow) / 2), std::floor((h - oh) / 2)};
  if (text) return {pad, h - oh - pad};
  return {w - ow - pad, h - oh - pad};
}

std::pair<double, double> place_logo(const PreviewOverlays& o, double w, double h, double ow, double oh,
                                     double pad) {
  // The custom pair is a fraction of the frame and marks the object's centre: 0.5 of 1920 with a
  // 200 wide logo starts at 860. The result may lie partly outside the frame.
  if (o.logo_position == LOGO_POS_CUSTOM && o.logo_custom_xy)
    return {w * o.logo_custom_xy->first - ow / 2, h * o.logo_custom_xy->second - oh / 2};
  std::pair<double, double> at = preset(o.logo_position, w, h, ow, oh, pad, false);
  // The foot is in unscaled pixels, and min can only lift the logo: foot 900 at scale 0.5 with a
  // logo 100 high puts its top at 350 or higher.
  if (o.logo_foot && (o.logo_position == LOGO_BOTTOM_LEFT || o.logo_position == LOGO_BOTTOM_RIGHT))
    at.second = std::min(at.second, *o.logo_foot * o.render_scale - oh);
  return at;
}

// Counts the bytes that are not UTF-8 continuation bytes, so a two-byte letter counts once.
std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Returns true when the logo was pasted; on a failure `problem` says why.
bool paste_logo(raster::Image& out, const PreviewOverlays& o, const std::string& path, double rs,
                std::string& problem) {
  try {
    const CachedLogo file = logo_file(path);
    if (!file.image) {
      problem = file.problem;
      return false;
    }
    // The percentage is cut to a whole number of at least 1 before scaling: 50.9 % at rs 0.5 gives
    // 0.25, which makes a 300 wide logo 75 wide.
    const double scale = static_cast<double>(std::max(1LL, trunc_ll(o.logo_scale_pct))) / 100.0 * rs;
    const long long lw = std::max(1LL, trunc_ll(file.image->width * scale));
    const long long lh = std::max(1LL, trunc_ll(file.image->height * scale));
    // Tested before resizing, to bound the memory used and keep the casts to int in range.
    if (lw > LOGO_MAX_SIDE || lh > LOGO_MAX_SIDE) {
      problem = "Logo not shown: at " + std::to_string(trunc_ll(o.logo_scale_pct)) + " % it would be " +
                std::to_string(lw) + " x " + std::to_string(lh) + " px, more than " +
                std::to_string(LOGO_MAX_SIDE) + " px a side.";
      return false;
    }
    raster::Image logo = raster::resize_lanczos(*file.image, static_cast<int>(lw), static_cast<int>(lh));
    if (logo.empty()) return false;
    if (o.logo_opacity < 0.999) {
      const double op = std::clamp(o.logo_opacity, 0.0, 1.0);
      // Every fourth byte from index 3 is alpha. Opacity 0.5 takes 255 to 127; the colours are
      // left alone.
      for (std::size_t i = 3; i < logo.rgba.size(); i += 4)
        logo.rgba[i] = static_cast<std::uint8_t>(std::trunc(logo.rgba[i] * op));
    }
    const long long pad = std::max(1LL, trunc_ll(o.logo_padding * rs));
    const auto [x, y] = place_logo(o, out.width, out.height, static_cast<double>(lw), static_cast<double>(lh),
                                   static_cast<double>(pad));
    const long long px = trunc_ll(x), py = trunc_ll(y);
    // Counts as pasted, since a logo placed off the frame is no failure to report.
    if (px >= out.width || py >= out.height || px + lw <= 0 || py + lh <= 0) return true;  // wholly outside
    raster::alpha_composite(out, logo, static_cast<int>(px), static_cast<int>(py));
    return true;
  } catch (const std::exception&) {
    // trunc_ll throws for a scale or padding that is not finite; catching it here costs the frame
    // only its logo.
    return false;
  }
}

// Only an unreadable colour becomes white; other exceptions pass on to the caller.
raster::Rgba colour_or_white(std::string_view text) {
  try {
    return preview_color(text);
  } catch (const std::invalid_argument&) {
    return {255, 255, 255, 255};
  }
}

}  // namespace

long long logo_decodes() {
  std::lock_guard lock(g_cache_mutex);
  return g_decodes;
}

raster::Image compose_preview_overlays(const raster::Image& img, const PreviewOverlays& o,
                                       std::string* logo_message) {
  // Cleared first, so a message from an earlier frame cannot outlive its cause.
  if (logo_message) logo_message->clear();
  if (!std::isfinite(o.render_scale)) throw std::invalid_argument("render_scale is not a number");
  raster::Image out = img;
  for (std::size_t i = 3; i < out.rgba.size(); i += 4)
    out.rgba[i] = 255;  // opaque RGB
  // The floor keeps a zero or negative scale from reaching the size calculations.
  const double rs = std::max(0.01, o.render_scale);
  const double w = out.width, h = out.height;

  // Logo, or the square that marks its place.
  std::optional<std::string> candidate;
  if (o.logo_mode == LOGO_MODE_CUSTOM && o.logo_path && !o.logo_path->empty()) candidate = o.logo_path;
  if (o.logo_mode == LOGO_MODE_DEFAULT && o.default_logo_path && !o.default_logo_path->empty())
    candidate = o.default_logo_path;
  // A regular file that cannot be shown leaves a message and no square; the square is for a
  // missing path or file.
  if (candidate && is_regular_file(*candidate)) {
    std::string problem;
    paste_logo(out, o, *candidate, rs, problem);
    if (logo_message) *logo_message = problem;
  } else if (o.logo_mode != LOGO_MODE_NONE) {
    const double pad = static_cast<double>(std::max(1LL, trunc_ll(o.logo_padding * rs)));
    // 16 % of the shorter side: 1080 gives 172.8, cut to 172.
    const double box = static_cast<double>(std::max(4LL, trunc_ll(std::min(w, h) * 0.16)));
    const auto [x0, y0] = place_logo(o, w, h, box, box, pad);
    const raster::Rgba accent = preview_color(ACCENT);
    raster::Draw d(out);
    d.rectangle(x0, y0, x0 + box, y0 + box, std::nullopt, accent, 2);
    raster::Font::system_default(11)->draw(out, x0 + 4, y0 + std::floor(box / 2) - 6, "LOGO", accent);
  }

  // The hook draws after the logo and before the text, so it covers the one and lies under the
  // other.
  if (o.above_logo) o.above_logo(out);

  // Text.
  if (o.text_str.empty()) return out;
  const std::string pos =
      o.text_position && !o.text_position->empty() ? *o.text_position : std::string(LOGO_BOTTOM_LEFT);
  const double pad = static_cast<double>(std::max(1LL, trunc_ll(o.text_padding * rs)));
  const long long size = std::max(1LL, nearest(o.text_size * rs));
  const long long stroke_w = std::max(0LL, nearest(o.text_thickness * rs));
  std::shared_ptr<raster::Font> font;
  // The size is capped at 8192 for the font loader, however large the scaled text would be.
  if (const auto loaded = _pil_font(o.text_font_path, static_cast<double>(std::min<long long>(size, 8192))))
    font = raster::Font::from_file(loaded->path, loaded->size);
  // Without a font the box is an estimate, 6 pixels per code point and 14 high, so that
  // right-aligned and bottom positions still work.
  raster::TextBox tb;
  if (font)
    tb = font->bbox(o.text_str);
  else
    tb = {0, 0, 6.0 * static_cast<double>(code_points(o.text_str)), 14};
  const double tw = tb.right - tb.left, th = tb.bottom - tb.top;
  const auto [bx, by] = preset(pos, w, h, tw, th, pad, true);
  const raster::Rgba fill = colour_or_white(o.text_color);
  // Taking off the box's left and top puts the ink, not the drawing origin, on the preset corner.
  // The built-in font is drawn without a stroke.
  if (font)
    font->draw(out, bx - tb.left, by - tb.top, o.text_str, fill,
               static_cast<int>(std::min<long long>(stroke_w, 512)), raster::Rgba{0, 0, 0, 255});
  else
    raster::Font::system_default(11)->draw(out, bx - tb.left, by - tb.top, o.text_str, fill);
  return out;
}

}  // namespace qorgenerator
