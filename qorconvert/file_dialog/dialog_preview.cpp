// The per-file dialog's preview pane and its inline player: the card with the video surface fitted
// to the clip's aspect, the dialog's own media probe, the forward play state with its two playheads,
// the transport (play, pause, the poll, loop, sound, the geometry chain after an edit, a change of
// direction) and the dialog's keyboard shortcuts. The reverse modes live in dialog_reverse.cpp; this
// file only chooses between them.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/widgets.h"
#include "text/case.h"
#include "text/numbers.h"

namespace qorconvert {

namespace {

constexpr const char* PLAY_TEXT = "\u25B6  Play";
constexpr const char* PAUSE_TEXT = "\u23F8  Pause";
constexpr const char* BUFFERING_TEXT = "\u23F3  Bufferen\u2026";
constexpr double DEFAULT_ASPECT = 1.7777777777777777;

// Sets the play button's text when it differs (the poll asks 60 times a second).
void set_button_text(const std::shared_ptr<RoundButton>& b, const char* text) {
  if (!b) return;
  try {
    if (b->text() != text) b->configure({.text = std::string(text)});
  } catch (...) {
  }
}

}  // namespace

std::optional<std::pair<int, int>> fit_preview_surface(int W, int H, double ar, int margin) {
  if (W < 30 || H < 30) return std::nullopt;
  if (ar == 0.0) ar = DEFAULT_ASPECT;
  const int aw = std::max(20, W - 2 * margin), ah = std::max(20, H - 2 * margin);
  int w = aw, h = static_cast<int>(std::nearbyint(aw / ar));
  if (h > ah) {
    h = ah;
    w = static_cast<int>(std::nearbyint(ah * ar));
  }
  return std::pair{std::max(20, w), std::max(20, h)};
}

std::string player_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path abs = std::filesystem::absolute(path, ec);
  return ec ? path : abs.string();
}

// ---- The pane ---------------------------------------------------------------------------------------

void FileSettingsDialog::_build_preview(const std::string& parent, int pad) {
  RoundedCardOptions o;
  o.bg = std::string(BG);
  o.fill = std::string(CARD);
  o.outline = std::string(BORDER);
  o.radius = 12;
  o.expand = true;
  auto card = std::make_shared<RoundedCard>(interp, child(parent, "preview"), o);
  parts_.push_back(card);
  interp.call(
      {"pack", card->path(), "-fill", "both", "-expand", 1, "-padx", pad, "-pady", tk::Obj::list({pad, 8})});
  const std::string head = child(card->inner(), "head");
  interp.call({"label", head, "-text", "PREVIEW", "-font", tk::Obj::list({FONT, 8, "bold"}), "-fg",
               std::string(ACCENT), "-bg", std::string(CARD)});
  interp.call({"pack", head, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({8, 4})});
  const std::string holder = child(card->inner(), "video");
  interp.call({"frame", holder, "-bg", "#33333a"});
  interp.call({"pack", holder, "-fill", "both", "-expand", 1, "-padx", 10, "-pady", tk::Obj::list({0, 8})});
  _preview_holder = holder;
  _preview_card = card;
  _build_video();
  for (tk::Var* v :
       {v_mask_l.get(), v_mask_t.get(), v_mask_r.get(), v_mask_b.get(), v_crop_w.get(), v_crop_h.get(),
        v_crop_x.get(), v_crop_y.get(), v_hflip.get(), v_vflip.get(), v_rotate.get()})
    v->trace_write([this] { _schedule_preview(); });
}

std::shared_ptr<MpvPreview> FileSettingsDialog::_new_player(const std::string& frame) {
  MpvPreviewSetup setup;
  setup.extra_options = player_options;
  return std::make_shared<MpvPreview>(interp, frame, setup);
}

