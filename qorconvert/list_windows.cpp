// List maintenance and per-file output overrides.
#include "qorconvert/app.h"

#include <filesystem>

namespace qorconvert {

void RaraViduzevApp::_on_output_changed() {
  // A new OUTPUT folder can make quick-convert outputs meet or part, and exist or not.
  if (quick_mode && !converting) {
    _dedupe_quick_outputs();
    _refresh_quick_status();
  }
  _update_stats();
}

void RaraViduzevApp::_update_stats() {
  long long pending = 0, skipped = 0, shown = 0;
  for (const FileRef& f : files) {
    pending += f->status == STATUS_PENDING;
    skipped += f->status == STATUS_SKIPPED;
    shown += f->tree_iid.has_value();
  }
  std::string line = std::to_string(files.size()) + " files  \u00b7  " + std::to_string(pending) +
                     " pending  \u00b7  " + std::to_string(skipped) + " skipped";
  if (tree && shown < static_cast<long long>(files.size()))
    line += "  \u00b7  showing " + std::to_string(shown);
  if (stats_label) root.call({*stats_label, "configure", "-text", line});
  if (mode_lbl) root.call({*mode_lbl, "configure", "-text", quick_mode ? "QUICK CONVERT" : ""});
  _update_mode_ui();
}

void RaraViduzevApp::_show_excluded() {
  if (quick_mode) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Excluded", "-message",
               "The excluded list is kept per source folder.\nScan a folder to use it."});
  }
  // The "Excluded files" window comes with the rest of the list maintenance.
}

void RaraViduzevApp::_show_conflicts() {
  // The "Name conflicts" window comes with the rest of the list maintenance.
}

void RaraViduzevApp::_on_naming_change() {
  if (converting) return;
  _refresh_file_status();
  _update_stats();
}

void RaraViduzevApp::_refresh_file_status(const std::vector<FileRef>* infos) {
  const std::vector<FileRef>& which = infos ? *infos : files;
  for (const FileRef& f : which) {
    if (f->_user_skipped) continue;
    if (f->status != STATUS_PENDING && f->status != STATUS_SKIPPED && f->status != STATUS_DONE) continue;
    std::error_code ec;
    bool exists = false;
    try {
      exists = std::filesystem::exists(_out_path_for(*f), ec);
    } catch (const std::exception&) {
      exists = false;
    }
    const std::string_view status = exists ? STATUS_SKIPPED : STATUS_PENDING;
    if (f->status != status) _tree_update(*f, status);
  }
}

}  // namespace qorconvert
