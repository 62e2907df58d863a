// QOR Convert's executable: the program's entry, and the composition of the window with the per-file
// dialogs that sit above it.
#include "platform/compose_cache.h"
#include "platform/process.h"
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/window/player.h"
#include "qorconvert/window/startup.h"

int main(int argc, char** argv) {
  // Before anything opens a file: no file or pipe of ours may take a standard stream's number.
  platform::ensure_standard_streams();
  // Before any thread starts, and before the window system does.
  platform::use_compose_cache();
  // The program opens previews: libmpv loads once its list holds files.
  qorconvert::preload_mpv_for_lists = true;
  return qorconvert::run_main(argc, argv,
                              [](qorconvert::RaraViduzevApp& app) { qorconvert::install_file_dialogs(app); });
}
