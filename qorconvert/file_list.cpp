// The converter's file list.
#include "qorconvert/app.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "qorconvert/definitions.h"
#include "text/case.h"
#include "text/strings.h"

namespace qorconvert {

void RaraViduzevApp::_on_filter_changed() {
  if (!tree) return;
  _rebuild_tree();
  // The stats count the files that hold a row id, so they are right only after the rebuild has
  // handed out the new ids.
  _update_stats();
}

// Switches between the folder view, where the tree column #0 takes the room, and the flat view,
// where the "file" column does. The column not in use gets width 0 and no stretch, so it cannot
// grow back when the widget is resized.
void RaraViduzevApp::_apply_tree_view_mode() {
  if (!tree) return;
  if (folder_view_var.get_bool_or(false)) {
    root.call({*tree, "configure", "-show", tk::Obj::list({"tree", "headings"})});
    root.call({*tree, "column", "#0", "-width", 300, "-minwidth", 160, "-stretch", 1});
    root.call({*tree, "column", "file", "-width", 0, "-minwidth", 0, "-stretch", 0});
    if (_tree_header && _tree_wrap) root.call({"pack", *_tree_header, "-fill", "x", "-before", *_tree_wrap});
  } else {
    root.call({*tree, "configure", "-show", "headings"});
    root.call({*tree, "column", "#0", "-width", 0, "-minwidth", 0, "-stretch", 0});
    root.call({*tree, "column", "file", "-width", 400, "-minwidth", 140, "-stretch", 1});
    if (_tree_header) root.call({"pack", "forget", *_tree_header});
  }
}

void RaraViduzevApp::_on_folder_view_toggle() {
  _apply_tree_view_mode();
  _rebuild_tree();
  _save_config();
}

// Drops every row and inserts the matching files again in the order of `files`, so a caller that
// sorts or erases must do so first. Row ids from before the call are no longer valid afterwards.
void RaraViduzevApp::_rebuild_tree() {
  if (!tree) return;
  const std::vector<std::string> rows = root.call_list({*tree, "children", ""});
  if (!rows.empty()) {
    std::vector<tk::Obj> ids(rows.begin(), rows.end());
    root.call({*tree, "delete", tk::Obj::list(ids)});
  }
  _folder_nodes.clear();
  _rows_shown = 0;
  for (const FileRef& f : files) {
    // Reset for hidden files too: _tree_update and _update_stats take a set id as a row that is on
    // screen, and the old rows are gone.
    f->tree_iid.reset();
    if (_matches_filter(*f)) _tree_add(*f);
  }
  _all_expanded = true;
  _update_expand_all_label();
}

void RaraViduzevApp::_tree_update(FileInfo& info, std::string_view status) {
  // The status is the record's own, shown or not: a file the filter hides keeps its true status.
  info.status = std::string(status);
  // A file without a row stops here with its new status already stored; a later rebuild shows it
  // through _row_values.
  if (!tree || !info.tree_iid) return;
  root.call({*tree, "item", *info.tree_iid, "-values", _row_values(info), "-tags", _row_tags(info)});
}

tk::Obj RaraViduzevApp::_row_values(const FileInfo& info) const {
  const bool custom = info.overrides != FileOverrides{};
  return tk::Obj::list({info.rel_path, info.has_alpha ? "\u03b1" : "", info.has_audio ? "\u266a" : "",
                        info.src_codec, _fmt_size(static_cast<double>(info.size)), info.status,
                        custom ? "\u2699" : ""});
}

// Builds the tags of a row: at most one status tag, then the marks that are independent of status.
// A finished clip with alpha and overrides gets "done", "custom_ov" and its stripe, but not
// "alpha".
tk::Obj RaraViduzevApp::_row_tags(const FileInfo& info) const {
  static const std::pair<std::string_view, const char*> by_status[] = {{STATUS_DONE, "done"},
                                                                       {STATUS_ERROR, "error"},
                                                                       {STATUS_SKIPPED, "skipped"},
                                                                       {STATUS_CONVERTING, "converting"},
                                                                       {STATUS_MANUAL, "manual"}};
  std::vector<tk::Obj> tags;
  for (const auto& [status, tag] : by_status)
    if (info.status == status) tags.emplace_back(tag);
  // Alpha is tagged only when no status tag was given, as for a pending clip.
  if (tags.empty() && info.has_alpha) tags.emplace_back("alpha");
  if (info.overrides != FileOverrides{}) tags.emplace_back("custom_ov");
  if (!info._zebra.empty()) tags.emplace_back(info._zebra);
  return tk::Obj::list(tags);
}

// ---- The list's services to the status pump ----------------------------------------------------

bool RaraViduzevApp::_matches_filter(const FileInfo& info) const {
  const std::string typed = filter_var.get();
  // The placeholder text sits in the same variable as typed text, so it has to count as no filter
  // or it would hide files.
  if (text::strip(typed).empty() || typed == _FILTER_PH) return true;
  std::string hay = info.rel_path + " " + info.overrides.out_stem.value_or("") + " " +
                    info.overrides.out_suffix.value_or("") + " " + info.src_codec;
  hay = text::lower(hay);
  std::istringstream terms(text::lower(typed));
  // Every word must occur somewhere in the path, output name parts or codec, in any order. "hap
  // intro" finds "show/Intro.mov" with codec hap, and "hap outro" does not.
  for (std::string term; terms >> term;)
    if (hay.find(term) == std::string::npos) return false;
  return true;
}

void RaraViduzevApp::_tree_add(FileInfo& info) {
  info.tree_iid.reset();
  if (!tree) return;
  // The counter numbers the rows shown, not the files, so the stripes keep alternating when the
  // filter leaves files out. The first row has count 0 and gets "oddrow". The stripe is kept in
  // the record so that _row_tags can give it again on each later update.
  info._zebra = _rows_shown++ % 2 == 0 ? "oddrow" : "evenrow";
  info.tree_iid =
      root.call({*tree, "insert", "", "end", "-values", _row_values(info), "-tags", _row_tags(info)});
}

// Changes only the text in the cell. The record's status and the row's tags stay as they were, and
// the next _tree_update writes info.status over this text.
void RaraViduzevApp::_tree_set_status_cell(FileInfo& info, const std::string& text) {
  if (!tree || !info.tree_iid) return;
  root.call({*tree, "set", *info.tree_iid, "status", text});
}

void RaraViduzevApp::_sort_files() {
  const auto rank = [](const FileInfo& f) {
    // A status that is not in _STATUS_SORT gets the index past its end, so it ranks after the
    // listed ones.
    const auto it = std::find(_STATUS_SORT.begin(), _STATUS_SORT.end(), f.status);
    return static_cast<std::size_t>(it - _STATUS_SORT.begin());
  };
  const bool by_status = _sort_col.value_or("") == "status";
  // Reverse order swaps the operands rather than negating the result: equal files still compare as
  // neither before the other, which std::stable_sort requires. Files of equal rank keep the order
  // they had before the call.
  std::stable_sort(files.begin(), files.end(), [&](const FileRef& a, const FileRef& b) {
    if (by_status) return _sort_rev ? rank(*b) < rank(*a) : rank(*a) < rank(*b);
    return _sort_rev ? text::lower(b->rel_path) < text::lower(a->rel_path)
                     : text::lower(a->rel_path) < text::lower(b->rel_path);
  });
}

// Copies the given files, or the files marked manual when none are given, to a folder the user
// picks. Cancelling the folder choice yields an empty path and copies nothing.
void RaraViduzevApp::_export_manual_files(const std::string& parent, std::vector<FileRef> manual) {
  if (manual.empty()) {
    for (const FileRef& f : files)
      if (f->status == STATUS_MANUAL) manual.push_back(f);
  }
  if (manual.empty()) {
    root.call({"tk_messageBox", "-parent", parent, "-icon", "info", "-type", "ok", "-title", "No Files",
               "-message", "No files to copy.\n\nSelect files in the list first, or scan a folder."});
    return;
  }
  const std::string dest = root.call({"tk_chooseDirectory", "-parent", parent, "-title",
                                      "Destination for " + std::to_string(manual.size()) + " file(s)"});
  if (dest.empty()) return;
  const bool keep =
      root.call({"tk_messageBox", "-parent", parent, "-icon", "question", "-type", "yesno", "-title",
                 "Folder Structure", "-message",
                 "Keep folder structure?\n\nYes = recreate subfolders\nNo = flat copy"}) == "yes";
  namespace fs = std::filesystem;
  std::set<std::string> used;
  std::vector<std::string> errors;
  std::size_t copied = 0;
  for (const FileRef& f : manual) {
    // The try block covers a single file, so one failed copy is added to the errors and the loop
    // goes on with the next.
    try {
      const fs::path src(f->path);
      fs::path target;
      if (keep) {
        target = fs::path(dest) / fs::path(f->rel_path);
        fs::create_directories(target.parent_path());
      } else {
        std::string name = src.filename().string();
        // In a flat copy, files from different folders can share a name. Three files named
        // clip.mov become clip.mov, clip_1.mov and clip_2.mov. The set knows only the names given
        // out in this run; a file that was in the folder before is overwritten.
        for (int n = 1; used.count(name); ++n)
          name = src.stem().string() + "_" + std::to_string(n) + src.extension().string();
        used.insert(name);
        target = fs::path(dest) / name;
      }
      fs::copy_file(src, target, fs::copy_options::overwrite_existing);
      // copy_file does not promise to carry the modification time over, so it is set from the
      // source.
      fs::last_write_time(target, fs::last_write_time(src));
      ++copied;
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  std::string message = "Copied " + std::to_string(copied) + " file(s)";
  if (!errors.empty()) {
    message += "\n\nErrors:\n";
    for (std::size_t i = 0; i < errors.size(); ++i)
      message += (i ? "\n" : "") + errors[i];
  }
  root.call({"tk_messageBox", "-parent", parent, "-icon", "info", "-type", "ok", "-title", "Done", "-message",
             message});
}

// ---- Headings, folder rows, selection ----------------------------------------------------------

void RaraViduzevApp::_tree_heading_click(const std::string& col) {
  // A second click on the same column flips the direction; another column starts ascending.
  if (_sort_col == col) {
    _sort_rev = !_sort_rev;
  } else {
    _sort_col = col;
    _sort_rev = false;
  }
  if (tree)
    for (std::string_view id : _COLS) {
      const std::string c(id);
      std::string text = _HEAD_BASE.at(c);
      if (c == col) text += _sort_rev ? " \u25bc" : " \u25b2";
      root.call({*tree, "heading", c, "-text", text});
    }
  _sort_files();
  _rebuild_tree();
}

void RaraViduzevApp::_toggle_all_folders() {
  _all_expanded = !_all_expanded;
  if (tree)
    for (const auto& [key, iid] : _folder_nodes)
      root.call({*tree, "item", iid, "-open", _all_expanded ? 1 : 0});
  _update_expand_all_label();
}

void RaraViduzevApp::_update_expand_all_label() {
  if (!_expand_all_lbl) return;
  root.call({*_expand_all_lbl, "configure", "-text",
             _all_expanded ? "\u25bc  Collapse all" : "\u25b6  Expand all"});
}

void RaraViduzevApp::_copy_selected_to_folder() {
  if (files.empty()) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "No Files", "-message",
               "Scan or select some files first."});
    return;
  }
  std::vector<FileRef> chosen = _selected_infos();
  // With nothing selected the whole list is copied. The list passed on is not empty in either
  // case, so the fallback to manual files does not apply here.
  _export_manual_files(".", chosen.empty() ? files : chosen);
}

