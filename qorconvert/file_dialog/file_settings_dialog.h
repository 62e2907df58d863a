// The per-file settings dialog and the preview-only viewer: one class, two modes fixed when it is
// made. A settings dialog edits the overrides of one or several files of the list and writes them back
// on "Save & Close"; the viewer shows one file and edits nothing.
//
// Members are defined per concern, one source file each, and each section below names its file:
//   dialog_build.cpp       construction, the viewer and its file loading, the optional preview pane,
//                          trim texts, the list's way to open dialogs
//   dialog_overrides.cpp   collecting, saving, clearing, tearing down, geometry memory, the
//                          codec-dependent locks
//   dialog_form.cpp        the settings form
//   dialog_preview.cpp     the preview pane, the dialog's media probe, the inline player with its
//                          transport, and the keyboard shortcuts
//   dialog_reverse.cpp     reverse and ping-pong playback: seek-stepped and the rendered proxy
//   dialog_timeline.cpp    the trim timeline with its transport row
//   dialog_fullscreen.cpp  the full-screen player
// The rules these call, with no Tk in them, are dialog_rules.h's (namespace `dialog`).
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
#include <map>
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

class MpvPreview;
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

  // ---- making and destroying (dialog_build.cpp) ----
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
  // One row of a two-column grid in `parent`: the label `label` in column 0 and `widget` (a window
  // path) in column 1 when it names a window, column 1 left empty otherwise. Returns row + 1.
  int _lv_row(const std::string& parent, const std::string& label, const std::optional<std::string>& widget,
              int row);
  void _ensure_settings_preview_built();
  void _toggle_settings_preview();
  // Where the dialog is too narrow for the preview and the form side by side, the preview goes
  // above the form (which scrolls), keeping the transport and the form's width; side by side again
  // where there is room. Runs after each change of the dialog's size.
  void _fit_panes();
  void _schedule_fit_panes();
  bool _stacked = false;
  bool _fit_panes_pending = false;
  int _side_by_side_width = 0;  // what the two panes and the scroll bar ask for side by side
  std::optional<double> _parse_trim(const std::string& s) const;
  // The form's variables as plain values (for the rules and for tests).
  dialog::DialogForm form_values() const;

  // ---- the settings form (dialog_form.cpp) ----
  void _build_ui(const std::string& win);
  // The helpers the form's parts build with (a card, a section, a caption, a field, a choice row...),
  // over what the parts share: the window, the frame of the cards, the number of files, the spacing.
  struct FormKit;
  // The button bar, the one-file left pane with its preview check, and the scrolling canvas with the
  // wheel; returns the frame inside the canvas that takes the cards.
  std::string _build_form_frame(const std::string& win);
  // The header card: the file's name, its media line and the hint, or the count of files.
  void _build_form_header(const FormKit& k);
  // CODEC and the four cards shown only for some codecs, with the traces that follow the codec;
  // leaves `_xform_cards` empty for the cards after them.
  void _build_codec_cards(const FormKit& k);
  // ALPHA, KEY (matte), COPY / CONVERT, RESOLUTION, OUTPUT NAME and TIMING: what the file becomes.
  void _build_output_cards(const FormKit& k);
  // The OUTPUT NAME card: the name (one file only), the suffix, the folder and the name it makes.
  void _build_output_name_card(const FormKit& k);
  // MASK, CROP, AUDIO, FLIP, ROTATE and PLAYBACK: what is done to the picture and its time.
  void _build_transform_cards(const FormKit& k);
  // The ROTATE card: the turns, the custom angle with its fill, and the size the turn makes.
  void _build_rotate_card(const FormKit& k);
  // After the last card: the codec cards shown or hidden to match the codec, and for one file the
  // preview built (or the left pane shrunk) with the panes refitted after every resize.
  void _settle_form(const FormKit& k);
  // "Clear all", "Save & Close" and "Cancel" on the button bar.
  void _build_button_row(const FormKit& k);
  std::string _eff_codec();
  bool _dxv_route_ame();
  void _upd_codec_sections();
  void _update_name_preview();
  void _update_rotate_preview_lbl();
  void _nudge_rotate(int delta);
  void _browse_out_dir();

  // ---- reverse playback: seek-stepped and the rendered proxy (dialog_reverse.cpp) ----
  void _seek_reverse_stop(const std::string& which);
  void _invalidate_reverse_proxy();
  // One player's seek-stepped run: the player stays paused and each tick seeks one step back.
  struct SeekReverseState {
    bool active = true;
    MpvPreview* player = nullptr;  // stopped before the player goes
    std::pair<double, double> bounds{0.0, 0.0};
    bool pingpong = false;
    double fps = 25.0, speed = 1.0;
    int dir = -1;
    double pos = 0.0;
    tk::TimerId job;
    double last_wall = 0.0;
  };
  std::map<std::string, SeekReverseState> _seek_rev;  // by slot: "inline" or "fs"
  bool _seek_reverse_eligible();
  std::pair<double, double> _seek_reverse_bounds();
  bool _seek_reverse_active(const std::string& which);
  void _seek_reverse_begin(const std::string& which, MpvPreview* player);
  void _seek_reverse_tick(const std::string& which);
  void _seek_reverse_pause(const std::string& which);
  void _seek_reverse_resume(const std::string& which);
  dialog::ReverseWindow _reverse_preview_bounds();
  dialog::ReverseProxyKey _reverse_key();
  bool _reverse_proxy_eligible();
  bool _reverse_proxy_valid();
  using ProxyReady = std::function<void(const std::string& path)>;
  using ProxyFailed = std::function<void(const std::string& error)>;
  // Calls `on_ready` at once with a proxy still valid, else renders one on a worker and calls one of
  // the two when it ends (neither when the render went stale or the dialog closed).
  void _ensure_reverse_proxy(ProxyReady on_ready, ProxyFailed on_fail);
  void _reverse_proxy_done(int gen, const std::optional<std::string>& out_path,
                           const dialog::ReverseProxyKey& key, const std::optional<std::string>& error,
                           const ProxyReady& on_ready, const ProxyFailed& on_fail);
  void _cleanup_reverse_proxy();
  // Makes the render in flight stale and stops it (its file goes); the current proxy stays. Every
  // step that moves the render generation on goes through this one.
  void _abandon_reverse_render();
  void _begin_reverse_playback_proxy();
  void _rev_prime_reverse_playback(int attempt);
  void _rev_update_playhead_from_proxy(bool pingpong);
  void _apply_reverse_to(MpvPreview* player);
  std::optional<dialog::ReverseProxyKey> _rev_proxy_key;
  // The render in flight, so that one gone stale is stopped and its file removed.
  struct ProxyRender;
  std::shared_ptr<ProxyRender> _rev_render;
  // Removes proxies of earlier runs left in `dir` for more than a day; how many went.
  static int _sweep_stale_reverse_proxies(const std::string& dir);
  // ---- the trim timeline: its card, transport row, pointer and trim texts (dialog_timeline.cpp) ----
  void _build_timeline(const std::string& parent, int pad);
  void _tl_draw();
  void _tl_update_lbl();
  // The playhead's line and knob on a canvas `width` wide (after its old ones are gone).
  void _tl_playhead_items(double width);
  void _tl_playhead_redraw();
  void _on_trim_entry_change(const std::string& which);
  // The first file's own rate is known: frame counts of the trim texts are read (or, where a drag
  // wrote them, written) again at it, and the timeline and the player follow.
  void _adopt_first_file_rate(double fps);
  void _build_transport(const std::string& parent);
  void _stop_preview();
  // Seeks the inline player exactly to `t`, a point the user chose (Stop, the playhead, a new in
  // point), and keeps the playhead there until the player has taken the seek.
  void _seek_chosen(double t);
  struct PendingSeek {
    double target = 0.0;
    std::optional<double> from;  // the player's position when the seek was asked for
  };
  std::optional<PendingSeek> _ph_seek;
  void _tl_mouse_down(double x);
  void _tl_mouse_move(double x);
  // Writes the in (`start`) or out point `t` as timecode into its variable and entry, with the
  // entry's trace turned away.
  void _tl_write_trim(bool start, double t);
  // The last trim texts the timeline wrote: those count frames at the rate the timeline then knew.
  std::optional<std::string> _tl_wrote_start, _tl_wrote_end;
  std::optional<std::string> _tl_drag;  // "start", "end" or "play" while button 1 drags
  std::shared_ptr<RoundButton> _play_btn;
  std::optional<std::string> _snd_chk;

  // ---- the preview pane, the media probe, the inline player and shortcuts (dialog_preview.cpp) ----
  void _build_preview(const std::string& parent, int pad);
  void _probe_info(const std::string& path);
  void _set_info_lbl(const std::string& text);
  void _bind_shortcuts(const std::string& win);
  void _sc_escape();
  double _rotate_angle();
  // Puts the geometry chain on the player; while paused, shows the exact frame at `time_pos` (or
  // the current frame again).
  void _schedule_preview(std::optional<double> time_pos = std::nullopt);
  void _on_playdir_change();
  void _rev_reset_clock();
  void _mpv_begin_play();
  void _mpv_pause();
  void _toggle_playback();
  void _on_loop_toggle();
  void _on_sound_toggle();
  // The geometry chain every play mode starts from, and the Speed field as a factor (1.0 unless it
  // reads as a number above 0).
  std::string _mpv_filters();
  double _mpv_speed();
  // The decoder the loaded file is read by (its record's video_decoder; "" for libmpv's choice).
  std::string _source_decoder();
  // The preview's nominal size, not scaled: the surface's size before its first fit.
  static constexpr int _PW = 600, _PH = 338;
  // Options every player of the dialog gets on top of the player's own: no URL hooks or scripts, so
  // a file named like a URL is only ever read as a file.
  static inline std::vector<std::pair<std::string, std::string>> player_options = {{"ytdl", "no"},
                                                                                   {"load-scripts", "no"}};
  std::optional<std::string> _preview_holder, _preview_surface;
  std::function<void()> _fit_mv;  // the surface's fit; empty until a surface is built
  void _build_video();
  void _grab_mpv_aspect(int tries = 25);
  // A player of the dialog on `frame`; throws as MpvPreview does.
  std::shared_ptr<MpvPreview> _new_player(const std::string& frame);
  bool _wants_reverse();
  void _mpv_start();
  void _mpv_apply_state();
  void _mpv_poll();
  // The viewer's next file in the same player, started in the mode the settings call for.
  void _load_into_player(const std::string& path);
  std::optional<double> _loop_end();
  void _apply_state_to(MpvPreview* player);
  void _smooth_playhead();
  void _rev_update_playhead(bool pingpong);
  // The two playheads from given samples (`now` on the monotonic clock, in seconds).
  void _smooth_playhead_at(std::optional<double> t, bool paused, double now);
  void _rev_update_playhead_at(bool pingpong, bool paused, double now);
  static double _clock();
  // Space: false when the key belongs to a text field (it is left to that field).
  bool _sc_space();
  void _sc_fullscreen();
  // A park that waits for the file to finish loading: libmpv drops a seek made before that.
  std::optional<double> _park_at;
  bool _park_exact = false;
  int _park_polls = 0;  // polls since an exact park was first asked for

  // ---- the full-screen player (dialog_fullscreen.cpp) ----
  std::shared_ptr<MpvPreview> _mpv_fs_player;
  bool _fs_loaded_is_proxy = false;
  std::optional<std::string> _fs_bar, _fs_scale, _fs_time;
  std::shared_ptr<RoundButton> _fs_play, _fs_exit;
  tk::TimerId _fs_hide_id;
  bool _fs_guard = false;     // set while the update moves the scrubber, so it does not seek
  double _fs_seen_max = 1.0;  // the scrubber's range while the player gives no duration
  void _toggle_fullscreen();
  void _open_mpv_fullscreen();
  void _close_mpv_fullscreen();
  void _build_fs_overlay(const std::string& fs);
  void _fs_show_overlay();
  void _fs_hide_overlay();
  void _fs_overlay_update();
  void _fs_toggle();
  void _fs_apply();
  void _fs_seek_cmd(const std::string& val);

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
  std::shared_ptr<MpvPreview> _mpv;  // the inline player; none without a preview or libmpv
  tk::TimerId _mpv_poll_id;
  std::optional<std::string> _mpv_fs_win;
  bool _playing_reverse = false;
  std::optional<std::string> _rev_proxy_path;
  int _rev_proxy_gen = 0;
  bool _rev_buffering = false;
  bool _mpv_loaded_is_proxy = false;
  std::optional<double> _rev_t0;
  double _rev_base = 0.0;
  std::optional<std::pair<double, double>> _ph_anchor;  // (player time, clock) of the last new sample
  double _ph_raw = 0.0;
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
  std::optional<std::string> _btn_bar, _left_pane, _preview_box, _scroll_cv, _scroll_vsb, _info_lbl, _pv_name_lbl;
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
  // ---- construction and the variables' seeding (dialog_build.cpp) ----
  FileSettingsDialog(tk::Interp& interp, bool preview_only);
  void construct(const std::string& parent, std::vector<FileRef> infos_in, SaveCallback cb,
                 RaraViduzevApp* app);
  void make_vars(const dialog::DialogForm& f, const FileInfo* first);
  void seed_vars(const dialog::DialogForm& f);
  // ---- saving: each file's record and the rate its trims count at (dialog_overrides.cpp) ----
  // The record for one file when saving `collected`: the whole record, or, when the dialog edits
  // several files or the file's record changed since the dialog opened, the file's stored record with
  // only the fields the user changed.
  FileOverrides record_for(std::size_t i, const FileOverrides& collected,
                           const std::vector<dialog::Group>& touched);
  // The rate at which the frames of a trim count for file `i`: its own probed rate when known, else
  // the rate its record was stored with (one file), else the dialog's rate.
  double rate_for(std::size_t i) const;
  // Starts probing, on a worker, the rate of every file whose rate is not known yet; Save runs again
  // when the answers are in. False when nothing needs probing (or nothing can probe).
  bool probe_missing_rates();
  std::vector<std::optional<double>> _file_rates;  // by file: its own rate, once probed
  bool _rates_probing = false, _rates_tried = false;
  // Drawn widgets of the window, kept so their windows live; destroyed after the window.
  std::vector<std::shared_ptr<void>> parts_;
  std::vector<std::shared_ptr<RoundEntry>> entries_;
  std::vector<std::shared_ptr<RoundButton>> buttons_;
  int seq_ = 0;

 public:
  // ---- widget makers (child: dialog_build.cpp; make_entry, make_button: dialog_form.cpp) ----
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

// ---- the dialog's ffprobe call (dialog_overrides.cpp) ----
// ffprobe's answer for `entries` of the file's first video stream and its format, printed as `of`
// (the path made absolute, ten seconds at most); none when ffprobe fails.
std::optional<std::string> ffprobe_entries(const std::string& ffprobe, const std::string& path,
                                           const std::string& entries, const std::string& of,
                                           const platform::CancelToken* cancel);

// ---- the preview's sizes and paths (dialog_preview.cpp) ----
// The preview surface's size in a holder W x H: the aspect `ar` (16:9 when 0) fitted within `margin`
// of every side, each side at least 20; none for a holder under 30 x 30.
std::optional<std::pair<int, int>> fit_preview_surface(int W, int H, double ar, int margin);
// The path a player is given for a file: absolute, so libmpv never reads a name as a URL.
std::string player_path(const std::string& path);

// ---- the list's way to open dialogs (dialog_build.cpp) ----
// Lets the application's file list open settings dialogs and the viewer (its `_file_dialog_opener`).
void install_file_dialogs(RaraViduzevApp& app);

}  // namespace qorconvert
