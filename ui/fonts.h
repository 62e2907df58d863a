// Font families for the tools' Tk widgets. UI thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tk/tk.h"

namespace ui {

// The size of Tk's own default fonts (TkDefaultFont, TkTextFont) on X11, in points: what a themed
// widget shows when neither it nor its style names a font.
inline constexpr int TK_DEFAULT_SIZE = 10;

// Those of `candidates` that Tk's `font families` lists (each installed face's first family name, as
// fontconfig gives it), in the order of `candidates`; none when fontconfig fails. Fontconfig is
// asked for the candidates alone: listing every family of the system through Tk costs a good part
// of a window's start.
std::optional<std::vector<std::string>> installed_families(std::span<const std::string_view> candidates);

// The family a tool asks for if Tk has it, then the Linux fallbacks "Noto Sans" and "DejaVu Sans";
// else the asked family, for Tk to substitute.
std::string pick_font_family(tk::Interp& interp, std::string_view wanted);

}  // namespace ui