void FileSettingsDialog::_build_video() {
  if (!_preview_holder) return;
  const std::string holder = *_preview_holder;
  const auto clear_holder = [this, holder] {
    std::vector<std::string> kids;
    try {
      kids = interp.call_list({"winfo", "children", holder});
    } catch (...) {
    }
    for (const std::string& k : kids) {
      try {
        interp.call({"destroy", k});
      } catch (...) {
      }
    }
  };
  clear_holder();
  _mpv.reset();
  _preview_surface.reset();
  const auto msg = [this, holder](const char* text) {
    const std::string lbl = child(holder, "msg");
    interp.call({"label", lbl, "-text", text, "-bg", "#080808", "-fg", std::string(FG_DIM), "-font",
                 tk::Obj::list({FONT, 9}), "-width", _PW, "-height", _PH / 18});
    interp.call({"pack", lbl, "-fill", "both", "-expand", 1});
  };
  if (!_load_mpv()) {
    msg("Preview needs libmpv \u2014 run mpv-setup.bat");
    return;
  }
  try {
    const std::string surface = child(holder, "surface");
    const int ring = std::max(1, px(1));
    interp.call({"frame", surface, "-width", _PW, "-height", _PH, "-bg", "#080808", "-highlightthickness", ring,
                 "-highlightbackground", "#55555f", "-highlightcolor", "#55555f"});
    interp.call({"pack", "propagate", surface, 0});
    interp.call({"grid", "propagate", surface, 0});
    _preview_surface = surface;
    _fit_mv = [this, holder, surface] {
      try {
        const int W = std::stoi(interp.call({"winfo", "width", holder}));
        const int H = std::stoi(interp.call({"winfo", "height", holder}));
        const std::optional<std::pair<int, int>> size = fit_preview_surface(W, H, _prev_ar, px(6));
        if (!size || !interp.window_exists(surface)) return;
        interp.call({"place", surface, "-relx", 0.5, "-rely", 0.5, "-anchor", "center", "-width", size->first,
                     "-height", size->second});
      } catch (...) {
      }
    };
    interp.bind(
        holder, "<Configure>",
        [this](tk::Event&) {
          if (_fit_mv) _fit_mv();
        },
        tk::BindMode::add, holder);
    interp.update_idletasks();
    _fit_mv();
    interp.update_idletasks();
    _mpv = _new_player(surface);
    _mpv_start();
    _grab_mpv_aspect(25);
  } catch (...) {
    if (_mpv) {
      try {
        _mpv->terminate();
      } catch (...) {
      }
    }
    _mpv.reset();
    clear_holder();
    _preview_surface.reset();
    msg("Preview could not start (libmpv error)");
  }
}

void FileSettingsDialog::_grab_mpv_aspect(int tries) {
  try {
    // A size not known yet reads as 0, which the test below turns away.
    const double w = _mpv ? _mpv->property_double("dwidth").value_or(0.0) : 0.0;
    const double h = _mpv ? _mpv->property_double("dheight").value_or(0.0) : 0.0;
    if (w != 0 && h > 0) {
      const double ar = w / h;
      if (ar > 0.05) {
        _prev_ar = ar;
        if (_fit_mv) _fit_mv();
      }
      return;
    }
  } catch (...) {
  }
  if (tries > 0) {
    try {
      interp.after(150, [w = weak_from_this(), tries] {
        if (auto d = w.lock(); d && !d->_dead()) d->_grab_mpv_aspect(tries - 1);
      }, win);
    } catch (...) {
    }
  }
}

