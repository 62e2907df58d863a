// QOR Convert's executable: the program's entry, and the composition of the window with the per-file
// dialogs that sit above it.
#include "qorconvert/file_dialog/file_settings_dialog.h"
#include "qorconvert/window/startup.h"

int main(int argc, char** argv) {
  return qorconvert::run_main(argc, argv,
                              [](qorconvert::RaraViduzevApp& app) { qorconvert::install_file_dialogs(app); });
}
