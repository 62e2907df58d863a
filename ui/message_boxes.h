// Tk's message boxes (tk_messageBox) and a tool's small windows as the tool shows them: in the tool's
// own colours, and over the tool's own window.
//
// Tk makes a message box a toplevel of the class Dialog below its parent, of themed frames, labels
// and buttons of the default styles (TFrame, TLabel, TButton). Those styles belong to the whole
// interpreter: a host program gives them its own look, and an interpreter of the tool's own leaves
// the theme's light grey. The tool names styles of its own for the boxes below its window through
// the option database, so that its boxes look the same on their own and hosted, and a host's styles,
// and the host's own boxes, stay as they are.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <initializer_list>
#include <string>

#include "tk/tk.h"
#include "ui/flat_look.h"

namespace ui {

// The message boxes over `window` (a tool's toplevel, or the root "." of the tool's own interpreter)
// and over any window below it take the styles "<prefix>Box.TFrame", "<prefix>Box.TLabel" and
// "<prefix>Box.TButton", made here: the background `look.bg`, texts in `look.fg`, and flat buttons
// in `look.card2` with their labels in `font`, the default one outlined in `look.border`.
// Message boxes over other windows keep the styles they had. Call it before the window's first box.
void style_message_boxes(tk::Interp& interp, const std::string& window, const std::string& prefix,
                         const FlatColours& look, const tk::Obj& font);

// Tk's file dialogs (tk_getOpenFile, tk_getSaveFile, tk_chooseDirectory) over `window` and any
// window below it, in the same way: their frames, labels, buttons, fields, menu buttons and scroll
// bar take styles "<prefix>File.*" made here in the look's colours and `font`, every option a host's
// default styles set given its own value, so the dialogs are alike on their own and hosted; their
// menus and their list of files take the look's colours through the option database. The dialogs of
// other windows keep what they had. Call it before the window's first dialog, and run each dialog
// through run_file_dialog.
void style_file_dialogs(tk::Interp& interp, const std::string& window, const std::string& prefix,
                        const FlatColours& look, const tk::Obj& font);

// Runs the file dialog command `words` (its -parent, "." when it names none, below a window given
// style_file_dialogs) and returns its answer. Tk draws the dialog's list of files on a white canvas
// whatever the option database says; it takes the colour style_file_dialogs gave it before the
// dialog first shows.
std::string run_file_dialog(tk::Interp& interp, std::initializer_list<tk::Obj> words);

// Puts the toplevel `box` in the middle of `parent`, kept on the screen whole, and shows it: a box
// withdrawn until it is placed comes up there at once, where one the X server placed itself lands in
// the screen's corner. The box is taken to be `width` by `height` (the size its `wm geometry` gave
// it), or the size it asks when they are 0. Nothing when either window has gone.
void show_over(tk::Interp& interp, const std::string& box, const std::string& parent, int width = 0,
               int height = 0);

}  // namespace ui
