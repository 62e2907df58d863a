// The generator's whole panel, `QORGeneratorTab`: a themed frame holding the tool's four
// pages in a notebook, the queues to and from the render worker, the widget styles, and the
// form pieces every page is built from (cards, sections, rows, entries, buttons, font,
// colour, codec and frame-time rows, scrolling containers). The page builders fill the pages.
//
// Its members are defined one source file per part, and each section below names its file:
// window/generator_window.cpp (construction and settings, the notebook, the styles, the scrolling
// containers), window/form_pieces.cpp (the form pieces), window/render_queue_window.cpp (the
// render queue and the export folder), and one file of pages/ per part of a page (page_ltc.cpp,
// page_patterns.cpp, page_pattern_cards.cpp, page_pattern_output.cpp, page_pattern_jobs.cpp,
// page_pattern_preview.cpp, page_avsync.cpp, page_avsync_loop.cpp, page_avsync_preview.cpp,
// page_queue.cpp).
//
// Threads: UI thread only, except the render worker, which shares only `render_engine()`
// (and keeps it alive after the panel has gone: jobs left on the queue still render).
//
// Variables: the rows bind to Tk variables that the panel owns (`var`), so that their traces
// never outlive the row state they call.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorgenerator/engine/avsync_beep.h"
#include "qorgenerator/core/definitions.h"
#include "qorgenerator/engine/live_ltc.h"
#include "qorgenerator/engine/render_queue.h"
#include "qorgenerator/core/state_files.h"
#include "qorgenerator/window/widgets.h"
#include "raster/image.h"
#include "tk/tk.h"
#include "ui/pointer_menu.h"

namespace qorgenerator {

// What a hosting program offers (qorgenerator/generator_tool.h); the panel keeps a copy.
struct GeneratorHost;

struct SyncCheckSetup;

// The encoder the panel uses: the host's `ffmpeg_path` when it names one, else the first "ffmpeg" on
// the search path, else "ffmpeg".
std::string resolve_ffmpeg_path(const GeneratorHost* app);

using FontList = std::vector<std::pair<std::string, std::string>>;

class QORGeneratorTab {
 public:
  // ----- The panel and its settings (generator_window.cpp) -----
  // When the pages behind the first one are built: with the panel (`all`), or each when it is
  // first shown or first needed (`on_first_use`: the tool's window, which then stands sooner and
  // spends nothing on a page that is never opened). A page built late is the page built early: it
  // takes the settings restored for it, and its tab is in the notebook from the start.
  enum class PageBuild { all, on_first_use };
  // Makes the frame `path` (style "QG.TFrame"), starts the render worker (whose messages reach
  // the page as they come: each posts `_poll_progress` to the UI thread), sets the styles, builds
  // the notebook and its four pages (the LTC page only, with `on_first_use`) and restores the last
  // settings from the state file. `app` (null: the tool by itself) is copied. The caller packs the
  // frame. Errors while building reach the caller.
  QORGeneratorTab(tk::Interp& interp, std::string path, const GeneratorHost* app = nullptr,
                  PageBuild pages = PageBuild::all);
  virtual ~QORGeneratorTab();
  QORGeneratorTab(const QORGeneratorTab&) = delete;
  QORGeneratorTab& operator=(const QORGeneratorTab&) = delete;

  const std::string& path() const { return path_; }
  const GeneratorHost* app() const { return app_.get(); }
  // Has the A/V Sync page load tkdnd (where it is installed) when it is built, the only page
  // that takes drops: the stand-alone window starts without it.
  void load_tkdnd_with_avsync_page() { load_tkdnd_with_avsync_ = true; }
  const std::string& ffmpeg_path() const { return ffmpeg_path_; }

  // Stops the live timecode clock's audio stream, if any; never throws (page_ltc.cpp).
  virtual void _stop_clock_audio();
  // Stops the A/V-sync beep stream, if any; never throws (page_avsync_loop.cpp).
  virtual void _stop_avsync_audio();
  // Writes the settings of all pages as the last-state file; a state that could not be written is
  // told in one box (the window closes after it).
  virtual void _autosave_state();
  // The window's close has begun (run_close_sequence): a second request, the window manager's or the
  // host's as it closes, is the same close.
  bool closing_ = false;
  // The settings of all pages as a GeneratorSections ("patterns", "avsync", "ltc").
  virtual Json _collect_all_sections();
  // Applies saved sections to the pages (see state_files.h for what may be applied): each is
  // cleaned first (clean_section), then applied as apply_cleaned_sections does.
  virtual void _apply_sections(const Json& sections);
  // Applies sections already cleaned (load_generator_state, preset_sections_to_apply), as they
  // stand: a page not built yet keeps its section until it is.
  void apply_cleaned_sections(const Json& sections);

