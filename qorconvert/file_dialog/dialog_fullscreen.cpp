// The per-file dialog's full-screen player: a second player on a window of its own that takes over
// the inline player's play mode, a transport bar over the picture that hides itself with the
// pointer, and the hand-back of the position to the inline player when it closes.
#include <cmath>
#include <cstdio>

#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/widgets.h"
#include "text/numbers.h"

namespace qorconvert {

namespace {

constexpr const char* BAR_BG = "#0a0a0a";

// Gives both times one decimal, so 3.14159 and 12 read "3.1 / 12.0s".
std::string readout(double t, double d) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f / %.1fs", t, d);
  return buf;
}

}  // namespace

// The window's name, not the player, is what marks full screen as open, so setting and clearing
// `_mpv_fs_win` decides which way the next call goes.
void FileSettingsDialog::_toggle_fullscreen() {
  if (!_mpv) return;
  if (_mpv_fs_win) {
    _close_mpv_fullscreen();
  } else {
    _open_mpv_fullscreen();
  }
}

// Needs an inline player and a first entry with a path, and plays only that first entry. Returns
// without touching anything when a window is already open.
void FileSettingsDialog::_open_mpv_fullscreen() {
  if (_mpv_fs_win || !_mpv) return;
  if (infos.empty() || infos[0]->path.empty()) return;
  const std::string p = infos[0]->path;
  double pos = _mpv->time_pos().value_or(0.0);
  // Zero counts as no position: with `_tl_start` at 3.5 and the inline player at 0.0 or without a
  // time, playback opens at 3.5.
  if (pos == 0.0) pos = _tl_start.value_or(0.0);
  _mpv->pause();
  // A stepping run of the inline player would go on stepping behind the window, and the hand-back
  // would start a second chain of ticks for it: it pauses here and resumes on close.
  if (_seek_reverse_active("inline")) _seek_reverse_pause("inline");
  // Starts the fallback slider range afresh, so a long position reached in an earlier window does
  // not stretch this one.
  _fs_seen_max = 1.0;

  const std::string fs = child(win, "fs");
  interp.call({"toplevel", fs, "-bg", "black"});
  // Without a window manager the full-screen request changes nothing, so the window is also given
  // the screen's size at the origin; a window manager's full screen takes over from that.
  const std::string sw = interp.call({"winfo", "screenwidth", fs});
  const std::string sh = interp.call({"winfo", "screenheight", fs});
  try {
    interp.call({"wm", "attributes", fs, "-fullscreen", 1});
    interp.call({"wm", "geometry", fs, sw + "x" + sh + "+0+0"});
  } catch (const tk::Error&) {
    try {
      interp.call({"wm", "overrideredirect", fs, 1});
      interp.call({"wm", "geometry", fs, sw + "x" + sh + "+0+0"});
    } catch (const tk::Error&) {
    }
  }
  // From here the window counts as open. The failure path below has to clear this again, or the
  // next toggle would try to close a window that no longer exists.
  _mpv_fs_win = fs;
  const std::string video = child(fs, "video");
  interp.call({"frame", video, "-bg", "black"});
  interp.call({"pack", video, "-fill", "both", "-expand", 1});
  // Lets Tk finish the pending layout, so the frame has its size before a player is created on it.
  interp.update_idletasks();
  try {
    _mpv_fs_player = _new_player(video);
  } catch (...) {
    // Without a player the window is useless: it is taken down, its name cleared, and the inline
    // player, paused above, plays again.
    _mpv_fs_player.reset();
    try {
      interp.call({"destroy", fs});
    } catch (...) {
    }
    _mpv_fs_win.reset();
    _mpv->play();
    return;
  }
  MpvPreview& fp = *_mpv_fs_player;
  _fs_loaded_is_proxy = false;
  // The order is a preference: stepping backwards through the source, then a valid reversed proxy,
  // then the reverse settings on the source, and last plain playback. The position taken from the
  // inline player is used only by the last one; the two middle ones begin at 0.
  if (_wants_reverse() && _seek_reverse_eligible()) {
    fp.load(player_path(p), _source_decoder());
    _seek_reverse_begin("fs", &fp);
  } else if (_wants_reverse() && _reverse_proxy_eligible() && _reverse_proxy_valid() && _rev_proxy_path) {
    fp.load(*_rev_proxy_path);
    // The proxy plays as it is: filter, trim and A-B loop are cleared so that none of them applies
    // on top of it.
    fp.set_vf("");
    fp.clear_trim();
    fp.clear_ab_loop();
    fp.set_loop_file(v_loop->get_bool_or(false));
    fp.set_mute(true);
    fp.set_speed(_mpv_speed());
    fp.seek(0.0);
    fp.play();
    // Remembered for `_fs_apply`, which must not put the reverse settings on a proxy, and for the
    // close, which compares it with what the inline player has loaded.
    _fs_loaded_is_proxy = true;
  } else if (_wants_reverse()) {
    fp.load(player_path(p), _source_decoder());
    _apply_reverse_to(&fp);
    fp.seek(0.0);
    fp.play();
  } else {
    fp.load(player_path(p), _source_decoder());
    _apply_state_to(&fp);
    // libmpv drops a seek made before the file has loaded: the start option places the first frame.
    fp._set("start", std::string_view(text::float_repr(pos)));
    fp.seek(pos);
    fp.play();
  }
  _build_fs_overlay(fs);

  const auto close = [this](tk::Event& e) {
    e.stop = true;
    _close_mpv_fullscreen();
  };
  for (const char* seq : {"<Motion>", "<Button-1>", "<Key>"})
    interp.bind(
        fs, seq, [this](tk::Event&) { _fs_show_overlay(); }, tk::BindMode::add, fs);
  // Tk runs only the most specific match for one tag, so Escape closes without also running the
  // `<Key>` handler above. The first click of a double click still shows the bar.
  for (const char* seq : {"<Escape>", "<f>", "<Control-f>", "<Double-1>"})
    interp.bind(fs, seq, close, tk::BindMode::add, fs);
  interp.bind(
      fs, "<space>",
      [this](tk::Event& e) {
        _fs_toggle();
        e.stop = true;
      },
      tk::BindMode::add, fs);
  // With no handler Tk would destroy the window by itself, leaving the player and `_mpv_fs_win`
  // set.
  interp.call({"wm", "protocol", fs, "WM_DELETE_WINDOW", interp.command(fs, [this] { _close_mpv_fullscreen(); })});
  try {
    interp.call({"focus", "-force", fs});
  } catch (...) {
  }
  _fs_show_overlay();
}

