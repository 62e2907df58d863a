// The per-file dialog's trim timeline: its card with the track, the transport row and the readout,
// the probe of the first file's duration and frame rate, dragging the handles and the playhead, and
// the link from typed trim times to the in and out points.
#include <algorithm>
#include <filesystem>
#include <thread>
#include <tuple>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/widgets.h"
#include "text/numbers.h"

namespace qorconvert {

namespace {

struct DurationRate {
  double duration = 0.0;
  double fps = 25.0;
};

// The clip's duration as the batch counts it (the first video stream's, else the container's: a
// clip whose sound runs past its picture ends with its picture) and the first video stream's
// r_frame_rate; none without a duration.
std::optional<DurationRate> probe_duration_rate(const std::string& ffprobe, const std::string& path,
                                                const platform::CancelToken* cancel) {
  const std::optional<std::string> answer =
      ffprobe_entries(ffprobe, path, "format=duration:stream=r_frame_rate,duration", "default", cancel);
  if (!answer) return std::nullopt;
  const std::string& text = *answer;
  DurationRate out;
  std::optional<double> stream_duration, format_duration;
  std::string section;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line(dialog::strip(text.substr(start, end - start)));
    start = end + 1;
    if (line.starts_with("[")) {
      section = line;
    } else if (line.starts_with("duration=")) {
      if (std::optional<double> d = dialog::_flt(line.substr(9)); d && *d > 0)
        (section == "[STREAM]" ? stream_duration : format_duration) = *d;
    } else if (line.starts_with("r_frame_rate=")) {
      if (std::optional<double> fps = dialog::frame_rate_value(line.substr(13))) out.fps = *fps;
    }
  }
  if (!stream_duration && !format_duration) return std::nullopt;
  out.duration = stream_duration.value_or(format_duration.value_or(0.0));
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
  interp.call({"pack", head, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 4})});
  _tl_canvas = child(card->inner(), "tl");
  interp.call({"canvas", *_tl_canvas, "-height", 50, "-bg", "#111111", "-highlightthickness", 0, "-cursor",
               "crosshair"});
  interp.call({"pack", *_tl_canvas, "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({0, 4})});
  _build_transport(card->inner());
  const std::string readout = child(card->inner(), "readout");
  interp.call({"frame", readout, "-bg", std::string(CARD)});
  interp.call({"pack", readout, "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({0, 10})});
  _tl_lbl = child(readout, "tllbl");
  interp.call({"label", *_tl_lbl, "-text", "Loading\u2026", "-font", tk::Obj::list({FONT, 8}), "-fg",
               std::string(FG_DIM), "-bg", std::string(CARD), "-justify", "left", "-anchor", "w",
               "-wraplength", px(560)});
  interp.call({"pack", *_tl_lbl, "-side", "left", "-fill", "x"});
  interp.bind(*_tl_canvas, "<Configure>", [this](tk::Event&) { _tl_draw(); });
  interp.bind(*_tl_canvas, "<ButtonPress-1>", [this](tk::Event& e) { _tl_mouse_down(e.x); });
  interp.bind(*_tl_canvas, "<B1-Motion>", [this](tk::Event& e) { _tl_mouse_move(e.x); });
  interp.bind(*_tl_canvas, "<ButtonRelease-1>", [this](tk::Event&) { _tl_drag.reset(); });
  _tl_draw();
  _tl_update_lbl();
  if (infos.empty() || infos[0]->path.empty()) return;
  // The in point's frame through the current filter chain, while the player waits paused.
  _schedule_preview(_tl_start.value_or(0.0));
  if (!_app || !_app->ffprobe_path) return;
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
      d->_adopt_first_file_rate(r->fps);
    });
  }).detach();
}

