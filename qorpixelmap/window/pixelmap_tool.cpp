// The host's verbs of pixelmap_tool.h that the window shell does not define itself.
#include "qorpixelmap/pixelmap_tool.h"

#include "qorpixelmap/window/pixelmap_app.h"

namespace qorpixelmap {

void close_window(tk::Interp& interp, const std::string& window) {
  if (PixelmapApp* p = find_pixelmap_app(interp, window)) p->_on_close();
}

}  // namespace qorpixelmap