  // ----- Notebook and pages (generator_window.cpp) -----
  std::string nb;
  std::string tab_ltc, tab_patterns, tab_avsync, tab_queue;
  bool _patterns_tab_active = false;
  // Builds the page of the tab `page` when it is still to be built, and gives it the settings
  // kept for it; true when it was built now.
  bool _build_page(const std::string& page);
  // Builds every page still to be built.
  void _build_pending_pages();
  // The tabs whose pages are still to be built, in the notebook's order.
  const std::vector<std::string>& pending_pages() const { return pending_pages_; }

  // ----- Render queue (render_queue_window.cpp) -----
  const std::shared_ptr<RenderEngine>& render_engine() const { return engine_; }
  // Gives the job its id (stored in `job`), its row ("Queued…" or "Staged") and its output
  // path entry, brings the Queue page to the front, then queues it (`run_now`) or stages it.
  void _submit_job(RenderJob& job, bool run_now = true);
  // Hands every staged job to the render queue, oldest first, showing each "Queued…".
  void _render_staged();
  // Marks the job cancelled, shows "Cancelling…" in its row (drawn at once), then stops its
  // encoder (up to 3 s, then killed). A job that has ended keeps its row as it is. From then on the
  // row takes no progress text, only the job's end ("Cancelled", or the outcome it reached first).
  void _cancel_job(const std::string& job_id,
                   const std::optional<std::filesystem::path>& out_path = std::nullopt);
  // The queue list's commands.
  void _sort_queue_by(const std::string& col);
  std::vector<std::string> _selected_job_ids();
  void _cancel_selected_jobs();
  void _open_selected_job_folder();
  void _on_queue_right_click(int y, int x_root, int y_root);
  void _release_queue_menu_grab();
  std::map<std::string, std::string> _queue_rows;
  std::map<std::string, std::optional<std::filesystem::path>> _queue_paths;
  // The jobs whose rows say "Cancelling…" and wait for their end.
  std::set<std::string> _cancelling_jobs;
  std::vector<std::shared_ptr<const RenderJob>> _staged_jobs;
  std::string tree_queue;
  std::string _queue_menu;
  // Posts `_queue_menu`; made at the first right click, which start-up need not pay for.
  std::optional<ui::PointerMenu> _queue_menu_poster;
  std::optional<std::string> _queue_sort_col;
  bool _queue_sort_reverse = false;

  // ----- Queue & Presets page: the presets card (page_queue.cpp) -----
  // The card under the queue list: include ticks, name, search and the pick list.
  void build_presets_card(const std::string& parent);
  // Reads the presets file and lists its names, sorted, under the current search.
  void _refresh_presets_list();
  // Offers the names that hold the trimmed, lower-cased search text; clears a pick no longer offered.
  void _apply_preset_filter();
  void _on_preset_search();
  // Saves the ticked pages under the trimmed name; loads, deletes the picked preset.
  void _save_preset();
  void _load_preset();
  void _delete_preset();
  // Writes the picked preset (or all) to a chosen JSON file; merges a chosen file's presets in.
  void _export_presets_json();
  void _import_presets_json();
  // The proposed export file name of a preset: separators and leading dots replaced.
  static std::string preset_export_file_name(std::string_view preset_name);
  // save_presets, telling the user when an unreadable presets file was moved aside first, and in a
  // box ("<file> could not be saved (<reason>)") when the file could not be written.
  bool write_presets(const Json& presets);
  // The A/V Sync page's section of the sections record, and applying a cleaned one back.
  Json _collect_avsync_section();
  void _apply_avsync_section(const Json& d);
  std::vector<std::string> _all_preset_names;
  std::string cb_presets;
  // The file dialogs (the chosen path, "" when cancelled) and the yes/no question. Tests
  // replace them.
  std::function<std::string(const std::string& initial_file)> _ask_save_json;
  std::function<std::string()> _ask_open_json;
  std::function<bool(const std::string& title, const std::string& text)> _ask_yes_no;

  // ----- Export folder (render_queue_window.cpp) -----
  // Fills the field with "<host source or output>/QOR Generator", creating it.
  void _use_source_folder(tk::Var& out_dir_var);
  // The folder a job is written to: the field, else the host's output then source folder,
  // else the desktop folder. Creates nothing.
  std::string _resolve_export_dir(tk::Var& custom_var);
  // The user's desktop folder: `xdg-user-dir DESKTOP`, else ~/Desktop.
  static std::string desktop_dir();

