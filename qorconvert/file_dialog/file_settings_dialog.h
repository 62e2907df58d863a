// The per-file settings dialog and the preview-only viewer: one class, two modes fixed when it is
// made. A settings dialog edits the overrides of one or several files of the list and writes them back
// on "Save & Close"; the viewer shows one file and edits nothing.
//
// Members are defined per concern: dialog_overrides.cpp (collecting, saving, clearing, tearing down,
// geometry memory, the codec-dependent locks), dialog_build.cpp (construction, the viewer and its
// file loading, the optional preview pane, trim texts), dialog_form.cpp (the settings form),
// dialog_preview.cpp, dialog_reverse.cpp and dialog_timeline.cpp (the preview pane, its player and
// its timeline).
//
// Threads: UI thread only, except `_dead` and `_after`, which workers may call through the handle
// they are given (`_handle`): they never touch the object itself.
//
// Lifetime: `create` returns the owner; the application's `_settings_dlgs` holds the dialog while it
// is open. Every timer, binding and command the dialog makes belongs to its window and goes with it;
// its Tk variables go with the object, after the window. Nothing of a closed dialog runs again.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qorconvert/file_dialog/dialog_rules.h"
#include "qorconvert/core/records.h"
#include "tk/tk.h"

namespace platform {
class CancelToken;
}

namespace qorconvert {

class RaraViduzevApp;
class RoundButton;
class RoundEntry;
class RoundedCard;

class FileSettingsDialog : public std::enable_shared_from_this<FileSettingsDialog> {
 public:
  using SaveCallback = std::function<void(const std::vector<FileRef>&)>;

  // The last state of the "Enable preview video" check and of the viewer's lock check, shared by
  // every dialog of the run (never stored).
  static inline bool show_preview_default = true;
  static inline bool preview_locked_default = false;
  // Source codecs, as the probe names them, that the preview plays backwards by seeking.
  static inline const std::set<std::string> _SEEK_REVERSE_CODECS = {"hap", "hap_alpha", "hap_q",
                                                                    "hap_q_alpha", "prores_ks"};
  // How near, in pixels, a press must be to a trim handle or the playhead to take hold of it.
  static constexpr int _TL_GRAB = 10;

  // Builds and shows the dialog on a new toplevel owned by `parent`; errors leave it. Does not wait.
  static std::shared_ptr<FileSettingsDialog> create(tk::Interp& interp, const std::string& parent,
                                                    std::vector<FileRef> infos, SaveCallback on_save = {},
                                                    RaraViduzevApp* app = nullptr, bool preview_only = false);
  ~FileSettingsDialog();
  FileSettingsDialog(const FileSettingsDialog&) = delete;
  FileSettingsDialog& operator=(const FileSettingsDialog&) = delete;

  // ---- overrides, save and teardown (dialog_overrides.cpp) ----
  FileOverrides _collect();
  void _apply();
  void _clear();
  void _cancel_close();
  void _on_dialog_close();
  void _teardown();
  void _unbind_scroll();
  bool _dead() const;
  // Runs `fn` on the UI thread after `delay` ms unless the dialog is dead by then; empty when nothing
  // was scheduled.
  tk::TimerId _after(int delay, std::function<void()> fn);
  void _start_playback();
  void _stop_playback();
  std::string _remembered_geometry(const std::string& win, const std::string& fallback, bool preview_slot);
  void _remember_geometry();
  bool _eff_send_original();
  void _apply_xform_lock();
  void _set_tree_state(const std::string& widget, const std::string& state);
  void _pick_codec_dialog();
  void _update_codec_pick_lbl();
  void _on_scale_change();

  // ---- construction and loading (dialog_build.cpp) ----
  void _build_preview_only(const std::string& win);
  void load_file(const FileRef& info);
  bool is_follow_locked() const;
  void _on_lock_toggle();
  void _on_preview_close();
  void _ensure_settings_preview_built();
  void _toggle_settings_preview();
  std::optional<double> _parse_trim(const std::string& s) const;

  // ---- the settings form (dialog_form.cpp) ----
  void _build_ui(const std::string& win);
  std::string _eff_codec();
  bool _dxv_route_ame();
  void _upd_codec_sections();
  void _update_name_preview();
  void _update_rotate_preview_lbl();
  void _nudge_rotate(int delta);
  void _browse_out_dir();

  // ---- preview, reverse playback and timeline: the least the form and the teardown call ----
  void _build_preview(const std::string& parent, int pad);
  void _probe_info(const std::string& path);
  void _set_info_lbl(const std::string& text);
  void _bind_shortcuts(const std::string& win);
  void _sc_escape();
  double _rotate_angle();
  void _schedule_preview();
  void _on_playdir_change();
  void _rev_reset_clock();
  void _seek_reverse_stop(const std::string& which);
  void _invalidate_reverse_proxy();
  void _close_mpv_fullscreen();
  void _mpv_begin_play();
  void _mpv_pause();
  void _build_timeline(const std::string& parent, int pad);
  void _tl_draw();
  void _tl_update_lbl();
  // The playhead's line and knob on a canvas `width` wide (after its old ones are gone).
  void _tl_playhead_items(double width);
  void _tl_playhead_redraw();
  void _on_trim_entry_change(const std::string& which);

  // The form's variables as plain values (for the rules and for tests).
  dialog::DialogForm form_values() const;

