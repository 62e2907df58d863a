#include <malloc.h>

#include "platform/compose_cache.h"
#include "platform/process.h"
#include "qorpixelmap/pixelmap_tool.h"

// Stand-alone entry: the tool in its own Tk interpreter.
int main() {
  // Worker threads allocate from the one heap: a thread's own arena would keep the pages of its first
  // work (the logos scaled while the window is built) for as long as the tool runs, and its allocations
  // are few and short.
  mallopt(M_ARENA_MAX, 1);
  // Before anything opens a file: no file or pipe of ours may take a standard stream's number.
  platform::ensure_standard_streams();
  // Before any thread starts, and before the window system does.
  platform::use_compose_cache();
  return qorpixelmap::main_standalone();
}
