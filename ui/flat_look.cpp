#include "ui/flat_look.h"

#include <span>
#include <vector>

namespace ui {

void style_configure(tk::Interp& interp, const std::string& name, std::initializer_list<tk::Obj> options) {
  std::vector<tk::Obj> words = {"ttk::style", "configure", name};
  words.insert(words.end(), options);
  interp.call(std::span<const tk::Obj>(words));
}

void style_map(tk::Interp& interp, const std::string& name, const char* option,
               std::initializer_list<tk::Obj> states) {
  interp.call({"ttk::style", "map", name, option, tk::Obj::list(states)});
}

void style_flat_choice(tk::Interp& interp, const std::string& name, const FlatColours& c,
                       long long indicator_px) {
  style_configure(interp, name,
                  {"-background", c.bg, "-foreground", c.fg, "-indicatorcolor", "#484856", "-focuscolor",
                   c.bg, "-borderwidth", 0, "-padding", tk::Obj::list({3, 4})});
  try {
    style_configure(interp, name, {"-indicatorsize", indicator_px});
  } catch (const tk::Error&) {
  }
  style_map(interp, name, "-background", {"active", c.bg});
  style_map(interp, name, "-foreground", {"active", c.accent});
  style_map(interp, name, "-indicatorcolor", {"selected", c.accent, "active", "#5f5f70"});
}

void style_flat_tree(tk::Interp& interp, const std::string& tree, const std::string& heading,
                     const FlatColours& c, long long row_px, const tk::Obj& heading_padding,
                     const tk::Obj& heading_font) {
  style_configure(interp, tree,
                  {"-background", c.card, "-fieldbackground", c.card, "-foreground", c.fg, "-rowheight",
                   row_px, "-borderwidth", 0});
  style_configure(interp, heading,
                  {"-background", c.card2, "-foreground", c.fg, "-relief", "solid", "-borderwidth", 1,
                   "-padding", heading_padding, "-font", heading_font});
  style_map(interp, tree, "-background", {"selected", "#2b3b52"});
  style_map(interp, tree, "-foreground", {"selected", c.fg});
}

void style_flat_combobox(tk::Interp& interp, const std::string& name, const FlatColours& c) {
  style_configure(interp, name,
                  {"-fieldbackground", c.card2, "-background", c.card2, "-foreground", c.fg, "-arrowcolor",
                   c.fg_dim, "-borderwidth", 0});
  style_map(interp, name, "-fieldbackground", {"readonly", c.card2});
  style_map(interp, name, "-foreground", {"readonly", c.fg});
  style_map(interp, name, "-background", {"readonly", c.card2});
}

void flat_button(tk::Interp& interp, const std::string& path, const FlatButton& b) {
  interp.call({"button",
               path,
               "-text",
               b.text,
               "-command",
               b.command,
               "-background",
               b.fill,
               "-foreground",
               b.fg,
               "-activebackground",
               "#313142",
               "-activeforeground",
               b.active_fg,
               "-relief",
               "flat",
               "-borderwidth",
               0,
               "-padx",
               b.padx,
               "-pady",
               b.pady,
               "-cursor",
               "hand2",
               "-font",
               b.font});
}

}  // namespace ui
