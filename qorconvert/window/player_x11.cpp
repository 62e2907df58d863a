// X error handling around libmpv's video output. Xlib has one error handler per process; libmpv
// sets its own when its X11 output starts and resets the handler to Xlib's default, which ends the
// process on any error, when the output stops. Tk's windows then die on the first stray error Tk
// would have ignored (a query on a window just destroyed). The player therefore keeps a handler of
// its own in place: errors on Tk's displays go to Tk's handler, errors on libmpv's own connections
// (about a container window that is already gone) are dropped, as libmpv itself does.
#include <X11/Xlib.h>
#include <tk.h>

#include <array>
#include <atomic>
#include <mutex>

#include "tk/tk.h"

namespace qorconvert {

namespace {

using Handler = int (*)(Display*, XErrorEvent*);

std::mutex g_mutex;
Handler g_tk_handler = nullptr;                        // guarded by g_mutex for writing; set once
std::array<std::atomic<Display*>, 8> g_tk_displays{};  // Tk's connections

int guarded_handler(Display* display, XErrorEvent* event) {
  for (const auto& slot : g_tk_displays) {
    if (slot.load() == display) return g_tk_handler ? g_tk_handler(display, event) : 0;
  }
  return 0;
}

}  // namespace

void keep_x_errors_handled(tk::Interp& interp) {
  if (!interp.has_tk()) return;
  const Tk_Window main = Tk_MainWindow(interp.raw());
  if (!main) return;
  Display* display = Tk_Display(main);
  std::lock_guard lock(g_mutex);
  bool known = false;
  for (auto& slot : g_tk_displays) {
    if (slot.load() == display) {
      known = true;
      break;
    }
  }
  if (!known) {
    for (auto& slot : g_tk_displays) {
      Display* empty = nullptr;
      if (slot.compare_exchange_strong(empty, display)) break;
    }
  }
  const Handler previous = XSetErrorHandler(guarded_handler);
  // The first handler seen is Tk's: no player has started libmpv's output before this call.
  if (!g_tk_handler && previous != guarded_handler) g_tk_handler = previous;
}

}  // namespace qorconvert
