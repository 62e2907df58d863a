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
  // The statistics line does not exist yet.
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
