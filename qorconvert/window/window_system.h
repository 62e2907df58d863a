// What the window system offers the converter beyond plain Tk: the drag-and-drop extension and the
// window icons.
//
// Threads: UI thread.
#pragma once

#include <filesystem>
#include <optional>

namespace tk {
class Interp;
}

namespace qorconvert {

// Hands the icon file to the window system as the window's big and small icons. On X11 the window
// manager takes its icons from `wm iconphoto`, which the application object already set, so there is
// nothing more to hand over; an absent icon makes no call at all. UI thread.
void _apply_win_icon(tk::Interp& root, const std::optional<std::filesystem::path>& ico_path);

// Whether the drag-and-drop extension is installed for this Tcl (looked up once, without creating a
// window). The first look-up asks the interpreter it is given, or without one a bare interpreter made
// for the question (which costs as much again as the question); later calls give the same answer.
// UI thread.
bool DND_AVAILABLE();
bool DND_AVAILABLE(tk::Interp& interp);

}  // namespace qorconvert
