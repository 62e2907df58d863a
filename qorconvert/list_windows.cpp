// List maintenance and per-file output overrides.
#include "qorconvert/app.h"

namespace qorconvert {

void RaraViduzevApp::_on_output_changed() {
  _update_stats();
}

void RaraViduzevApp::_update_stats() {
  // The statistics line does not exist yet.
}

}  // namespace qorconvert
