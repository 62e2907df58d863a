// A dropdown that a page scrolls past. Tk's read-only dropdowns step their choice with the mouse
// wheel, and the wheel goes to the window under the pointer: a dropdown that passes under it while
// the user scrolls a page takes a new value on the way, unasked. Such a dropdown leaves the wheel to
// the bindings after its class (its toplevel's and the application's), where a page scrolls.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <string>

#include "tk/tk.h"

namespace ui {

// The bind tag `combo` takes in place of its class's: every binding of Tk's dropdown (the class
// TCombobox) but those of the wheel (<MouseWheel> and X11's buttons 4 and 5, with any modifier).
inline constexpr const char* WHEEL_PASSING_DROPDOWN = "QorWheelPassingCombobox";

// The wheel over the dropdown `combo` no longer changes its choice; clicks and keys choose as
// before. Other dropdowns of the interpreter (a host's) keep Tk's bindings. Throws tk::Error when
// `combo` does not exist.
void pass_wheel_on(tk::Interp& interp, const std::string& combo);

}  // namespace ui
