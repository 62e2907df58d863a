// The Canvas tab: its sections and the loader that fills them from the current canvas.

#include "qorpixelmap/pixelmap_app.h"

namespace qorpixelmap {

void PixelmapApp::_build_canvas_tab(const std::string& parent) {
  _section_headings(parent, {"CANVAS SIZE", "CANVAS BACKGROUND", "LOGO / BRANDING OVERLAY"});
}

void PixelmapApp::_load_canvas_panel() {
  if (!current_canvas()) return;
  _suspend_apply = true;
  _suspend_apply = false;
}

}  // namespace qorpixelmap