  // Message boxes: (icon, title, text), each over the panel's own window (hosted too, where the
  // host's main window is another one). Tests replace it.
  std::function<void(const std::string&, const std::string&, const std::string&)> _message_box;
  // Opens a folder in the desktop's file manager (an argument vector, never a shell):
  // "gio open <folder>", else "xdg-open <folder>". Returns the error text, empty on success.
  std::function<std::string(const std::string& folder)> _open_folder;
  bool _live_clock_playing = false;
  tk::TimerId _live_clock_job;

  // ----- Test Patterns page: frame and pattern card (page_patterns.cpp) -----
  std::vector<std::string> _all_pattern_ids, pattern_ids;
  std::string cb_pattern, f_move_loop_row;
  // The option sections shown for some patterns, and the section they stand above; a frame
  // not built yet is empty and left alone.
  std::string f_opt_step, f_opt_crosshatch, f_opt_colorgrid, f_opt_moving, f_opt_tc, f_global_overlay;
  // The selected pattern id (the default pattern when nothing is selected).
  std::string selected_pattern_id();
  void _on_pattern_search();
  void _on_pattern_selected();
  void _update_pattern_option_visibility();
  void _sync_move_loop_duration();  // page_pattern_jobs.cpp

  // ----- Test Patterns page: the align grid, moving pattern, logo, Timer and text overlay cards
  //       (page_pattern_cards.cpp) -----
  std::string _grid_cell_px_entry, _grid_rows_label, _grid_rows_spin, _grid_cols_spin;
  std::string f_move_count_row, _move_thickness_entry;
  std::string f_logo_section, _logo_path_row, btn_logo_browse, cb_logo_pos;
  std::map<std::string, std::string> rb_logo_mode;  // mode value -> its radio button
  std::string f_tc_text_row, _tc_bg_color_row;
  std::string f_text_overlay_section;
  // Centres as fractions of the frame, set by dragging on the preview; plain numbers, so
  // whoever sets them redraws.
  double v_logo_custom_x = 0.85, v_logo_custom_y = 0.85;
  double v_tc_pos_x = 0.5, v_tc_pos_y = 0.5;
  // The open-file dialog: (owner window, filter label, its patterns as a Tcl list) -> the
  // chosen path, "" when cancelled. Tests replace it.
  std::function<std::string(const std::string&, const std::string&, const std::string&)> _choose_file;
  void _browse_logo();
  void _browse_text_font();
  void _browse_tc_font();
  void _sync_tc_auto_duration();  // page_pattern_jobs.cpp
  // Shows the Timer's "Static text" row only in the static mode.
  void _sync_tc_text_row_visibility();
  void build_align_grid(const std::string& inner);
  void build_moving_options(const std::string& inner);
  void build_logo(const std::string& inner);
  void build_timer(const std::string& inner);
  void build_text_overlay(const std::string& inner);
  // A check button on `v` whose click redraws the preview, packed at the west of `parent`.
  std::string preview_check(const std::string& parent, const std::string& text, tk::Var& v);
  // A row with a caption and a read-only dropdown listing `values` themselves; returns it.
  std::string choice_row(const std::string& parent, const std::string& label, int label_width, tk::Var& v,
                         std::initializer_list<std::string_view> values, int width);
  // Asks for one file matching the filter and, when one is chosen, stores it and redraws.
  void browse_file_into(tk::Var& v, const std::string& filter_label, const std::string& patterns);

  // ----- Test Patterns page: LTC audio section, export rows, PREVIEW card and wiring
  //       (page_pattern_output.cpp) -----
  // The LTC AUDIO section and the export rows at the foot of the options column.
  void build_pattern_output(const std::string& inner);
  // The PREVIEW card beside `options_column`, the preview state, the option traces, the first
  // visibility update and the first preview 50 ms later.
  void build_preview_pane(const std::string& options_column);
  std::string _accurate_preview_btn, preview_canvas;
  // The last drawn image on the canvas (x, y, width, height); nothing before the first.
  std::optional<std::array<double, 4>> _preview_box;
  bool _accurate_preview_running = false, _accurate_preview_active = false;
  std::unique_ptr<tk::Photo> _accurate_preview_photo, _preview_photo;
  // Whether images, drawing and their hand-over to Tk work here; set once by the build.
  bool _pil_ok = false;
  long long _preview_frame_i = 0;
  tk::TimerId _preview_anim_job, _preview_configure_job;
  // The check behind `_pil_ok`. Tests replace it before the panel is built.
  static std::function<bool(tk::Interp&)> _raster_check;
  void _update_accurate_preview_note();
  void _on_accurate_preview();
  // Redraws 120 ms after the last size change, while the page is shown.
  void _on_preview_configure();
  // A press or drag at canvas (x, y): moves the logo centre, or the Timer text on that pattern.
  void _preview_logo_drag(int x, int y);
  void _preview_text_drag(int x, int y);
  void _browse_pattern_dir();
  // The page's pattern options; `pattern` (else the selected one) picks the line controls.
  PatternOptions _pattern_opts(std::optional<std::string> pattern = std::nullopt);
  // The page as one pattern render job. A file name that would leave the folder fails with
  // std::invalid_argument.
  // `for_preview`: the job of a one-frame preview, which writes no export; its name and folder are
  // neither looked up nor checked.
  RenderJob _pattern_job_params(bool for_preview = false);
  std::string _pattern_out_ext(bool has_audio = false);
  void _on_generate_pattern();
  void _on_queue_pattern();
  // Builds and checks the job (warning and nothing submitted on a fault), then submits it.
  RoundButton* accurate_preview_button_ = nullptr;

