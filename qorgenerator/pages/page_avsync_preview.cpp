// The A/V Sync page's preview picture: one frame of the clip at the current wall-clock time,
// drawn on the page's canvas; canvas shapes stand in when images cannot be drawn here.
#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "qorgenerator/preview/avsync_preview.h"
#include "qorgenerator/window/generator_tab.h"
#include "qorgenerator/core/text_helpers.h"
#include "raster/resample.h"
#include "text/numbers.h"

namespace qorgenerator {

// Redraws the whole canvas from the page's current settings. The loop's start and ticks, the
// resize timer and the logo drag all call it, so a changed field shows at the next draw with no
// notice of its own. An exception from the reads ahead of the image block passes to the caller,
// while one from rendering turns into text on the canvas.
void QORGeneratorTab::_draw_av_preview() {
  const std::string cv = av_preview_canvas;
  const auto size = _preview_canvas_size(cv);
  // Without a size there is nothing to fit to, so the canvas keeps what it shows.
  if (!size) return;
  const long long w = size->first, h = size->second;

  // Stays empty when the field does not read as a whole number; the drawing below uses
  // in.offset_frames, not this raw value.
  std::optional<long long> offset;
  try {
    offset = var("v_av_offset").get_int();
  } catch (...) {
  }
  const AvPreviewInputs in =
      av_preview_inputs(var("v_av_interval").get(), _fps_key_from_label(var("v_av_fps").get()),
                        var("v_av_beep_freq").get(), var("v_av_beep_dur").get(), offset);
  // The frame follows elapsed time, not a count of ticks: with a start of 1000.0 and a clock at
  // 1002.5, the picture is the one for 2.5 seconds. Slow draws therefore skip frames instead of
  // slowing the clip. _av_preview_start has to be in seconds of this same clock.
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const AvFrameTiming tm = av_frame_timing(in, now - _av_preview_start);

  if (!_pil_ok) {
    _draw_av_preview_fallback(cv, w, h, tm.flash_level, tm.beep_level, tm.frame_offset, in.offset_frames,
                              in.beep_freq, in.interval, tm.interval_frames);
    return;
  }

  try {
    AvFrameSpec spec;
    // The spec carries the clip's size, not the canvas's; fitting to the canvas comes after
    // rendering.
    spec.width = av_clip_side(var("v_av_w").get(), 1920);
    spec.height = av_clip_side(var("v_av_h").get(), 1080);
    spec.fps_key = in.fps_key;
    spec.offset_frames = in.offset_frames;
    spec.t = tm.t;
    spec.frame_offset = tm.frame_offset;
    spec.interval_frames = tm.interval_frames;
    spec.flash_level = tm.flash_level;
    PreviewOverlays& logo = spec.logo;
    logo.logo_mode = var("v_av_logo_mode").get();
    const std::string logo_path = var("v_av_logo_path").get();
    if (!logo_path.empty()) logo.logo_path = logo_path;
    logo.logo_scale_pct = static_cast<double>(_safe_int("v_av_logo_scale", 33));
    logo.logo_opacity = _safe_pct("v_av_logo_opacity", 100);
    logo.logo_position = var("v_av_logo_pos").get();
    const std::string default_logo = DEFAULT_LOGO_PATH();
    std::error_code ec;
    // The error_code overload makes a failed file check count as no default logo, where the
    // throwing one would replace the picture with error text.
    if (!default_logo.empty() && std::filesystem::is_regular_file(default_logo, ec))
      logo.default_logo_path = default_logo;
    logo.logo_custom_xy = std::pair{v_av_logo_custom_x, v_av_logo_custom_y};
    logo.logo_padding = static_cast<double>(_safe_int("v_av_logo_padding", 24));

    raster::Image img = render_av_preview_frame(spec);
    const std::array<long long, 4> box = av_preview_fit(w, h, img.width, img.height);
    const long long ox = box[0], oy = box[1], dw = box[2], dh = box[3];
    if (img.width != dw || img.height != dh)
      img = raster::resize_lanczos_opaque(img, static_cast<int>(dw), static_cast<int>(dh));
    // The photo is made once and refilled on later draws. It is a member because the canvas item
    // refers to it by name and needs it after this call returns.
    if (!_av_preview_photo) _av_preview_photo = std::make_unique<tk::Photo>(interp_, img.width, img.height);
    _av_preview_photo->put(tk::RgbaView{img.rgba.data(), img.width, img.height, 0});

    // The old items go only once the new pixels are ready.
    interp_.call({cv, "delete", "all"});
    // _av_preview_logo_drag turns pointer positions into fractions with this box, so it must match
    // the image item placed below. With {10, 0, 640, 360}, a pointer at x = 330 gives (330 - 10) /
    // 640 = 0.5.
    _av_preview_box = std::array<double, 4>{static_cast<double>(ox), static_cast<double>(oy),
                                            static_cast<double>(dw), static_cast<double>(dh)};
    // Later items lie on top: black for the bands, then the picture, then its border.
    interp_.call({cv, "create", "rectangle", 0, 0, w, h, "-fill", "#000000", "-outline", ""});
    interp_.call({cv, "create", "image", ox, oy, "-anchor", "nw", "-image", _av_preview_photo->name()});
    interp_.call({cv, "create", "rectangle", ox, oy, ox + dw, oy + dh, "-outline", BORDER});
  } catch (const std::exception& e) {
    // The error ends here, so a tick still arms the next one, and the next good draw clears this
    // text.
    try {
      interp_.call({cv, "delete", "all"});
      interp_.call({cv, "create", "text", 10, 10, "-anchor", "nw", "-fill", RED, "-text",
                    std::string("Preview error:\n") + e.what()});
    } catch (...) {
    }
  }
}

void QORGeneratorTab::_draw_av_preview_fallback(const std::string& cv, long long w, long long h,
                                                double flash_level, double /*beep_level*/,
                                                long long frame_offset, long long offset_frames,
                                                long long /*beep_freq*/, double /*interval*/,
                                                long long interval_frames) {
  try {
    // Shapes have no graded brightness, so the level becomes a switch; exactly 0.5 still counts as
    // dark.
    const bool flash = flash_level > 0.5;
    const std::string_view bg = flash ? "#ffffff" : "#000000";
    const std::string_view reticle = flash ? "#000000" : CYAN;
    const std::string_view text_color = flash ? "#000000" : ACCENT;
    const std::string_view ruler_color = flash ? "#000000" : FG_DIM;
    const std::string_view zero_color = flash ? "#000000" : ACCENT;
    const std::string_view pcol = flash ? "#000000" : "#ffffff";
    const std::string_view mcol = flash ? "#000000" : YELLOW;
    const double cx = static_cast<double>(w) / 2.0, cy = static_cast<double>(h) / 2.0;
    // Whole-number division with a floor of 2: a shorter side of 360 gives 0 and so 2, while 1200
    // gives 3.
    const long long line_w = std::max<long long>(2, text::floor_div(std::min(w, h), 400));
    const double half_box = static_cast<double>(text::floor_div(std::min(w, h), 6)) / 2.0;
    const long long span = 6;
    const double ruler_y = static_cast<double>(h - 62);
    // The minimum of 25 keeps x1 to the right of x0 on a very narrow canvas.
    const double x0 = 24, x1 = static_cast<double>(std::max<long long>(25, w - 24));
    // Pixels per frame, with the ruler running from -6 to +6. At w = 648, x1 is 624 and each frame
    // takes 600 / 12 = 50 pixels, so X(-6) is 24, X(0) is 324, the canvas centre, and X(6) is 624.
    const double ppf = std::max(1.0, x1 - x0) / (span * 2.0);
    auto X = [&](long long k) { return x0 + static_cast<double>(k + span) * ppf; };

    interp_.call({cv, "delete", "all"});
    interp_.call({cv, "create", "rectangle", 0, 0, w, h, "-fill", bg, "-outline", ""});
    interp_.call({cv, "create", "line", 0, cy, w, cy, "-fill", reticle, "-width", line_w});
    interp_.call({cv, "create", "line", cx, 0, cx, h, "-fill", reticle, "-width", line_w});
    interp_.call({cv, "create", "rectangle", cx - half_box, cy - half_box, cx + half_box, cy + half_box,
                  "-outline", reticle, "-width", 2});
    interp_.call({cv, "create", "text", 10, 10, "-anchor", "nw", "-fill", text_color, "-text",
                  "OFFSET " + std::to_string(frame_offset) + "f", "-font",
                  tk::Obj::list({FONT, 11, "bold"})});
    // A label that does not read leaves 25 fps here, so the rest of the picture is still drawn.
    FpsKey key = FpsKey::Fps25;
    try {
      key = _fps_key_from_label(var("v_av_fps").get());
    } catch (...) {
    }
    interp_.call({cv, "create", "text", 10, h - 10, "-anchor", "sw", "-fill", text_color, "-text",
                  _frame_ms_text(_fps_choice_label(key)), "-font", tk::Obj::list({FONT, 9})});
    if (const std::optional<std::string> caption = av_offset_caption(offset_frames))
      interp_.call({cv, "create", "text", 10, h - 24, "-anchor", "sw", "-fill", YELLOW, "-text", *caption,
                    "-font", tk::Obj::list({FONT, 9, "bold"})});
    interp_.call({cv, "create", "line", x0, ruler_y, x1, ruler_y, "-fill", ruler_color, "-width", 2});
    for (long long k = -span; k <= span; ++k) {
      const double tx = X(k);
      const bool zero = k == 0;
      const double tick_h = zero ? 10 : 6;
      const std::string_view col = zero ? zero_color : ruler_color;
      interp_.call({cv, "create", "line", tx, ruler_y - tick_h, tx, ruler_y + tick_h, "-fill", col, "-width",
                    zero ? 3 : 1});
      // Only positive labels need a sign added, since to_string already writes the minus.
      interp_.call({cv, "create", "text", tx, ruler_y + tick_h + 3, "-anchor", "n", "-fill", col, "-text",
                    zero ? std::string("0") : (k > 0 ? "+" : "") + std::to_string(k), "-font",
                    tk::Obj::list({FONT, 7})});
    }
    // The needle's frame is not clamped here, so av_needle_frame alone decides how far along the
    // ruler it can go.
    const double lx = X(av_needle_frame(frame_offset, interval_frames));
    interp_.call({cv, "create", "polygon", lx, ruler_y - 24, lx - 5, ruler_y - 16, lx + 5, ruler_y - 16,
                  "-fill", pcol});
    if (offset_frames != 0) {
      // An offset beyond the ruler holds its end: 10 frames is drawn at +6. This marker spans 16
      // to 8 pixels above the ruler and the needle 24 to 16, so both stay visible on the same
      // frame.
      const double fx = X(std::clamp(offset_frames, -span, span));
      interp_.call({cv, "create", "polygon", fx, ruler_y - 16, fx - 5, ruler_y - 8, fx + 5, ruler_y - 8,
                    "-fill", mcol});
    }
    interp_.call({cv, "create", "rectangle", 1, 1, w - 1, h - 1, "-outline", BORDER});
  } catch (...) {
    // A canvas that has gone (or any other fault) ends this frame quietly; the next tick draws again.
  }
}

}  // namespace qorgenerator