void FileSettingsDialog::_probe_info(const std::string& path) {
  if (!_app || !_app->ffprobe_path) return;
  const std::string ffprobe = *_app->ffprobe_path;
  std::shared_ptr<Handle> h = _handle;
  // The record the probe corrects: the dialog's first, whose path is the one probed.
  std::weak_ptr<FileInfo> record;
  if (!infos.empty() && infos[0]->path == path) record = infos[0];
  {
    std::lock_guard lock(h->probe_mutex);
    if (h->probe_running) {
      h->probe_waiting.emplace(path, record);
      return;
    }
    h->probe_running = true;
  }
  std::thread([h, ffprobe, first = std::make_pair(path, record)] {
    std::optional<std::pair<std::string, std::weak_ptr<FileInfo>>> next = first;
    while (next) {
      const auto [path, rec] = *next;
      std::optional<dialog::ProbeSummary> summary;
      // The same reading the list's intake makes of the file, for the facts the batch decides by.
      std::optional<ProbeResult> facts;
      std::optional<long long> disk_size;
      try {
        platform::ProcessSpec spec;
        // An absolute path, so no name is read as a protocol or an option.
        spec.argv = {ffprobe, "-hide_banner", "-v",           "quiet",         "-print_format",
                     "json",  "-show_format", "-show_streams", std::filesystem::absolute(path).string()};
        spec.timeout = std::chrono::seconds(15);
        spec.stderr_tail_bytes = 0;
        const platform::ProcessResult run = platform::run_process(spec);
        // A JPEG's orientation is not in the stream list; its frames stand as ffmpeg writes them.
        const std::optional<StillTurn> still = jpeg_orientation(path);
        summary = (!run.started || run.timed_out)
                      ? dialog::ProbeSummary{"Could not read media info", std::nullopt, false, std::nullopt}
                      : dialog::probe_summary(run.out, still ? still->turn : 0);
        if (run.started && !run.timed_out && run.exit_code == 0) {
          facts = parse_probe_json(run.out);
          // Without a list of streams the run said nothing about the file.
          if (!facts->audio_codec) facts.reset();
        }
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
        if (!ec) disk_size = static_cast<long long>(bytes);
      } catch (const std::exception&) {
        summary = dialog::ProbeSummary{"Could not read media info", std::nullopt, false, std::nullopt};
      }
      if (summary && h->alive) {
        h->poster.post([h, s = *summary, found = facts, disk_size, path = path, rec = rec] {
          // The record's flags are set here, on the UI thread, where the list reads them.
          const bool facts = s.has_alpha || s.aspect || s.line != "Could not read media info";
          const std::shared_ptr<FileInfo> info = rec.lock();
          const std::shared_ptr<FileSettingsDialog> d = h->dialog.lock();
          if (info && facts) {
            const bool alpha =
                s.has_alpha ? dialog::corrected_alpha(info->has_alpha, *s.has_alpha) : info->has_alpha;
            // A file replaced since the list read it (its size is no longer the one the list read)
            // brings its own codecs: the row and the batch's decisions (copy or convert, keep or
            // re-encode the sound) follow them. A still keeps what the list read from its header.
            const bool replaced = info->size > 0 && disk_size && *disk_size != info->size;
            bool codecs = false;
            if (replaced && found &&
                !IMAGE_EXTENSIONS.count(text::lower(std::filesystem::path(path).extension().string())) &&
                (found->codec != info->src_codec || found->audio_codec != info->audio_codec ||
                 info->video_decoder != found->video_decoder || info->rgb != found->rgb ||
                 info->pix_fmt != found->pix_fmt)) {
              info->src_codec = found->codec;
              info->audio_codec = found->audio_codec;
              info->video_decoder = found->video_decoder;
              info->rgb = found->rgb;
              info->pix_fmt = found->pix_fmt;
              codecs = true;
            }
            if (codecs || alpha != info->has_alpha || s.has_audio != info->has_audio) {
              info->has_alpha = alpha;
              info->has_audio = s.has_audio;
              if (d && d->_app) {
                try {
                  d->_app->_refresh_row_flags(*info);
                } catch (const std::exception&) {
                }
              }
            }
          }
          // A probe of a file the viewer has left since changes nothing of what it shows.
          if (!d || d->_dead() || d->infos.empty() || d->infos[0]->path != path) return;
          if (s.aspect) {
            d->_prev_ar = *s.aspect;
            if (d->_fit_mv) d->_fit_mv();
          }
          d->_set_info_lbl(s.line);
        });
      }
      std::lock_guard lock(h->probe_mutex);
      next = h->alive ? std::exchange(h->probe_waiting, std::nullopt) : std::nullopt;
      if (!next) h->probe_running = false;
    }
  }).detach();
}