  // ----- Test Patterns page: the live preview (page_pattern_preview.cpp) -----
  // Draws the selected pattern at its frame size with the logo and text overlay, fitted into
  // the canvas; a moving pattern draws its next frame 100 ms after each draw. Draws nothing
  // while the page is hidden or the accurate frame is shown; a failure shows its message in red.
  // (`_update_preview` itself is declared with the page builders below.)
  // The placeholder drawn instead when images cannot be drawn here.
  void _update_preview_fallback(const std::string& cv, long long w, long long h, const std::string& pattern);
  void show_preview_error(const std::string& message);
  // Puts the composed picture (`_preview_cache_img`) on `_preview_photo` at dw x dh: as it is when
  // it has that size, else scaled, only where it changed when little did.
  void _show_preview_picture(long long dw, long long dh);
  // The last composited frame at its render size and the inputs it was drawn from.
  std::string _preview_cache_key;
  std::shared_ptr<raster::Image> _preview_cache_img;
  // What `_preview_photo` shows when it is a scaled picture: the composited frame it was scaled
  // from and the scaled copy. A redraw whose frame differs from that one in a small part only (a
  // drag of the logo or the text) scales again and hands to Tk only what that part reaches.
  std::shared_ptr<const raster::Image> _preview_shown_from;
  raster::Image _preview_shown;
  // The size the live preview draws a typed frame at: the frame itself when it has at most
  // PREVIEW_MAX_RENDER_PIXELS (a 4K frame) and no side above 16384, else the same shape cut down
  // to fit both, with `scale` the factor the overlays are drawn at. Typing a huge size then
  // never allocates it on every keystroke; the render job keeps the typed size.
  static constexpr long long PREVIEW_MAX_RENDER_PIXELS = 3840LL * 2160LL;
  struct PreviewRenderSize {
    long long width, height;
    double scale;
  };
  static PreviewRenderSize preview_render_size(long long pw, long long ph);

  // ----- Test Patterns page: automatic durations and the accurate preview's render
  //       (page_pattern_jobs.cpp) -----
  // The page variable `name` as a whole number (an integer variable cuts a decimal text toward
  // zero; a text variable must hold a whole number), else `default_value`.
  long long _safe_int(std::string_view name, long long default_value);
  // The variable as a percentage held to 0..100, as a fraction; `default_pct` / 100, not held,
  // when it does not read as a number.
  double _safe_pct(std::string_view name, double default_pct);
  // One seamless cycle of the selected moving pattern in seconds; nothing when it has none.
  std::optional<double> _moving_loop_period_seconds();
  // The Timer's countdown or count-up length in seconds; nothing for a mode that never ends.
  std::optional<double> _tc_auto_duration_seconds();
  // What one accurate-preview render needs, copied off the panel when it starts, so that the
  // render thread never reads the panel.
  struct AccurateRender {
    std::string ffmpeg_path;
    std::chrono::milliseconds render_timeout{30000}, extract_timeout{20000};
    std::filesystem::path temp_root;  // the private folder is made in it
    std::shared_ptr<platform::CancelToken> cancel;
  };
  // The frame flattened onto black, or the text of the failure.
  struct AccurateOutcome {
    std::optional<raster::Image> frame;
    std::string error;
  };
  // Renders the job's first frame with its export codec into a private temporary folder and
  // removes the folder again, whatever the outcome. Any thread; blocks until both encoder runs
  // have ended. Never throws.
  static AccurateOutcome _accurate_preview_worker(const AccurateRender& how, const RenderJob& job);
  // Takes the page's job and starts its render on a thread of its own; the outcome comes back
  // on the UI thread to `_accurate_preview_done` or `_accurate_preview_failed`, and is dropped
  // when the panel or its window has gone meanwhile.
  void start_accurate_preview();
  void _accurate_preview_done(raster::Image img);
  void _accurate_preview_failed(const std::string& message);
  // The encoder's time-outs of the render and of the frame extraction. Tests shorten them.
  std::chrono::milliseconds _accurate_render_timeout{30000}, _accurate_extract_timeout{20000};
  // The folder the private render folder is made in: $TMPDIR, else /tmp, when empty.
  std::filesystem::path _accurate_temp_root;
  // Ties running renders to the panel: its end stops their encoders, and outcomes posted after
  // it find `alive` expired and are dropped.
  struct AccurateLink {
    std::shared_ptr<platform::CancelToken> cancel = std::make_shared<platform::CancelToken>();
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    AccurateLink() = default;
    AccurateLink(const AccurateLink&) = delete;
    AccurateLink& operator=(const AccurateLink&) = delete;
    ~AccurateLink() { cancel->cancel(); }
  };
  AccurateLink accurate_link_;
  // Outcomes that reached the UI thread while the panel lived, shown or dropped for a window
  // that had gone.
  int _accurate_handbacks = 0;
  // The page's saved settings (page_pattern_output.cpp): each key of PATTERNS_SECTION_VARS with
  // its variable's value (text, whole number or true/false by its kind), then "pattern" and the
  // four centres.
  // Applying writes the variables of the keys present (their traces fire), selects the saved
  // pattern, and redraws.
  Json _collect_patterns_section();
  void _apply_patterns_section(const Json& d);
  // The values of `vars` as saved (a value its kind cannot hold is left out), and their writes
  // back from a cleaned section (keys it lacks are left alone); page_pattern_output.cpp.
  Json collect_section_vars(std::span<const SectionVar> vars);
  void apply_section_vars(std::span<const SectionVar> vars, const Json& d);