// In quick mode the selected files leave the list; otherwise their skip mark is toggled as a
// group. With two skipped files and one pending, the first press skips all three and the next
// returns all three to pending.
void RaraViduzevApp::_on_tree_delete_key() {
  if (!tree) return;
  const std::vector<std::string> sel = root.call_list({*tree, "selection"});
  std::vector<FileRef> chosen;
  for (const FileRef& f : files)
    if (f->tree_iid && std::find(sel.begin(), sel.end(), *f->tree_iid) != sel.end()) chosen.push_back(f);
  if (chosen.empty()) return;
  if (quick_mode) {
    std::erase_if(
        files, [&](const FileRef& f) { return std::find(chosen.begin(), chosen.end(), f) != chosen.end(); });
    _rebuild_tree();
  } else {
    const bool all_skipped = std::all_of(chosen.begin(), chosen.end(),
                                         [](const FileRef& f) { return f->status == STATUS_SKIPPED; });
    for (const FileRef& f : chosen) {
      // This mark is what makes _refresh_file_status pass the file over, so a skip by hand
      // outlasts its check of the output files.
      f->_user_skipped = !all_skipped;
      _tree_update(*f, all_skipped ? STATUS_PENDING : STATUS_SKIPPED);
    }
  }
  _update_stats();
}

