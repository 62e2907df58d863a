// A context menu posted at the pointer, as Tk's tk_popup posts it, except that the release of the
// click that posted it never chooses an entry.
//
// Tk posts the menu with its corner under the pointer, and moves it over the pointer when it would
// leave the screen. The button is still down then; when Tk sees the pointer enter the menu before it
// sees the button come up (a borderless menu, whose first entry starts at its corner, or a busy UI
// thread), the entry under the pointer is active at the release, and the release runs it: the user
// right-clicked a row and an action was taken, with the menu gone before it was seen. Here that
// first release, where the button went down, leaves the menu up; a release after the pointer moved
// away (press, drag to an entry, release) still chooses, as it does in Tk.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tk/tk.h"

namespace ui {

class PointerMenu {
 public:
  // Binds on `menu`, which must exist; the binding goes with the menu window.
  PointerMenu(tk::Interp& interp, std::string menu);

  // Posts the menu at `x_root`, `y_root` (the press's own place, Tk's %X %Y). True when the menu is
  // up afterwards; false when Tk did not post it (its error is not passed on).
  bool post(int x_root, int y_root);

  // How far the pointer may drift between press and release, in display pixels, and still be the
  // click that posted the menu.
  static constexpr int kClickSlop = 3;

 private:
  tk::Interp* interp_;
  std::string menu_;
  // Where the posting click went down, until its release comes.
  std::shared_ptr<std::optional<std::pair<int, int>>> pressed_at_;
};

}  // namespace ui
