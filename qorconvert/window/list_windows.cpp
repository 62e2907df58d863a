// Upkeep of the file list: statuses that follow the outputs on disk, the per-file settings hand-back,
// Skip marks and per-file output folders, removing files and clearing the list, and the two small
// windows of excluded files and of name conflicts.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/core/status_pump.h"
#include "qorconvert/engine/batch.h"
#include "qorconvert/media/manifest.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/codec_picker.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/widgets.h"
#include "text/case.h"
#include "text/strings.h"
#include "ui/window_owned.h"

namespace qorconvert {

namespace fs = std::filesystem;

// ---- Statistics, status refresh and the settings hand-back ---------------------------------------

void RaraViduzevApp::_on_output_changed() {
  // A new OUTPUT folder can make quick-convert outputs meet or part, and exist or not. A folder
  // list's outputs move with the field too: Skipped and Done say what the folder now named holds,
  // so Convert works from that folder's files. An empty field names no folder (Convert asks for one),
  // and a running batch keeps the states it reports.
  if (!converting) {
    if (quick_mode) {
      _dedupe_quick_outputs();
      _refresh_quick_status();
    } else if (!text::strip(output_var.get()).empty()) {
      _refresh_file_status();
    }
  }
  _update_stats();
}

void RaraViduzevApp::_update_stats() {
  // A list with files is one a preview may be opened on next: the player library loads meanwhile.
  if (preload_mpv_for_lists && !files.empty()) _preload_mpv();
  long long pending = 0, skipped = 0, shown = 0;
  bool any_conflict = false;
  for (const FileRef& f : files) {
    pending += f->status == STATUS_PENDING;
    skipped += f->status == STATUS_SKIPPED;
    any_conflict = any_conflict || _is_conflict(*f);
  }
  if (_shown_by_rebuild) {
    shown = *_shown_by_rebuild;
  } else {
    const std::vector<std::string> terms = filter_terms(filter_var.get());
    for (const FileRef& f : files)
      shown += matches_terms(*f, terms);
  }
  // Where the line wraps beside the buttons, each count stays with its noun; a folder's name after
  // them is shown as it is.
  std::string line = keep_counts_with_nouns(std::to_string(files.size()) + " files  \u00b7  " +
                                            std::to_string(pending) + " pending  \u00b7  " +
                                            std::to_string(skipped) + " skipped");
  if (shown != static_cast<long long>(files.size())) line += "  \u00b7  showing " + std::to_string(shown);
  if (quick_mode && text::strip(output_var.get()).empty()) {
    std::set<std::string> roots;
    for (const FileRef& f : files)
      if (f->quick_root && !f->quick_root->empty()) roots.insert(*f->quick_root);
    if (roots.size() == 1) {
      std::string one = *roots.begin();
      while (one.size() > 1 && one.back() == '/') one.pop_back();
      line += "  \u00b7  output \u2192 " + fs::path(one).filename().string();
    } else {
      line += std::string("  \u00b7  output \u2192 \"") + std::string(QUICK_SUBDIR) +
              "\" / \"<folder>_Convert\" next to each source";
    }
  }
  if (stats_label) root.call({*stats_label, "configure", "-text", line});
  try {
    if (status_label) root.call({*status_label, "configure", "-cursor", any_conflict ? "hand2" : ""});
  } catch (const std::exception&) {
    // The pointer stays as it was; the rest still follows the list.
  }
  // A keystroke of the filter changes neither the list's mode nor its files: the header stays as it
  // is, unpacked and unpainted.
  if (_shown_by_rebuild) return;
  if (mode_lbl) root.call({*mode_lbl, "configure", "-text", quick_mode ? "QUICK CONVERT" : ""});
  _update_mode_ui();
}

void RaraViduzevApp::_refresh_file_status(const std::vector<FileRef>* infos) {
  const std::vector<FileRef>& which = infos ? *infos : files;
  for (const FileRef& f : which) {
    // A failure that left a short output stands as long as that output is the one named.
    const bool short_kept = f->status == STATUS_ERROR && !f->_recorded_short.empty();
    if (f->status != STATUS_PENDING && f->status != STATUS_SKIPPED && f->status != STATUS_DONE && !short_kept)
      continue;
    if (f->_user_skipped) continue;
    // A file to be converted again on purpose stays Pending whatever lies at its name: one marked so
    // by hand, or a short output whose source the Scan found whole since.
    if (f->status == STATUS_PENDING && f->_force) continue;
    bool exists = false;
    fs::path out;
    try {
      std::error_code ec;
      out = _out_path_for(*f);
      exists = fs::exists(out, ec);
      if (ec) continue;  // a failing test leaves the status alone
    } catch (const std::exception&) {
      continue;
    }
    // Another codec's output under the same name (HAP and ProRes both make ".mov") is not this one's.
    const bool knows = knows_output_codecs(*f) || !f->_recorded_short.empty();
    const NamingSettings naming = knows ? _naming_settings() : NamingSettings{};
    const bool ours = exists && (!knows || output_is_for_codec(*f, naming));
    // The record's short output keeps its mark: it reads as the failure it was, not as converted.
    if (ours && !f->_recorded_short.empty() && is_recorded_output(*f, naming, out)) {
      if (f->status == STATUS_ERROR) continue;
      f->file_status = f->_recorded_short;
      _tree_update(*f, STATUS_ERROR);
      continue;
    }
    const std::string_view wanted = ours ? STATUS_SKIPPED : STATUS_PENDING;
    if (f->status != wanted) _tree_update(*f, wanted);
  }
}

void RaraViduzevApp::_after_override_save(const std::vector<FileRef>& infos) {
  for (const FileRef& f : infos)
    _tree_refresh_custom(*f);
  if (quick_mode) _dedupe_quick_outputs();
  _resolve_clashes(true);
  _refresh_file_status();
  _manifest_save();
  _update_stats();
}

void RaraViduzevApp::_on_naming_change() {
  if (converting) {
    _naming_changed_in_batch = true;
    return;
  }
  // Quick-convert outputs that a new name makes meet, or part, are numbered afresh first.
  if (quick_mode) _dedupe_quick_outputs();
  _resolve_clashes(true);
  _refresh_file_status();
  _update_stats();
}

// ---- Skip marks and per-file output folders --------------------------------------------------------

void RaraViduzevApp::_mark_status(const std::vector<FileRef>& infos, std::string_view status) {
  // A running batch leaves a file marked Skip alone when its turn comes, and takes it again when the
  // mark is taken back before then.
  if (status == STATUS_SKIPPED)
    withdraw_from_batch(infos, false);
  else
    requeue_in_batch(infos);
  for (const FileRef& f : infos) {
    f->_force = status == STATUS_PENDING;
    f->_user_skipped = status == STATUS_SKIPPED;
    _tree_update(*f, status);
  }
  _manifest_save();
  _update_stats();
}

void RaraViduzevApp::_set_out_dir(const std::vector<FileRef>& infos) {
  std::vector<tk::Obj> words = {"tk_chooseDirectory", "-parent", ".", "-title",
                                "Output folder for " + std::to_string(infos.size()) + " file(s)"};
  const std::string start(text::strip(output_var.get()));
  if (!start.empty()) words.insert(words.end(), {"-initialdir", start});
  const std::string chosen = root.call(words);
  if (chosen.empty()) return;
  for (const FileRef& f : infos) {
    f->overrides.out_dir = chosen;
    _tree_refresh_custom(*f);
  }
  _refresh_file_status(&infos);
  _update_stats();
  _set_status_line("Output folder set for " + std::to_string(infos.size()) + " file(s)");
}

void RaraViduzevApp::_clear_out_dir(const std::vector<FileRef>& infos) {
  for (const FileRef& f : infos) {
    f->overrides.out_dir.reset();
    _tree_refresh_custom(*f);
  }
  _refresh_file_status(&infos);
  _update_stats();
  _set_status_line("Back to the default output folder");
}

void RaraViduzevApp::_set_suffix(const std::vector<FileRef>& infos, const std::string& suffix) {
  for (const FileRef& f : infos) {
    if (!suffix.empty())
      f->overrides.out_suffix = suffix;
    else
      f->overrides.out_suffix.reset();
    _tree_refresh_custom(*f);
  }
  _refresh_file_status(&infos);
  if (quick_mode) _dedupe_quick_outputs();
  _update_stats();
  _set_status_line(suffix.empty()
                       ? std::string("Suffix removed")
                       : "Suffix \"" + suffix + "\" set on " + std::to_string(infos.size()) + " file(s)");
}

void RaraViduzevApp::_clear_overrides(const std::vector<FileRef>& infos) {
  for (const FileRef& f : infos) {
    f->overrides = FileOverrides{};
    _tree_refresh_custom(*f);
  }
}

void RaraViduzevApp::_refresh_row_flags(FileInfo& info) {
  if (!tree || !info.tree_iid || info.tree_iid->empty()) return;
  try {
    std::vector<tk::Obj> values;
    for (const std::string& v : root.call_list({*tree, "item", *info.tree_iid, "-values"}))
      values.emplace_back(v);
    if (static_cast<int>(values.size()) > _CI.at("codec")) {
      values[_CI.at("alpha")] = tk::Obj(info.has_alpha ? "\u2713" : "");
      values[_CI.at("audio")] = tk::Obj(info.has_audio ? "\u266a" : "");
      values[_CI.at("codec")] = tk::Obj(_codec_label(info));
      root.call({*tree, "item", *info.tree_iid, "-values", tk::Obj::list(values)});
    }
    _tree_update(info, info.status);
  } catch (const std::exception&) {
    // The row went meanwhile: nothing to repaint.
  }
}

// ---- Removing files and clearing the list ----------------------------------------------------------

void RaraViduzevApp::_remove_selected(std::optional<std::vector<FileRef>> given) {
  const std::vector<FileRef> infos = given ? std::move(*given) : _selected_infos();
  if (infos.empty()) return;
  if (converting && std::any_of(infos.begin(), infos.end(),
                                [](const FileRef& f) { return f->status == STATUS_CONVERTING; })) {
    _set_status_line("Cannot remove a file that is being converted");
    return;
  }
  // The running batch has these records too: none of them may start once it is off the list. A worker
  // may have started one whose row does not say so yet; then nothing is removed, as above.
  if (!withdraw_from_batch(infos, true)) {
    _set_status_line("Cannot remove a file that is being converted");
    return;
  }
  std::set<const FileInfo*> gone;
  for (const FileRef& f : infos)
    gone.insert(f.get());
  for (const FileRef& f : infos) {
    if (tree && f->tree_iid && !f->tree_iid->empty()) {
      try {
        root.call({*tree, "delete", *f->tree_iid});
      } catch (const std::exception&) {
        // A row that has gone already.
      }
    }
    f->tree_iid.reset();
    _conv_progress.erase(f.get());
  }
  std::erase_if(files, [&](const FileRef& f) { return gone.count(f.get()) > 0; });
  if (!quick_mode) {
    for (const FileRef& f : infos)
      _removed[_manifest_key(f->rel_path)] = f->rel_path;
    _manifest_save();
  } else {
    _dedupe_quick_outputs();
    _refresh_quick_status();
  }
  _update_stats();
  _set_status_line("Removed " + std::to_string(gone.size()) + " file(s)");
}

void RaraViduzevApp::_clear_list() {
  if (converting) {
    _set_status_line("Cannot clear while converting");
    return;
  }
  if (!files.empty() &&
      root.call({"tk_messageBox", "-icon", "question", "-type", "yesno", "-title", "Clear List", "-message",
                 "Remove all " + std::to_string(files.size()) + " file(s) from the list?"}) != "yes")
    return;
  if (tree)
    for (const std::string& row : root.call_list({*tree, "children", ""}))
      root.call({*tree, "delete", row});
  for (const FileRef& f : files)
    f->tree_iid.reset();
  files.clear();
  _conv_progress.clear();
  _update_stats();
  _set_status_line("List cleared");
}

// ---- The two list windows ---------------------------------------------------------------------------

namespace {

tk::Obj font(int size, bool bold = false) {
  if (bold) return tk::Obj::list({FONT, size, "bold"});
  return tk::Obj::list({FONT, size});
}

// The search text of a list window as words; the placeholder counts as nothing typed.
std::vector<std::string> window_terms(const std::string& typed, std::string_view placeholder) {
  const std::string_view s = text::strip(typed);
  if (s == placeholder) return {};
  return search_terms(s);
}

bool all_in(const std::string& hay, const std::vector<std::string>& terms) {
  return std::all_of(terms.begin(), terms.end(),
                     [&](const std::string& t) { return hay.find(t) != std::string::npos; });
}

// One list window: its search variable, its drawn widgets, its rows and sort state. Freed once its
// window has gone.
struct ListWindow {
  explicit ListWindow(tk::Interp& t) : search_var(t) {}
  tk::Var search_var;
  std::string win, tv;
  std::vector<std::shared_ptr<void>> parts;
  std::string col = "file";
  bool rev = false;
  std::map<std::string, std::size_t> row_by_iid;  // item id -> index into the window's rows
  std::map<std::string, std::string> head_cmds;   // column id -> its heading's click command
  std::function<void()> fill;
};

ui::WindowOwned<ListWindow>& list_windows() {
  static ui::WindowOwned<ListWindow> owned;
  return owned;
}

int window_seq = 0;

// The shared frame of both windows: title, size, bottom bar, heading and hint, search row, list.
// Returns the bottom bar; the tree view is `w.tv`.
std::string build_list_window(tk::Interp& t, ListWindow& w, const std::string& title, const char* geometry,
                              int min_w, int min_h, const std::string& heading, const std::string& hint,
                              const std::string& placeholder, const std::vector<std::string>& cols) {
  t.call({"wm", "title", w.win, title});
  t.call({"wm", "geometry", w.win, default_geometry(t, w.win, geometry)});
  set_least_size(t, w.win, min_w, min_h);
  try {
    t.call({"wm", "transient", w.win, "."});
  } catch (const std::exception&) {
    // A window that cannot be made transient still works.
  }
  const std::string bar = w.win + ".bar";
  t.call({"frame", bar, "-bg", std::string(BG)});
  t.call({"pack", bar, "-side", "bottom", "-fill", "x", "-padx", 14, "-pady", 12});
  t.call({"label", w.win + ".head", "-text", heading, "-fg", std::string(FG), "-bg", std::string(BG), "-font",
          font(11, true)});
  t.call({"pack", w.win + ".head", "-anchor", "w", "-padx", 14, "-pady", tk::Obj::list({12, 2})});
  t.call({"label", w.win + ".hint", "-text", hint, "-fg", std::string(FG_DIM), "-bg", std::string(BG),
          "-font", font(8), "-justify", "left"});
  t.call({"pack", w.win + ".hint", "-anchor", "w", "-padx", 14, "-pady", tk::Obj::list({0, 8})});
  const std::string srow = w.win + ".srow";
  t.call({"frame", srow, "-bg", std::string(BG)});
  t.call({"pack", srow, "-fill", "x", "-padx", 14, "-pady", tk::Obj::list({0, 8})});
  t.call({"label", srow + ".mark", "-text", "\U0001F50D", "-font", font(9), "-fg", std::string(FG_DIM), "-bg",
          std::string(BG)});
  t.call({"pack", srow + ".mark", "-side", "left", "-padx", tk::Obj::list({2, 6})});
  auto entry = std::make_shared<RoundEntry>(t, srow + ".search",
                                            RoundEntryOptions{.textvariable = w.search_var.name(),
                                                              .bg = std::string(BG),
                                                              .height = 28,
                                                              .placeholder = placeholder});
  t.call({"pack", entry->path(), "-side", "left", "-fill", "x", "-expand", 1});
  ListWindow* wp = &w;
  auto clear = std::make_shared<RoundButton>(t, srow + ".clear",
                                             RoundButtonOptions{.text = "\u2715",
                                                                .command = [wp] { wp->search_var.set(""); },
                                                                .bg = std::string(BG),
                                                                .fill = std::string(CARD2),
                                                                .hover = "#2e2e38",
                                                                .fg = std::string(FG_DIM),
                                                                .font = font(8),
                                                                .padx = 10,
                                                                .pady = 5,
                                                                .radius = 8});
  t.call({"pack", clear->path(), "-side", "left", "-padx", tk::Obj::list({6, 2})});
  w.parts.push_back(entry);
  w.parts.push_back(clear);
  const std::string wrap = w.win + ".wrap";
  t.call({"frame", wrap, "-bg", std::string(BG)});
  t.call({"pack", wrap, "-fill", "both", "-expand", 1, "-padx", 14});
  w.tv = wrap + ".tv";
  std::vector<tk::Obj> col_words(cols.begin(), cols.end());
  t.call({"ttk::treeview", w.tv, "-columns", tk::Obj::list(col_words), "-show", "headings", "-selectmode",
          "extended"});
  const std::string sb = wrap + ".sb";
  t.call({"ttk::scrollbar", sb, "-orient", "vertical", "-command", tk::Obj::list({w.tv, "yview"})});
  t.call({w.tv, "configure", "-yscrollcommand", tk::Obj::list({sb, "set"})});
  t.call({"pack", w.tv, "-side", "left", "-fill", "both", "-expand", 1});
  t.call({"pack", sb, "-side", "right", "-fill", "y"});
  return bar;
}

// Rewrites the headings with the sort arrow on the sort column; a click sorts by that column. Each
// heading's command is made once per window, so refilling the list adds no commands.
void set_headings(tk::Interp& t, ListWindow& w,
                  const std::vector<std::pair<std::string, std::string>>& heads) {
  ListWindow* wp = &w;
  for (const auto& [id, text] : heads) {
    std::string label = text;
    if (id == w.col) label += w.rev ? " \u25bc" : " \u25b2";
    auto cmd = w.head_cmds.find(id);
    if (cmd == w.head_cmds.end())
      cmd = w.head_cmds
                .emplace(id, t.command(w.tv,
                                       [wp, id = id] {
                                         if (wp->col == id) {
                                           wp->rev = !wp->rev;
                                         } else {
                                           wp->col = id;
                                           wp->rev = false;
                                         }
                                         wp->fill();
                                       }))
                .first;
    t.call({w.tv, "heading", id, "-text", label, "-command", cmd->second});
  }
}

template <class Row, class KeyFn>
void stable_sort_rows(std::vector<Row>& rows, bool rev, KeyFn key) {
  std::vector<std::pair<std::string, Row>> keyed;
  for (Row& r : rows)
    keyed.emplace_back(key(r), std::move(r));
  std::stable_sort(keyed.begin(), keyed.end(), [rev](const auto& a, const auto& b) {
    return rev ? b.first < a.first : a.first < b.first;
  });
  rows.clear();
  for (auto& [k, r] : keyed)
    rows.push_back(std::move(r));
}

RoundButtonOptions bar_button(std::string text, std::function<void()> cmd, bool primary) {
  if (primary)
    return {.text = std::move(text),
            .command = std::move(cmd),
            .bg = std::string(BG),
            .fill = "#123a22",
            .hover = "#18512f",
            .fg = std::string(ACCENT),
            .font = font(9, true),
            .padx = 16,
            .pady = 8,
            .radius = 10};
  return {.text = std::move(text),
          .command = std::move(cmd),
          .bg = std::string(BG),
          .fill = std::string(CARD2),
          .hover = "#2e2e38",
          .fg = std::string(FG_DIM),
          .font = font(9),
          .padx = 16,
          .pady = 8,
          .radius = 10};
}

// The bar's buttons from the right: the window's own action, then Close.
void pack_bar_buttons(tk::Interp& t, ListWindow& w, const std::string& bar, const std::string& name,
                      std::string text, std::function<void()> action) {
  auto act = std::make_shared<RoundButton>(t, bar + "." + name,
                                           bar_button(std::move(text), std::move(action), true));
  t.call({"pack", act->path(), "-side", "right"});
  const std::string win = w.win;
  auto close = std::make_shared<RoundButton>(t, bar + ".close",
                                             bar_button(
                                                 "Close",
                                                 [&t, win] {
                                                   if (t.window_exists(win)) t.call({"destroy", win});
                                                 },
                                                 false));
  t.call({"pack", close->path(), "-side", "right", "-padx", tk::Obj::list({0, 8})});
  w.parts.push_back(act);
  w.parts.push_back(close);
}

}  // namespace

std::vector<ExcludedRow> RaraViduzevApp::_gather_excluded() const {
  std::vector<ExcludedRow> removed;
  for (const auto& [key, rel] : _removed)
    removed.push_back({"removed", key, nullptr, rel, "Removed from list"});
  stable_sort_rows(removed, false, [](const ExcludedRow& r) { return text::lower(r.rel); });
  for (const FileRef& f : files)
    if (f->_user_skipped) removed.push_back({"skipped", "", f, f->rel_path, "Skipped (remembered)"});
  return removed;
}

void RaraViduzevApp::_show_excluded() {
  tk::Interp& t = root;
  if (quick_mode) {
    t.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Excluded", "-message",
            "The excluded list is kept per source folder.\nScan a folder to use it."});
    return;
  }
  auto owned = std::make_unique<ListWindow>(t);
  ListWindow& w = *owned;
  w.win = ".excluded" + std::to_string(++window_seq);
  t.call({"toplevel", w.win, "-bg", std::string(BG)});
  list_windows().adopt(t, w.win, std::move(owned));
  const std::string placeholder = "Search hidden files\u2026";
  const std::string bar =
      build_list_window(t, w, "Excluded files", "780x600", 560, 420, "Files hidden from the list",
                        "Search, select one or more, and put them back.", placeholder, {"file", "why"});
  t.call({w.tv, "column", "file", "-width", 560, "-stretch", 1});
  t.call({w.tv, "column", "why", "-width", 170, "-stretch", 0, "-anchor", "center"});
  auto rows = std::make_shared<std::vector<ExcludedRow>>(_gather_excluded());
  ListWindow* wp = &w;
  w.fill = [&t, wp, rows, placeholder] {
    t.call({wp->tv, "delete", t.call_obj({wp->tv, "children", ""})});
    wp->row_by_iid.clear();
    const std::vector<std::string> terms = window_terms(wp->search_var.get(), placeholder);
    std::vector<std::size_t> visible;
    for (std::size_t i = 0; i < rows->size(); ++i)
      if (all_in(text::lower((*rows)[i].rel + " " + (*rows)[i].reason), terms)) visible.push_back(i);
    const bool by_why = wp->col == "why";
    stable_sort_rows(visible, wp->rev,
                     [&](std::size_t i) { return text::lower(by_why ? (*rows)[i].reason : (*rows)[i].rel); });
    for (const std::size_t i : visible)
      wp->row_by_iid[t.call(
          {wp->tv, "insert", "", "end", "-values", tk::Obj::list({(*rows)[i].rel, (*rows)[i].reason})})] = i;
    if (visible.empty())
      t.call({wp->tv, "insert", "", "end", "-values",
              tk::Obj::list({rows->empty() ? "(nothing excluded)" : "(nothing matches)", ""})});
    set_headings(t, *wp, {{"file", "File"}, {"why", "Why hidden"}});
  };
  w.fill();
  w.search_var.trace_write([wp] { wp->fill(); });
  auto restore = [this, &t, wp, rows] {
    std::vector<ExcludedRow> chosen;
    for (const std::string& id : t.call_list({wp->tv, "selection"}))
      if (const auto it = wp->row_by_iid.find(id); it != wp->row_by_iid.end())
        chosen.push_back((*rows)[it->second]);
    if (chosen.empty()) return;
    const std::string win = wp->win;
    _restore_excluded(chosen);
    if (t.window_exists(win)) t.call({"destroy", win});
  };
  pack_bar_buttons(t, w, bar, "restore", "Put back in list", restore);
}

