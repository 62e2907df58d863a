// A tool window's first view: laid out in full before it is mapped, so that each widget is drawn
// once, at its final size.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <string>

#include "tk/tk.h"

namespace ui {

// Tk gives a toplevel its size only as it maps it, and its geometry managers then lay out and map
// one level of windows per idle round, each widget drawing as it is placed and again when the
// screen shows it. Here the first layout is done in full as `window` learns its size, before it is
// mapped, and the widgets the geometry managers have placed are mapped before the window itself:
// as the window maps, the screen shows the whole view at once, paints each part of it once and
// exposes every widget together, and each draws once. Call it before the window is first mapped
// (before the event loop next runs).
// `laid_out` runs once every widget has its first size, before anything of the window is on the
// screen: what the first view draws from that size (a preview picture) is made then, and shows with
// the widget's first drawing. `shown` runs once the window's first view has been drawn.
void lay_out_before_showing(tk::Interp& interp, const std::string& window, tk::Callback shown = {},
                            tk::Callback laid_out = {});

// Tk gives a window an input context of the X input method the first time the window handles an
// event, a round trip to the X server and a good deal of work each: a tool window's hundred-odd
// widgets would each make theirs while the window is laid out and first drawn. This turns input
// methods off (when Tk has them on) and gives back what turns them on again, once: each widget then
// makes its context the next time it sees an event (a key always comes after, or with, the event
// that makes it), as it would have done at the start. Empty when there was nothing to turn off.
tk::Callback hold_input_methods(tk::Interp& interp);

}  // namespace ui
