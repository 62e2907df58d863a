// The per-file dialog's preview pane: its card, the dialog's own media probe, the keyboard shortcuts
// and the rotation reader. The embedded player itself is not built here yet: `_mpv` stays empty, and
// everything that would drive it does nothing without it.
#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "qorconvert/window/app.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/window/widgets.h"
#include "text/numbers.h"

namespace qorconvert {

void FileSettingsDialog::_build_preview(const std::string& parent, int pad) {
  RoundedCardOptions o;
  o.bg = std::string(BG);
  o.fill = std::string(CARD);
  o.outline = std::string(BORDER);
  o.radius = 12;
  auto card = std::make_shared<RoundedCard>(interp, child(parent, "preview"), o);
  parts_.push_back(card);
  interp.call(
      {"pack", card->path(), "-fill", "both", "-expand", 1, "-padx", pad, "-pady", tk::Obj::list({pad, 8})});
  const std::string head = child(card->inner(), "head");
  interp.call({"label", head, "-text", "PREVIEW", "-font", tk::Obj::list({FONT, 8, "bold"}), "-fg",
               std::string(ACCENT), "-bg", std::string(CARD)});
  interp.call({"pack", head, "-anchor", "w", "-padx", 12, "-pady", tk::Obj::list({10, 5})});
  const std::string holder = child(card->inner(), "video");
  interp.call({"frame", holder, "-bg", "#33333a", "-width", 600, "-height", 338});
  interp.call({"pack", holder, "-fill", "both", "-expand", 1, "-padx", 12, "-pady", tk::Obj::list({0, 12})});
  for (tk::Var* v :
       {v_mask_l.get(), v_mask_t.get(), v_mask_r.get(), v_mask_b.get(), v_crop_w.get(), v_crop_h.get(),
        v_crop_x.get(), v_crop_y.get(), v_hflip.get(), v_vflip.get(), v_rotate.get()})
    v->trace_write([this] { _schedule_preview(); });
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
      try {
        platform::ProcessSpec spec;
        // An absolute path, so no name is read as a protocol or an option.
        spec.argv = {ffprobe, "-v",           "quiet",         "-print_format",
                     "json",  "-show_format", "-show_streams", std::filesystem::absolute(path).string()};
        spec.timeout = std::chrono::seconds(15);
        spec.stderr_tail_bytes = 0;
        const platform::ProcessResult run = platform::run_process(spec);
        summary = (!run.started || run.timed_out)
                      ? dialog::ProbeSummary{"Could not read media info", std::nullopt, false, std::nullopt}
                      : dialog::probe_summary(run.out);
      } catch (const std::exception&) {
        summary = dialog::ProbeSummary{"Could not read media info", std::nullopt, false, std::nullopt};
      }
      if (summary && h->alive) {
        h->poster.post([h, s = *summary, path = path, rec = rec] {
          // The record's flags are set here, on the UI thread, where the list reads them.
          const bool facts = s.has_alpha || s.aspect || s.line != "Could not read media info";
          const std::shared_ptr<FileInfo> info = rec.lock();
          const std::shared_ptr<FileSettingsDialog> d = h->dialog.lock();
          if (info && facts) {
            const bool alpha =
                s.has_alpha ? dialog::corrected_alpha(info->has_alpha, *s.has_alpha) : info->has_alpha;
            if (alpha != info->has_alpha || s.has_audio != info->has_audio) {
              info->has_alpha = alpha;
              info->has_audio = s.has_audio;
              if (d && d->_app) {
                try {
                  d->_app->_tree_refresh_custom(*info);
                } catch (const std::exception&) {
                }
              }
            }
          }
          // A probe of a file the viewer has left since changes nothing of what it shows.
          if (!d || d->_dead() || d->infos.empty() || d->infos[0]->path != path) return;
          if (s.aspect) d->_prev_ar = *s.aspect;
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

void FileSettingsDialog::_bind_shortcuts(const std::string& w) {
  try {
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

void FileSettingsDialog::_sc_escape() {
  if (_mpv_fs_win) {
    _close_mpv_fullscreen();
  } else if (_preview_only) {
    _on_preview_close();
  } else {
    _cancel_close();
  }
}

double FileSettingsDialog::_rotate_angle() {
  return dialog::rotate_angle(v_rotate->get());
}

void FileSettingsDialog::_schedule_preview(std::optional<double>) {
  if (!_mpv) return;
}

void FileSettingsDialog::_on_playdir_change() {
  if (!_mpv) return;
}

std::string FileSettingsDialog::_mpv_filters() {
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
  }
  return dialog::mpv_filters(g);
}

double FileSettingsDialog::_mpv_speed() {
  const std::optional<double> s = dialog::_flt(v_speed->get());
  return s && *s > 0 ? *s : 1.0;
}

void FileSettingsDialog::_mpv_begin_play() {
  if (!_mpv) return;
  _playing_reverse = false;
}

void FileSettingsDialog::_mpv_pause() {
  if (!_mpv) return;
}

void FileSettingsDialog::_toggle_playback() {
  if (!_mpv) return;
}

void FileSettingsDialog::_on_loop_toggle() {
  if (!_mpv) return;
}

void FileSettingsDialog::_on_sound_toggle() {
  if (!_mpv) return;
}

void FileSettingsDialog::_toggle_fullscreen() {
  if (!_mpv) return;
}

void FileSettingsDialog::_close_mpv_fullscreen() {
  if (_mpv_fs_win) {
    try {
      interp.call({"destroy", *_mpv_fs_win});
    } catch (...) {
    }
  }
  _mpv_fs_win.reset();
}

void FileSettingsDialog::_rev_reset_clock() {
  _rev_t0.reset();
  _rev_base = 0.0;
  _ph_anchor.reset();
}

}  // namespace qorconvert
