// The folder-sync tool's window: entry points, display scaling, theme, the window object `SyncApp`
// with the state that the comparison, manual run, automatic jobs and configuration share, its layout
// and its folder-pair rows.
//
// Threads: everything here runs on the thread of the window's Tk interpreter, except the worker
// threads that compare and sync. Workers touch only the message queue `q`, the cancel flag and the
// copies of the folder pairs and exclude patterns handed to them when they start; the queue and the
// flag are shared, so a worker that outlives its window still has somewhere to put its result.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/messages.h"
#include "platform/start_files.h"
#include "qorsync/engine/definitions.h"
#include "qorsync/engine/plan.h"
#include "qorsync/engine/profiles.h"
#include "qorsync/engine/runner.h"
#include "qorsync/engine/safe_copy.h"
#include "qorsync/engine/scan.h"
#include "qorsync/window/auto_jobs.h"
#include "qorsync/window/theme.h"
#include "tk/tk.h"
#include "ui/flat_look.h"
#include "ui/pointer_menu.h"

namespace qorsync {

// ---- Display scaling --------------------------------------------------------------------------
// The tool's display factor: 1.0 until the first apply_hidpi, then max(1, dpi / 96).
extern double DPI_SCALE;
// Makes the process DPI aware (stand-alone start only, before the Tk root exists).
void enable_hidpi();
// Reads the new window's DPI (Tk's pixels per inch, which the X server's resolution sets), sets
// DPI_SCALE and Tk's scaling (dpi / 72).
void apply_hidpi(tk::Interp& interp, std::string_view win);
// Sets DPI_SCALE and Tk's scaling from a known DPI (what apply_hidpi does once it has read it).
void set_dpi(tk::Interp* interp, double dpi);
// n * DPI_SCALE rounded half to even.
int px(double n);
// Scales the "WxH" part of a Tk geometry string; returns it unchanged when it cannot be read.
std::string scale_geometry(std::string_view s);

// ---- Records ----------------------------------------------------------------------------------
struct UnavailablePair {
  std::string left, right;
  std::vector<std::string> roots;  // the roots that were not available
};

// What worker threads tell the window.
struct MsgCompared {
  std::vector<PairPlan> plans;
  std::vector<UnavailablePair> unavailable;
  int cleaned = 0;    // leftover temporaries deleted
  std::string error;  // not empty when the comparison stopped early; the plans hold what was done
  PlanBasis made_for;  // what the window was set to when the comparison started
};
struct MsgProgress {
  SyncProgress progress;
};
struct MsgSynced {
  std::int64_t done = 0;
  std::vector<std::pair<std::string, std::string>> errors;
};
struct MsgAutoDone {
  std::int64_t done = 0;
  std::vector<std::pair<std::string, std::string>> errors;
};
using SyncWindowMessage = std::variant<MsgCompared, MsgProgress, MsgSynced, MsgAutoDone>;

// The queue from workers to the window. Any thread.
using MessageQueue = platform::MessageQueue<SyncWindowMessage>;

// One folder-pair row: its two folder fields and its card (destroying the card removes the row).
struct PairRow {
  std::unique_ptr<tk::Var> left;
  std::unique_ptr<tk::Var> right;
  std::string frame;
};

// One shown result: which pair and entry it is, with the pair's roots.
struct FlatEntry {
  std::size_t pair_index = 0, entry_index = 0;
  const SyncEntry* entry = nullptr;
  std::string left_root, right_root;
};

// Options of the tool's flat button.
struct BtnOptions {
  std::string fill = CARD2;
  std::string fg = FG;
  int padx = 12;
  int pady = 6;
  int fs = 9;
  std::string weight = "normal";
};

// The parts of the open progress window.
struct ProgressModal {
  std::string win, g1, g2, file, info, speed;
};

// A manual sync registered with the manager. The window ends it when the pump takes the run's end;
// when the window has gone by then, the worker's completion ends it instead.
struct ManualRun {
  std::uint64_t token = 0;
  bool finished = false;     // the worker has ended (set on the UI thread)
  bool window_gone = false;  // the window closed before its pump took the end
};

// Text without the blanks around it.
std::string trimmed(std::string_view s);

// A file name or a text holding one, as the window shows it: names may be any bytes, Tk gets valid
// UTF-8, with U+FFFD for each byte that is not.
std::string shown(std::string_view name);
// As shown(), with every control character (U+0000-U+001F, U+007F) written as its visible picture
// (U+2400-U+241F, U+2421): for one-line texts such as menu entries, where a line break would
// otherwise break the line or vanish.
std::string visible_controls(std::string_view name);

// An exclude pattern that matches exactly `name`: each wildcard character ("[", "*", "?") is written
// as a one-character set.
std::string literal_pattern(std::string_view name);

// ---- Entry points -----------------------------------------------------------------------------
class SyncApp;

// open_window and close_window: see qorsync/sync_tool.h.
// The SyncApp of a tool window of `interp`, or nullptr.
SyncApp* sync_app_of(tk::Interp& interp, std::string_view window);
// The stand-alone start: makes the interpreter, opens the tool and runs until its window goes.
int main_standalone();

// ---- The window object ------------------------------------------------------------------------
class SyncApp {
 public:
  SyncApp(tk::Interp& interp, std::string root, bool standalone = false, std::string prefill_left = {},
          tk::Interp* parent_root = nullptr);
  ~SyncApp();
  SyncApp(const SyncApp&) = delete;
  SyncApp& operator=(const SyncApp&) = delete;