void FileSettingsDialog::_adopt_first_file_rate(double fps) {
  _detected_fps = fps;
  _fps_probed = true;
  const std::optional<double> old_in = _tl_start, old_out = _tl_end;
  for (const bool start : {true, false}) {
    const std::string text = (start ? v_trim_start : v_trim_end)->get();
    std::optional<double>& point = start ? _tl_start : _tl_end;
    // A text a drag wrote counted its frames at the rate assumed then: it is written again at
    // the file's own rate, so the point stays where it was dropped and the stored rate fits it.
    if (const std::optional<std::string>& wrote = start ? _tl_wrote_start : _tl_wrote_end;
        wrote && *wrote == text && point) {
      _tl_write_trim(start, *point);
    } else {
      // Typed trim points with a frame count are read again at the file's own rate.
      point = _parse_trim(std::string(dialog::strip(text)));
    }
  }
  // Points read again at the file's own rate move the player's loop, and a player still waiting
  // on the old in point shows the new one.
  if (_mpv && (_tl_start != old_in || _tl_end != old_out)) {
    _mpv->set_loop(_tl_start.value_or(0.0), _loop_end(), v_loop->get_bool_or(false));
    if (_tl_start != old_in && _mpv->is_paused() && !_playing_reverse &&
        !_seek_rev.count("inline")) {
      _play_pos = _tl_start.value_or(0.0);
      if (_park_at) {
        _park_at = _play_pos;
      } else {
        _seek_chosen(*_play_pos);
      }
    }
  }
  _tl_draw();
  _tl_update_lbl();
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
  // While a proxy plays, say when it shows only the last part of the selection.
  if (_playing_reverse && _mpv_loaded_is_proxy && !_is_audio_src) {
    const dialog::ReverseWindow pw = _reverse_preview_bounds();
    if (pw.b && pw.a > _tl_start.value_or(0.0) + 0.05) r.preview_window = *pw.b - pw.a;
  }
  interp.call({*_tl_lbl, "configure", "-text", dialog::tl_readout(r, _detected_fps)});
}

void FileSettingsDialog::_build_transport(const std::string& parent) {
  const std::string row = child(parent, "transport");
  interp.call({"frame", row, "-bg", std::string(CARD)});
  interp.call({"pack", row, "-fill", "x", "-padx", 10, "-pady", tk::Obj::list({2, 4})});
  const tk::Obj font = tk::Obj::list({FONT, 8});
  _play_btn = make_button(
      row, "\u25B6  Play", [this] { _toggle_playback(); }, std::string(CARD), std::string(CARD2), "#2e2e38",
      std::string(FG), font, 14, 6, 10);
  interp.call({"pack", _play_btn->path(), "-side", "left"});
  auto stop = make_button(
      row, "\u23F9  Stop", [this] { _stop_preview(); }, std::string(CARD), std::string(CARD2), "#2e2e38",
      std::string(FG), font, 12, 6, 10);
  interp.call({"pack", stop->path(), "-side", "left", "-padx", tk::Obj::list({8, 0})});
  const std::string loop = child(row, "loop");
  interp.call({"ttk::checkbutton", loop, "-text", "Loop", "-variable", v_loop->name(), "-style",
               "Card.TCheckbutton", "-cursor", "hand2", "-command",
               interp.command(win, [this] { _on_loop_toggle(); })});
  interp.call({"pack", loop, "-side", "left", "-padx", tk::Obj::list({16, 0})});
  const bool audio = !infos.empty() && infos[0]->has_audio;
  _snd_chk = child(row, "sound");
  interp.call({"ttk::checkbutton", *_snd_chk, "-text", audio ? "Sound" : "Sound (none)", "-variable",
               v_sound->name(), "-style", "Card.TCheckbutton", "-cursor", "hand2", "-command",
               interp.command(win, [this] { _on_sound_toggle(); })});
  if (!audio) interp.call({*_snd_chk, "state", "disabled"});
  interp.call({"pack", *_snd_chk, "-side", "left", "-padx", tk::Obj::list({12, 0})});
  if (!_is_audio_src) {
    auto full = make_button(
        row, "\u26F6  Full", [this] { _toggle_fullscreen(); }, std::string(CARD), "#123a22", "#18512f",
        std::string(ACCENT), font, 12, 6, 10);
    interp.call({"pack", full->path(), "-side", "right"});
  }
}

void FileSettingsDialog::_stop_preview() {
  const double target = _tl_start && *_tl_start != 0 ? *_tl_start : 0.0;
  _rev_reset_clock();
  // A proxy still rendering or priming is given up: it would start playing by itself after Stop.
  if (_rev_buffering) _abandon_reverse_render();
  if (_mpv) {
    _mpv_pause();
    _seek_chosen(target);
  }
  _play_pos = target;
  try {
    _tl_playhead_redraw();
    _tl_update_lbl();
    if (_play_btn) _play_btn->configure({.text = "\u25B6  Play"});
  } catch (const tk::Error&) {
  }
}

void FileSettingsDialog::_seek_chosen(double t) {
  if (!_mpv) return;
  // A frame the user chose is shown as it is, not the key frame before it, and the next Play starts
  // there; the playhead holds it while the player is still on its way.
  _ph_seek = PendingSeek{t, _mpv->time_pos()};
  _mpv->seek(t, true);
}