void RaraViduzevApp::_restore_excluded(const std::vector<ExcludedRow>& rows) {
  long long restored_skip = 0;
  bool need_rescan = false;
  for (const ExcludedRow& r : rows) {
    if (r.kind == "skipped" && r.info) {
      r.info->_user_skipped = false;
      ++restored_skip;
    } else if (r.kind == "removed") {
      _removed.erase(r.key);
      _manifest_clear_removed(r.key);
      need_rescan = true;
    }
  }
  if (restored_skip > 0) _refresh_file_status();
  _manifest_save();
  _update_stats();
  if (need_rescan) {
    if (converting) {
      // A rescan would empty the list under the running batch: the record no longer hides the
      // files, so the next scan brings them back.
      _set_status_line("Restored \u2014 rescan once the batch is done to bring files back");
      return;
    }
    _set_status_line("Restored \u2014 rescanning to bring files back\u2026");
    _scan_files();
  } else {
    _set_status_line("Restored " + std::to_string(restored_skip) + " file(s)");
  }
}

void RaraViduzevApp::_show_conflicts() {
  tk::Interp& t = root;
  auto conflicts = std::make_shared<std::vector<FileRef>>();
  for (const FileRef& f : files)
    if (_is_conflict(*f)) conflicts->push_back(f);
  auto owned = std::make_unique<ListWindow>(t);
  ListWindow& w = *owned;
  w.win = ".conflicts" + std::to_string(++window_seq);
  t.call({"toplevel", w.win, "-bg", std::string(BG)});
  list_windows().adopt(t, w.win, std::move(owned));
  const std::string placeholder = "Search conflicts\u2026";
  const std::string bar = build_list_window(
      t, w, "Name conflicts", "820x560", 600, 400, "Files renamed to avoid a duplicate name",
      "Both a clip and a still (or two clips) wanted the same .mov name. Double-click to open a file and "
      "give it your own name.",
      placeholder, {"file", "codec", "output"});
  t.call({w.tv, "column", "file", "-width", 430, "-stretch", 1});
  t.call({w.tv, "column", "codec", "-width", 90, "-stretch", 0, "-anchor", "center"});
  t.call({w.tv, "column", "output", "-width", 250, "-stretch", 0});
  ListWindow* wp = &w;
  auto shown = std::make_shared<std::vector<FileRef>>();  // records by row index
  w.fill = [this, &t, wp, conflicts, shown, placeholder] {
    t.call({wp->tv, "delete", t.call_obj({wp->tv, "children", ""})});
    wp->row_by_iid.clear();
    shown->clear();
    const std::vector<std::string> terms = window_terms(wp->search_var.get(), placeholder);
    struct Row {
      FileRef info;
      std::string codec, output;
    };
    std::vector<Row> rows;
    for (const FileRef& f : *conflicts) {
      std::string out;
      try {
        out = _out_path_for(*f).filename().string();
      } catch (const std::exception&) {
        out.clear();
      }
      Row r{f, _codec_label(*f), out};
      if (all_in(text::lower(f->rel_path + " " + r.codec + " " + r.output), terms))
        rows.push_back(std::move(r));
    }
    const std::string col = wp->col;
    stable_sort_rows(rows, wp->rev, [&](const Row& r) {
      return text::lower(col == "codec" ? r.codec : col == "output" ? r.output : r.info->rel_path);
    });
    for (const Row& r : rows) {
      wp->row_by_iid[t.call({wp->tv, "insert", "", "end", "-values",
                             tk::Obj::list({r.info->rel_path, r.codec, r.output})})] = shown->size();
      shown->push_back(r.info);
    }
    if (rows.empty())
      t.call({wp->tv, "insert", "", "end", "-values",
              tk::Obj::list({conflicts->empty() ? "(no conflicts)" : "(nothing matches)", "", ""})});
    set_headings(t, *wp, {{"file", "Source file"}, {"codec", "Codec"}, {"output", "Output name"}});
  };
  w.fill();
  w.search_var.trace_write([wp] { wp->fill(); });
  auto open = [this, &t, wp, shown] {
    for (const std::string& id : t.call_list({wp->tv, "selection"}))
      if (const auto it = wp->row_by_iid.find(id); it != wp->row_by_iid.end() && it->second < shown->size()) {
        _open_settings({(*shown)[it->second]});
        return;
      }
  };
  t.bind(w.tv, "<Double-1>", [open](tk::Event&) { open(); });
  pack_bar_buttons(t, w, bar, "open", "Open settings", open);
}

}  // namespace qorconvert