void RaraViduzevApp::_on_tree_hover(int x, int y, int x_root, int y_root) {
  if (!tree) return;
  const std::string row = root.call({*tree, "identify", "row", x, y});
  std::string text;
  for (const FileRef& f : files)
    if (!row.empty() && f->tree_iid == row) text = std::string(text::strip(f->file_status));
  if (row.empty() || text.empty()) {
    _hide_tip();
    return;
  }
  // Motion events arrive while the pointer moves within a row; the tip stays as it is until the
  // row changes.
  if (_tip && _tip_iid == row) return;
  _hide_tip();
  const std::string tip = *tree + ".tip";
  root.call({"toplevel", tip, "-bg", "#000000"});
  root.call({"wm", "overrideredirect", tip, 1});
  // The offset keeps the tip clear of the pointer, which would otherwise leave the tree for the
  // tip and trigger <Leave>.
  root.call({"wm", "geometry", tip, "+" + std::to_string(x_root + 14) + "+" + std::to_string(y_root + 12)});
  root.call({"label", tip + ".l", "-text", text, "-bg", std::string(CARD2), "-fg", std::string(FG),
             "-justify", "left", "-padx", 6, "-pady", 3, "-wraplength", 600});
  root.call({"pack", tip + ".l"});
  _tip = tip;
  _tip_iid = row;
}

