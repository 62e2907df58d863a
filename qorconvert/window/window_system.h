// What the window system offers the converter beyond plain Tk: the drag-and-drop extension and the
// window icons.
//
// Threads: UI thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace tk {
class Interp;
}

namespace qorconvert {

// Hands the icon file to the window system as the window's big and small icons. On X11 the window
// manager takes its icons from `wm iconphoto`, which the application object already set, so there is
// nothing more to hand over; an absent icon makes no call at all. UI thread.
void _apply_win_icon(tk::Interp& root, const std::optional<std::filesystem::path>& ico_path);

// Gives the main window the program's icon from the PNG file `png` (width, height, then a pixel per
// number, as the window manager reads it), and every toplevel made later the same icon. Tk would keep
// its own copy of the whole icon, a long per pixel (half a megabyte), for windows to come; so the main
// window's is written here in pieces, row by row from the file (or from a photo that goes at once,
// for a file libpng cannot read a row at a time), and Tk is handed the icon for new windows only when
// the first of them is made. A file that cannot be read as a photo leaves the windows without the
// icon. The main window's icon is written as it first maps, or, with `when_drawn`, handed to it then
// to write once the window's first view is drawn (the icon is no part of the window's picture, and
// decoding it would hold up the first drawing). UI thread.
void _set_program_icon(tk::Interp& root, const std::filesystem::path& png,
                       const std::function<void(std::function<void()>)>& when_drawn = {});

// Whether the drag-and-drop extension is installed for this Tcl (looked up once, without creating a
// window). The first look-up asks the interpreter it is given, or without one a bare interpreter made
// for the question (which costs as much again as the question); later calls give the same answer.
// UI thread.
bool DND_AVAILABLE();
bool DND_AVAILABLE(tk::Interp& interp);

}  // namespace qorconvert
