// The per-file dialog's trim timeline: its card with the track and its text, the probe of the first
// file's duration and frame rate, and the link from typed trim times to the in and out points. The
// handles' dragging and the transport row come with the player.
#include <algorithm>
#include <filesystem>
#include <thread>
#include <tuple>

#include "platform/process.h"
#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/window/widgets.h"
#include "text/numbers.h"

namespace qorconvert {

namespace {

struct DurationRate {
  double duration = 0.0;
  double fps = 25.0;
};

// ffprobe's format duration and first video stream's r_frame_rate; none without a duration.
std::optional<DurationRate> probe_duration_rate(const std::string& ffprobe, const std::string& path,
                                                const platform::CancelToken* cancel) {
  const std::optional<std::string> answer = ffprobe_entries(
      ffprobe, path, "format=duration:stream=r_frame_rate", "default=noprint_wrappers=1", cancel);
  if (!answer) return std::nullopt;
  const std::string& text = *answer;
  DurationRate out;
  bool have_duration = false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("duration=")) {
      if (std::optional<double> d = dialog::_flt(line.substr(9)); d && *d > 0)
        out.duration = *d, have_duration = true;
    } else if (line.starts_with("r_frame_rate=")) {
      if (std::optional<double> fps = dialog::frame_rate_value(line.substr(13))) out.fps = *fps;
    }
  }
  if (!have_duration) return std::nullopt;
  return out;
}

}  // namespace

void FileSettingsDialog::_build_timeline(const std::string& parent, int pad) {
  RoundedCardOptions o;
  o.bg = std::string(BG);
  o.fill = std::string(CARD);
  o.outline = std::string(BORDER);
  o.radius = 12;
  auto card = std::make_shared<RoundedCard>(interp, child(parent, "timeline"), o);
  parts_.push_back(card);
  interp.call({"pack", card->path(), "-fill", "x", "-padx", pad, "-pady", tk::Obj::list({0, 8})});
  const std::string head = child(card->inner(), "head");
  interp.call({"label", head, "-text", "TIMELINE", "-font", tk::Obj::list({FONT, 8, "bold"}), "-fg",
               std::string(ACCENT), "-bg", std::string(CARD)});
  interp.call({"pack", head, "-anchor", "w", "-padx", 12, "-pady", tk::Obj::list({10, 5})});
  _tl_canvas = child(card->inner(), "tl");
  interp.call({"canvas", *_tl_canvas, "-height", 50, "-bg", "#111111", "-highlightthickness", 0, "-cursor",
               "crosshair"});
  interp.call({"pack", *_tl_canvas, "-fill", "x", "-padx", 12});
  _tl_lbl = child(card->inner(), "tllbl");
  interp.call({"label", *_tl_lbl, "-text", "", "-font", tk::Obj::list({FONT, 8}), "-fg", std::string(FG_DIM),
               "-bg", std::string(CARD), "-anchor", "w"});
  interp.call({"pack", *_tl_lbl, "-fill", "x", "-padx", 12, "-pady", tk::Obj::list({4, 10})});
  interp.bind(*_tl_canvas, "<Configure>", [this](tk::Event&) { _tl_draw(); });
  _tl_draw();
  _tl_update_lbl();
  if (infos.empty() || infos[0]->path.empty() || !_app || !_app->ffprobe_path) return;
  const std::string ffprobe = *_app->ffprobe_path, path = infos[0]->path;
  std::shared_ptr<Handle> h = _handle;
  std::shared_ptr<platform::CancelToken> cancel = _cancel;
  std::thread([h, cancel, ffprobe, path] {
    const std::optional<DurationRate> r = probe_duration_rate(ffprobe, path, cancel.get());
    if (!r || !h->alive) return;
    h->poster.post([h, r] {
      const std::shared_ptr<FileSettingsDialog> d = h->dialog.lock();
      if (!d || d->_dead()) return;
      d->_tl_duration = r->duration;
      d->_detected_fps = r->fps;
      d->_fps_probed = true;
      // Trim points with a frame count are read again at the file's own rate.
      d->_tl_start = d->_parse_trim(std::string(dialog::strip(d->v_trim_start->get())));
      d->_tl_end = d->_parse_trim(std::string(dialog::strip(d->v_trim_end->get())));
      d->_tl_draw();
      d->_tl_update_lbl();
    });
  }).detach();
}

