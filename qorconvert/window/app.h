// The converter's application object on the Tk root: the live settings as Tk variables, the file
// list and the queues that workers report through. Its members are defined one source file per part
// of the converter (app_startup.cpp, app_styles.cpp, app_intake.cpp, main_window.cpp, ...).
//
// Threads: everything here runs on the UI thread, except that workers put items on `status_queue` and
// `log_queue` and read `cancel_flag`.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/cancel.h"
#include "qorconvert/window/codec_picker.h"
#include "qorconvert/core/definitions.h"
#include "qorconvert/media/intake.h"
#include "qorconvert/media/naming.h"
#include "qorconvert/media/probe.h"
#include "qorconvert/core/records.h"
#include "qorconvert/media/scan.h"
#include "qorconvert/core/settings_file.h"
#include "tk/tk.h"

namespace qorconvert {

class FileSettingsDialog;
class RoundButton;
class RoundProgress;
struct AmeSettings;
struct SettingChoice;
struct AmeRoutes;
struct RunContext;
struct ConvertSettings;
struct BatchContext;
struct BatchItem;
class BatchRecord;
struct ExportSource;
class ExportWorkers;

// The work the converter's start leaves until the window is drawn or first needed, each step on its
// own. A step set to false runs at the start instead: the program never changes these, tests do so to
// compare what the user sees either way. Read when the application object is built.
struct DeferredSteps {
  // The X input contexts are made once the window is drawn (_hold_input_contexts).
  bool input_contexts = true;
  // tkdnd is loaded and the window made a drop target once the window is drawn (_setup_dnd).
  bool tkdnd = true;
  // The copies and "-version" runs of ffmpeg and ffprobe start once the window is drawn (_check_tools).
  bool tool_checks = true;
  // Where the program loads libmpv ahead (preload_mpv_for_lists), it does so once the list holds
  // files, for the first per-file dialog; set to false, the library is loaded before the window is built.
  bool mpv_preload = true;
};
extern DeferredSteps app_deferred_steps;

// Ties intake workers to the list they fill. The UI thread moves `gen` on whenever it replaces the
// list; a worker's messages go on the queue only while its generation is current, checked and put
// under the one lock, so nothing of a replaced list reaches the new one.
struct IntakeGate {
  std::mutex mutex;
  std::uint64_t gen = 0;                      // guarded by mutex
  SafeQueue<StatusMessage>* queue = nullptr;  // guarded by mutex; none once the application is gone
  // Puts `msg` when `worker_gen` is still current; false otherwise.
  bool put(std::uint64_t worker_gen, StatusMessage msg);
};

// Owns the application's gate and closes it when the application goes, so a worker that outlives
// the window puts nothing anywhere.
class IntakeGateOwner {
 public:
  explicit IntakeGateOwner(SafeQueue<StatusMessage>* queue);
  ~IntakeGateOwner();
  IntakeGateOwner(const IntakeGateOwner&) = delete;
  IntakeGateOwner& operator=(const IntakeGateOwner&) = delete;
  const std::shared_ptr<IntakeGate>& get() const { return gate_; }

 private:
  std::shared_ptr<IntakeGate> gate_;
};

// One file hidden from the folder list, as the excluded-files window lists it: taken off the list
// ("removed", known by its output-record key) or skipped by the user ("skipped", its own record).
struct ExcludedRow {
  std::string kind;
  std::string key;  // "removed" only
  FileRef info;     // "skipped" only
  std::string rel;
  std::string reason;
};

// The file list's filter: the words of the filter text (none for an empty text or the
// placeholder), and whether a file's search text holds every one of them.
std::vector<std::string> filter_terms(const std::string& typed);
bool matches_terms(const FileInfo& info, const std::vector<std::string>& terms);
// The same, with the file's codec label (RaraViduzevApp::_codec_label) already worked out.
bool matches_terms(const FileInfo& info, const std::vector<std::string>& terms, std::string_view codec_label);
// Copies `src` to `dest` through a hidden temporary beside it, with its times and permission bits; an
// existing `dest` is never touched. Throws with the reason, naming `dest` (never the temporary); a
// source that is no regular file (a pipe, a device, a socket, a folder) is never opened to wait or
// read, and throws "not a regular file".
void copy_preserving(const std::filesystem::path& src, const std::filesystem::path& dest);

// What the list asks of the per-file dialog: a settings dialog on the records, the single preview
// window on the first one, or the open preview window following the selection.
enum class FileDialogRequest { settings, preview, follow };

class RaraViduzevApp {
 public:
  // Builds the whole application on the root window; an error leaves the constructor.
  explicit RaraViduzevApp(tk::Interp& root);
  ~RaraViduzevApp();
  RaraViduzevApp(const RaraViduzevApp&) = delete;
  RaraViduzevApp& operator=(const RaraViduzevApp&) = delete;

