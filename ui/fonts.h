// Font families for the tools' Tk widgets. UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "tk/tk.h"

namespace ui {

// The family a tool asks for if Tk has it, then the Linux fallbacks "Noto Sans" and "DejaVu Sans";
// else the asked family, for Tk to substitute.
std::string pick_font_family(tk::Interp& interp, std::string_view wanted);

}  // namespace ui