  // ----- LTC page: WAV export form (page_ltc.cpp) -----
  struct LtcJobParams {
    Timecode start{0, 0, 0, 0, FpsKey::Fps25};
    double duration = 0;
    double level = -3.0;
    int bits = 16;
    std::filesystem::path out_path;
  };
  std::string cb_ltc_fps, chk_ltc_df, lbl_ltc_status, pb_ltc;
  void _browse_ltc_dir();
  // The form read as the job takes it; a file name that would leave the folder fails with
  // std::invalid_argument.
  LtcJobParams _ltc_job_params();
  void _on_generate_ltc();
  void _on_queue_ltc();
  // The folder chooser (owner window -> chosen folder, "" when cancelled). Tests replace it.
  std::function<std::string(const std::string& owner)> _choose_folder;

  // ----- LTC page: live clock and its LTC audio (page_ltc.cpp) -----
  std::string lbl_clock, btn_clock_play;
  std::optional<Timecode> _clock_tc;
  // Set while the clock runs: where real time counts the shown frame from.
  std::optional<LiveClockCounter> _clock_counter;
  std::unique_ptr<ClockAudioStream> _clock_audio_stream;
  // Opens the live LTC stream from a timecode (throws when it cannot). Tests replace it.
  std::function<std::unique_ptr<ClockAudioStream>(const Timecode&)> _open_clock_audio;
  // The monotonic clock the live clock counts with. Tests replace it.
  std::function<LiveClockCounter::Clock::time_point()> _clock_now;
  void _build_clock_section(const std::string& parent);
  Timecode _clock_current_tc();
  void _clock_play();
  void _clock_pause();
  void _clock_stop();
  void _clock_reset();
  void _clock_tick();
  void _clock_redraw();
  void _start_clock_audio();

  // ----- LTC page: timeline (page_ltc.cpp) -----
  struct TimelineRange {
    Timecode start;
    double duration;
    FpsKey fps_key;
  };
  std::string lbl_timeline_tc, timeline_canvas;
  double _timeline_frac = 0.0;
  std::pair<long long, long long> _timeline_size{0, 0};
  void _build_timeline_section(const std::string& parent);
  TimelineRange _timeline_range();
  Timecode _timeline_tc_at(double frac);
  void _timeline_scrub(int x);
  void _timeline_nudge(int direction);
  void _timeline_wheel(int delta);
  void _timeline_jump_clock();
  void _timeline_reset();
  bool _timeline_live_scroll_enabled();
  void _timeline_on_configure(std::optional<std::pair<long long, long long>> size = std::nullopt);
  void _draw_timeline();
  // The LTC page's saved settings: each key of LTC_SECTION_VARS with its variable's value
  // (text, or true/false); applying sets the variables of the keys present, then redraws
  // the timeline.
  Json _collect_ltc_section();
  void _apply_ltc_section(const Json& d);

