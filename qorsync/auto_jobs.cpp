// The window's automatic-sync controls. Background jobs of saved profiles belong to the manager of
// the window's Tk root and outlive the window.
#include <algorithm>
#include <cmath>

#include "qorsync/sync_app.h"

namespace qorsync {

void SyncApp::_reconcile_auto() {
  if (!(auto_mode.get() == "single" && auto_var.get_bool_or(false))) _stop_auto();
}

void SyncApp::_toggle_auto() {
  _reconcile_auto();
}

void SyncApp::_on_auto_mode() {
  std::string code = "single";
  for (const auto& [c, label] : AUTO_MODE_LABELS) {
    if (label == _auto_mode_disp->get()) {
      code = c;
      break;
    }
  }
  auto_mode.set(code);
  _reconcile_auto();
}

int SyncApp::_auto_minutes() const {
  double v = auto_min_var.get_double_or(NAN);
  if (!std::isfinite(v)) return 15;
  return static_cast<int>(std::clamp(std::trunc(v), 1.0, 1440.0));
}

void SyncApp::_stop_auto() {
  interp.cancel(_auto_after);
  _auto_after = {};
  interp.call({auto_status, "configure", "-text", "", "-foreground", FG_DIM});
}

}  // namespace qorsync
