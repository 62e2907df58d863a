/*
 * Asks fontconfig about a few candidate families and picks the first one present. pick_font_family
 * hands its three choices to installed_families and turns to Tk's full list only when that returns
 * nullopt. An empty vector is a valid answer, meaning none is installed, and does not cause the
 * fallback.
 */
#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>

namespace ui {

std::optional<std::vector<std::string>> installed_families(std::span<const std::string_view> candidates) {
  std::vector<std::string> found;
  FcObjectSet* wanted = FcObjectSetBuild(FC_FAMILY, nullptr);
  if (!wanted) return std::nullopt;
  bool ok = true;
  for (std::string_view candidate : candidates) {
    // A string_view need not end in a NUL, which the c_str() below must supply.
    const std::string name(candidate);
    FcPattern* pattern = FcPatternCreate();
    if (!pattern || !FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()))) {
      if (pattern) FcPatternDestroy(pattern);
      // Leaves the loop instead of returning, so that `wanted` is still freed.
      ok = false;
      break;
    }
    FcFontSet* fonts = FcFontList(nullptr, pattern, wanted);
    FcPatternDestroy(pattern);
    if (!fonts) {
      ok = false;
      break;
    }
    // Fontconfig matches any of a face's names, ignoring case and blanks; Tk's list holds the first
    // name as written.
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family &&
          name == reinterpret_cast<const char*>(family)) {
        found.push_back(name);
        // Several faces (bold, italic) can share the family; one entry per candidate is enough.
        break;
      }
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(wanted);
  if (!ok) return std::nullopt;
  return found;
}

std::string pick_font_family(tk::Interp& interp, std::string_view wanted) {
  const std::array<std::string_view, 3> choices = {wanted, "Noto Sans", "DejaVu Sans"};
  std::vector<std::string> families;
  if (std::optional<std::vector<std::string>> found = installed_families(choices)) {
    families = std::move(*found);
  } else {
    try {
      families = interp.call_list({"font", "families"});
    } catch (const tk::Error&) {
    }
  }
  // The order of `choices` decides, not that of `families`, which stays empty if Tk's call failed
  // too.
  for (std::string_view want : choices)
    if (std::find(families.begin(), families.end(), want) != families.end()) return std::string(want);
  return std::string(wanted);
}

}  // namespace ui
