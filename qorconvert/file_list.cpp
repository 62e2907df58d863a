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

}  // namespace qorconvert