  tk::Interp& interp;

  // State shared with the comparison, run, automatic and configuration code, in creation order.
  std::string root;
  bool standalone;
  std::string prefill_left;
  tk::Interp* _parent_root;
  std::vector<std::shared_ptr<PairRow>> pairs;
  tk::Var mode_var;
  std::vector<PairPlan> entries_by_pair;
  // What the plan in entries_by_pair was made for: Synchronise carries it out only while the window
  // is still set so (the folders it shows, the mode, the exclude list, the profile).
  PlanBasis plan_made_for;
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  bool busy = false;
  std::shared_ptr<MessageQueue> q = std::make_shared<MessageQueue>();
  tk::Var folder_view;
  std::string _sort_key = "name";
  bool _sort_desc = false;
  std::vector<FlatEntry> _flat;
  std::map<std::string, std::pair<std::size_t, std::size_t>> _iid_map;
  std::optional<ProgressModal> _pm;
  std::vector<std::string> exclude_patterns = default_excludes();
  std::vector<SyncProfile> profiles;
  tk::Var profile_var;
  tk::Var auto_var;
  tk::Var auto_min_var;
  tk::Var auto_mode;
  tk::TimerId _auto_after;
  bool _auto_busy = false;
  std::optional<std::pair<std::vector<PairPlan>, std::int64_t>> _pending_manual;
  PlanBasis _pending_made_for;  // what the pending run's plan was made for
  bool _manual_paused_auto = false;
  std::string _normal_geometry;

  // Widgets that other code changes later.
  std::string profile_combo, auto_chk, auto_mode_combo, auto_status, _pairs_holder, count_lbl, _collapse_lbl;
  std::vector<std::pair<std::string, std::string>> AUTO_MODE_LABELS;  // SyncAutoMode code -> label
  std::unique_ptr<tk::Var> _auto_mode_disp;
  std::string tree, menu, status, sync_btn;
  int _stripe = 0;

  // Names of the tool's themed styles; prefixed, so a host's own styles stay as they were.
  static std::string style(std::string_view base);
  // How the tool's dropdown lists look (ui::dark_dropdown_list), in the tool's own styles.
  ui::DropdownList dropdown_list() const;