void FileSettingsDialog::_set_info_lbl(const std::string& text) {
  if (_dead() || !_info_lbl || !interp.window_exists(*_info_lbl)) return;
  const std::string lbl = *_info_lbl;
  _after(0, [this, lbl, text] { interp.call({lbl, "configure", "-text", text}); });
}


// ---- Keyboard shortcuts --------------------------------------------------------------------------------

void FileSettingsDialog::_bind_shortcuts(const std::string& w) {
  try {
    interp.bind(
        w, "<space>", [this](tk::Event& e) { e.stop = _sc_space(); }, tk::BindMode::add, w);
    for (const char* seq : {"<Control-f>", "<Control-F>"}) {
      interp.bind(
          w, seq,
          [this](tk::Event& e) {
            e.stop = true;
            _sc_fullscreen();
          },
          tk::BindMode::add, w);
    }
    interp.bind(
        w, "<Escape>",
        [this](tk::Event& e) {
          e.stop = true;
          _sc_escape();
        },
        tk::BindMode::add, w);
  } catch (const tk::Error&) {
  }
}

bool FileSettingsDialog::_sc_space() {
  std::string cls;
  try {
    const std::string focus = interp.call({"focus", "-displayof", win});
    if (!focus.empty()) cls = interp.call({"winfo", "class", focus});
  } catch (...) {
    cls.clear();
  }
  if (cls == "TEntry" || cls == "Entry" || cls == "TCombobox" || cls == "Text" || cls == "Spinbox") return false;
  _toggle_playback();
  return true;
}

void FileSettingsDialog::_sc_fullscreen() {
  if (!_is_audio_src) _toggle_fullscreen();
}

void FileSettingsDialog::_sc_escape() {
  if (_mpv_fs_win) {
    _close_mpv_fullscreen();
  } else if (_preview_only) {
    _on_preview_close();
  } else {
    _cancel_close();
  }
}

// ---- Geometry chain ----------------------------------------------------------------------------------

double FileSettingsDialog::_rotate_angle() {
  return dialog::rotate_angle(v_rotate->get());
}

std::string FileSettingsDialog::_mpv_filters(bool upright) {
  dialog::PreviewGeometry g;
  g.crop_w = v_crop_w->get(), g.crop_h = v_crop_h->get(), g.crop_x = v_crop_x->get(), g.crop_y = v_crop_y->get();
  g.mask = {v_mask_l->get(), v_mask_t->get(), v_mask_r->get(), v_mask_b->get()};
  g.hflip = v_hflip->get_bool_or(false);
  g.vflip = v_vflip->get_bool_or(false);
  g.rotate = v_rotate->get();
  g.rotate_fill = v_rotate_fill->get();
  if (!infos.empty()) {
    g.src_size = std::pair{infos[0]->width, infos[0]->height};
    g.src_has_alpha = infos[0]->has_alpha;
    if (upright) {
      g.upright_turn = infos[0]->rotation;
      g.upright_mirrored = infos[0]->mirrored;
    }
  }
  return dialog::mpv_filters(g);
}

// ---- Forward play state and the playheads ----------------------------------------------------------------

double FileSettingsDialog::_clock() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string FileSettingsDialog::_source_decoder() {
  return infos.empty() ? std::string() : infos[0]->video_decoder.value_or("");
}

double FileSettingsDialog::_mpv_speed() {
  const std::optional<double> s = dialog::_flt(v_speed->get());
  return s && *s > 0 ? *s : 1.0;
}

std::optional<double> FileSettingsDialog::_loop_end() {
  if (_tl_end) return _tl_end;
  // The dialog's own duration: the player's may still be unset right after a load, and an in point
  // must loop to the end of the clip, never the whole file from 0.
  if (_tl_duration != 0) return _tl_duration;
  return std::nullopt;
}

