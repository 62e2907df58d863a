// The converter's file list.
#include "qorconvert/app.h"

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

}  // namespace qorconvert
