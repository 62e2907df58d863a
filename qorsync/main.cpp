#include "platform/process.h"
#include "qorsync/window/sync_app.h"

int main() {
  // Before anything opens a file: no file or pipe of ours may take a standard stream's number.
  platform::ensure_standard_streams();
  return qorsync::main_standalone();
}
