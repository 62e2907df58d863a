// Flat buttons under a real Tk window: the whole label stands as the button's text, a leading sign
// the interface font lacks included, and the button takes the size a plain Tk button with the same
// text, padding and font has. The flat styles of check buttons, trees and dropdowns look up the same
// in an interpreter of their own as in one whose host set its default styles first.
#include "ui/flat_look.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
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

// What the flat styles of check buttons, a tree and a dropdown look up, each option a host sets on
// the default styles in the states their widgets take, made in `interp` after `host` ran there.
std::vector<std::string> flat_lookups(const std::function<void(tk::Interp&)>& host) {
  auto interp = std::make_unique<tk::Interp>();
  interp->call({"ttk::style", "theme", "use", "clam"});
  host(*interp);
  const ui::FlatColours c{"#141416", "#1c1c22", "#22222a", "#e6e6e6", "#9a9aa5", "#3aa76d", "#2a2a33"};
  const tk::Obj font = tk::Obj::list({"DejaVu Sans", 10});
  ui::style_flat_choice(*interp, "T.TCheckbutton", c, 11, font);
  ui::style_flat_tree(*interp, "T.Treeview", "T.Treeview.Heading", c, 30, font, tk::Obj::list({8, 7}),
                      tk::Obj::list({"DejaVu Sans", 9, "bold"}));
  ui::style_flat_combobox(*interp, "T.TCombobox", c);
  const std::pair<const char*, std::vector<const char*>> looked_up[] = {
      {"T.TCheckbutton", {"-font", "-padding", "-indicatorsize", "-indicatorbackground", "-foreground"}},
      {"T.Treeview", {"-font", "-rowheight", "-fieldbackground", "-bordercolor"}},
      {"T.Treeview.Heading", {"-font", "-padding", "-background", "-bordercolor", "-borderwidth"}},
      {"T.TCombobox",
       {"-padding", "-relief", "-bordercolor", "-arrowcolor", "-fieldbackground", "-selectbackground",
        "-selectforeground"}},
  };
  std::vector<std::string> out = {interp->call({"ttk::style", "layout", "T.Treeview"})};
  for (const auto& [style, options] : looked_up)
    for (const char* option : options)
      for (const char* state : {"", "active", "focus", "pressed", "selected", "readonly", "readonly focus"})
        out.push_back(std::string(style) + " " + option + " {" + state + "} = " +
                      interp->call({"ttk::style", "lookup", style, option, state}));
  return out;
}

TEST(FlatStyles, TakeNothingOfAHostsDefaultStyles) {
  const std::vector<std::string> alone = flat_lookups([](tk::Interp&) {});
  // What the converter gives its own check buttons, trees and dropdowns, and more.
  const std::vector<std::string> hosted = flat_lookups([](tk::Interp& in) {
    const tk::Obj small = tk::Obj::list({"DejaVu Serif", 7});
    for (const char* choice : {"TCheckbutton", "TRadiobutton"})
      in.call({"ttk::style", "configure", choice, "-font", small, "-padding", 9, "-indicatorsize", 20});
    in.call({"ttk::style", "configure", "TCombobox", "-padding", tk::Obj::list({8, 6}), "-relief", "sunken"});
    in.call({"ttk::style", "map", "TCombobox", "-bordercolor", tk::Obj::list({"focus", "#00e676"}), "-arrowcolor",
             tk::Obj::list({"active", "#00e676"}), "-selectbackground", tk::Obj::list({"readonly", "#1f1f26"}),
             "-selectforeground", tk::Obj::list({"readonly", "#f0f0f3"})});
    in.call({"ttk::style", "configure", "Treeview", "-font", small, "-rowheight", 31});
    in.call({"ttk::style", "layout", "Treeview", tk::Obj::list({"Treeview.treearea", "-sticky", "nswe"})});
    in.call({"ttk::style", "configure", "Treeview.Heading", "-bordercolor", "#41414e", "-padding", 3});
    in.call({"ttk::style", "map", "Treeview.Heading", "-background", tk::Obj::list({"active", "#2f2f3a"})});
  });
  EXPECT_EQ(hosted, alone);
}

}  // namespace
