// The choice of the interface font family.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorconvert {

// The families tried, in order: the system's own interface faces, then the common faces of Linux
// desktops, so the glyphs the windows use are found on either.
inline constexpr std::array<std::string_view, 6> UI_FONT_CANDIDATES = {"Segoe UI Variable Text",
                                                                       "Segoe UI Variable",
                                                                       "Segoe UI Variable Display",
                                                                       "Segoe UI",
                                                                       "Noto Sans",
                                                                       "DejaVu Sans"};

// The first candidate among the installed `families` (names compare exactly); none when no
// candidate is installed.
std::optional<std::string> choose_ui_font(const std::vector<std::string>& families);

}  // namespace qorconvert