  // ---- Shell -----------------------------------------------------------------------------------
  void _on_configure();
  // Shows a Tk message box owned by the tool window (adds -parent unless given); returns its answer.
  std::string _mbox(std::vector<tk::Obj> args);
  // Holds the tool in the dialog `w` (with a grab where the window system gives one) until it is gone.
  void _run_modal(const std::string& w);
  std::string _btn(const std::string& parent, const std::string& text, tk::Callback cmd, BtnOptions o = {});
  void _init_style();
  // The layout, one member per part of the window in the order the parts are made (widget names
  // carry a running number, so the order is part of every path).
  void _build();
  void _build_profile_bar();     // also makes the heading's band, which the automatic status may use
  void _build_heading();         // the folder pairs' heading and the holder of the pair cards
  void _build_command_bar();     // add pair, mode, compare, exclude, load and save
  void _build_selection_bar();   // the selection's actions, folder view, the hint and the count line
  void _build_collapse_strip();
  void _build_results_list();    // the tree with its columns and row tags
  void _build_context_menu();
  void _build_action_bar();      // the status line and "Synchronise", packed at the bottom
  void _add_pair(const std::string& left = {}, const std::string& right = {});
  void _browse(tk::Var& var);
  void _remove_pair(const std::shared_ptr<PairRow>& rec);
  // A unique child path of `parent` ("." has children ".name").
  std::string child(const std::string& parent, const std::string& name);
  // The folder pairs with both sides filled, trimmed (read on the UI thread for a worker).
  std::vector<FolderPair> filled_pairs() const;
  // What a plan made now of `pairs` would be made for: those pairs with the window's mode, exclude
  // list and profile.
  PlanBasis _plan_basis(const std::vector<FolderPair>& pairs) const;
  // The seven action lines the context menu always starts with.
  void add_action_entries();
  // The window's least size is what its rows ask for, with the list at a few rows and what gives way
  // (the hint, the automatic status) left out, kept within the screen; worked out when the loop is
  // next idle, once for any number of calls.
  void _fit_rows_later();
  void _fit_min_size();
  // The automatic status stands at the profile bar's right end while the bar has room for it whole,
  // else at the right end of the folder pairs' heading. True when it moved.
  bool _place_auto_status();
  static constexpr int kListRows = 4;

  // True once the window is closing or gone: a handler that ran a nested event loop (a message
  // box, a dialog) checks this before it touches anything else.
  bool _dead() const;

  // ---- Comparison and results ------------------------------------------------------------------
  void _compare_clicked();
  static MsgCompared _compare_worker(const std::vector<FolderPair>& pairs, const std::string& mode,
                                     const PatternList& excludes);
  void _show_compared(MsgCompared msg);
  // What the last comparison left alone (links, special files, what could not be read), one line each,
  // as a click on the status line lists them; empty when it left nothing out.
  std::vector<std::string> _left_alone;
  void _show_left_alone();
  void _render();
  void _sort(const std::string& key);
  void _heading_labels();
  void _insert_leaf(const std::string& parent, const FlatEntry& f, const std::string& name);
  static std::string _act_tag(const std::string& action, const std::string& category);
  bool _is_open(const std::string& iid);
  void _on_tree_click(tk::Event& e);
  void _toggle_collapse_all();
  void _collapse_text(const std::string& text);  // the collapse strip's label
  std::vector<std::string> _selected_leaves();
  struct Selected {
    std::string left_root, right_root;
    SyncEntry* entry;
  };
  std::vector<Selected> _selected_entries();
  void _set_action(const std::string& act);
  // The double-click at (x, y) of the tree: advances the action of the file row there.
  void _cycle_action(int x, int y);
  void _apply_action(const std::string& iid, const std::string& act);
  void _update_count();
  std::int64_t _transfer_bytes() const;
  std::vector<std::string> _exc_patterns_for(const std::string& mode);
  void _exclude_add(const std::string& mode);
  void _exclude_remove();
  void _save_excludes();
  void _recompare_after_exclude();
  void _popup_menu(tk::Event& e);
  // Posts `menu`; made at the first right click, which start-up need not pay for.
  std::optional<ui::PointerMenu> _menu_poster;
  // Lets go of the menu's grab when it still holds one (once the menu is down, or when posting failed).
  void _release_menu_grab();
  void _reveal_selected(const std::string& side);

