// The per-file dialog's overrides and lifecycle: collecting the form into a record, Save & Close,
// Clear all, Cancel and the teardown every close runs, the guarded timer, the remembered geometry,
// and the locks and choices that follow the codec.
#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/process.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/window/widgets.h"
#include "text/case.h"
#include "text/strings.h"

namespace qorconvert {

// Runs ffprobe on the first video stream and returns its raw standard output, or nothing when it
// exits with a nonzero code. The call blocks for up to ten seconds, so probe_missing_rates makes
// it from a worker thread, where the cancel token lets a closing dialog cut it short.
std::optional<std::string> ffprobe_entries(const std::string& ffprobe, const std::string& path,
                                           const std::string& entries, const std::string& of,
                                           const platform::CancelToken* cancel) {
  platform::ProcessSpec spec;
  spec.argv = {ffprobe, "-hide_banner", "-v",
               "error", "-select_streams",
               "v:0",   "-show_entries",
               entries, "-of",
               of,      std::filesystem::absolute(std::filesystem::path(path)).string()};
  spec.timeout = std::chrono::seconds(10);
  spec.cancel = cancel;
  spec.universal_newlines = true;
  const platform::ProcessResult r = platform::run_process(spec);
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

namespace {

// Three colons mean four fields, the last of them frames: "00:00:05:12" needs a frame rate to
// become seconds, while "00:00:05.5" has two colons and needs none.
bool has_frame_group(std::string_view trim) {
  return std::count(trim.begin(), trim.end(), ':') == 3;
}

// The source's own frame rate from ffprobe (its first video stream's r_frame_rate); none when it
// cannot be read in time.
std::optional<double> probe_rate(const std::string& ffprobe, const std::string& path,
                                 const platform::CancelToken* cancel) {
  const std::optional<std::string> out =
      ffprobe_entries(ffprobe, path, "stream=r_frame_rate", "default=noprint_wrappers=1:nokey=1", cancel);
  if (!out) return std::nullopt;
  // Just the first line counts, for example "30000/1001". With no newline in the output, find
  // gives npos and substr keeps the whole text.
  return dialog::frame_rate_value(dialog::strip(out->substr(0, out->find('\n'))));
}

// The window may already be gone when a close runs.
void destroy_quietly(tk::Interp& interp, const std::string& win) {
  try {
    interp.call({"destroy", win});
  } catch (...) {
  }
}

// Hands the records to the caller, then closes the window, which closes even when the hand-back throws.
void hand_back_and_close(tk::Interp& interp, const std::string& win,
                         const FileSettingsDialog::SaveCallback& on_save, const std::vector<FileRef>& infos) {
  // The window name, callback and records are references into the dialog, so the caller must hold
  // a shared_ptr to it until this returns.
  try {
    if (on_save) on_save(infos);
  } catch (...) {
    destroy_quietly(interp, win);
    throw;
  }
  destroy_quietly(interp, win);
}

}  // namespace

// ---- Collecting, saving, clearing, cancelling ----------------------------------------------------------

FileOverrides FileSettingsDialog::_collect() {
  return dialog::collect(form_values(), infos.size(), _def_stem, _detected_fps);
}

double FileSettingsDialog::rate_for(std::size_t i) const {
  if (i == 0 && _fps_probed) return _detected_fps;
  if (i < _file_rates.size() && _file_rates[i]) return *_file_rates[i];
  if (infos.size() == 1 && !_seeded.empty() && _seeded[0]._fps_hint && *_seeded[0]._fps_hint > 0)
    return *_seeded[0]._fps_hint;
  return _detected_fps;
}

// True tells _apply to stop and wait, because a probe has started or is still running. False tells
// it to go on: the rates were tried already, there is no ffprobe, or no file lacks a rate.
bool FileSettingsDialog::probe_missing_rates() {
  if (_rates_tried || !_app || !_app->ffprobe_path) return false;
  _file_rates.resize(infos.size());
  std::vector<std::pair<std::size_t, std::string>> todo;
  for (std::size_t i = 0; i < infos.size(); ++i)
    if (!(i == 0 && _fps_probed) && !_file_rates[i] && !infos[i]->path.empty()) todo.emplace_back(i, infos[i]->path);
  if (todo.empty()) return false;
  if (_rates_probing) return true;
  _rates_probing = true;
  // The thread holds the shared handle and token, never the dialog itself, so the dialog can close
  // and be freed while ffprobe runs.
  std::shared_ptr<Handle> h = _handle;
  std::shared_ptr<platform::CancelToken> cancel = _cancel;
  std::thread([h, cancel, ffprobe = *_app->ffprobe_path, todo] {
    std::vector<std::pair<std::size_t, std::optional<double>>> found;
    for (const auto& [i, path] : todo) {
      // Teardown clears this flag, which ends the loop before the next file is probed.
      if (!h->alive) return;
      found.emplace_back(i, probe_rate(ffprobe, path, cancel.get()));
    }
    // The results are posted back because the dialog's fields belong to the UI thread. The weak
    // pointer is locked there, since the dialog may have closed in the meantime.
    h->poster.post([h, found] {
      const std::shared_ptr<FileSettingsDialog> d = h->dialog.lock();
      if (!d || d->_dead()) return;
      for (const auto& [i, rate] : found) {
        // A rate that could not be read, or is not above zero, stays unset, and rate_for falls
        // back for that file.
        if (i >= d->_file_rates.size() || !rate || !(*rate > 0)) continue;
        d->_file_rates[i] = rate;
        // The floor of 1.0 applies only to the rate the dialog adopts: a probed 0.5 stays 0.5 in
        // _file_rates but is adopted as 1.0.
        if (i == 0 && !d->_fps_probed) d->_adopt_first_file_rate(std::max(1.0, *rate));
      }
      // Both flags must change before _apply runs again. It returns at once while _rates_probing
      // is set, and without _rates_tried a file with an unreadable rate would start the same probe
      // again on each pass.
      d->_rates_probing = false;
      d->_rates_tried = true;
      d->_apply();
    });
  }).detach();
  return true;
}

// Builds the new record for one file without writing it. It compares the file's present record
// with the one seeded at opening, so it has to run before the records are assigned.
FileOverrides FileSettingsDialog::record_for(std::size_t i, const FileOverrides& collected,
                                             const std::vector<dialog::Group>& touched) {
  const FileInfo& f = *infos[i];
  FileOverrides out;
  // One file whose record nobody changed since the dialog opened: the form is the whole record.
  if (infos.size() == 1 && f.overrides == _seeded[i]) {
    out = collected;
  } else {
    // Several files, or a record another save changed meanwhile: only what the user changed here.
    out = dialog::merge_touched(f.overrides, collected, touched);
  }
  // A frame count in a trim is counted at this file's own rate, not at a rate guessed for it.
  const bool trim_new = std::find(touched.begin(), touched.end(), dialog::Group::trim) != touched.end() ||
                        (infos.size() == 1 && f.overrides == _seeded[i]);
  if (trim_new && (out.trim_start || out.trim_end)) {
    // Frame 12 lies at 0.48 s in a 25 fps file but at 0.24 s in a 50 fps one, so the rate is
    // stored beside the trim.
    out._fps_hint = rate_for(i);
    // The key is listed once, even when the record already carried a hint.
    if (std::find(out._order.keys.begin(), out._order.keys.end(), "_fps_hint") == out._order.keys.end())
      out._order.keys.push_back("_fps_hint");
  }
  return out;
}

// Save runs in two halves. Up to the collected record every failure returns with the dialog open
// and the files untouched; from the teardown on, the records are written and the window closes. It
// can run twice for one click, the second time from the posted result of probe_missing_rates.
void FileSettingsDialog::_apply() {
  // Teardown removes the dialog from the app's list, perhaps its last owner, and members are still
  // used after that.
  auto self = shared_from_this();
  if (_rates_probing) return;  // Save runs by itself once the rates are in
  // Values that would make a broken encode are refused here, with the dialog still open.
  dialog::DialogForm form;
  FileOverrides ov;
  try {
    form = form_values();
    // Frames of a trim count at each file's own rate: those not known yet are probed first, off
    // this thread, and Save goes on when they are in.
    const std::optional<std::string> ts = dialog::_time(form.trim_start), te = dialog::_time(form.trim_end);
    if ((has_frame_group(ts.value_or("")) || has_frame_group(te.value_or(""))) && probe_missing_rates()) return;
    std::vector<std::string> problems;
    for (std::size_t i = 0; i < infos.size(); ++i) {
      const FileRef& f = infos[i];
      // A still has no length to trim within; the first file's length is the timeline's own probe
      // where the list has none.
      const bool still = IMAGE_EXTENSIONS.count(text::lower(std::filesystem::path(f->path).extension().string())) > 0;
      // A later file with no known duration gets 0.0, the same value as a still.
      const double length = still ? 0.0 : f->duration > 0 ? f->duration : i == 0 ? _tl_duration : 0.0;
      // The form is checked once per file, since the same trim or crop can fit one file and not
      // another.
      for (const std::string& p : dialog::save_problems(form, rate_for(i), {f->width, f->height, length})) {
        const std::string line = infos.size() > 1 ? f->rel_path + ": " + p : p;
        // Files are told apart by the path in front, so only identical lines are dropped.
        if (std::find(problems.begin(), problems.end(), line) == problems.end()) problems.push_back(line);
      }
    }
    if (!problems.empty()) {
      std::string msg;
      for (const std::string& p : problems)
        msg += (msg.empty() ? "" : "\n") + p;
      interp.call({"tk_messageBox", "-parent", win, "-icon", "warning", "-title",
                   "Cannot save these settings", "-message", msg});
      return;
    }
    ov = _collect();
  } catch (const std::exception& e) {
    // Nothing is torn down yet: the dialog stays usable and says why nothing was saved.
    try {
      interp.call({"tk_messageBox", "-parent", win, "-icon", "error", "-title", "Settings not saved",
                   "-message", std::string("The settings could not be read: ") + e.what()});
    } catch (...) {
    }
    return;
  }
  // The opening form is collected with the same arguments as the present one, so a difference
  // between the two records comes from the form and not from a rate detected since.
  const std::vector<dialog::Group> touched =
      dialog::touched_groups(dialog::collect(_seed_form, infos.size(), _def_stem, _detected_fps), ov);
  _teardown();
  std::vector<FileOverrides> records;
  // All records are built before the first is assigned, so an exception in record_for leaves every
  // file with its old settings.
  for (std::size_t i = 0; i < infos.size(); ++i)
    records.push_back(record_for(i, ov, touched));
  for (std::size_t i = 0; i < infos.size(); ++i)
    infos[i]->overrides = records[i];
  hand_back_and_close(interp, win, on_save, infos);
}

// Gives every file an empty record and reports it through the same callback as Save, without
// reading or checking the form.
void FileSettingsDialog::_clear() {
  auto self = shared_from_this();
  _teardown();
  for (const FileRef& f : infos)
    f->overrides = FileOverrides{};
  hand_back_and_close(interp, win, on_save, infos);
}

// Closes without calling on_save, and the files' records stay as they were.
void FileSettingsDialog::_cancel_close() {
  auto self = shared_from_this();
  _teardown();
  destroy_quietly(interp, win);
}

void FileSettingsDialog::_on_dialog_close() {
  _cancel_close();
}

// Stops everything that could still reach the dialog but leaves the window standing; the caller
// destroys it afterwards. The flags drop first, so posted results and timers that fire later turn
// away.
void FileSettingsDialog::_teardown() {
  auto self = weak_from_this().lock();  // the list below may hold the last owner
  _alive = false;
  if (_handle) _handle->alive = false;
  if (_cancel) _cancel->cancel();
  // Has to come before the window is destroyed, because the geometry is read from the live window.
  _remember_geometry();
  _unbind_scroll();
  // The inline stepping run was given a raw pointer to the player, so it must stop before _mpv is
  // released below.
  _seek_reverse_stop("inline");
  _seek_reverse_stop("fs");
  _invalidate_reverse_proxy();
  if (_mpv_fs_win) {
    try {
      _close_mpv_fullscreen();
    } catch (...) {
    }
  }
  if (_mpv) {
    if (_mpv_poll_id) interp.cancel(_mpv_poll_id);
    _mpv_poll_id = {};
    _mpv.reset();
  }
  if (_app) {
    try {
      auto& list = _app->_settings_dlgs;
      list.erase(
          std::remove_if(list.begin(), list.end(),
                         [this](const std::shared_ptr<FileSettingsDialog>& d) { return d.get() == this; }),
          list.end());
    } catch (...) {
    }
  }
}

void FileSettingsDialog::_unbind_scroll() {
  _scroll_cv.reset();
}

// An interpreter that throws when asked about the window counts as a dead dialog, so callers need
// no handling of their own.
bool FileSettingsDialog::_dead() const {
  if (!_alive) return true;
  try {
    return !interp.window_exists(win);
  } catch (...) {
    return true;
  }
}

// Schedules a callback that does nothing once the dialog is gone. An empty id comes back when the
// dialog is already dead or Tk refuses the timer.
tk::TimerId FileSettingsDialog::_after(int delay, std::function<void()> fn) {
  if (_dead()) return {};
  std::weak_ptr<FileSettingsDialog> w = weak_from_this();
  try {
    return interp.after(
        delay,
        [w, fn = std::move(fn)] {
          // The lock keeps the dialog alive while fn runs, which is why callers such as _mpv_poll
          // may capture a plain this.
          const std::shared_ptr<FileSettingsDialog> d = w.lock();
          if (!d || d->_dead()) return;
          try {
            fn();
          } catch (const tk::Error&) {
            // A Tk error in a late callback is silenced; any other reaches the loop's error report.
          }
        },
        win);
  } catch (...) {
    return {};
  }
}

void FileSettingsDialog::_start_playback() {
  if (_mpv) _mpv_begin_play();
}

void FileSettingsDialog::_stop_playback() {
  // Works without a player too, and also gives up a reverse render still in progress.
  _mpv_pause();
}

// ---- Geometry memory ---------------------------------------------------------------------------------

std::string FileSettingsDialog::_remembered_geometry(const std::string& w, const std::string& fallback,
                                                     bool preview_slot) {
  const std::string geo = _app ? (preview_slot ? _app->_preview_dlg_geometry : _app->_dlg_geometry) : "";
  std::optional<std::pair<long long, long long>> screen;
  try {
    // If either size cannot be read, screen stays empty and the geometry is worked out without it.
    screen = std::pair{std::stoll(interp.call({"winfo", "screenwidth", w})),
                       std::stoll(interp.call({"winfo", "screenheight", w}))};
  } catch (...) {
  }
  return dialog::remembered_geometry(geo, fallback, screen, _app ? _app->_settings_dlgs.size() : 0);
}

void FileSettingsDialog::_remember_geometry() {
  if (!_app) return;
  try {
    // With the window already gone, the geometry remembered earlier is kept.
    if (!interp.window_exists(win)) return;
    const std::string geo = interp.call({"wm", "geometry", win});
    (_preview_only ? _app->_preview_dlg_geometry : _app->_dlg_geometry) = geo;
  } catch (...) {
  }
}

// ---- Codec-dependent locks and the codec choice ---------------------------------------------------------

bool FileSettingsDialog::_eff_send_original() {
  std::string c;
  try {
    c = _eff_codec();
  } catch (...) {
    return false;
  }
  std::string mode = v_dxv_alpha->get();
  std::optional<dialog::SendOriginalGlobals> g;
  if (_app) {
    // The file's own alpha mode wins; an empty one falls back to the app-wide setting.
    if (mode.empty()) {
      try {
        mode = _app->dxv_alpha_var.get();
      } catch (...) {
        mode.clear();
      }
    }
    g.emplace();
    g->notchlc_no_prores = _app->notchlc_no_prores_var.get_bool_or(false);
    g->dxv_no_prores = _app->dxv_no_prores_var.get_bool_or(false);
    // An unknown id gives no value, which stays distinct from a known codec whose flag is false.
    g->custom_no_prores = [app = _app](std::string_view id) -> std::optional<bool> {
      if (std::optional<CustomAmeCodec> c = app->_ame_custom_by_id(id)) return c->no_prores;
      return std::nullopt;
    };
  }
  return dialog::eff_send_original(c, v_no_prores->get(), mode, g);
}

void FileSettingsDialog::_apply_xform_lock() {
  if (_xform_cards.empty()) return;
  const std::string state = _eff_send_original() ? "disabled" : "normal";
  for (const auto& card : _xform_cards) {
    try {
      _set_tree_state(card->path(), state);
    } catch (...) {
    }
  }
}

// Walks the widget tree and sets the state on each control it recognises. The dialog's own buttons
// and entries are handled as a whole and not entered; other widgets are searched further down.
void FileSettingsDialog::_set_tree_state(const std::string& widget, const std::string& state) {
  for (const std::string& ch : interp.call_list({"winfo", "children", widget})) {
    bool drawn = false;
    try {
      const auto b =
          std::find_if(buttons_.begin(), buttons_.end(), [&](const auto& x) { return x->path() == ch; });
      const auto e =
          std::find_if(entries_.begin(), entries_.end(), [&](const auto& x) { return x->path() == ch; });
      if (b != buttons_.end()) {
        // Set before the call that may throw, so a failed configure still keeps the walk out of
        // the button's inner parts.
        drawn = true;
        (*b)->configure({.state = state});
      } else if (e != entries_.end()) {
        drawn = true;
        interp.call({(*e)->entry(), "configure", "-state", state});
      } else {
        static const std::set<std::string> plain = {"TRadiobutton", "TCheckbutton", "TButton",     "TEntry",
                                                    "Entry",        "Radiobutton",  "Checkbutton", "Button",
                                                    "Listbox",      "Scale",        "TScale"};
        const std::string cls = interp.call({"winfo", "class", ch});
        if (cls == "TCombobox") {
          // An enabled combobox goes back to readonly, as normal would let the user type free text
          // into it.
          interp.call({ch, "configure", "-state", state == "disabled" ? "disabled" : "readonly"});
        } else if (plain.count(cls)) {
          interp.call({ch, "configure", "-state", state});
        }
      }
    } catch (...) {
    }
    if (!drawn) _set_tree_state(ch, state);
  }
}

void FileSettingsDialog::_pick_codec_dialog() {
  if (!_app) return;
  std::weak_ptr<FileSettingsDialog> w = weak_from_this();
  // The label is refreshed from v_codec, not from the id passed in. The weak pointer covers a
  // picker that answers after this dialog has closed.
  _app->_open_codec_picker(v_codec.get(), win, [w](const std::string&) {
    if (auto d = w.lock(); d && !d->_dead()) d->_update_codec_pick_lbl();
  });
}

void FileSettingsDialog::_update_codec_pick_lbl() {
  if (!_codec_pick_lbl) return;
  const std::string v = v_codec->get();
  // These values leave the label blank; another codec shows as an arrow and its display name, or
  // its bare id when there is no app.
  if (v.empty() || v == "hap" || v == "hap_q" || v == "dxv") {
    interp.call({*_codec_pick_lbl, "configure", "-text", ""});
    return;
  }
  const std::string name = _app ? _app->_codec_display_name(v) : v;
  interp.call({*_codec_pick_lbl, "configure", "-text", "\u2192 " + name});
}

void FileSettingsDialog::_on_scale_change() {
  if (!_dlg_custom_frame) return;
  if (v_scale->get() == "custom") {
    interp.call({"pack", *_dlg_custom_frame, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
  } else {
    // Forgetting only takes the frame out of the layout; its fields and their values remain for
    // the next time custom is chosen.
    interp.call({"pack", "forget", *_dlg_custom_frame});
  }
}

}  // namespace qorconvert
