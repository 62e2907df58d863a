// The families the tools choose from, found through fontconfig, against the list Tk itself gives.
#include "ui/fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tk/tk.h"

namespace {

TEST(FontFamilies, InstalledFamiliesAreThoseTkLists) {
  tk::Interp interp;
  const std::vector<std::string> tk_list = interp.call_list({"font", "families"});
  auto listed = [&](std::string_view name) {
    return std::find(tk_list.begin(), tk_list.end(), name) != tk_list.end();
  };
  // Installed families, one in another case and one without its blanks (fontconfig matches both;
  // Tk's list does not), a second name of condensed faces, an alias, and families not installed.
  const std::array<std::string_view, 11> names = {"Noto Sans",   "DejaVu Sans",  "DejaVu Sans Mono",
                                                 "noto sans",   "NotoSans",     "DejaVu Sans Condensed",
                                                 "Noto Sans Symbols2", "sans-serif", "Segoe UI",
                                                 "Segoe UI Variable Text", ""};
  ASSERT_TRUE(listed("Noto Sans") && listed("DejaVu Sans")) << "the set-up installs both";
  const std::optional<std::vector<std::string>> found = ui::installed_families(names);
  ASSERT_TRUE(found);
  std::vector<std::string> expected;
  for (std::string_view n : names)
    if (listed(n)) expected.emplace_back(n);
  EXPECT_EQ(*found, expected);
  EXPECT_TRUE(ui::installed_families({})->empty());
}

TEST(FontFamilies, PickFontFamilyFallsBackInItsOrder) {
  tk::Interp interp;
  EXPECT_EQ(ui::pick_font_family(interp, "DejaVu Sans Mono"), "DejaVu Sans Mono");
  EXPECT_EQ(ui::pick_font_family(interp, "Segoe UI"), "Noto Sans");
  EXPECT_EQ(ui::pick_font_family(interp, "noto sans"), "Noto Sans");
}

}  // namespace