void FileSettingsDialog::_tl_mouse_down(double x) {
  if (_tl_canvas) {
    try {
      interp.call({"focus", *_tl_canvas});
    } catch (const tk::Error&) {
    }
  }
  if (!(_tl_duration > 0) || !_tl_canvas) return;
  double w = 0;
  try {
    w = std::stod(interp.call({"winfo", "width", *_tl_canvas}));
  } catch (const std::exception&) {
    return;
  }
  const auto [xi, xo] = dialog::tl_handle_x(w, _tl_duration, _tl_start, _tl_end);
  _tl_drag = dialog::tl_grab(x, xi, xo, dialog::tl_playhead_x(w, _tl_duration, _play_pos), _TL_GRAB);
  _tl_mouse_move(x);
}

void FileSettingsDialog::_tl_mouse_move(double x) {
  if (!_tl_drag || _tl_drag->empty() || !_tl_canvas) return;
  double w = 0;
  try {
    w = std::stod(interp.call({"winfo", "width", *_tl_canvas}));
  } catch (const std::exception&) {
    return;
  }
  const double t = dialog::tl_x_to_t(w, _tl_duration, x), dur = _tl_duration;
  const double min_gap = 1.0 / std::max(1.0, _detected_fps);
  if (*_tl_drag == "play") {
    _play_pos = std::max(0.0, std::min(dur, t));
    _tl_draw();
    _tl_update_lbl();
    if (_mpv) {
      _seek_chosen(*_play_pos);
      // Seek-stepped reverse goes on from where the playhead was dropped.
      if (const auto it = _seek_rev.find("inline"); it != _seek_rev.end()) it->second.pos = *_play_pos;
    }
    return;
  }
  const bool start = *_tl_drag == "start";
  double a = 0;
  if (start) {
    const double out = _tl_end.value_or(dur);
    a = std::max(0.0, std::min(out - min_gap, t));
    _tl_start = a;
  } else {
    const double in = _tl_start.value_or(0.0);
    a = std::max(in + min_gap, std::min(dur, t));
    _tl_end = a;
  }
  _tl_write_trim(start, a);
  if (_mpv) _mpv->set_loop(_tl_start.value_or(0.0), _loop_end(), v_loop->get_bool_or(false));
  _tl_draw();
  _tl_update_lbl();
  _schedule_preview(a);
}

void FileSettingsDialog::_tl_write_trim(bool start, double t) {
  const std::string text = dialog::tl_fmt(t, _detected_fps);
  const std::optional<std::string>& entry = start ? _e_trim_start : _e_trim_end;
  // The trace of every write below would come back as a typed change; the flag turns it away.
  _updating_trim = true;
  try {
    (start ? v_trim_start : v_trim_end)->set(text);
    if (entry) {
      interp.call({*entry, "delete", 0, "end"});
      interp.call({*entry, "insert", 0, text});
      interp.call({*entry, "configure", "-fg", std::string(FG)});
    }
  } catch (...) {
    _updating_trim = false;
    throw;
  }
  _updating_trim = false;
  (start ? _tl_wrote_start : _tl_wrote_end) = text;
}

void FileSettingsDialog::_on_trim_entry_change(const std::string& which) {
  if (_updating_trim) return;
  const double dur = _tl_duration;
  if (!(dur > 0)) return;
  for (const auto& [var, point] :
       {std::pair{v_trim_start.get(), &_tl_start}, std::pair{v_trim_end.get(), &_tl_end}}) {
    const std::string t(dialog::strip(var->get()));
    // An emptied field sets no point, as Save stores none: the clip's own start or end again.
    if (t.empty() || t == dialog::PH_TRIM) {
      point->reset();
      continue;
    }
    if (const std::optional<double> s = dialog::tl_parse_trim(t, _detected_fps))
      *point = std::max(0.0, std::min(dur, *s));
  }
  _after(10, [this] { _tl_draw(); });
  _after(10, [this] { _tl_update_lbl(); });
  if (!_mpv) return;
  const double s = _tl_start.value_or(0.0);
  try {
    _mpv->set_loop(s, _loop_end(), v_loop->get_bool_or(false));
  } catch (...) {
  }
  try {
    if (which == "start") {
      _schedule_preview(s);
    } else if (which == "end") {
      _schedule_preview(_tl_end.value_or(dur));
    }
  } catch (...) {
  }
}

}  // namespace qorconvert
