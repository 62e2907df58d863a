#include <algorithm>
#include <string>
#include <vector>

#include "ui/fonts.h"

namespace ui {

std::string pick_font_family(tk::Interp& interp, std::string_view wanted) {
  std::vector<std::string> families;
  try {
    families = interp.call_list({"font", "families"});
  } catch (const tk::Error&) {
  }
  for (std::string_view want : {wanted, std::string_view("Noto Sans"), std::string_view("DejaVu Sans")})
    if (std::find(families.begin(), families.end(), want) != families.end()) return std::string(want);
  return std::string(wanted);
}

}  // namespace ui