void FileSettingsDialog::_tl_draw() {
  if (_dead() || !_tl_canvas) return;
  const std::string& cv = *_tl_canvas;
  long long w = 0;
  try {
    w = std::stoll(interp.call({"winfo", "width", cv}));
  } catch (const std::exception&) {
    return;
  }
  // A canvas not laid out yet reports a width of 1; its <Configure> binding draws it later.
  if (w < 10) return;
  const double pad = dialog::TL_PAD, bw = static_cast<double>(w) - 2 * pad, cy = 25, top = 6, bot = 44,
               cap = 7;
  interp.call({cv, "delete", "all"});
  interp.call({cv, "create", "line", pad, cy, pad + bw, cy, "-width", 9, "-fill", "#2b2b33", "-capstyle",
               "round", "-tags", "track"});
  if (!(_tl_duration > 0)) {
    interp.call({cv, "create", "text", w / 2, 25, "-anchor", "center", "-fill", std::string(FG_DIM), "-font",
                 tk::Obj::list({FONT, 8}), "-text",
                 _is_image_src ? "Still image \u2014 no timeline" : "Loading\u2026"});
    return;
  }
  const auto [xi, xo] = dialog::tl_handle_x(static_cast<double>(w), _tl_duration, _tl_start, _tl_end);
  interp.call({cv, "create", "line", xi, cy, xo, cy, "-width", 9, "-fill", std::string(ACCENT), "-capstyle",
               "round", "-tags", "sel"});
  for (const auto& [x, tick, tag] : {std::tuple{xi, cap, "hs"}, std::tuple{xo, -cap, "he"}}) {
    const auto line = [&, tag = tag](double x0, double y0, double x1, double y1) {
      if (x1 < x0) std::swap(x0, x1);
      interp.call({cv, "create", "line", x0, y0, x1, y1, "-fill", "#eaeaea", "-width", 3, "-tags", tag});
    };
    line(x, top, x, bot);
    line(x, top, x + tick, top);
    line(x, bot, x + tick, bot);
  }
  _tl_playhead_items(static_cast<double>(w));
}

void FileSettingsDialog::_tl_playhead_items(double width) {
  const std::optional<double> px = dialog::tl_playhead_x(width, _tl_duration, _play_pos);
  if (!px) return;
  const std::string& cv = *_tl_canvas;
  interp.call(
      {cv, "create", "line", *px, 5, *px, 45, "-fill", std::string(YELLOW), "-width", 2, "-tags", "ph"});
  interp.call({cv, "create", "oval", *px - 6, 19, *px + 6, 31, "-fill", std::string(YELLOW), "-outline",
               "#1a1a1a", "-width", 1, "-tags", "ph"});
}

void FileSettingsDialog::_tl_playhead_redraw() {
  if (_dead() || !_tl_canvas) return;
  long long w = 0;
  try {
    w = std::stoll(interp.call({"winfo", "width", *_tl_canvas}));
  } catch (const std::exception&) {
    return;
  }
  if (w < 10 || !(_tl_duration > 0)) return;
  interp.call({*_tl_canvas, "delete", "ph"});
  _tl_playhead_items(static_cast<double>(w));
}

void FileSettingsDialog::_tl_update_lbl() {
  if (_dead() || !_tl_lbl) return;
  dialog::TimelineReadout r;
  r.duration = _tl_duration;
  r.in = _tl_start;
  r.out = _tl_end;
  r.play_pos = _play_pos;
  r.image = _is_image_src;
  r.buffering = _rev_buffering;
  interp.call({*_tl_lbl, "configure", "-text", dialog::tl_readout(r, _detected_fps)});
}

void FileSettingsDialog::_on_trim_entry_change(const std::string& which) {
  if (_updating_trim || !(_tl_duration > 0)) return;
  for (const auto& [name, var, point] :
       {std::tuple{"start", v_trim_start.get(), &_tl_start}, std::tuple{"end", v_trim_end.get(), &_tl_end}}) {
    (void)name;
    const std::string t(dialog::strip(var->get()));
    if (t == dialog::PH_TRIM) continue;
    if (const std::optional<double> s = _parse_trim(t)) *point = std::clamp(*s, 0.0, _tl_duration);
  }
  (void)which;
  _after(10, [this] {
    _tl_draw();
    _tl_update_lbl();
  });
}

}  // namespace qorconvert
