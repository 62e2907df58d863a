/*
 * Turns the page's field texts into signal settings, works out where a clip time lies in the flash
 * and beep cycles, and paints the matching frame. The frame number, cycle length and flash level
 * that av_frame_timing derives are the values an AvFrameSpec carries into render_av_preview_frame.
 * Painting runs from back to front: background, reticle, ruler, captions, timecode, and last the
 * logo through compose_preview_overlays, so a later layer covers an earlier one. The flash level
 * steers the colours throughout: as the background goes white, the marks on it go dark. Nothing is
 * kept between calls.
 */
#include "qorgenerator/preview/avsync_preview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "qorgenerator/engine/commands.h"
#include "qorgenerator/preview/preview_render.h"
#include "qorgenerator/core/fonts.h"
#include "qorgenerator/core/text_helpers.h"
#include "raster/colour.h"
#include "raster/draw.h"
#include "raster/text.h"
#include "text/numbers.h"

namespace qorgenerator {

namespace {

// Ticks run from minus this to plus this, and the needle and the offset flag are clamped to it, so
// no mark is placed beyond the ruler's ends.
constexpr long long RULER_SPAN = AvRulerGeometry::span;

// Drops the fraction toward zero, so 2.9 gives 2. The cast is undefined for a NaN or a value
// outside long long, so pass only finite, bounded numbers.
long long trunc_ll(double v) {
  return static_cast<long long>(v);
}

raster::Rgba colour(std::string_view hex) {
  return preview_color(hex);
}

// "max(bound, value)" as the page's readers take it: a value that is not a number keeps the bound.
double at_least(double bound, double value) {
  // A NaN compares false, which selects the bound. Turning the test round to value < bound would
  // let the NaN through.
  return value > bound ? value : bound;
}

// The fonts of one frame, loaded once per size for that frame only.
class FrameFonts {
 public:
  const raster::Font& at(int size) {
    // The first request for a size creates a null entry, which is filled below. Map entries do not
    // move, so a returned reference holds as long as this object does.
    std::shared_ptr<raster::Font>& f = fonts_[size];
    if (!f) {
      if (std::optional<LoadedFont> loaded = _pil_font(std::nullopt, size)) {
        f = raster::Font::from_file(loaded->path, loaded->size);
        // A file that loads without a usable face is dropped, so the built-in font takes its
        // place.
        if (f && !f->has_face()) f.reset();
      }
      if (!f) f = raster::Font::system_default(std::max(1, size));
    }
    return *f;
  }

