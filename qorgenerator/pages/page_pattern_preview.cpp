// The live preview of the Test Patterns page: the selected pattern drawn in-process at the
// frame's own size with its logo and text overlay, then scaled to the canvas; moving patterns
// step every 100 ms. Without the image library a plain placeholder stands in.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/filter_text.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/preview/preview_overlays.h"
#include "qorgenerator/preview/preview_render.h"
#include "raster/resample.h"
#include "text/json.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

bool regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The cached picture together with the pattern frame under its overlays. A redraw that changes
// only the overlays (a logo or text drag, an overlay option) composes them again over the same
// frame instead of drawing the pattern anew, which for the heaviest patterns takes longer than
// a step of a drag. The frame lives exactly as long as a page still holds its picture.
struct ComposedPicture {
  raster::Image picture;
  std::shared_ptr<const raster::Image> frame;
  std::string frame_key;
};
std::weak_ptr<ComposedPicture> last_composed;  // UI thread only

// The smallest rectangle that holds every pixel where two pictures of one size differ.
raster::PixelRect changed_rect(const raster::Image& a, const raster::Image& b) {
  const std::size_t row_bytes = static_cast<std::size_t>(a.width) * 4;
  int y0 = 0, y1 = a.height;
  while (y0 < y1 && std::memcmp(a.pixel(0, y0), b.pixel(0, y0), row_bytes) == 0)
    ++y0;
  while (y1 > y0 && std::memcmp(a.pixel(0, y1 - 1), b.pixel(0, y1 - 1), row_bytes) == 0)
    --y1;
  if (y0 == y1) return {};
  int x0 = a.width, x1 = 0;
  for (int y = y0; y < y1; ++y) {
    const std::uint8_t *pa = a.pixel(0, y), *pb = b.pixel(0, y);
    // Only the columns outside what is known to differ need looking at.
    int l = 0;
    while (l < x0 && std::memcmp(pa + l * 4, pb + l * 4, 4) == 0)
      ++l;
    x0 = std::min(x0, l);
    if (l == a.width) continue;
    int r = a.width;
    while (r > x1 && std::memcmp(pa + (r - 1) * 4, pb + (r - 1) * 4, 4) == 0)
      --r;
    x1 = std::max(x1, r);
  }
  return {x0, y0, x1, y1};
}

}  // namespace

QORGeneratorTab::PreviewRenderSize QORGeneratorTab::preview_render_size(long long pw, long long ph) {
  const double w = static_cast<double>(std::max(1LL, pw)), h = static_cast<double>(std::max(1LL, ph));
  double s = 1.0;
  if (w * h > static_cast<double>(PREVIEW_MAX_RENDER_PIXELS))
    s = std::sqrt(static_cast<double>(PREVIEW_MAX_RENDER_PIXELS) / (w * h));
  s = std::min(s, static_cast<double>(PREVIEW_MAX_SIDE) / std::max(w, h));
  if (s >= 1.0) return {pw, ph, 1.0};
  // Cut down, never up, so the capped frame stays inside the pixel budget.
  const long long rw = std::max(2LL, static_cast<long long>(w * s));
  const long long rh = std::max(2LL, static_cast<long long>(h * s));
  return {rw, rh, s};
}

std::optional<std::pair<long long, long long>> QORGeneratorTab::_preview_canvas_size(
    const std::string& canvas) {
  if (canvas.empty()) return std::nullopt;
  try {
    long long w = std::stoll(interp_.call({"winfo", "width", canvas}));
    long long h = std::stoll(interp_.call({"winfo", "height", canvas}));
    if (w <= 1 || h <= 1) {
      // Not laid out yet: its requested size stands in.
      const std::string cw = interp_.call({canvas, "cget", "-width"});
      const std::string ch = interp_.call({canvas, "cget", "-height"});
      w = cw.empty() ? 480 : std::stoll(cw);
      h = ch.empty() ? 270 : std::stoll(ch);
    }
    return std::make_pair(w, h);
  } catch (...) {
    return std::nullopt;
  }
}