  // ----- A/V Sync page (page_avsync.cpp; its preview in page_avsync_preview.cpp, the preview
  //       loop and the beep in page_avsync_loop.cpp) -----
  // The page's parts, in the order the page builds them (the column's cards, then the preview).
  void build_avsync_import(const std::string& left);
  void build_avsync_signal(const std::string& card);
  void build_avsync_logo(const std::string& card);
  void build_avsync_export(const std::string& card);
  // Redraws the A/V preview from the page's current values (page_avsync_preview.cpp).
  virtual void _draw_av_preview();
  // The same frame in canvas shapes only (no image), drawn when `_pil_ok` is false.
  void _draw_av_preview_fallback(const std::string& cv, long long w, long long h, double flash_level,
                                 double beep_level, long long frame_offset, long long offset_frames,
                                 long long beep_freq, double interval, long long interval_frames);
  // The picture on the preview canvas; each frame that reaches the canvas is put into it.
  std::unique_ptr<tk::Photo> _av_preview_photo;
  std::string av_preview_canvas, av_import_card, av_offset_spin, chk_av_audio_out;
  std::string _avsync_drop_hint, _av_logo_path_row, btn_av_logo_browse, cb_av_logo_pos;
  std::map<std::string, std::string> rb_av_logo_mode;  // mode id -> its radio button
  // The last preview image drawn on the canvas (x, y, width, height); nothing before the first.
  std::optional<std::array<double, 4>> _av_preview_box;
  tk::TimerId _av_preview_configure_job, _av_preview_anim_job, _avsync_audio_restart_job;
  // Wall-clock seconds the preview's clip time counts from; set once by the build.
  double _av_preview_start = 0;
  bool _av_preview_active = false;
  // The logo centre as fractions of the frame, set by dragging; plain numbers, no trace.
  double v_av_logo_custom_x = 0.85, v_av_logo_custom_y = 0.85;
  // The preview loop (page_avsync_loop.cpp): while the page is in front it draws every 40 ms,
  // counted from the end of each draw, and the beep starts and stops with it. Its timers belong to
  // the panel's frame.
  void _start_av_preview_loop();
  void _stop_av_preview_loop();
  void _av_preview_tick();
  // One redraw 120 ms after the last size change of the canvas, while the loop runs.
  void _on_av_preview_configure();
  // A press or drag at canvas (x, y) puts the logo's centre there, as fractions of the shown
  // image held to 0..1, and the position to "custom_xy".
  void _av_preview_logo_drag(int x, int y);
  // Stops the beep, then starts a new one when the loop runs and the box is ticked; a failure
  // leaves it silent without a word.
  virtual void _start_avsync_audio();
  // Starts the beep anew 150 ms after the last call; opens nothing itself.
  void _restart_avsync_audio_debounced();
  // The window is going: the preview loops and every pending page timer stop (the beep itself
  // is stopped by `_stop_avsync_audio`), so that none runs against a panel that has gone.
  void _stop_page_timers();
  std::unique_ptr<BeepStream> _avsync_audio_stream;
  // Opens the beep's stream (throws when it cannot). Tests replace it.
  std::function<std::unique_ptr<BeepStream>(const BeepSettings&)> _open_avsync_audio;
  // The clip import, the checker window and the export (page_avsync.cpp).
  // The picked clip ("" when cancelled), from the owner window. Tests replace it.
  std::function<std::string(const std::string& owner)> _choose_sync_video;
  void _on_import_sync_video();
  // Drop data: a Tcl list of paths; the first usable item goes to the checker.
  void _on_avsync_drop(const std::string& data);
  // Loads the clip into the open checker window, else opens one. The window is kept by its Tk
  // path ("" before the first), which outlives the window's own object.
  void _open_sync_checker(const std::string& path);
  std::string _sync_check_win;
  // How new checkers are set up; nothing: the defaults. Tests replace it.
  std::shared_ptr<SyncCheckSetup> _sync_check_setup;
  void _browse_av_logo();
  void _browse_av_dir();
  // The page as one A/V-sync render job. A file name that would leave the export folder fails
  // with std::invalid_argument.
  RenderJob _avsync_job_params();
  void _on_generate_avsync();
  void _on_queue_avsync();
  // Builds a clip job with `build` and submits it, unless it is refused with a warning and
  // nothing submitted: a name leaving the folder (std::invalid_argument from `build`), a
  // duration not above zero, or a frame size the codec cannot encode.
  void submit_video_job(const std::function<RenderJob()>& build, bool run_now);

  // ----- Tk variables of the pages, by name ("v_pat_fps" ...); made empty on first use
  //       (generator_window.cpp) -----
  tk::Var& var(std::string_view name, std::string_view initial = {});