// Builds the bar without placing it; `_fs_show_overlay` does that. Loop and Sound use the dialog's
// own variables, so a change here is also the dialog's setting, while their command applies it to
// the full-screen player.
void FileSettingsDialog::_build_fs_overlay(const std::string& fs) {
  const std::string bar = child(fs, "bar");
  interp.call({"frame", bar, "-bg", BAR_BG, "-highlightthickness", 1, "-highlightbackground", "#333"});
  const std::string scale = child(bar, "scale");
  // The upper end of 1.0 holds only until `_fs_overlay_update` learns a duration or a position.
  interp.call({"ttk::scale", scale, "-from", 0.0, "-to", 1.0, "-orient", "horizontal", "-length", 560,
               "-command", interp.command(fs, [this](const std::vector<std::string>& args) {
                 _fs_seek_cmd(args.empty() ? std::string() : args.back());
               })});
  interp.call({"pack", scale, "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({10, 4})});
  const std::string row = child(bar, "row");
  interp.call({"frame", row, "-bg", BAR_BG});
  interp.call({"pack", row, "-fill", "x", "-padx", 16, "-pady", tk::Obj::list({0, 10})});
  const auto button = [&](const char* text, std::function<void()> cmd, std::string_view fg) {
    RoundButtonOptions o;
    o.text = text;
    o.command = std::move(cmd);
    o.bg = BAR_BG;
    o.fill = "#1c1c22";
    o.hover = "#27272f";
    o.fg = std::string(fg);
    o.font = tk::Obj::list({FONT, 9});
    o.padx = 16;
    o.pady = 7;
    o.radius = 10;
    return std::make_shared<RoundButton>(interp, child(row, "b"), o);
  };
  _fs_play = button("\u23F8  Pause", [this] { _fs_toggle(); }, FG);
  interp.call({"pack", _fs_play->path(), "-side", "left"});
  const std::string loop = child(row, "loop");
  interp.call({"ttk::checkbutton", loop, "-text", "Loop", "-variable", v_loop->name(), "-style",
               "Card.TCheckbutton", "-cursor", "hand2", "-command", interp.command(fs, [this] { _fs_apply(); })});
  interp.call({"pack", loop, "-side", "left", "-padx", tk::Obj::list({16, 0})});
  const bool has_audio = !infos.empty() && infos[0]->has_audio;
  const std::string sound = child(row, "sound");
  interp.call({"ttk::checkbutton", sound, "-text", has_audio ? "Sound" : "Sound (none)", "-variable",
               v_sound->name(), "-style", "Card.TCheckbutton", "-cursor", "hand2", "-command",
               interp.command(fs, [this] { _fs_apply(); })});
  if (!has_audio) interp.call({sound, "state", "disabled"});
  interp.call({"pack", sound, "-side", "left", "-padx", tk::Obj::list({12, 0})});
  _fs_exit = button("\u2922  Exit", [this] { _close_mpv_fullscreen(); }, FG_DIM);
  interp.call({"pack", _fs_exit->path(), "-side", "right"});
  const std::string time = child(row, "time");
  interp.call({"label", time, "-text", "", "-bg", BAR_BG, "-fg", "#ccc", "-font", tk::Obj::list({FONT, 9})});
  interp.call({"pack", time, "-side", "right", "-padx", tk::Obj::list({0, 16})});
  _fs_bar = bar;
  _fs_scale = scale;
  _fs_time = time;
}

// Each call restarts the 2.5 second countdown: pointer moves at 0 and 2000 ms hide the bar at 4500
// ms.
void FileSettingsDialog::_fs_show_overlay() {
  if (!_fs_bar || !_mpv_fs_win) return;
  const std::string fs = *_mpv_fs_win;
  try {
    interp.call({"place", *_fs_bar, "-relx", 0.5, "-rely", 0.97, "-anchor", "s"});
    interp.call({fs, "configure", "-cursor", ""});
  } catch (...) {
  }
  // An earlier timer left running would hide the bar while the pointer is still moving.
  if (_fs_hide_id) interp.cancel(_fs_hide_id);
  try {
    _fs_hide_id = interp.after(2500, [this] { _fs_hide_overlay(); }, fs);
  } catch (...) {
    _fs_hide_id = {};
  }
}

void FileSettingsDialog::_fs_hide_overlay() {
  try {
    // Forgetting only unmaps the bar; its widgets stay alive and can be placed again.
    if (_fs_bar) interp.call({"place", "forget", *_fs_bar});
  } catch (...) {
  }
  try {
    if (_mpv_fs_win) interp.call({*_mpv_fs_win, "configure", "-cursor", "none"});
  } catch (...) {
  }
}

void FileSettingsDialog::_fs_overlay_update() {
  if (!_mpv_fs_player) return;
  MpvPreview& fp = *_mpv_fs_player;
  const std::optional<double> t = fp.time_pos();
  const std::optional<double> d = fp.duration();
  std::optional<double> hi;
  if (d && *d > 0) {
    hi = *d;
  } else if (t) {
    // With no duration the range grows with playback and never shrinks: at 4.2 s it ends at 5.2,
    // and a jump back to 2.0 leaves it there.
    _fs_seen_max = std::max(_fs_seen_max, *t + 1.0);
    hi = _fs_seen_max;
  }
  if (hi && _fs_scale) {
    try {
      const double to = std::stod(interp.call({*_fs_scale, "cget", "-to"}));
      // Differences up to 0.05 s are ignored, which spares a reconfigure for changes too small to
      // see.
      if (std::fabs(*hi - to) > 0.05) interp.call({*_fs_scale, "configure", "-to", *hi});
    } catch (...) {
    }
  }
  if (t && _fs_scale) {
    // Setting a ttk scale runs its command too. The guard makes `_fs_seek_cmd` ignore that call,
    // which would otherwise seek the player to the position just read from it.
    _fs_guard = true;
    try {
      interp.call({*_fs_scale, "set", *t});
    } catch (...) {
    }
    _fs_guard = false;
  }
  try {
    if (_fs_time) interp.call({*_fs_time, "configure", "-text", readout(t.value_or(0.0), d.value_or(0.0))});
    // An active stepping run counts as playing whatever the player's own pause state says.
    const bool playing = _seek_reverse_active("fs") || !fp.is_paused();
    const std::string text = playing ? "\u23F8  Pause" : "\u25B6  Play";
    if (_fs_play && _fs_play->text() != text) _fs_play->configure({.text = text});
  } catch (...) {
  }
}

void FileSettingsDialog::_fs_toggle() {
  if (_seek_reverse_active("fs")) {
    _seek_reverse_pause("fs");
  } else if (_seek_rev.count("fs") && _mpv_fs_player) {
    _seek_reverse_resume("fs");
  } else if (_mpv_fs_player) {
    _mpv_fs_player->toggle();
  }
  _fs_show_overlay();
}

void FileSettingsDialog::_fs_apply() {
  if (!_mpv_fs_player) return;
  MpvPreview& fp = *_mpv_fs_player;
  if (_wants_reverse()) {
    // A stepping run is left alone: the reverse settings are for a player that plays the source by
    // itself.
    if (_seek_rev.count("fs")) return;
    if (_fs_loaded_is_proxy) {
      // Reverse plays muted whatever Sound says; only the cheap settings change over the proxy.
      fp.set_loop_file(v_loop->get_bool_or(false));
      fp.set_mute(true);
      fp.set_speed(_mpv_speed());
      return;
    }
    _apply_reverse_to(&fp);
    return;
  }
  _apply_state_to(&fp);
}

// Text that is not a number is dropped without a seek.
void FileSettingsDialog::_fs_seek_cmd(const std::string& val) {
  if (_fs_guard || !_mpv_fs_player) return;
  const std::optional<double> t = text::parse_float(val);
  if (t) _mpv_fs_player->seek(*t);
}

void FileSettingsDialog::_close_mpv_fullscreen() {
  if (!_mpv_fs_win) return;
  const std::string fs = *_mpv_fs_win;
  std::shared_ptr<MpvPreview> fp = _mpv_fs_player;
  const bool fs_was_proxy = _fs_loaded_is_proxy;
  std::optional<double> pos;
  // The run was started with a pointer to this player, so it stops before the player is
  // terminated.
  _seek_reverse_stop("fs");
  if (fp) {
    // The position has to be read while the player is still running.
    pos = fp->time_pos();
    try {
      fp->terminate();
    } catch (...) {
    }
  }
  _mpv_fs_player.reset();
  _fs_loaded_is_proxy = false;
  // A pending hide must not fire for a window that is gone.
  if (_fs_hide_id) interp.cancel(_fs_hide_id);
  _fs_hide_id = {};
  _fs_bar.reset();
  try {
    interp.call({"destroy", fs});
  } catch (...) {
  }
  _mpv_fs_win.reset();
  _fs_play.reset();
  _fs_exit.reset();
  // Closing with the dialog: nothing is handed back to a player that is about to go.
  if (!_mpv || !_alive) return;
  if (_wants_reverse() && _seek_reverse_eligible()) {
    // Reverse may have been switched on while full screen was open, so the inline run can be
    // missing. It is created and paused at once, letting the position be set before any stepping
    // resumes.
    if (!_seek_rev.count("inline")) {
      _seek_reverse_begin("inline", _mpv.get());
      _seek_reverse_pause("inline");
    }
    if (pos) {
      // The run keeps its own position; seeking the player alone would let the next step continue
      // from the old place.
      if (auto it = _seek_rev.find("inline"); it != _seek_rev.end()) it->second.pos = *pos;
      _mpv->seek(*pos, true);
      _play_pos = *pos;
    }
    _seek_reverse_resume("inline");
    return;
  }
  // Proxy and source run on different timelines, so the position is handed over only when both
  // players had the same kind loaded. Otherwise the inline player goes on from where it was.
  if (pos && fs_was_proxy == _mpv_loaded_is_proxy) _mpv->seek(*pos);
  _mpv->play();
}

}  // namespace qorconvert
