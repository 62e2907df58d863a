// The companion tools and the Media Encoder settings window, as the main window opens them.
#include "qorconvert/app.h"

namespace qorconvert {

// The three companion tools open from here once their launcher is built; until then the buttons and
// the shortcut are wired and do nothing.
void RaraViduzevApp::_open_sync() {}
void RaraViduzevApp::_open_pixelmap() {}
void RaraViduzevApp::_open_generator() {}
void RaraViduzevApp::_open_ame_setup() {}

}  // namespace qorconvert
