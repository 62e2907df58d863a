// The converter's main window.
#include "qorconvert/app.h"
#include "qorconvert/dpi.h"

namespace qorconvert {

void RaraViduzevApp::_build_ui() {
  root.call({"ttk::frame", ".main", "-style", "TFrame"});
  root.call({"pack", ".main", "-fill", "both", "-expand", 1});
  root.call({"ttk::label", ".main.status", "-style", "Dim.TLabel", "-text", ""});
  // Packed against the bottom edge first, so widgets packed into .main later share the space above
  // it.
  root.call({"pack", ".main.status", "-side", "bottom", "-anchor", "w", "-padx", px(16), "-pady", px(8)});
  status_label = ".main.status";

  // Each map leads from the text shown to the stored value. The values are the ones
  // parse_overrides accepts for "alpha_force" and "key_mode", so the two places must change
  // together.
  _alpha_map = {{"Auto (detect)", "auto"}, {"Force alpha", "on"}, {"Force no alpha", "off"}};
  _key_map = {{"Off", "off"}, {"Key only", "key"}, {"File + key", "both"}};

  notchlc_no_prores_var.trace_write([this] { _apply_main_xform_lock(); });
  dxv_no_prores_var.trace_write([this] { _apply_main_xform_lock(); });
  dxv_alpha_var.trace_write([this] { _apply_main_xform_lock(); });
}

}  // namespace qorconvert
