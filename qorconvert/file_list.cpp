// The converter's file list.
#include "qorconvert/app.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "text/case.h"
#include "text/strings.h"

namespace qorconvert {

void RaraViduzevApp::_on_filter_changed() {
  if (!tree) return;
  _rebuild_tree();
  _update_stats();
}

void RaraViduzevApp::_apply_tree_view_mode() {
  // The list widget does not exist yet.
}

void RaraViduzevApp::_on_folder_view_toggle() {
  _apply_tree_view_mode();
  _rebuild_tree();
  _save_config();
}

void RaraViduzevApp::_rebuild_tree() {
  // The list widget does not exist yet.
}

void RaraViduzevApp::_tree_update(FileInfo& info, std::string_view status) {
  // The status is the record's own, shown or not: a file the filter hides keeps its true status.
  info.status = std::string(status);
  // The list widget does not exist yet, so there is no row to repaint.
}

// ---- The list's services to the status pump ----------------------------------------------------

bool RaraViduzevApp::_matches_filter(const FileInfo& info) const {
  const std::string typed = filter_var.get();
  if (text::strip(typed).empty() || typed == _FILTER_PH) return true;
  std::string hay = info.rel_path + " " + info.overrides.out_stem.value_or("") + " " +
                    info.overrides.out_suffix.value_or("") + " " + info.src_codec;
  hay = text::lower(hay);
  std::istringstream terms(text::lower(typed));
  for (std::string term; terms >> term;)
    if (hay.find(term) == std::string::npos) return false;
  return true;
}

void RaraViduzevApp::_tree_add(FileInfo& info) {
  // The list widget does not exist yet, so the file has no row.
  info.tree_iid.reset();
}

void RaraViduzevApp::_tree_set_status_cell(FileInfo& info, const std::string& text) {
  if (!tree || !info.tree_iid) return;
  root.call({*tree, "set", *info.tree_iid, "status", text});
}

void RaraViduzevApp::_sort_files() {
  const auto rank = [](const FileInfo& f) {
    const auto it = std::find(_STATUS_SORT.begin(), _STATUS_SORT.end(), f.status);
    return static_cast<std::size_t>(it - _STATUS_SORT.begin());
  };
  const bool by_status = _sort_col.value_or("") == "status";
  std::stable_sort(files.begin(), files.end(), [&](const FileRef& a, const FileRef& b) {
    if (by_status) return _sort_rev ? rank(*b) < rank(*a) : rank(*a) < rank(*b);
    return _sort_rev ? text::lower(b->rel_path) < text::lower(a->rel_path)
                     : text::lower(a->rel_path) < text::lower(b->rel_path);
  });
}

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
    try {
      const fs::path src(f->path);
      fs::path target;
      if (keep) {
        target = fs::path(dest) / fs::path(f->rel_path);
        fs::create_directories(target.parent_path());
      } else {
        std::string name = src.filename().string();
        for (int n = 1; used.count(name); ++n)
          name = src.stem().string() + "_" + std::to_string(n) + src.extension().string();
        used.insert(name);
        target = fs::path(dest) / name;
      }
      fs::copy_file(src, target, fs::copy_options::overwrite_existing);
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

}  // namespace qorconvert