  // ---- class-level tables ----
  // The file list's columns in display order, their positions and headings.
  static constexpr std::array<std::string_view, 7> _COLS = {"file", "alpha",  "audio", "codec",
                                                            "size", "status", "custom"};
  static const std::map<std::string, int> _CI;
  static const std::map<std::string, std::string> _HEAD_BASE;
  // Order of the Status column when sorted by it; other texts sort after these.
  static constexpr std::array<std::string_view, 6> _STATUS_SORT = {
      STATUS_ERROR, STATUS_MANUAL, STATUS_PENDING, STATUS_CONVERTING, STATUS_DONE, STATUS_SKIPPED};
  // The encoders offered when ffmpeg cannot be asked for its own list.
  static constexpr const std::array<std::string_view, 26>& _FALLBACK_ENCODERS = FALLBACK_ENCODERS;
  // The column keys of the file-information export, in file order.
  static constexpr std::array<std::string_view, 26> _EXPORT_COLS = {
      "file",          "folder",       "name",           "ext",           "size_bytes",    "size_readable",
      "current_codec", "video_codec",  "resolution",     "width",         "height",        "fps",
      "duration_s",    "duration_hms", "pixel_format",   "bit_depth",     "field_order",   "has_alpha",
      "has_audio",     "audio_codec",  "audio_channels", "audio_rate_hz", "video_bitrate", "overall_bitrate",
      "status",        "full_path"};
  // Media Encoder output subfolder names in its interface languages; never deleted when cleaning.
  static inline const std::set<std::string> _AME_OUTPUT_NAMES = {"output", "sortie", "uitvoer", "salida",
                                                                 "ausgabe"};
  static constexpr std::string_view _FILTER_PH = "Filter by name or codec\u2026";

  // Expires when the object goes; tasks posted from other threads check it before they run.
  std::weak_ptr<int> lifetime() const { return life_; }

  // ---- start-up, settings and close (app_startup.cpp) ----
  void _on_close();
  // Writes the settings file; a write that fails says so on the status line ("<file> could not be
  // saved (<reason>)") until a later one succeeds. True when written. The close writes it itself and
  // says a failure in its one box.
  bool _save_config();
  void _load_config();
  // Sets ffmpeg_path and ffprobe_path at once to what is most likely there, and starts the copies and
  // test runs on a worker, whose outcome reaches these members on the UI thread (tools_checked()
  // turns true then).
  void _find_tools();
  void _check_tools(const std::shared_ptr<std::atomic<bool>>& done, const std::filesystem::path& settings_dir,
                    const std::string& path_env, const std::vector<std::string>& copies);
  // Once this ffmpeg's video encoders are known: a stored codec it does not offer falls back to HAP
  // (saved), unless the user has picked another since `stored` was read.
  void _check_stored_codec(const std::string& stored, std::vector<std::string> offered);
  void _ensure_tools();
  bool tools_checked() const { return tools_checked_ && tools_checked_->load(); }
  static std::string _fmt_size(double n_bytes);
  // The live settings as the settings file stores them.
  ConverterConfig current_config() const;

  // ---- font and styles (app_styles.cpp) ----
  void _apply_ui_font();
  void _setup_styles();

