// The stand-alone window's process id for window managers and desktop tools (_NET_WM_PID), which Tk
// does not set. Kept in a file of its own so that the X headers stay out of the rest of the tool.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <tk.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "qorpixelmap/window/pixelmap_app.h"

namespace qorpixelmap {

void set_window_pid(tk::Interp& interp, const std::string& window) {
  try {
    interp.call({"update", "idletasks"});
    const std::string inner = interp.call({"winfo", "id", window});
    const unsigned long inner_id = std::strtoul(inner.c_str(), nullptr, 16);
    Tk_Window main = Tk_MainWindow(interp.raw());
    if (!main || inner_id == 0) return;
    Display* d = Tk_Display(main);
    // The property goes on Tk's wrapper, the client window that carries the title.
    Window root = 0, id = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, inner_id, &root, &id, &children, &n) || id == 0) return;
    if (children) XFree(children);
    const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(d, id, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XFlush(d);
  } catch (const tk::Error&) {
  }
}

}  // namespace qorpixelmap