void RaraViduzevApp::_hide_tip() {
  // The window may already be gone, so it is looked up before it is destroyed; the two fields are
  // cleared either way.
  if (_tip && root.window_exists(*_tip)) root.call({"destroy", *_tip});
  _tip.reset();
  _tip_iid.reset();
}

void RaraViduzevApp::_bind_tree_events() {
  if (!tree) return;
  root.bind(
      *tree, "<Delete>", [this](tk::Event&) { _on_tree_delete_key(); }, tk::BindMode::replace);
  root.bind(
      *tree, "<Motion>", [this](tk::Event& e) { _on_tree_hover(e.x, e.y, e.x_root, e.y_root); },
      tk::BindMode::replace);
  root.bind(
      *tree, "<Leave>", [this](tk::Event&) { _hide_tip(); }, tk::BindMode::replace);
  // Tk reports the upper-case key when Caps Lock is on, so both forms are bound.
  for (const char* seq : {"<Control-a>", "<Control-A>"})
    root.bind(
        *tree, seq,
        [this](tk::Event& e) {
          const std::vector<std::string> rows = root.call_list({*tree, "children", ""});
          std::vector<tk::Obj> ids(rows.begin(), rows.end());
          root.call({*tree, "selection", "set", tk::Obj::list(ids)});
          e.stop = true;
        },
        tk::BindMode::replace);
}

}  // namespace qorconvert