void QORGeneratorTab::_update_preview() {
  if (_accurate_preview_active) return;
  if (!_patterns_tab_active) return;

  const auto size = _preview_canvas_size(preview_canvas);
  if (!size) return;
  const long long w = size->first, h = size->second;

  const std::string pattern = selected_pattern_id();
  const bool animated = _pattern_is_animated(pattern, _pattern_opts(pattern));

  if (_preview_anim_job) {
    try {
      interp_.cancel(_preview_anim_job);
    } catch (...) {
    }
    _preview_anim_job = {};
  }

  if (!_pil_ok) {
    _update_preview_fallback(preview_canvas, w, h, pattern);
    return;
  }

  try {
    long long pw = 1920, ph = 1080;
    {
      const std::optional<long long> tw = text::parse_int(var("v_pat_w").get());
      const std::optional<long long> th = text::parse_int(var("v_pat_h").get());
      if (tw && th) {
        pw = *tw;
        ph = *th;
      }
    }

    // Fit into the whole canvas; equal proportions take the width.
    const double ar = static_cast<double>(pw) / static_cast<double>(std::max(1LL, ph));
    const auto [dw, dh] = fit_aspect(w, h, ar);

    const FrameRate& rate = frame_rate(_fps_key_from_label(var("v_pat_fps").get()));

    PreviewOverlays ov;
    ov.logo_mode = var("v_logo_mode").get();
    const std::string logo_path = var("v_logo_path").get();
    if (!logo_path.empty()) ov.logo_path = logo_path;
    ov.logo_scale_pct = static_cast<double>(_safe_int("v_logo_scale", 100));
    ov.logo_opacity = _safe_pct("v_logo_opacity", 100);
    ov.logo_position = var("v_logo_pos").get();
    ov.logo_custom_xy = std::pair{v_logo_custom_x, v_logo_custom_y};
    ov.logo_padding = static_cast<double>(_safe_int("v_logo_padding", 24));
    const std::string text_str = var("v_text_str").get();
    ov.text_str = (var("v_text_show").get_bool_or(false) && !text_str.empty()) ? text_str : std::string();
    const std::string text_position = var("v_text_position", LOGO_BOTTOM_LEFT).get();
    ov.text_position = text_position;
    // Read as the clip reads it (the job's text overlay colour).
    const std::string text_color = colour_field_hex(var("v_text_color").get(), "#ffffff");
    ov.text_color = text_color;
    ov.text_size = static_cast<double>(_safe_int("v_text_size", 36));
    ov.text_thickness = static_cast<double>(_safe_int("v_text_thickness", 2));
    const std::string font_path = var("v_text_font_path").get();
    if (!font_path.empty()) ov.text_font_path = font_path;
    ov.text_padding = 24;

    const PatternOptions opts_now = _pattern_opts();
    // Everything the picture depends on, the canvas size aside: a resize only rescales.
    const std::string opts_text = text::json_dumps(opts_now);
    const Json key = Json::array(
        {pattern, pw, ph, _preview_frame_i, rate.repr, opts_text,
         Json::array({ov.logo_mode, logo_path, _safe_int("v_logo_scale", 100), ov.logo_opacity,
                      ov.logo_position, v_logo_custom_x, v_logo_custom_y, _safe_int("v_logo_padding", 24)}),
         Json::array({ov.text_str, text_position, text_color, _safe_int("v_text_size", 36),
                      _safe_int("v_text_thickness", 2), font_path})});
    const std::string key_text = text::json_dumps(key);

    if (!(_preview_cache_img && _preview_cache_key == key_text)) {
      // A huge typed frame is previewed at a capped size with its overlays scaled alike; the
      // job itself still renders at the typed size.
      const PreviewRenderSize rs = preview_render_size(pw, ph);
      // What the pattern frame alone depends on: the first items of the key.
      std::string frame_key =
          text::json_dumps(Json::array({pattern, pw, ph, _preview_frame_i, rate.repr, opts_text}));
      auto entry = std::make_shared<ComposedPicture>();
      if (const std::shared_ptr<ComposedPicture> last = last_composed.lock();
          last && last->frame_key == frame_key)
        entry->frame = last->frame;
      else
        entry->frame = std::make_shared<const raster::Image>(
            render_pattern_preview_base(pattern, static_cast<double>(rs.width), static_cast<double>(rs.height),
                                        static_cast<double>(_preview_frame_i), rate.nominal, opts_now));
      entry->frame_key = std::move(frame_key);
      const std::string default_logo = DEFAULT_LOGO_PATH();
      if (regular_file(default_logo)) ov.default_logo_path = default_logo;
      ov.render_scale = rs.scale;
      // The Timer's text, the circle, outline and name label go over the logo, as in the clip.
      ov.above_logo = [&](raster::Image& img) {
        draw_pattern_preview_top(img, pattern, static_cast<double>(_preview_frame_i), rate.nominal, opts_now);
      };
      entry->picture = compose_preview_overlays(*entry->frame, ov);
      last_composed = entry;
      _preview_cache_img = std::shared_ptr<raster::Image>(entry, &entry->picture);
      _preview_cache_key = key_text;
    }
    _show_preview_picture(dw, dh);

    interp_.call({preview_canvas, "delete", "all"});
    const long long ox = (w - dw) / 2, oy = (h - dh) / 2;
    _preview_box = std::array<double, 4>{static_cast<double>(ox), static_cast<double>(oy),
                                         static_cast<double>(dw), static_cast<double>(dh)};
    interp_.call({preview_canvas, "create", "rectangle", 0, 0, w, h, "-fill", "#000000", "-outline", ""});
    interp_.call({preview_canvas, "create", "image", ox, oy, "-anchor", "nw", "-image", _preview_photo->name()});
    interp_.call({preview_canvas, "create", "rectangle", ox, oy, ox + dw, oy + dh, "-outline", BORDER});
  } catch (const std::exception& e) {
    show_preview_error(e.what());
    return;
  }

  if (animated) {
    // Only the animation's own step moves the frame on: a redraw for a drag or an edit shows the
    // frame on show again, its picture kept, instead of rendering the next one at every motion.
    _preview_anim_job = interp_.after(
        100,
        [this] {
          _preview_anim_job = {};
          ++_preview_frame_i;
          _update_preview();
        },
        path_);
  } else {
    _preview_frame_i = 0;
  }
}