void FileSettingsDialog::_apply_state_to(MpvPreview* player) {
  if (!player) return;
  player->set_speed(_mpv_speed());
  player->clear_trim();
  player->set_loop_file(false);
  player->set_vf(_mpv_filters());
  player->set_mute(!v_sound->get_bool_or(false));
  player->set_loop(_tl_start.value_or(0.0), _loop_end(), v_loop->get_bool_or(false));
}

void FileSettingsDialog::_smooth_playhead() {
  if (!_mpv) return;
  const std::optional<double> t = _mpv->time_pos();
  if (!t) return;
  const bool paused = _mpv->is_paused();
  if (_ph_seek) {
    // Until the player has taken the seek it still reports the frame it showed before: the
    // playhead stays on the chosen point instead of jumping back there for a moment.
    const bool landed = std::fabs(*t - _ph_seek->target) < 0.0005 ||
                        (_ph_seek->from && std::fabs(*t - *_ph_seek->from) > 1e-6) || !_ph_seek->from;
    if (paused && !landed) {
      _play_pos = _ph_seek->target;
      return;
    }
    _ph_seek.reset();
  }
  _smooth_playhead_at(t, paused, _clock());
}

void FileSettingsDialog::_smooth_playhead_at(std::optional<double> t, bool paused, double now) {
  if (!t) return;
  if (paused) {
    _play_pos = *t;
    _ph_anchor.reset();
    return;
  }
  // The player reports once per decoded frame; between reports the playhead glides on the clock.
  if (!_ph_anchor || std::fabs(*t - _ph_raw) > 0.0001) {
    _ph_anchor = std::pair{*t, now};
    _ph_raw = *t;
  }
  double disp = _ph_anchor->first + (now - _ph_anchor->second) * _mpv_speed();
  const double a = _tl_start.value_or(0.0);
  const double b = _tl_end ? *_tl_end : (_tl_duration != 0 ? _tl_duration : disp);
  if (b != 0 && disp > b) disp = b;
  if (disp < a) disp = a;
  _play_pos = disp;
}

void FileSettingsDialog::_rev_update_playhead(bool pingpong) {
  if (!_mpv) return;
  _rev_update_playhead_at(pingpong, _mpv->is_paused(), _clock());
}

void FileSettingsDialog::_rev_update_playhead_at(bool pingpong, bool paused, double now) {
  const double a = _tl_start.value_or(0.0);
  double b = _tl_end ? *_tl_end : _tl_duration;
  if (b <= a) b = _tl_duration != 0 ? _tl_duration : a + 1.0;
  const double D = std::max(0.05, b - a);
  const double speed = _mpv_speed();
  // A pause banks the run so far and freezes the sweep; the next run continues from there.
  if (paused) {
    if (_rev_t0) {
      _rev_base += (now - *_rev_t0) * speed;
      _rev_t0.reset();
    }
  } else if (!_rev_t0) {
    _rev_t0 = now;
  }
  const double elapsed = _rev_base + (_rev_t0 ? (now - *_rev_t0) * speed : 0.0);
  const auto mod = [](double x, double y) {
    const double r = std::fmod(x, y);
    return r < 0 ? r + y : r;
  };
  double pos;
  if (pingpong) {
    const double ph = mod(elapsed, 2 * D);
    pos = ph <= D ? a + ph : b - (ph - D);
  } else {
    pos = b - mod(elapsed, D);
  }
  _play_pos = std::max(a, std::min(b, pos));
}

void FileSettingsDialog::_rev_reset_clock() {
  _rev_t0.reset();
  _rev_base = 0.0;
  _ph_anchor.reset();
  _ph_seek.reset();
}

// ---- Transport ------------------------------------------------------------------------------------------

bool FileSettingsDialog::_wants_reverse() {
  if (_is_audio_src) return false;
  return v_reverse->get_bool_or(false) || v_pingpong->get_bool_or(false);
}

void FileSettingsDialog::_mpv_apply_state() {
  _apply_state_to(_mpv.get());
  _playing_reverse = false;
  _mpv_loaded_is_proxy = false;
}

