// The Cabling tab: the data routing section above the power routing section, and its loader.

#include "qorpixelmap/definitions.h"
#include "qorpixelmap/pixelmap_app.h"

namespace qorpixelmap {

void PixelmapApp::_build_cabling_tab(const std::string& parent) {
  // Tk's root window is ".", so its children are ".data", not "..data"; under ".nb.c" the label
  // becomes ".nb.c.data". The names are fixed, so build this once per parent: Tk refuses a second
  // widget of the same path.
  const std::string base = parent == "." ? std::string() : parent;
  interp.call({"ttk::label", base + ".data", "-text", "DATA ROUTING", "-style", style("Head.TLabel")});
  interp.call({"pack", base + ".data", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 2})});
  interp.call({"frame", base + ".sep", "-height", 1, "-background", BORDER});
  interp.call({"pack", base + ".sep", "-fill", "x", "-padx", 10, "-pady", 8});
  interp.call({"ttk::label", base + ".power", "-text", "POWER ROUTING", "-style", style("Head.TLabel")});
  interp.call({"pack", base + ".power", "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({2, 2})});
}

void PixelmapApp::_load_cabling_panel() {
  // Without a current pixelmap the switches and the mode stay as they are; otherwise loading ends
  // any route drawing.
  if (!current_pixelmap()) return;
  v_draw_route->set_bool(false);
  v_draw_power->set_bool(false);
  cabling_mode = "select";
}

}  // namespace qorpixelmap