  // ---- intake (app_intake.cpp) ----
  void add_files(const std::vector<std::string>& paths);
  std::optional<std::filesystem::path> _common_base(const std::vector<std::filesystem::path>& dropped) const;
  // Loads tkdnd (once the window is drawn: loading costs a part of the start-up) and makes the window
  // a drop target. A tkdnd that is there but fails to load ends the start: the failure is kept in
  // `startup_failure` and the main window destroyed, for the program's entry to report.
  void _setup_dnd();
  std::exception_ptr startup_failure;
  bool _hold_input_contexts();
  // Runs `fn` once the main window is first drawn (or, for a window never shown, after two seconds).
  void _once_drawn(std::function<void()> fn);
  // The main window's first view stands drawn: what waited for it runs, in the order it was asked.
  void _first_view_drawn();
  bool first_view_drawn_ = false;
  std::vector<std::function<void()>> first_view_waiting_;
  void _on_drop(const std::string& data);
  void _browse_add_files();
  // The probe with this application's ffprobe; any thread.
  ProbeResult _detect_alpha_and_codec(const std::filesystem::path& path) const;
  bool _detect_alpha(const std::filesystem::path& path) const;
  void _scan_files();
  void _browse_source();
  void _browse_output();
  void _propose_output();
  ListSnapshot _snapshot() const;
  void _restore(const ListSnapshot& state);
  void _toggle_mode();
  void _update_mode_ui();
  // The pump's first look at a worker's message: a record of the current list joins `files` here,
  // on the UI thread; false for a message of a list that has been replaced.
  bool _admit_intake(const StatusMessage& msg);
  // The list generation that intake workers started now belong to.
  std::uint64_t _list_gen() const;

  // ---- output naming and record (app_naming.cpp) ----
  // The naming settings as they are now (UI thread), for the naming rules and for workers.
  NamingSettings _naming_settings() const;
  std::filesystem::path _out_path_for(
      const FileInfo& info, const std::optional<std::filesystem::path>& output_root = std::nullopt) const;
  std::string _out_stem(const FileInfo& info, std::string_view default_stem) const;
  std::string _out_ext(const FileInfo& info) const;
  std::optional<std::filesystem::path> _output_root() const;
  void _dedupe_quick_outputs();
  void _refresh_quick_status();
  std::optional<std::filesystem::path> _manifest_root() const;
  static OutputManifest _manifest_load(const std::filesystem::path& output_root);
  std::string _manifest_out_str(const FileInfo& info,
                                const std::optional<std::filesystem::path>& output_root = std::nullopt) const;
  // Merges the list into the output record; a write that fails says so on the status line until a
  // later one succeeds. Nothing is said when there is no record to keep (not a scanned folder).
  void _manifest_save();
  // The record's write itself: the notice of its failure ("<record> could not be saved (<reason>)"),
  // or none when it was written or there is none to keep.
  std::optional<std::string> _write_manifest();
  // Outputs that stand at their files' names without the record naming them (a batch killed before it
  // recorded them): the Skipped files take them as their recorded outputs, and the record is saved.
  void _record_standing_outputs();
  // False when the record could not be rewritten, so the caller can say the restore failed.
  bool _manifest_clear_removed(const std::string& key);

  // ---- status pump, batch completion and result windows (app_status.cpp) ----
  // Empties the status queue (each message through _handle_status_msg; one that fails is reported on
  // standard error and the others go on) and the log queue, then runs again 50 ms later.
  void _poll_queues();
  void _handle_status_msg(const StatusMessage& msg);
  // The overall bar and the batch line from the per-file fractions.
  void _refresh_convert_progress();
  // The window of files that need attention (Error, Manual, and the batch's files still Pending), when
  // there are any.
  void _log_summary();
  // The files a batch was started for, as its "NOT REACHED" section counts them and as each one's
  // Done tells whose output it wrote (`encodes`: a conversion, not a copy); at its start.
  void _note_batch(const std::vector<FileRef>& members, bool encodes);
  // The conversion errors window, or a box saying there are none.
  void _show_errors();
  // A clean-up of Media Encoder leftovers on a thread of its own, unless a batch runs.
  void _sweep_if_idle();
  void _schedule_poll(int ms);
  bool _root_alive();
  void _flush_progress();
  // The status line's text; a save that failed and has not succeeded since stays said below it.
  void _set_status_line(const std::string& text);
  // Says below the status line that a save failed (`notice`), in `slot` (one per file the window
  // saves), or takes it back (an empty notice) once a save of that file succeeded.
  void _note_save_failure(std::string& slot, const std::string& notice);
  void _set_progress(double value);
  // The end of a scan or an intake; `notice`: a line to show below the status line's own.
  void _on_scan_done(const std::string& notice = "");
  void _on_file_status(const FileStatusMsg& m);
  void _on_convert_done();