void FileSettingsDialog::_mpv_start() {
  if (!_mpv) return;
  if (infos.empty() || infos[0]->path.empty()) return;
  const std::string path = infos[0]->path;
  _seek_reverse_stop("inline");
  _invalidate_reverse_proxy();
  _mpv->load(player_path(path), _source_decoder());
  _mpv_apply_state();
  _rev_reset_clock();
  _park_at = _tl_start.value_or(0.0);
  _park_exact = true;
  _mpv->seek(*_park_at, true);
  _mpv->pause();
  _mpv_poll();
}

void FileSettingsDialog::_load_into_player(const std::string& path) {
  if (!_mpv || path.empty()) return;
  _seek_reverse_stop("inline");
  _invalidate_reverse_proxy();
  _mpv->load(player_path(path), _source_decoder());
  _mpv_loaded_is_proxy = false;
  _rev_reset_clock();
  _park_at = _tl_start.value_or(0.0);
  _park_exact = true;
  _mpv->seek(*_park_at, true);
  if (_wants_reverse()) {
    if (_seek_reverse_eligible()) {
      _park_at.reset();  // the stepping run seeks for itself
      _seek_reverse_begin("inline", _mpv.get());
    } else if (_reverse_proxy_eligible()) {
      _begin_reverse_playback_proxy();
    } else {
      _apply_reverse_to(_mpv.get());
      _playing_reverse = true;
      _mpv->play();
    }
  } else {
    _apply_state_to(_mpv.get());
    _playing_reverse = false;
    _mpv->play();
  }
}

void FileSettingsDialog::_mpv_begin_play() {
  if (!_mpv) return;
  if (_wants_reverse() && _seek_reverse_eligible()) {
    if (_seek_rev.count("inline")) {
      _seek_reverse_resume("inline");
    } else {
      _seek_reverse_begin("inline", _mpv.get());
    }
    return;
  }
  if (_wants_reverse() && _reverse_proxy_eligible()) {
    _seek_reverse_stop("inline");
    if (_mpv_loaded_is_proxy && _playing_reverse && _reverse_proxy_valid()) {
      _mpv->play();
    } else {
      _begin_reverse_playback_proxy();
    }
    return;
  }
  if (_wants_reverse()) {
    _seek_reverse_stop("inline");
    _apply_reverse_to(_mpv.get());
    _mpv_loaded_is_proxy = false;
    _rev_reset_clock();
    _playing_reverse = true;
    _mpv->play();
    return;
  }
  _seek_reverse_stop("inline");
  _apply_state_to(_mpv.get());
  _playing_reverse = false;
  _mpv_loaded_is_proxy = false;
  _mpv->play();
}

void FileSettingsDialog::_mpv_pause() {
  if (!_mpv) return;
  if (_seek_reverse_active("inline")) {
    _seek_reverse_pause("inline");
    return;
  }
  // A pause while the proxy is still being made (the Stop button) gives the render up, as a change
  // of direction does: otherwise the finished render would start playing by itself.
  if (_rev_buffering) {
    _abandon_reverse_render();
    _rev_buffering = false;
  }
  _mpv->pause();
  if (_playing_reverse && !_mpv_loaded_is_proxy) {
    // Back to the light forward set-up, which frees the reverse filter's frames.
    _apply_state_to(_mpv.get());
    _playing_reverse = false;
  }
}

void FileSettingsDialog::_toggle_playback() {
  if (!_mpv) return;
  if (_rev_buffering) return;
  if (_seek_reverse_active("inline")) {
    _mpv_pause();
  } else if (_mpv->is_paused()) {
    _mpv_begin_play();
  } else {
    _mpv_pause();
  }
  try {
    set_button_text(_play_btn, _seek_reverse_active("inline") || !_mpv->is_paused() ? PAUSE_TEXT : PLAY_TEXT);
  } catch (...) {
  }
}

