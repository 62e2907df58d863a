// The folder-sync window's palette and fonts.
#pragma once

#include "qorsync/engine/definitions.h"

namespace qorsync {

// ---- Palette and font -------------------------------------------------------------------------
inline constexpr const char* BG = "#141416";
inline constexpr const char* CARD = "#1c1c22";
inline constexpr const char* CARD2 = "#22222a";
inline constexpr const char* BORDER = "#2a2a33";
inline constexpr const char* FG = "#e6e6e6";
inline constexpr const char* FG_DIM = "#9a9aa5";
inline constexpr const char* ACCENT = "#3aa76d";
inline constexpr const char* BLUE = "#4a86e8";
inline constexpr const char* RED = "#e0002d";
inline constexpr const char* YELLOW = "#e0a72d";
inline constexpr const char* FONT = "Segoe UI";

// The colour of each category in the results list, and of a deletion.
inline constexpr CodeText CAT_COLORS[] = {
    {"left_only", "#74d68f"},   {"right_only", "#b3a7d9"}, {"left_newer", "#6db3ff"},
    {"right_newer", "#e28fd0"}, {"conflict", "#f2a63c"},   {"equal", FG_DIM},
};
inline constexpr const char* DEL_COLOR = "#ef8a8a";

}  // namespace qorsync
