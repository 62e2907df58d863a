// The behaviour of the main window's settings panel.
#include "qorconvert/app.h"

namespace qorconvert {

namespace {
std::string value_for(const std::vector<std::pair<std::string, std::string>>& map, const std::string& label,
                      std::string_view fallback) {
  for (const auto& [l, v] : map)
    if (l == label) return v;
  return std::string(fallback);
}
}  // namespace

void RaraViduzevApp::_on_codec_change() {
  // The per-codec panel rows are not built yet.
}

void RaraViduzevApp::_on_scale_change() {
  if (!_custom_frame) return;
  if (scale_var.get() == "custom") {
    root.call({"pack", *_custom_frame, "-anchor", "w", "-pady", tk::Obj::list({6, 0})});
  } else {
    root.call({"pack", "forget", *_custom_frame});
  }
}

void RaraViduzevApp::_apply_main_xform_lock() {
  // Nothing to grey out while the panel's controls do not exist.
}

void RaraViduzevApp::_on_alpha_disp() {
  alpha_force_var.set(value_for(_alpha_map, alpha_disp_var.get(), "auto"));
  _save_config();
}

void RaraViduzevApp::_on_key_disp() {
  key_mode_var.set(value_for(_key_map, key_disp_var.get(), "off"));
  _save_config();
}

void RaraViduzevApp::_update_codec_btn() {
  // The codec button does not exist yet.
}

}  // namespace qorconvert