void FileSettingsDialog::_mpv_poll() {
  if (_dead() || !_mpv) return;
  // The first frame of a new file is there: now the park seek is taken.
  if (_park_at && _mpv->duration()) {
    if (!_park_exact || _playing_reverse || _seek_rev.count("inline") || !_mpv->is_paused()) {
      const double at = *std::exchange(_park_at, std::nullopt);
      if (!_playing_reverse && !_seek_rev.count("inline")) _mpv->seek(at, _park_exact);
    } else {
      // A paused player parks on the exact frame: a seek made while the file is still opening can
      // be lost, so it is asked for again until the player shows that frame (for a few seconds).
      const std::optional<double> t = _mpv->time_pos();
      if ((t && std::fabs(*t - *_park_at) < 0.5 / std::max(1.0, _detected_fps)) || _park_polls > 300) {
        _park_at.reset();
        _park_polls = 0;
      } else if (_park_polls++ % 8 == 0) {
        _mpv->seek(*_park_at, true);
      }
    }
  }
  const bool seek_active = _seek_reverse_active("inline");
  const bool seek_paused = _seek_rev.count("inline") && !seek_active;
  if (!_rev_buffering && !seek_active && !seek_paused) {
    if (_playing_reverse) {
      const bool pingpong = v_pingpong->get_bool_or(false);
      if (_mpv_loaded_is_proxy) {
        _rev_update_playhead_from_proxy(pingpong);
      } else {
        _rev_update_playhead(pingpong);
      }
    } else {
      _smooth_playhead();
    }
  }
  try {
    _tl_playhead_redraw();
    _tl_update_lbl();
  } catch (...) {
  }
  try {
    if (_rev_buffering) {
      set_button_text(_play_btn, BUFFERING_TEXT);
    } else if (seek_active) {
      set_button_text(_play_btn, PAUSE_TEXT);
    } else {
      set_button_text(_play_btn, _mpv->is_paused() ? PLAY_TEXT : PAUSE_TEXT);
    }
  } catch (...) {
  }
  if (_mpv_fs_win) {
    try {
      _fs_overlay_update();
    } catch (...) {
    }
  }
  _mpv_poll_id = _after(16, [this] { _mpv_poll(); });
}

void FileSettingsDialog::_on_loop_toggle() {
  if (!_mpv) return;
  _mpv->set_loop(_tl_start.value_or(0.0), _loop_end(), v_loop->get_bool_or(false));
}

void FileSettingsDialog::_on_sound_toggle() {
  if (!_mpv) return;
  _mpv->set_mute(!v_sound->get_bool_or(false));
}

void FileSettingsDialog::_schedule_preview(std::optional<double> time_pos) {
  if (!_mpv) return;
  const std::string graph = _mpv_filters();
  _mpv->set_vf(graph);
  // Software filters need the frames in memory; without any, pure hardware decoding is fastest.
  _mpv->set_hwdec(graph.empty() ? "auto-safe" : "auto-copy");
  if (_mpv->is_paused()) {
    if (time_pos) {
      _mpv->seek(*time_pos, true);
    } else {
      _mpv->refresh_frame();
    }
  }
}

void FileSettingsDialog::_on_playdir_change() {
  if (!_mpv) return;
  _seek_reverse_stop("inline");
  if (_rev_buffering) {
    // The render in flight is ignored when it ends; the proxy file stays, its key decides later.
    _abandon_reverse_render();
    _rev_buffering = false;
  }
  const bool was_proxy = _mpv_loaded_is_proxy;
  _rev_reset_clock();
  _playing_reverse = false;
  if (was_proxy && !infos.empty() && !infos[0]->path.empty())
    _mpv->load(player_path(infos[0]->path), _source_decoder());
  _mpv_apply_state();
  _mpv->pause();
  const double a = _tl_start.value_or(0.0);
  _mpv->seek(a);
  if (was_proxy) {
    _park_at = a;
    _park_exact = false;
  }
  _play_pos = a;
  try {
    set_button_text(_play_btn, PLAY_TEXT);
    _tl_playhead_redraw();
    _tl_update_lbl();
  } catch (...) {
  }
}

}  // namespace qorconvert
