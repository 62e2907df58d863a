// Flat buttons under a real Tk window: a label that starts with the full-width plus keeps its size
// and look without the process ever mapping in a font for that one character.
#include "ui/flat_look.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tk/tk.h"

namespace {

// True when the process has a file whose path holds `part` mapped into its memory.
bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream all;
  all << maps.rdbuf();
  return all.str().find(part) != std::string::npos;
}

TEST(FlatButton, WidePlusIsDrawnWithoutTheFallbackFontAtTheSameSize) {
  tk::Interp interp;
  interp.call({"tk", "scaling", 96.0 / 72.0});
  const std::string cmd = interp.command(".", [] {});
  const tk::Obj font = tk::Obj::list({"Noto Sans", 9});
  ui::flat_button(interp, ".plus", {"\uff0b  Add pair", cmd, "#1c2b21", "#8fd6a8", "#e6e6e6", 12, 6, font});
  interp.call({"pack", ".plus"});
  interp.update();
  EXPECT_FALSE(mapped("DroidSansFallback"));
  EXPECT_EQ(interp.call({".plus", "cget", "-text"}), "Add pair");
  const std::string image = interp.call({".plus", "cget", "-image"});
  ASSERT_FALSE(image.empty());

  // The bars of the plus in the button's colours on a clear ground (a bitmap draws only its set
  // bits, in its foreground): at rest, then under the pointer.
  EXPECT_EQ(interp.call({"image", "type", image}), "bitmap");
  EXPECT_EQ(interp.call({image, "cget", "-foreground"}), "#8fd6a8");
  EXPECT_EQ(interp.call({image, "cget", "-background"}), "");
  const std::string xbm = interp.call({image, "cget", "-data"});
  int inked = 0;
  for (std::size_t at = xbm.find("0x"); at != std::string::npos; at = xbm.find("0x", at + 2))
    inked += __builtin_popcount(std::stoul(xbm.substr(at + 2, 2), nullptr, 16));
  EXPECT_GT(inked, 8);
  interp.call({"event", "generate", ".plus", "<Enter>"});
  const std::string hover = interp.call({".plus", "cget", "-image"});
  EXPECT_NE(hover, image);
  EXPECT_EQ(interp.call({hover, "cget", "-foreground"}), "#e6e6e6");
  interp.call({"event", "generate", ".plus", "<Leave>"});
  EXPECT_EQ(interp.call({".plus", "cget", "-image"}), image);

  // A plain Tk button holding the character itself, with the same padding and font, is the size
  // to keep (it maps the fallback font in, so it comes last).
  interp.call({"button", ".ref", "-text", "\uff0b  Add pair", "-relief", "flat", "-borderwidth", 0, "-padx", 12,
               "-pady", 6, "-font", font});
  interp.call({"pack", ".ref"});
  interp.update();
  EXPECT_EQ(interp.call({"winfo", "reqwidth", ".plus"}), interp.call({"winfo", "reqwidth", ".ref"}));
  EXPECT_EQ(interp.call({"winfo", "reqheight", ".plus"}), interp.call({"winfo", "reqheight", ".ref"}));

  // The images go with their button.
  interp.call({"destroy", ".plus"});
  EXPECT_EQ(interp.call({"lsearch", "-exact", interp.call_obj({"image", "names"}), image}), "-1");
}

TEST(FlatButton, OtherLabelsStandAsText) {
  tk::Interp interp;
  const std::string cmd = interp.command(".", [] {});
  ui::flat_button(interp, ".b", {"Compare \uff0b", cmd, "#123a55", "#9cc3ff", "#e6e6e6", 16, 5,
                                 tk::Obj::list({"Noto Sans", 9, "bold"})});
  EXPECT_EQ(interp.call({".b", "cget", "-text"}), "Compare \uff0b");
  EXPECT_EQ(interp.call({".b", "cget", "-image"}), "");
}

}  // namespace