  // ---- state ----
  tk::Interp& interp;
  bool _preview_only = false;
  std::vector<FileRef> infos;
  SaveCallback on_save;
  RaraViduzevApp* _app = nullptr;
  std::string win;
  std::string _def_stem;
  bool _alive = false;
  bool _is_audio_src = false;
  bool _is_image_src = false;
  double _prev_ar = 0.0;
  std::optional<double> _play_pos;
  std::shared_ptr<void> _mpv;  // the inline player; none until the preview issue builds it
  tk::TimerId _mpv_poll_id;
  std::optional<std::string> _mpv_fs_win;
  bool _playing_reverse = false;
  std::optional<std::string> _rev_proxy_path;
  int _rev_proxy_gen = 0;
  bool _rev_buffering = false;
  bool _mpv_loaded_is_proxy = false;
  std::optional<double> _rev_t0;
  double _rev_base = 0.0;
  std::optional<double> _ph_anchor;
  double _tl_duration = 0.0;
  std::optional<double> _tl_start, _tl_end;
  double _detected_fps = 25.0;
  bool _fps_probed = false;  // _detected_fps is the first file's own rate
  bool _updating_trim = false;
  std::optional<std::string> _tl_canvas, _tl_lbl;
  bool _preview_built = false;

  // Tk variables, in the order they are made.
  std::unique_ptr<tk::Var> v_codec, v_scale, v_cw, v_ch, v_fps, v_trim_start, v_trim_end, v_speed;
  std::unique_ptr<tk::Var> v_mask_l, v_mask_t, v_mask_r, v_mask_b, v_crop_w, v_crop_h, v_crop_x, v_crop_y;
  std::unique_ptr<tk::Var> v_audio, v_out_stem, v_out_suffix, v_out_dir, v_loop, v_sound, v_hflip, v_vflip;
  std::unique_ptr<tk::Var> v_rotate, v_rotate_fill, v_reverse, v_pingpong, v_alpha, v_key, v_action;
  std::unique_ptr<tk::Var> v_no_prores, v_wav_fmt, v_dxv_alpha, v_alpha_route, _follow_locked, v_show_preview;

  // Widgets made by the builders.
  std::optional<std::string> _btn_bar, _left_pane, _preview_box, _scroll_cv, _info_lbl, _pv_name_lbl;
  std::optional<int> _pad;
  std::optional<std::string> _codec_pick_lbl, _dlg_custom_frame, _name_preview, _rotate_out_lbl;
  std::optional<std::string> _e_trim_start, _e_trim_end;
  std::shared_ptr<RoundedCard> _codec_card, _ame_ovr_card, _wav_ovr_card, _dxv_ovr_card, _alpha_route_card;
  std::vector<std::shared_ptr<RoundedCard>> _xform_cards;
  // Every card in build order (header first), for layout checks.
  std::vector<std::shared_ptr<RoundedCard>> _cards;
  // Section titles in build order.
  std::vector<std::string> _section_titles;

  // What the dialog opened with, per file, to tell the user's edits from what others stored since.
  std::vector<FileOverrides> _seeded;
  dialog::DialogForm _seed_form;

  // A small handle that workers may hold: whether the dialog still lives, and the way back to the UI
  // thread. Workers never hold the dialog itself.
  struct Handle {
    std::atomic<bool> alive{true};
    tk::Poster poster;
    std::weak_ptr<FileSettingsDialog> dialog;
    // The media probe runs one at a time: a request made while one runs waits, and a later request
    // replaces a waiting one (the viewer shows only the file it holds last).
    std::mutex probe_mutex;
    bool probe_running = false;  // guarded by probe_mutex
    // The file waiting to be probed and its record; guarded by probe_mutex.
    std::optional<std::pair<std::string, std::weak_ptr<FileInfo>>> probe_waiting;
  };
  std::shared_ptr<Handle> _handle;
  // Cancelled by the teardown: any probe still running is stopped.
  std::shared_ptr<platform::CancelToken> _cancel;

 private:
  FileSettingsDialog(tk::Interp& interp, bool preview_only);
  void construct(const std::string& parent, std::vector<FileRef> infos_in, SaveCallback cb,
                 RaraViduzevApp* app);
  void make_vars(const dialog::DialogForm& f, const FileInfo* first);
  void seed_vars(const dialog::DialogForm& f);
  // The record for one file when saving `collected`: the whole record, or, when the dialog edits
  // several files or the file's record changed since the dialog opened, the file's stored record with
  // only the fields the user changed.
  FileOverrides record_for(std::size_t i, const FileOverrides& collected,
                           const std::vector<dialog::Group>& touched);
  double fps_hint_for_save();
  // Drawn widgets of the window, kept so their windows live; destroyed after the window.
  std::vector<std::shared_ptr<void>> parts_;
  std::vector<std::shared_ptr<RoundEntry>> entries_;
  std::vector<std::shared_ptr<RoundButton>> buttons_;
  int seq_ = 0;

 public:
  // A new child path under `parent`.
  std::string child(const std::string& parent, const char* role);
  std::shared_ptr<RoundEntry> make_entry(const std::string& parent, tk::Var& var, double width,
                                         const std::string& ph, bool fixed_width = true);
  std::shared_ptr<RoundButton> make_button(const std::string& parent, const std::string& text,
                                           std::function<void()> command, const std::string& bg,
                                           const std::string& fill, const std::string& hover,
                                           const std::string& fg, tk::Obj font, double padx, double pady,
                                           double radius);
  const std::vector<std::shared_ptr<RoundEntry>>& entries() const { return entries_; }
  const std::vector<std::shared_ptr<RoundButton>>& buttons() const { return buttons_; }
};

// ffprobe's answer for `entries` of the file's first video stream and its format, printed as `of`
// (the path made absolute, ten seconds at most); none when ffprobe fails.
std::optional<std::string> ffprobe_entries(const std::string& ffprobe, const std::string& path,
                                           const std::string& entries, const std::string& of,
                                           const platform::CancelToken* cancel);

// Lets the application's file list open settings dialogs and the viewer (its `_file_dialog_opener`).
void install_file_dialogs(RaraViduzevApp& app);

}  // namespace qorconvert