  // ---- Media Encoder watch folders (app_ame.cpp) ----
  // The pipeline's settings as they are now; UI thread. Workers get this copy, never the variables.
  AmeSettings _ame_settings() const;
  // The batch's Media Encoder routes over a snapshot taken now; UI thread, at batch start.
  AmeRoutes _ame_routes(const RunContext& run, const ConvertSettings& convert) const;
  std::optional<CustomAmeCodec> _ame_custom_by_id(std::string_view cid) const;
  // The manual clean of every watch-in folder, after the user's yes. `parent`: the window that holds
  // the input grab (the Media Encoder settings window), so its boxes come up in front of it.
  void _clean_ame_folders_now(const std::string& parent = "");

  // ---- conversion batch and copy-only mode (app_convert.cpp) ----
  // The settings a batch reads, copied now (UI thread); workers get this copy, never the variables.
  ConvertSettings _convert_settings() const;
  BatchContext _batch_context();
  // Gives `ctx` what writes each file's entry into the output record as its output is put in place,
  // on the worker that puts it there (nothing outside a scanned folder): an encode's entry in the
  // same step as its rename, any other output's as its message is posted (_batch_record). `output_root`
  // is the batch's; `encodes`: a conversion, whose entries name the codec (a copy-only batch's do not).
  void _record_outputs(BatchContext& ctx, const std::vector<BatchItem>& items,
                       const std::filesystem::path& output_root, bool encodes);
  void _start_convert(bool only_selected = false);
  void _cancel();
  void _copy_only_selected(std::optional<std::vector<FileRef>> infos = std::nullopt);
  // True when the output the record ties to this source still exists: the file keeps its name.
  bool _is_locked_name(const FileInfo& f) const;
  // The clash tails over the whole list (see _auto_resolve_clashes in batch.h), rows repainted.
  std::vector<std::pair<std::string, std::string>> _resolve_clashes(bool inherent_only = false);
  // The records of the selected rows; a folder row stands for every file under it.
  std::vector<FileRef> _selected_infos();
  // The window as a batch of `total` files starts: the buttons, and the progress and the status line
  // as the batch's first message sets them ("Converting 0 / N"), so that the line never shows the
  // summary of the batch before while this one starts. A notice of this start (`keep_notice`: the
  // files it renamed) stays on the line until that message.
  void _enter_converting(long long total, bool keep_notice = false);
  // Closing during a batch: cancels it and waits, serving the status queue, until its worker has
  // ended (every encoder's process group killed, the temporaries of the files in work removed), or
  // until `limit` has passed.
  void _stop_batch_for_close(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // ---- main window (main_window.cpp) ----
  void _build_ui();
  // The passes of _build_ui, top to bottom, each packing after the one before; WindowBuild holds
  // what they share (the fonts held, the cards a later pass packs against).
  struct WindowBuild;
  void _build_header(WindowBuild& wb);
  void _build_source_card(WindowBuild& wb);
  void _build_settings_card(WindowBuild& wb);
  // The settings card's blocks, left to right, each built from its choice rows.
  void _build_codec_block(WindowBuild& wb, std::span<const CodecChoice> codecs);
  void _build_alpha_key_block(WindowBuild& wb, const SettingChoice& alpha, const SettingChoice& key);
  // A column of one choice under its heading: a read-only list of its labels, or one radio button
  // per value; below it the hint, when there is one. Returns the column.
  static std::string _build_combo_block(WindowBuild& wb, const std::string& name, const std::string& head,
                                        const SettingChoice& row, const tk::Var& var, int width,
                                        const std::string& hint = "");
  static std::string _build_radio_block(WindowBuild& wb, const std::string& name, const std::string& head,
                                        const SettingChoice& row, const tk::Var& var,
                                        const std::string& hint = "");
  void _build_scale_block(WindowBuild& wb, const SettingChoice& scale);
  void _build_parallel_block(WindowBuild& wb, const SettingChoice& jobs);
  void _build_list_card(WindowBuild& wb);
  void _build_action_bar(WindowBuild& wb);
  // The bar's buttons, packed from the right into `bar`: its leftmost and its rightmost button.
  std::pair<std::string, std::string> _build_action_buttons(WindowBuild& wb, const std::string& bar);

  // ---- handlers the main window wires, beside the parts they belong to ----
  // settings panel (settings_panel.cpp)
  void _on_scale_combo();
  bool _main_send_original() const;
  void _set_widget_state(const std::string& widget, const std::string& state);
  std::string _codec_display_name(const std::string& value) const;
  // codec picker (app_codec_picker.cpp; its index, with no Tk, is codec_picker.h)
  // The codec chooser. No target: the global codec (a pick also updates the card and saves the
  // settings); `parent`: the window it belongs to (the root when none); `on_pick` runs after a pick.
  void _open_codec_picker(tk::Var* target_var = nullptr, std::optional<std::string> parent = std::nullopt,
                          std::function<void(const std::string&)> on_pick = {});
  // One open picker; its list shown for a search text, and the picker made modal.
  struct CodecPicker;
  void _show_codec_list(CodecPicker& p, const std::function<void(const std::string&)>& pick,
                        const std::string& query);
  void _make_codec_picker_modal(const std::string& win, const std::string& entry);
  // The installed ffmpeg's video encoders, asked once per run (the fallback list when it cannot say).
  const std::vector<std::string>& _video_encoders();
  CodecSearchIndex _codec_search_index();
  // companion tools and the Media Encoder settings (app_tools.cpp)
  void _open_sync();
  void _open_pixelmap();
  void _open_generator();
  void _open_ame_setup();
  // companion tools, settings export and import (app_tools.cpp)
  void _open_tool(std::string_view which, std::optional<std::string>& remembered);
  bool _window_alive(const std::optional<std::string>& win);
  // Runs each open tool's own close handling (which saves its state) before the converter closes.
  void _close_tools();
  void _export_settings();
  void _import_settings(std::optional<std::string> win = std::nullopt);
  // Why the file cannot be imported, or none with `text_out` set to the text to store.
  std::optional<std::string> _read_settings_import(const std::string& path, std::string* text_out);
  std::optional<std::string> _sync_win, _pixelmap_win, _generator_win;
  // Media Encoder settings window and its targets editor (ame_settings_window.cpp)
  void _browse_into(tk::Var& var);
  // The window's parts below its scrolled frame, built by _open_ame_setup in this order: the form
  // (through AmeForm, what its rows share), then the button row at the bottom.
  struct AmeForm;
  void _build_ame_form(AmeForm& form);
  void _build_ame_buttons(const std::string& win, const std::string& bottom,
                          std::vector<std::shared_ptr<void>>& parts);
  std::vector<std::string> _ame_folder_problems() const;
  bool _save_ame_settings();
  void _render_custom_ame(const std::string& holder);
  void _custom_ame_row(const std::string& holder, std::size_t index, const std::string& path);
  std::optional<std::string> _ame_custom_holder;
  // file list (file_list.cpp)
  void _tree_heading_click(const std::string& col);
  void _toggle_all_folders();
  void _update_expand_all_label();
  void _copy_selected_to_folder();
  void _bind_tree_events();
  void _on_tree_delete_key();
  void _on_tree_hover(int x, int y, int x_root, int y_root);
  void _hide_tip();
  void _on_tree_press(tk::Event& e);
  void _on_tree_double_click(tk::Event& e);
  void _on_tree_ctrl_double(tk::Event& e);
  void _on_tree_right_click(tk::Event& e);
  void _on_tree_select();
  void _on_tree_select_all();
  void _open_settings(const std::vector<FileRef>& infos);
  void _open_preview(const std::vector<FileRef>& infos);
  // The marks of a file: an automatic clash tail, and settings of the user's own.
  static bool _is_conflict(const FileInfo& info);
  static bool _has_user_override(const FileInfo& info);
  static std::string _row_marker(const FileInfo& info);
  static std::string _codec_label(const FileInfo& info);
  static std::string _status_display(const FileInfo& info, std::optional<std::string_view> status = std::nullopt);
  // The status tag of a row ("done", ..., "alpha" or "").
  static std::string _row_tags(std::string_view status, bool has_alpha);
  tk::Obj _row_tag_tuple(const FileInfo& info, std::string_view status) const;
  // A file's seven cells in column order (for the flat list or the folder view).
  tk::Obj _row_values(const FileInfo& info) const;
  tk::Obj _row_values(const FileInfo& info, bool folder_view) const;
  void _tree_refresh_custom(FileInfo& info);
  void _restripe();
  std::string _ensure_folder_chain(const std::string& folder);
  void _update_folder_labels();
  void _set_all_folders_open(bool is_open);
  bool _is_folder_node(const std::string& iid) const;
  std::vector<std::string> _file_iids_under(const std::string& iid);
  std::string _row_reason(const FileInfo& info) const;
  std::optional<std::filesystem::path> _converted_path(const FileInfo& info) const;
  // The desktop's file manager (over D-Bus, else gio/xdg-open), never a shell; neither waits.
  void _reveal_path(const std::filesystem::path& path);
  void _open_path(const std::filesystem::path& path);
  // Shows "Could Not Open" with the given text, from any thread, while the window lives.
  std::function<void(std::string)> _open_failed_reporter();
  // list maintenance (list_windows.cpp)
  void _show_excluded();
  void _show_conflicts();
  void _on_naming_change();
  void _after_override_save(const std::vector<FileRef>& infos);
  void _mark_status(const std::vector<FileRef>& infos, std::string_view status);
  void _set_out_dir(const std::vector<FileRef>& infos);
  void _clear_out_dir(const std::vector<FileRef>& infos);
  // A non-empty suffix becomes every file's out_suffix; an empty one removes it.
  void _set_suffix(const std::vector<FileRef>& infos, const std::string& suffix);
  // Repaints the alpha, audio and codec cells, the status and the tags of a file's row after its
  // probe results changed; a row that has gone is left alone.
  void _refresh_row_flags(FileInfo& info);
  void _clear_overrides(const std::vector<FileRef>& infos);
  // No records given: the selection. Refused while one of them converts.
  void _remove_selected(std::optional<std::vector<FileRef>> infos = std::nullopt);
  void _clear_list();
  std::vector<ExcludedRow> _gather_excluded() const;
  void _restore_excluded(const std::vector<ExcludedRow>& rows);
  // file information export (app_export.cpp)
  void _export_files();
  std::string _export_default_name() const;
  void _start_export(const std::string& dest, std::vector<ExportSource> snapshot, const std::string& fmt);

  // ---- settings panel (settings_panel.cpp) ----
  void _on_codec_change();
  void _on_scale_change();
  void _apply_main_xform_lock();
  void _on_alpha_disp();
  void _on_key_disp();
  void _update_codec_btn();

  // ---- file list (file_list.cpp) ----
  void _on_filter_changed();
  void _apply_tree_view_mode();
  void _on_folder_view_toggle();
  void _rebuild_tree();
  // The rows of _rebuild_tree's one batch (five words a row; three, text, values and tags, in the
  // flat list, where every row is a closed row of the top level): the folder rows of the folder view,
  // then the file rows, `codecs[i]` the codec label of `visible[i]`.
  static void _tree_folder_rows(const std::vector<FileInfo*>& visible, std::vector<tk::Obj>& batch,
                                std::vector<long long>& parent_row, std::vector<std::string>& node_keys);
  void _tree_file_rows(const std::vector<FileInfo*>& visible, const std::vector<std::string>& codecs,
                       const std::vector<long long>& parent_row, bool folders, std::vector<tk::Obj>& batch);
  void _tree_update(FileInfo& info, std::string_view status);
  bool _matches_filter(const FileInfo& info) const;
  void _tree_add(FileInfo& info);
  void _tree_set_status_cell(FileInfo& info, const std::string& text);
  void _sort_files();
  void _export_manual_files(const std::string& parent, std::vector<FileRef> manual);

  // ---- list maintenance (list_windows.cpp) ----
  void _on_output_changed();
  void _update_stats();
  // Pending, Skipped and Done files (not skipped by the user) become Skipped when their output
  // exists and Pending when it does not; none: every file.
  void _refresh_file_status(const std::vector<FileRef>* infos = nullptr);

  tk::Interp& root;
  std::optional<std::string> ffmpeg_path;
  std::optional<std::string> ffprobe_path;

  // The live settings, in the order they are made.
  tk::Var source_var;
  tk::Var output_var;
  tk::Var codec_var;
  std::optional<std::string> _codec_btn;
  std::optional<std::vector<std::string>> _encoders_cache;
  tk::Var hap_chunks_var;
  tk::Var wav_fmt_var;
  tk::Var ame_watch_in_var;
  tk::Var ame_watch_out_var;
  tk::Var ame_alpha_in_var;
  tk::Var ame_alpha_out_var;
  tk::Var alpha_route_var;
  tk::Var ame_timeout_var;
  tk::Var ame_jobs_var;
  tk::Var notchlc_no_prores_var;
  tk::Var notchlc_decode_var;
  tk::Var ame_decode_in_var;
  tk::Var ame_decode_out_var;
  std::vector<CustomAmeCodec> ame_custom;
  tk::Var ame_dxv_in_var;
  tk::Var ame_dxv_out_var;
  tk::Var dxv_no_prores_var;
  tk::Var alpha_disp_var;
  tk::Var key_disp_var;
  tk::Var scale_var;
  tk::Var scale_display_var;
  tk::Var custom_w;
  tk::Var custom_h;
  tk::Var dxv_alpha_var;
  tk::Var jobs_var;
  tk::Var filter_var;
  tk::Var audio_var;
  tk::Var copy_match_var;
  tk::Var alpha_force_var;
  tk::Var key_mode_var;
  tk::Var img_ext_var;
  std::vector<FileRef> files;
  std::optional<std::string> source_root;
  bool quick_mode = false;
  std::map<std::string, std::string> _removed;
  std::vector<std::shared_ptr<FileSettingsDialog>> _settings_dlgs;
  std::weak_ptr<FileSettingsDialog> _preview_win;  // the one preview-only viewer, while it is open
  std::string _dlg_geometry;
  std::string _preview_dlg_geometry;
  std::optional<ListSnapshot> _folder_state;
  std::optional<ListSnapshot> _quick_state;
  bool converting = false;
  std::optional<std::string> _sort_col;
  bool _sort_rev = false;
  tk::Var folder_view_var;
  std::map<std::string, std::string> _folder_nodes;
  platform::CancelToken cancel_flag;
  SafeQueue<LogItem> log_queue;
  SafeQueue<StatusMessage> status_queue;
  // Fraction done per file of the running or last batch, keyed by the record itself.
  FileFractions _conv_progress;
  long long _conv_total = 0;
  bool _progress_dirty = false;  // _conv_progress changed since the bar was last computed
  // The files the running or last batch was started for, each with the output key and the codec
  // its output is named for (none for a copy, which keeps the source's kind); none before the first
  // batch.
  struct BatchMember {
    std::weak_ptr<FileInfo> file;
    std::optional<std::pair<std::string, std::string>> output;
  };
  std::optional<std::map<const FileInfo*, BatchMember>> _batch_files;
  // The output record's side of the running or last batch: which finished files' entries its
  // workers wrote. None outside a scanned folder, and before the first batch.
  std::shared_ptr<BatchRecord> _batch_record;
  // A finished file's entry that no worker wrote waits for the window's save at the end of the pump
  // run, and stays owed until a save of the record succeeds.
  bool _record_owed = false;
  // A setting that names the outputs changed while a batch ran: the statuses follow once it ends.
  bool _naming_changed_in_batch = false;

  // Widgets and maps of the main window; absent until it is built.
  std::optional<std::string> tree;
  std::optional<std::string> _custom_frame;
  std::optional<std::string> status_label;
  std::shared_ptr<RoundButton> mode_btn;  // the header's mode button
  // The bottom bar: the overall progress (0 to 100) and the batch buttons.
  std::unique_ptr<tk::Var> progress_var;
  std::shared_ptr<RoundProgress> progress_bar;
  std::shared_ptr<RoundButton> cancel_btn;
  std::shared_ptr<RoundButton> convert_btn;
  std::shared_ptr<RoundButton> convert_sel_btn;
  std::optional<std::string> drop_lbl;  // the header's drop hint
  // The rest of the main window that other parts reach (main_window.cpp builds them).
  std::optional<std::string> mode_lbl;          // the header's mode indicator
  std::optional<std::string> stats_label;       // the statistics line
  std::optional<std::string> _alpha_key_frame;  // settings card columns
  std::optional<std::string> _hap_chunks_frame;
  std::optional<std::string> _wav_fmt_frame;
  std::optional<std::string> _dxv_alpha_frame;
  std::optional<std::string> _alpha_route_frame;
  std::optional<std::string> _cond_sep;
  std::optional<std::string> _scale_frame;
  std::optional<std::string> _audio_frame;
  std::optional<std::string> _copy_chk;
  std::optional<std::string> _tree_header;  // the folder header row of the list card
  std::optional<std::string> _expand_all_lbl;
  std::optional<std::string> _tree_wrap;
  bool _all_expanded = true;
  std::optional<std::string> _tip;             // the open row tooltip window
  std::optional<std::string> _tip_iid;         // the row it describes
  std::vector<std::string> _presel;            // the selection before the latest left press
  // The cells of each listed file as the last rebuild made them, with the facts they came from, so
  // an unchanged row reuses its Tcl objects on the next keystroke of the filter.
  std::unordered_map<const FileInfo*, std::pair<std::string, tk::Obj>> _row_cache;
  // The files the rebuild of the filter has just shown, for the count line that follows it at once
  // (which then leaves the header as it is); unset at any other time.
  std::optional<long long> _shown_by_rebuild;
  // Opens the per-file dialog the list asks for; none until that dialog is part of the program.
  std::function<void(FileDialogRequest, const std::vector<FileRef>&)> _file_dialog_opener;
  std::shared_ptr<RoundButton> _codec_button;  // the object behind _codec_btn
  // Drawn widgets of the window that nothing else reaches; kept so their windows live.
  std::vector<std::shared_ptr<void>> _window_parts;
  std::vector<std::pair<std::string, std::string>> _alpha_map;  // label -> alpha_force value
  std::vector<std::pair<std::string, std::string>> _key_map;    // label -> key_mode value

 private:
  using StringMember = std::string ConverterConfig::*;
  using BoolMember = bool ConverterConfig::*;
  struct VarBinding {
    std::variant<StringMember, BoolMember> member;
    tk::Var RaraViduzevApp::*var;
  };
  static const std::vector<VarBinding> BEFORE_LABELS;
  static const std::vector<VarBinding> AFTER_LABELS;
  void set_vars(const ConverterConfig& c, const std::vector<VarBinding>& table);
  void apply_config(const ConfigReadResult& read);

  // The close has begun (it may wait on boxes).
  bool closing_ = false;
  // The status line as last set, and the failed saves said below it until they succeed.
  std::string status_text_;
  std::string config_save_failure_, record_save_failure_;
  // The settings write itself; false with `error` set when the file could not be written.
  bool _write_config(std::string& error);
  // Writes `text` as the settings file, as _write_config writes the settings in use: a stored file
  // that cannot be used is kept first, and one the user made read-only stays as it is. Once written,
  // a failure said of the file on the status line is taken back.
  bool _write_config_text(const std::string& text, std::string& error);
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  // Set by the tool checks' worker, through the UI thread, once ffmpeg_path and ffprobe_path are final.
  std::shared_ptr<std::atomic<bool>> tools_checked_;
  // The tool checks' worker, joined when the application object goes: it starts programs, and so
  // reads the process environment, which must be left to whoever comes next (a second converter
  // in the same process may set it).
  std::thread tool_check_thread_;
  // The checked ffprobe as the check's worker found it, for intake workers that start before the
  // check ends: they wait for it rather than probe with an unchecked copy (which may hang).
  struct CheckedProbe {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;                // guarded by mutex
    std::optional<std::string> path;  // guarded by mutex
    void finish(std::optional<std::string> p);
    std::optional<std::string> wait();
  };
  std::shared_ptr<CheckedProbe> checked_probe_;
  std::optional<std::string> likely_ffprobe_;  // what _find_tools put in ffprobe_path before the check
  // The ffprobe an intake worker uses: the checked one once the check has ended, else a call that
  // waits for the check's outcome on the worker; and the prober that probes with it.
  std::function<std::optional<std::string>()> _intake_ffprobe() const;
  Prober _intake_prober() const;
  // Intake workers and their list generation (see IntakeGate); intake_seq_ numbers added files.
  IntakeGateOwner gate_{&status_queue};
  std::uint64_t intake_seq_ = 0;
  // Intake workers of the current list that have not ended yet ("scan_done" not handled); UI thread.
  int intakes_running_ = 0;
  // Moves intake on to a new list: later messages of earlier workers are dropped, and those already
  // waiting are taken out of the queue.
  void new_list_gen();
  // Every worker ends with "scan_done", whatever happens in `body`.
  void start_intake_worker(std::function<void(const MessageSink&)> body);
  // The end of one intake worker of the current list (its "scan_done").
  void intake_ended() {
    if (intakes_running_ > 0) --intakes_running_;
  }

 public:
  // Whether the list is still being filled by a scan or an add-files run: a batch started now would
  // take only the files listed so far, and their names before the clashes are settled.
  bool list_being_read() const { return intakes_running_ > 0; }

 public:
  // Running file-information exports; last, so they are cancelled and joined before the queue they
  // post to goes.
  std::shared_ptr<ExportWorkers> _exports;
};

}  // namespace qorconvert
