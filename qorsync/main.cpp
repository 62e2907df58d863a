#include "platform/compose_cache.h"
#include "platform/process.h"
#include "qorsync/window/sync_app.h"

int main() {
  // Before anything opens a file: no file or pipe of ours may take a standard stream's number.
  platform::ensure_standard_streams();
  // Before any thread starts, and before the window system does.
  platform::use_compose_cache();
  return qorsync::main_standalone();
}