  // ----- Form pieces (form_pieces.cpp; the scrolling containers generator_window.cpp's) -----
  // A rounded card in `parent`; returns its content frame.
  std::string _card(const std::string& parent, const std::string& title = {}, bool expand = false);
  // A collapsible section: its header goes into `parent`; returns the body frame.
  std::string _section_header(const std::string& parent, const std::string& title, bool start_expanded = true,
                              std::optional<long long> pad_top = std::nullopt);
  std::string _row(const std::string& parent);
  // A plain Tk entry on `var`, returned unplaced.
  std::string _entry(const std::string& parent, tk::Var& var, int width = 10);
  // A rounded button, returned unplaced.
  RoundButton& _btn(const std::string& parent, const std::string& text = {},
                    std::function<void()> command = {}, bool primary = false);
  std::string _labeled_entry(const std::string& parent, const std::string& label, tk::Var& var,
                             int width = 12);
  // Scrolling containers; both return the inner frame the page builds into. With `fill_height`
  // the inner frame is at least as tall as the view, so that what expands in it fills the view.
  std::string _make_scrollable(const std::string& parent, bool fill_height = false);
  // Before the window first shows: lays the LTC page out at the width its scrolling canvas will
  // have in a window `window_width` pixels wide, so that the page is laid out, and drawn, at its
  // final width from the first. The canvas still sets the width it really gets when it is laid out.
  void _plan_first_page_width(long long window_width);
  // Before the window first shows: holds the LTC page back from its scrolling canvas until the
  // window is laid out, and gives back what hands it over (run it once every widget has its first
  // size). A canvas maps the window of its window item as soon as that window asks for a size, mapped
  // or not: the page and its cards would be mapped, and drawn, while the window is still being laid
  // out, and again as it shows. Held, the page is placed in the canvas at the size the item gives it:
  // laid out, and mapped only when handed over, at its final size, with nothing of it to draw yet.
  tk::Callback _hold_first_page_until_laid_out();
  std::string _make_left_scrollable(const std::string& parent, long long width,
                                    const std::optional<std::string>& paned = std::nullopt);

  // The installed fonts, scanned once per panel.
  const FontList& _installed_fonts();
  // A font dropdown with "Browse…" below it; returns the dropdown.
  std::string _font_row(const std::string& parent, const std::string& label, tk::Var& path_var,
                        std::function<void()> browse_cmd);
  // A colour field with a clickable swatch; returns the swatch (its parent is the row). The swatch
  // shows the colour the clip and the preview draw for the field's text, `fallback` (the field's
  // default) for a text they cannot read.
  std::string _color_row(const std::string& parent, const std::string& label, tk::Var& var,
                         std::string_view fallback);
  void _safe_swatch_update(const std::string& swatch, tk::Var& var, std::string_view fallback);
  // The "1 frame = … ms" label beside a frame-rate dropdown.
  std::string _fps_ms_label(const std::string& parent, tk::Var& fps_var);
  // The dropdown `path` of the tool's style with `options`, its list in the tool's colours.
  void _combobox(const std::string& path, std::initializer_list<tk::Obj> options);
  // A read-only frame-rate dropdown on `var`, which it first sets to the label of `dflt`;
  // returned unplaced.
  std::string _fps_combobox(const std::string& parent, tk::Var& var, FpsKey dflt = FpsKey::Fps25);
  // "App default (<family>)": the font entry for an empty path, naming the family Tk really
  // draws the interface font with on this machine.
  std::string _default_font_label();
  // A codec dropdown on a variable holding a codec key; returns the dropdown.
  std::string _codec_row(const std::string& parent, const std::string& label, tk::Var& codec_var,
                         std::optional<std::vector<Label>> choices = std::nullopt);

  // The colour a colour field's text stands for, as "#rrggbb": what the clip and the preview draw
  // for it (colour_field_hex), `fallback` when they cannot read it.
  static std::string _safe_color(std::string_view text, std::string_view fallback = "#ffffff");
  // "1 frame = 40 ms" for a frame-rate dropdown label.
  static std::string _frame_ms_text(std::string_view fps_label);
  // The key whose dropdown label is `label`, 25 when none is.
  static FpsKey _fps_key_from_label(std::string_view label);

  // The colour dialog: the chosen "#rrggbb", or "" when cancelled. Tests replace it.
  std::function<std::string(const std::string& initial)> _choose_color;