 private:
  std::map<int, std::shared_ptr<raster::Font>> fonts_;
};

// Text whose ink box starts at (x, y).
raster::TextBox draw_text_at(raster::Image& img, const raster::Font& font, double x, double y,
                             const std::string& text, raster::Rgba fill, int stroke = 0) {
  // Ink seldom starts at the drawing origin. With left 2 and top 5, drawing at (x - 2, y - 5) puts
  // the ink corner on (x, y). The box is measured without the stroke.
  const raster::TextBox tb = font.bbox(text);
  font.draw(img, x - tb.left, y - tb.top, text, fill, stroke, raster::Rgba{0, 0, 0, 255});
  return tb;
}

void draw_ruler(raster::Image& img, raster::Draw& d, FrameFonts& fonts, const AvFrameSpec& sp) {
  // The level falls 1.0, 0.6, 0.2 on successive frames from the flash, so the ruler is black on
  // the first two, while the background is bright.
  const bool flash = sp.flash_level > 0.5;
  const raster::Rgba ruler_color = colour(flash ? "#000000" : FG_DIM);
  const raster::Rgba zero_color = colour(flash ? "#000000" : ACCENT);
  const AvRulerGeometry g = avsync_ruler_geometry(sp.width, sp.height);
  const double s = g.s;
  auto X = [&g](long long k) { return g.x_of(k); };
  const double ry = static_cast<double>(g.y);
  // The floors on sizes here keep lines and text visible in small clips, where the scale s would
  // take them to zero.
  const long long main_h = std::max<long long>(2, trunc_ll(2 * s));

  d.rectangle(static_cast<double>(g.x0), ry, static_cast<double>(g.x1), ry + static_cast<double>(main_h),
              ruler_color, std::nullopt);
  for (long long k = -RULER_SPAN; k <= RULER_SPAN; ++k) {
    const bool zero = k == 0;
    const double tx = X(k);
    const double tick_h = zero ? 14 * s : 8 * s;
    const double tick_w = static_cast<double>(zero ? std::max<long long>(2, trunc_ll(4 * s))
                                                   : std::max<long long>(2, trunc_ll(2 * s)));
    const raster::Rgba tcol = zero ? zero_color : ruler_color;
    d.rectangle(tx - tick_w / 2.0, ry - tick_h, tx + tick_w / 2.0, ry + tick_h, tcol, std::nullopt);
    // to_string writes the minus sign itself; only the plus has to be added.
    const std::string label = zero ? "0" : (k > 0 ? "+" : "") + std::to_string(k);
    const int fsize = static_cast<int>(std::max<long long>(6, trunc_ll((zero ? 18 : 14) * s)));
    const raster::Font& f = fonts.at(fsize);
    const raster::TextBox tb = f.bbox(label);
    const double tw = tb.right - tb.left;
    // draw_text_at places the ink's left edge, so taking off half the ink width centres the label
    // under its tick.
    draw_text_at(img, f, tx - tw / 2.0, ry + tick_h + 4, label, tcol);
  }

  const double lx = X(av_needle_frame(sp.frame_offset, sp.interval_frames));
  const double needle_w = static_cast<double>(std::max<long long>(5, trunc_ll(9 * s)));
  const double needle_h = static_cast<double>(trunc_ll(36 * s));
  const double opad = static_cast<double>(std::max<long long>(2, trunc_ll(3 * s)));
  // The padding counts twice across but once in height, because needle and outline both stand on
  // the ruler line. At s = 1 the needle is 9 x 36 and the outline 15 x 39.
  const double outline_w = needle_w + 2 * opad, outline_h = needle_h + opad;
  d.rectangle(lx - outline_w / 2.0, ry - outline_h, lx + outline_w / 2.0, ry, colour("#000000"),
              std::nullopt);
  d.rectangle(lx - needle_w / 2.0, ry - needle_h, lx + needle_w / 2.0, ry, colour("#ff4081"), std::nullopt);

  if (sp.offset_frames != 0) {
    // An offset past the ruler's end pins the flag there; its true value is still given to the
    // captions.
    const double ox = X(std::clamp(sp.offset_frames, -RULER_SPAN, RULER_SPAN));
    const double flag_w = static_cast<double>(std::max<long long>(4, trunc_ll(6 * s)));
    const double flag_h = static_cast<double>(trunc_ll(26 * s));
    const raster::Rgba mcol = colour(raster::mix(YELLOW, "#000000", sp.flash_level * 0.85));
    // Drawn after the needle but smaller, 6 x 26 against 9 x 36 at s = 1, so the needle still
    // shows around the flag when both stand on one tick.
    d.rectangle(ox - flag_w / 2.0, ry - flag_h, ox + flag_w / 2.0, ry, mcol, std::nullopt);
  }
}

}  // namespace

AvPreviewInputs av_preview_inputs(std::string_view interval, FpsKey fps_key, std::string_view beep_freq,
                                  std::string_view beep_dur, std::optional<long long> offset_frames) {
  // Starts from the struct's defaults; a field that does not parse leaves its default in place
  // without affecting the others.
  AvPreviewInputs in;
  in.fps_key = fps_key;
  in.fps_round = FPS_ROUND[fps_key];
  if (const std::optional<double> v = text::parse_float(interval)) {
    // The finite test below also catches overflow: 1e308 at 25 frames per second is infinite, so
    // the interval stays 1.0.
    const double bounded = at_least(0.04, *v);
    // An infinite interval has no whole number of frames per cycle: it counts as unreadable.
    if (std::isfinite(bounded * static_cast<double>(in.fps_round))) in.interval = bounded;
  }
  in.beep_freq = text::parse_int(beep_freq).value_or(1000);
  if (const std::optional<double> v = text::parse_float(beep_dur)) in.beep_dur = at_least(0.001, *v);
  in.offset_frames = offset_frames.value_or(0);
  return in;
}

// Example at 25 fps, interval 1.0, t = 2.08: 25 frames per cycle, 0.08 s into the cycle, frame 2,
// flash level 1 - 2 / 2.5 = 0.2.
AvFrameTiming av_frame_timing(const AvPreviewInputs& in, double t) {
  AvFrameTiming tm;
  const long long fps_round = std::max<long long>(1, in.fps_round);
  tm.t = t;
  // The cycle is a whole number of frames and the period is built from it, not from the typed
  // interval: 0.1 s at 25 fps is 2.5 frames, rounded half to even to 2, so the period is 0.08 s.
  tm.interval_frames =
      std::max<long long>(1, text::round_half_even_to_int(in.interval * static_cast<double>(in.fps_round)));
  tm.frame_period = 1.0 / static_cast<double>(fps_round);
  tm.period = static_cast<double>(tm.interval_frames) * tm.frame_period;
  // This modulo never goes negative: t = -0.04 with a period of 1 s gives 0.96, so times before
  // zero continue the same cycle.
  tm.t_mod_video = text::py_mod(t, tm.period);
  // Rounding can reach the cycle length itself: 0.99 / 0.04 = 24.75 rounds to 25, and the second
  // modulo brings it back to frame 0.
  tm.frame_offset =
      text::py_mod(text::round_half_even_to_int(tm.t_mod_video / tm.frame_period), tm.interval_frames);
  tm.flash_level = std::max(0.0, 1.0 - (tm.t_mod_video / tm.frame_period) / 2.5);
  tm.offset_seconds = static_cast<double>(in.offset_frames) / static_cast<double>(fps_round);
  // Subtracting the offset moves the beep later: with 3 frames at 25 fps its phase is 0 at t =
  // 0.12 rather than at t = 0.
  tm.t_mod_audio = text::py_mod(t - tm.offset_seconds, tm.period);
  // The floor avoids a division by zero for inputs that were not built by av_preview_inputs.
  tm.beep_phase = tm.t_mod_audio / std::max(0.0001, in.beep_dur);
  tm.beep_level = tm.beep_phase < 1.0 ? std::max(0.0, 1.0 - tm.beep_phase) : 0.0;
  return tm;
}

long long av_needle_frame(long long frame_offset, long long interval_frames) {
  // With 8 frames per cycle, frame 4 stays +4 and frame 5 becomes -3. In a cycle of 25, frame 12
  // is held at the right end and frame 13, which is -12, at the left end, so the needle waits at
  // the ends between flashes.
  const long long k = static_cast<double>(frame_offset) <= static_cast<double>(interval_frames) / 2.0
                          ? frame_offset
                          : frame_offset - interval_frames;
  return std::clamp(k, -RULER_SPAN, RULER_SPAN);
}

std::string av_timecode_text(double t) {
  // Whole milliseconds first: 59.9996 s reads 00:01:00.000, never 00:00:60.000.
  const double secs = std::isfinite(t) ? std::clamp(t, 0.0, 9.0e14) : 0.0;
  // The cap of 9.0e14 seconds gives 9e17 ms, which fits a long long. 3725.5 s becomes 3725500 ms
  // and reads 01:02:05.500.
  const long long ms = static_cast<long long>(std::nearbyint(secs * 1000.0));
  char buf[64];
  std::snprintf(buf, sizeof buf, "TC %02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60,
                ms / 1000 % 60, ms % 1000);
  return buf;
}

std::optional<std::string> av_offset_caption(long long offset_frames) {
  if (offset_frames == 0) return std::nullopt;
  // A positive offset sounds each beep that many frames after its flash: the audio lags.
  const char* direction = offset_frames > 0 ? "audio behind" : "audio ahead";
  char buf[96];
  std::snprintf(buf, sizeof buf, "SYNC TEST OFFSET %+lld f  (%s of video)", offset_frames, direction);
  return buf;
}

long long av_clip_side(std::string_view text, long long fallback) {
  const std::optional<long long> v = text::parse_int(text);
  // A text that reads as 0 or -5 is raised to 1; the fallback is only for text that is not a whole
  // number.
  return v ? std::max<long long>(1, *v) : fallback;
}

raster::Image render_av_preview_frame(const AvFrameSpec& sp) {
  const long long w = sp.width, h = sp.height;
  // Checked before the image is allocated, and it keeps the later casts to int in range. The
  // product is taken in double so that huge sides cannot overflow it. 16384 x 2160 is exactly at
  // the pixel limit and passes.
  if (w > AV_PREVIEW_MAX_SIDE || h > AV_PREVIEW_MAX_SIDE ||
      static_cast<double>(w) * static_cast<double>(h) > static_cast<double>(AV_PREVIEW_MAX_PIXELS))
    throw std::invalid_argument("a " + std::to_string(w) + " x " + std::to_string(h) +
                                " frame is too large to preview (the clip itself still renders)");
  const std::string base_bg = raster::mix("#050508", "#ffffff", sp.flash_level);
  const raster::Rgba bg = colour(base_bg);
  raster::Image img(static_cast<int>(w), static_cast<int>(h), bg.r, bg.g, bg.b, 255);
  raster::Draw d(img);
  FrameFonts fonts;

  // Background flash, reticle and flash box. The centre lines stand where the encoder puts
  // them: line_w pixels from the centre less line_w / 2.
  const raster::Rgba reticle = colour(raster::mix(CYAN, "#000000", sp.flash_level * 0.85));
  const double cx = static_cast<double>(w) / 2.0, cy = static_cast<double>(h) / 2.0;
  const long long mn = std::min(w, h);
  const long long line_w = std::max<long long>(2, mn / 400);
  // For a 2160 pixel high landscape clip line_w is 5 and its integer half 2, so the line fills
  // rows 1078 to 1082 around the centre 1080. The box corners are inclusive, hence the -1 terms.
  const int ly = static_cast<int>(trunc_ll(cy - static_cast<double>(line_w / 2)));
  const int lx = static_cast<int>(trunc_ll(cx - static_cast<double>(line_w / 2)));
  d.fill_box(0, ly, static_cast<int>(w) - 1, ly + static_cast<int>(line_w) - 1, reticle);
  d.fill_box(lx, 0, lx + static_cast<int>(line_w) - 1, static_cast<int>(h) - 1, reticle);
  // The integer division comes first, so the box side is a whole number: 1080 gives 180, and 90 to
  // each side of the centre.
  const double half_box = static_cast<double>(mn / 6) / 2.0;
  d.rectangle(cx - half_box, cy - half_box, cx + half_box, cy + half_box, std::nullopt, reticle, 2);

  draw_ruler(img, d, fonts, sp);

  // Captions in boxes half way from the background to black, at the encoder's places and sizes.
  const AvCaptionLayout captions =
      avsync_captions(w, h, fps_key_value(sp.fps_key), sp.interval_frames, sp.offset_frames);
  const raster::Rgba text_color = colour(raster::mix(ACCENT, "#000000", sp.flash_level * 0.85));
  const raster::Rgba box_color = colour(raster::mix(base_bg, "#000000", 0.5));
  // The caption's x and y are the ink corner; the box reaches outward from it by the border on
  // every side and must be drawn before the text.
  auto boxed_text = [&](const AvCaption& c, const std::string& text, raster::Rgba col) {
    const raster::Font& f = fonts.at(static_cast<int>(c.size));
    const raster::TextBox tb = f.bbox(text);
    const double x = static_cast<double>(c.x), y = static_cast<double>(c.y),
                 b = static_cast<double>(c.border);
    d.rectangle(x - b, y - b, x + (tb.right - tb.left) + b, y + (tb.bottom - tb.top) + b, box_color,
                std::nullopt);
    draw_text_at(img, f, x, y, text, col);
  };
  boxed_text(captions.counter, "OFFSET " + std::to_string(sp.frame_offset) + "f", text_color);
  boxed_text(captions.frame_time, frame_ms_text(_fps_choice_label(sp.fps_key)), text_color);
  for (const AvCaption& line : captions.offset)
    boxed_text(line, line.text, colour(YELLOW));

  // The running timecode takes the top right unless the logo is there.
  const std::string tc_text = av_timecode_text(sp.t);
  const raster::Font& tc_font = fonts.at(static_cast<int>(captions.timecode.size));
  const raster::TextBox tb = tc_font.bbox(tc_text);
  // The top margin serves as the right margin too, and the text is right-aligned by its measured
  // width.
  const double tc_x = static_cast<double>(w - captions.timecode.y) - (tb.right - tb.left);
  // With the logo at the top right, the text's bottom edge is set on av_timecode_bottom instead.
  const double tc_y = sp.logo.logo_position == LOGO_TOP_RIGHT
                          ? static_cast<double>(av_timecode_bottom(w, h)) - (tb.bottom - tb.top)
                          : static_cast<double>(captions.timecode.y);
  draw_text_at(img, tc_font, tc_x, tc_y, tc_text, colour("#ffffff"),
               static_cast<int>(captions.timecode_stroke));

  // A logo in a bottom corner above the ruler, as the clip lays it.
  PreviewOverlays logo = sp.logo;
  logo.render_scale = 1.0;
  // The captions are already painted, so the overlay step must add no text of its own.
  logo.text_str.clear();
  logo.logo_foot = static_cast<double>(av_logo_foot(w, h));
  return compose_preview_overlays(img, logo);
}

// A clip wider in shape than the canvas fills its width, any other fills its height. 1600 x 800 on
// 400 x 301 has aspect 2, so it becomes 400 x 200 at (0, 50), the odd spare row going below.
std::array<long long, 4> av_preview_fit(long long w, long long h, long long clip_w, long long clip_h) {
  const double ar = static_cast<double>(clip_w) / static_cast<double>(std::max<long long>(1, clip_h));
  long long dw = w, dh = h;
  if (ar >= static_cast<double>(w) / static_cast<double>(std::max<long long>(1, h)))
    dh = std::max<long long>(1, trunc_ll(static_cast<double>(w) / ar));
  else
    dw = std::max<long long>(1, trunc_ll(static_cast<double>(h) * ar));
  return {text::floor_div(w - dw, 2), text::floor_div(h - dh, 2), dw, dh};
}

}  // namespace qorgenerator
