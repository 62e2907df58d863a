// The file-information export, as the action bar starts it.
#include "qorconvert/app.h"

namespace qorconvert {

void RaraViduzevApp::_export_files() {
  if (converting) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Export", "-message",
               "Not while a conversion is running."});
    return;
  }
  if (files.empty()) {
    root.call({"tk_messageBox", "-icon", "info", "-type", "ok", "-title", "Export", "-message",
               "Scan a folder first \u2014 nothing to export."});
    return;
  }
  // The export itself comes with the file-information probe.
}

}  // namespace qorconvert
