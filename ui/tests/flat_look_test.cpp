// Flat buttons under a real Tk window: the whole label stands as the button's text, a leading sign
// the interface font lacks included, and the button takes the size a plain Tk button with the same
// text, padding and font has.
#include "ui/flat_look.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tk/tk.h"

namespace {

TEST(FlatButton, ShowsItsWholeLabelAsText) {
  tk::Interp interp;
  interp.call({"tk", "scaling", 96.0 / 72.0});
  const std::string cmd = interp.command(".", [] {});
  struct Case {
    std::string text;
    tk::Obj font;
    int padx, pady;
  };
  const tk::Obj regular = tk::Obj::list({"Noto Sans", 9});
  // The signs the tools' buttons start with (the full-width plus and minus, the arrows, the
  // triangles in a bold label), a sign after the words, and no sign.
  const std::vector<Case> cases = {
      {"\uff0b  Add pair", regular, 12, 6},
      {"\uff0d", regular, 10, 5},
      {"\u2192 to right", regular, 10, 5},
      {"\u25b6  Synchronise", tk::Obj::list({"Noto Sans", 10, "bold"}), 20, 9},
      {"Compare \uff0b", tk::Obj::list({"Noto Sans", 9, "bold"}), 16, 5},
      {"Fit", regular, 10, 5},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string b = ".b" + std::to_string(i), ref = ".ref" + std::to_string(i);
    ui::flat_button(interp, b, {c.text, cmd, "#1c2b21", "#8fd6a8", "#e6e6e6", c.padx, c.pady, c.font});
    interp.call({"button", ref, "-text", c.text, "-relief", "flat", "-borderwidth", 0, "-padx", c.padx, "-pady",
                 c.pady, "-font", c.font});
    interp.call({"pack", b, ref});
  }
  interp.update();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string b = ".b" + std::to_string(i), ref = ".ref" + std::to_string(i);
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(interp.call({b, "cget", "-text"}), cases[i].text);
    EXPECT_EQ(interp.call({b, "cget", "-image"}), "");
    EXPECT_EQ(interp.call({b, "cget", "-foreground"}), "#8fd6a8");
    EXPECT_EQ(interp.call({b, "cget", "-activeforeground"}), "#e6e6e6");
    EXPECT_EQ(interp.call({"winfo", "reqwidth", b}), interp.call({"winfo", "reqwidth", ref}));
    EXPECT_EQ(interp.call({"winfo", "reqheight", b}), interp.call({"winfo", "reqheight", ref}));
  }
}

}  // namespace