// One photo for the page, its picture replaced at each draw: a new photo would make Tk build its
// copy for the display from nothing at every step of a drag or an animation. Throws as the
// drawing does; the caller shows the error.
void QORGeneratorTab::_show_preview_picture(long long dw, long long dh) {
  const raster::Image& full = *_preview_cache_img;
  if (!_preview_photo) _preview_photo = std::make_unique<tk::Photo>(interp_, static_cast<int>(dw), static_cast<int>(dh));
  if (full.width == dw && full.height == dh) {
    _preview_shown_from.reset();
    _preview_shown = raster::Image();
    _preview_photo->put(tk::RgbaView{full.rgba.data(), full.width, full.height, 0});
  } else {
    // The picture shown before, when it was scaled from a frame of this size to this size, is
    // brought up to date where the frame changed; a change over much of it is scaled whole.
    std::optional<raster::PixelRect> part;
    if (_preview_shown_from && _preview_shown.width == dw && _preview_shown.height == dh &&
        _preview_shown_from->width == full.width && _preview_shown_from->height == full.height) {
      const raster::PixelRect changed =
          _preview_shown_from.get() == &full ? raster::PixelRect{} : changed_rect(*_preview_shown_from, full);
      const long long area = static_cast<long long>(changed.x1 - changed.x0) * (changed.y1 - changed.y0);
      if (changed.empty())
        part = raster::PixelRect{};
      else if (2 * area < static_cast<long long>(full.width) * full.height)
        part = raster::resize_lanczos_opaque_update(full, _preview_shown, changed);
    }
    // Until the photo holds the new picture, it holds no picture known here.
    _preview_shown_from.reset();
    if (!part) {
      _preview_shown = raster::resize_lanczos_opaque(full, static_cast<int>(dw), static_cast<int>(dh));
      _preview_photo->put(tk::RgbaView{_preview_shown.rgba.data(), _preview_shown.width, _preview_shown.height, 0});
    } else if (!part->empty()) {
      tk::put_photo(interp_, _preview_photo->name(),
                    tk::RgbaView{_preview_shown.pixel(part->x0, part->y0), part->x1 - part->x0,
                                 part->y1 - part->y0, _preview_shown.width * 4},
                    part->x0, part->y0);
    }
    _preview_shown_from = _preview_cache_img;
  }
}

void QORGeneratorTab::show_preview_error(const std::string& message) {
  try {
    interp_.call({preview_canvas, "delete", "all"});
    interp_.call({preview_canvas, "create", "text", 10, 10, "-anchor", "nw", "-fill", RED, "-justify", "left",
                  "-text", "Preview error:\n" + message});
  } catch (...) {
  }
}

void QORGeneratorTab::_update_preview_fallback(const std::string& cv, long long w, long long h,
                                               const std::string& pattern) {
  interp_.call({cv, "delete", "all"});
  interp_.call({cv, "create", "rectangle", 2, 2, w - 2, h - 2, "-outline", ACCENT});
  interp_.call({cv, "create", "text", static_cast<double>(w) / 2.0, static_cast<double>(h) / 2.0, "-text",
                std::string(pattern_label(pattern).value_or("")), "-fill", FG_DIM, "-font", tk::Obj::list({FONT, 10})});
  const std::string pos = var("v_logo_pos").get();
  double x0 = static_cast<double>(w - 60), y0 = static_cast<double>(h - 60);
  if (pos == LOGO_TOP_LEFT) {
    x0 = 14;
    y0 = 14;
  } else if (pos == LOGO_TOP_RIGHT) {
    y0 = 14;
  } else if (pos == LOGO_BOTTOM_LEFT) {
    x0 = 14;
  } else if (pos == LOGO_CENTER) {
    x0 = static_cast<double>(w - 46) / 2.0;
    y0 = static_cast<double>(h - 46) / 2.0;
  }
  if (var("v_logo_mode").get() != LOGO_MODE_NONE) {
    interp_.call({cv, "create", "rectangle", x0, y0, x0 + 46, y0 + 46, "-outline", ACCENT, "-fill", SEL_BG});
    interp_.call({cv, "create", "text", x0 + 23, y0 + 23, "-text", "LOGO", "-fill", ACCENT, "-font",
                  tk::Obj::list({FONT, 7, "bold"})});
  }
  const std::string text_str = var("v_text_str").get();
  if (!text_str.empty())
    interp_.call({cv, "create", "text", 10, h - 10, "-anchor", "sw", "-text", text_str, "-fill", ACCENT, "-font",
                  tk::Obj::list({ui_font_family(), 8})});
}

}  // namespace qorgenerator
