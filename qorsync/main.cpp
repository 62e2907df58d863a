#include <malloc.h>

#include "platform/compose_cache.h"
#include "platform/process.h"
#include "qorsync/window/sync_app.h"

int main() {
  // Worker threads allocate from the one heap: the thread that reads the font configuration and sorts
  // the faces while Tk starts would otherwise keep an arena of its own, its pages resident for as long
  // as the tool runs; the comparisons' allocations are few and large.
  mallopt(M_ARENA_MAX, 1);
  // Before anything opens a file: no file or pipe of ours may take a standard stream's number.
  platform::ensure_standard_streams();
  // Before any thread starts, and before the window system does.
  platform::use_compose_cache();
  return qorsync::main_standalone();
}
