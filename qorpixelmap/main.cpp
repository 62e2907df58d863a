#include "platform/compose_cache.h"
#include "platform/process.h"
#include "qorpixelmap/pixelmap_tool.h"

// Stand-alone entry: the tool in its own Tk interpreter.
int main() {
  // Before anything opens a file: no file or pipe of ours may take a standard stream's number.
  platform::ensure_standard_streams();
  // Before any thread starts, and before the window system does.
  platform::use_compose_cache();
  return qorpixelmap::main_standalone();
}
