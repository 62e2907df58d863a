// The box that tells the user which of a tool's files could not be read as it started and were set
// aside (platform::set_aside_start_file). For the tools whose window has no status line to say it.
//
// Threads: UI thread only (the thread of the tk::Interp).
#pragma once

#include <string>
#include <vector>

#include "tk/tk.h"
#include "ui/flat_look.h"

namespace ui {

// Shows `lines`, one a line, in one small window "<parent>.start_notice" (".start_notice" for the
// main window) titled `title`, kept above `parent`, with an OK button that closes it. The box neither
// waits nor grabs: the tool's window works while it stands, and it goes with `parent`. Its text is
// the option -text of "<box>.text". It takes the tool's colours `look` (its background, text and
// button colours) and comes up centred over `parent` once `parent` is on the screen, kept on the
// screen whole. Nothing for no lines. The box's path, or "" when none was made.
std::string show_start_notice(tk::Interp& interp, const std::string& parent, const std::string& title,
                              const std::vector<std::string>& lines, const FlatColours& look);

}  // namespace ui
