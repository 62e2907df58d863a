// Fonts of the generator: the default text font of clips, the font the raster drawings
// load (with its fallbacks), and the list of font files installed on the machine.
//
// Threads: any thread; nothing here keeps state between calls (each call that opens a font
// makes its own FreeType library handle).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qorgenerator {

// The first system font candidate that is an existing regular file, or nothing.
std::optional<std::string> _default_font_path();

// A font file that FreeType opened, at a pixel size.
struct LoadedFont {
  std::string path;
  int size = 1;
};

// The font at max(1, fontsize) pixels: `font_path` when it loads (a bare file name such as
// "DejaVuSans.ttf" is also looked up in fontconfig's font folders), else the default font,
// else what fontconfig matches for "Arial", then "Noto Sans", then "DejaVu Sans". Nothing
// when no font file can be loaded at all: the chain then ends at the raster layer's built-in
// bitmap face (`raster::Font::builtin`, which `raster::Font::system_default` also gives on a machine
// without fonts), drawn at its one size, so preview text is never lost.
std::optional<LoadedFont> _pil_font(const std::optional<std::string>& font_path, double fontsize);

// (name, path) of the font files (.ttf, .otf, .ttc in any letter case) in the font folders
// fontconfig reads (system and per-user, with the folders below them; links to folders are not
// followed); a name already taken is skipped; sorted by lower-cased name, ties in scan order. A
// folder that cannot be read is skipped. Never throws.
std::vector<std::pair<std::string, std::string>> list_installed_fonts();

// The largest size of aspect `ar` (width / height) that fits a w x h area, at least 1 x 1; equal
// proportions take the whole width.
std::pair<long long, long long> fit_aspect(long long w, long long h, double ar);

}  // namespace qorgenerator
