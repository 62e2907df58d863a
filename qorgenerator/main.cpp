#include <cstdio>

#include "tk/tk.h"

// Stand-alone entry: the tool in its own Tk interpreter.
int main() {
  try {
    tk::Interp interp;
    interp.call({"wm", "title", ".", "QOR Generator"});
    interp.main_loop();
  } catch (const tk::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