  // ---- Manual run and message pump -------------------------------------------------------------
  void _sync_clicked();
  // Saving the window under a profile name, or deleting the profile it shows, changes none of its
  // folders: a plan made for them stays theirs under the new name.
  void _plan_follows_profile_name();
  std::optional<std::string> _ask_manual_busy();
  void _wait_then_start_manual();
  void _start_manual_sync(std::vector<PairPlan> data, std::int64_t n);
  void _open_progress_modal(std::int64_t n);
  void _draw_gauge(const std::string& canvas, double pct, const char* color, const std::string& label);
  void _on_progress(const SyncProgress& p);
  void _close_modal();
  void _cancel();
  void _poll();
  void _handle(SyncWindowMessage& m);
  void _on_synced(MsgSynced& s);
  void _on_auto_done(MsgAutoDone& a);

  // ---- Automatic syncing -----------------------------------------------------------------------
  std::shared_ptr<AutoManager> _get_mgr();
  void _mgr_event(const std::string& name, const std::string& kind, long long done, const ErrorList& errs);
  void _push_all_jobs_to_mgr(AutoManager& mgr);
  void _reconcile_auto();
  void _toggle_auto();
  void _on_auto_mode();
  int _auto_minutes() const;
  void _start_auto();
  void _stop_auto();
  void _auto_tick();
  void _set_auto_status(const std::string& text, const char* color);

  // ---- Configuration and profiles --------------------------------------------------------------
  std::string _profiles_path() const;
  std::string _load_profiles();
  std::string _read_geometry();
  // Writes the profiles file; false with `error` set when it could not be written.
  bool _save_profiles(std::string* error = nullptr);
  void _refresh_profile_combo();
  SyncProfile* _find_profile(const std::string& name);
  SyncProfile _profile_from_ui(const std::string& name) const;
  void _apply_config(const nlohmann::ordered_json& cfg);
  void _apply_profile(const SyncProfile& p);
  void _profile_selected();
  void _profile_new();
  void _profile_save();
  void _profile_delete();
  // A modal one-line question; nullopt when cancelled.
  std::optional<std::string> _ask_string(const std::string& title, const std::string& prompt);
  void _save_as();
  // `error`, when given, gets why a write failed (a silent save shows nothing itself).
  bool _save(const std::string& path, bool silent, std::string* error = nullptr);
  // Saves "last.json" (when `last`) and the profiles file (when `profiles`) as the window does
  // without being asked (Compare, an exclusion, the auto switches): a failure not yet told is told
  // in one box, and a run of failures of one file only once.
  void _autosave(bool last, bool profiles);
  void _load(const std::string& path = {}, bool silent = false);
  void _open_excludes();
  void _show_auto_history();
  void _on_close();
  nlohmann::ordered_json _config_dict() const;

  // Deletes a window object once no handler of it is inside a nested event loop.
  static void release(SyncApp* app);

  std::string family_;  // the font family the tool's fonts use here

 private:
  friend struct ModalGuard;
  tk::Scope scope_;
  int next_child_ = 0;
  bool closing_ = false;
  int modal_depth_ = 0;
  bool release_pending_ = false;
  std::shared_ptr<ManualRun> manual_run_;
  platform::AutosaveNotice last_autosave_, profiles_autosave_;
  std::optional<SyncProgress> pending_progress_;
  bool profiles_file_damaged_ = false;
  std::string _pf_band, _top_band, _results_band, _hint;
  tk::TimerId _fit_timer;  // the pending _fit_rows_later
};

// Marks a nested event loop of a window's handler (a message box, a dialog, a wait).
struct ModalGuard {
  explicit ModalGuard(SyncApp& a) : app(a) { ++app.modal_depth_; }
  ~ModalGuard();
  ModalGuard(const ModalGuard&) = delete;
  ModalGuard& operator=(const ModalGuard&) = delete;
  SyncApp& app;
};

// The parts of a secondary text window: the window, its text widget and its button bar.
struct TextWindow {
  std::string w, txt, bar;
};

// A local-grab Toplevel of the tool window, centred over it, with a heading, a note (wrapped at
// `wrap` pixels before scaling when above 0), a scrolled text and a button bar. With `wrap_lines`,
// a line too long for the text goes on below itself, indented past the sign that opens it when it
// is inserted with the tag "line". UI thread.
TextWindow text_window(SyncApp& app, const char* name, const std::string& title, const char* size,
                       const std::string& heading, const std::string& note, int wrap, bool wrap_lines = false);

}  // namespace qorsync
