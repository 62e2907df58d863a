// The Pixelmap and Pattern tabs: their sections and the loaders that fill them from the current
// pixelmap.

#include "qorpixelmap/pixelmap_app.h"

#include <filesystem>

#include "qorpixelmap/definitions.h"

namespace qorpixelmap {

void PixelmapApp::_section_headings(const std::string& parent, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    // Each heading gets a name from next_name, so several calls can share one parent. Headings are
    // packed in list order, which is their order from top to bottom.
    const std::string l = (parent == "." ? std::string() : parent) + "." + next_name("sec");
    interp.call({"ttk::label", l, "-text", name, "-style", style("Head.TLabel")});
    interp.call({"pack", l, "-anchor", "w", "-padx", 10, "-pady", tk::Obj::list({10, 2})});
  }
}

void PixelmapApp::_build_pm_tab(const std::string& parent) {
  _section_headings(parent, {"NAME DISPLAY", "MODE & SIZE", "POSITION & COLOUR", "TEST PATTERN",
                             "LOGO (this pixelmap only)"});
}

void PixelmapApp::_load_props_panel() {
  if (!current_pixelmap()) return;
  _suspend_apply = true;
  _suspend_apply = false;
}

void PixelmapApp::_apply_remembered_pm_logo(Pixelmap& pm) {
  std::error_code ec;
  // The remembered file is checked on each call. With the error code, a path that cannot be
  // examined counts as no file instead of throwing, and the pixelmap gets the default logo. The
  // remembered values are not changed, so the file is used again once it is back.
  if (last_pm_logo_mode == "custom" && !last_pm_logo_path.empty() &&
      std::filesystem::is_regular_file(last_pm_logo_path, ec)) {
    pm.logo_mode = "custom";
    pm.logo_path = last_pm_logo_path;
    pm.logo_opacity = 1.0;
  } else {
    // All three fields are set in both branches, so no path or opacity of an earlier logo is left
    // over.
    pm.logo_mode = "default";
    pm.logo_path = "";
    pm.logo_opacity = 0.6;
  }
}

void PixelmapApp::_build_pattern_tab(const std::string& parent) {
  _section_headings(parent, {"CENTRING CIRCLE", "TILE NUMBERS", "GRID / RASTER", "PER-TILE BORDER",
                             "PER-TILE BORDER COLOUR OVERRIDE", "CUSTOM TILE LABELS"});
}

void PixelmapApp::_load_pattern_panel() {
  if (!current_pixelmap()) return;
  _suspend_apply = true;
  _suspend_apply = false;
}

}  // namespace qorpixelmap