  // ----- Page builders and page behaviour (each in the file of its page) -----
  virtual void _build_ltc_tab(const std::string& parent);  // page_ltc.cpp
  virtual void _build_patterns_tab(const std::string& parent);  // page_patterns.cpp
  virtual void _build_avsync_tab(const std::string& parent);  // page_avsync.cpp
  virtual void _build_queue_tab(const std::string& parent);  // page_queue.cpp
  virtual void _on_tab_changed();  // page_avsync_loop.cpp
  virtual void _on_grid_auto_toggled();  // page_pattern_cards.cpp
  virtual void _update_preview();  // page_pattern_preview.cpp
  // The size a preview is drawn at on `canvas`: its laid-out size, or before layout its requested
  // size (480 x 270 when none is set); nothing when the canvas is gone or unreadable
  // (page_pattern_preview.cpp).
  std::optional<std::pair<long long, long long>> _preview_canvas_size(const std::string& canvas);

 protected:
  // ----- What the panel's parts share, each in the file named beside it -----
  struct RowState;
  // Reads the last-state file and applies it; any error is swallowed (generator_window.cpp).
  void _restore_last_settings();
  // The progress pump of the render queue (render_queue_window.cpp): drains the progress messages,
  // handing each to `_on_progress` in their order. The worker posts it to the UI thread after each.
  virtual void _poll_progress();
  virtual void _on_progress(const ProgressMessage& message);
  void set_row_status(const std::string& job_id, const std::string& text);
  void _setup_style();  // generator_window.cpp
  void _build_ui();     // generator_window.cpp
  void submit_ltc(bool run_now);  // page_ltc.cpp
  void build_step_and_crosshatch(const std::string& inner);  // page_patterns.cpp
  void build_global_overlay(const std::string& inner);       // page_patterns.cpp
  // A classic spin box in the page's look, redrawing the preview from its arrows; unplaced
  // (page_patterns.cpp).
  std::string pattern_spinbox(const std::string& parent, tk::Var& v, int from, int to, int width);
  // Sets the clock's timecode; a running clock counts on from it (page_ltc.cpp).
  void set_clock_tc(const Timecode& tc);
  LiveClockCounter::Clock::time_point clock_now() const {
    return _clock_now ? _clock_now() : LiveClockCounter::Clock::now();
  }
  // The form helpers below are form_pieces.cpp's, but for child and options_page
  // (generator_window.cpp) and resolution_row (page_patterns.cpp).
  // A new child path of `parent` named after `stem`.
  std::string child(const std::string& parent, std::string_view stem);
  // A field caption packed at the left of `row` (width in characters; 0: as wide as the text).
  void caption(const std::string& row, const std::string& text, int width = 0);
  // The -width of a caption that lines up at `width` characters and grows for a longer text.
  int caption_chars(const std::string& text, int width);
  void resolution_row(const std::string& parent, tk::Var& w, tk::Var& h, int caption_width);
  // A page split into an options column of `width` and a preview pane that takes the rest;
  // returns the column's inner frame.
  std::string options_page(const std::string& parent, long long width);
  std::string dropdown(const std::string& row, int width, const std::vector<std::string>& choices,
                       RowState& st, tk::Var& var, const std::map<std::string, std::string>& values,
                       const std::string& fallback,
                       const std::function<std::string(const std::string&)>& shown_of);
  // The wheel bindings of a scrolling container's canvas.
  void install_wheel(const std::string& canvas);

  tk::Interp& interp_;
  std::string path_;
  std::unique_ptr<const GeneratorHost> app_;
  bool load_tkdnd_with_avsync_ = false;
  std::string ffmpeg_path_;
  // Sections of pages not built in this panel yet: kept as read, so that a save never
  // loses them.
  Json sections_;

 private:
  // The tab a press of the first button was on, and whether the notebook had the focus then.
  struct TabPress {
    std::string tab;
    bool focus_on_notebook = false;
  };
  std::optional<TabPress> tab_press_;
  std::shared_ptr<RenderEngine> engine_;
  // Held while the panel stands: what the worker posts reaches the panel through it, or nothing.
  std::shared_ptr<QORGeneratorTab*> life_ = std::make_shared<QORGeneratorTab*>(this);
  PageBuild page_build_;
  std::vector<std::string> pending_pages_;
  std::optional<std::string> default_font_label_;
  std::optional<FontList> _font_list_cache;
  // The LTC page's scrolling canvas and the canvas item that holds the page.
  std::string first_page_canvas_, first_page_item_;
  long long next_child_ = 0;
  // Row state before the variables: the variables (and their traces) go first.
  std::vector<std::unique_ptr<RowState>> rows_;
  std::vector<std::unique_ptr<RoundButton>> buttons_;
  std::vector<std::unique_ptr<RoundedCard>> cards_;
  std::map<std::string, std::unique_ptr<tk::Var>, std::less<>> vars_;
};

}  // namespace qorgenerator
