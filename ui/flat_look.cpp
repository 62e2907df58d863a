#include "ui/flat_look.h"

#include <span>
#include <string_view>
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
                       long long indicator_px, const tk::Obj& font) {
  style_configure(interp, name,
                  {"-background", c.bg, "-foreground", c.fg, "-indicatorcolor", "#484856", "-focuscolor",
                   c.bg, "-borderwidth", 0, "-padding", tk::Obj::list({3, 4}), "-font", font});
  try {
    style_configure(interp, name, {"-indicatorsize", indicator_px});
  } catch (const tk::Error&) {
  }
  style_map(interp, name, "-background", {"active", c.bg});
  style_map(interp, name, "-foreground", {"active", c.accent});
  style_map(interp, name, "-indicatorcolor", {"selected", c.accent, "active", "#5f5f70"});
  style_flat_indicator(interp, name, c.bg, c.accent);
}

void style_flat_indicator(tk::Interp& interp, const std::string& name, const std::string& ground,
                          const std::string& accent) {
  constexpr const char* off = "#484856";
  // The theme draws a selected radio button's dot a fixed 3 pixels inside its circle, which leaves a
  // thin ring of the accent round a large dot on a dense display: the dot takes the accent too, and
  // a selected circle is the accent whole. A check box's tick stands out in the ground's colour.
  const bool radio = std::string_view(name).ends_with("TRadiobutton");
  style_configure(interp, name,
                  {"-indicatorbackground", off, "-indicatorforeground", radio ? accent : ground,
                   "-upperbordercolor", off, "-lowerbordercolor", off});
  // A state that no entry names would take the theme's own map (white when pressed, its frame grey
  // when disabled, blue when neither on nor off): the last entry holds for every state.
  for (const char* option : {"-indicatorbackground", "-upperbordercolor", "-lowerbordercolor"})
    style_map(interp, name, option, {"selected", accent, "active", "#5f5f70", "", off});
}

void style_flat_tree(tk::Interp& interp, const std::string& tree, const std::string& heading,
                     const FlatColours& c, long long row_px, const tk::Obj& font, const tk::Obj& heading_padding,
                     const tk::Obj& heading_font) {
  style_configure(interp, tree,
                  {"-background", c.card, "-fieldbackground", c.card, "-foreground", c.fg, "-rowheight",
                   row_px, "-borderwidth", 0, "-bordercolor", c.border, "-lightcolor", c.card, "-darkcolor",
                   c.card, "-font", font});
  interp.call({"ttk::style", "layout", tree, THEME_TREE_LAYOUT});
  style_configure(interp, heading,
                  {"-background", c.card2, "-foreground", c.fg, "-relief", "solid", "-borderwidth", 1,
                   "-padding", heading_padding, "-font", heading_font, "-bordercolor", c.border});
  style_map(interp, heading, "-background", {"active", c.card2});
  style_map(interp, tree, "-background", {"selected", FLAT_SELECTION});
  style_map(interp, tree, "-foreground", {"selected", c.fg});
}

void style_flat_combobox(tk::Interp& interp, const std::string& name, const FlatColours& c) {
  // The theme's padding, set: a host's own dropdowns may be padded wider.
  style_configure(interp, name,
                  {"-fieldbackground", c.card2, "-background", c.card2, "-foreground", c.fg, "-arrowcolor",
                   c.fg_dim, "-borderwidth", 0, "-bordercolor", c.border, "-lightcolor", c.card2, "-darkcolor",
                   c.card2, "-padding", 1, "-relief", "flat", "-selectbackground", FLAT_SELECTION,
                   "-selectforeground", c.fg});
  style_map(interp, name, "-fieldbackground", {"readonly", c.card2});
  style_map(interp, name, "-foreground", {"readonly", c.fg});
  style_map(interp, name, "-background", {"readonly", c.card2});
  // An option a style maps is looked up in that map alone, its base's left aside: an empty map keeps
  // the colour above in every state, where a host lights its own dropdowns' outline and arrow with
  // its accent (focused, under the pointer) and hides their text's selection.
  for (const char* option : {"-bordercolor", "-arrowcolor", "-selectbackground", "-selectforeground"})
    style_map(interp, name, option, {});
}

void style_dropdown_frame(tk::Interp& interp, const std::string& name, const std::string& background,
                          const std::string& outline) {
  style_configure(interp, name,
                  {"-background", background, "-bordercolor", outline, "-lightcolor", outline, "-darkcolor",
                   outline, "-relief", "solid", "-borderwidth", 1});
}

void dark_dropdown_list(tk::Interp& interp, const std::string& combo, const DropdownList& look) {
  const std::string own = interp.call({combo, "cget", "-postcommand"});
  const std::string post = interp.command(combo, [&interp, combo, look, own] {
    if (!interp.window_exists(combo)) return;
    // Tk makes the list at its first opening, right after this command; made here, it is the same
    // list, and Tk fills and places it as it would its own.
    const std::string popdown = interp.call({"ttk::combobox::PopdownWindow", combo});
    const std::string frame = popdown + ".f";
    if (interp.call({frame, "cget", "-style"}) != look.frame_style) {
      // The window itself too: the server paints its background the moment it maps, before Tk draws
      // the frame over it.
      interp.call({popdown, "configure", "-background", look.background});
      interp.call({frame, "configure", "-style", look.frame_style});
      // The font too: a host may give its own lists one through the option database.
      interp.call({frame + ".l", "configure", "-background", look.background, "-foreground", look.foreground,
                   "-selectbackground", look.select_background, "-selectforeground", look.select_foreground,
                   "-highlightthickness", 0, "-borderwidth", 0, "-relief", "flat", "-font", look.font});
      interp.call({frame + ".sb", "configure", "-style", look.scrollbar_style});
    }
    if (!own.empty()) interp.call({"uplevel", "#0", own});
  });
  interp.call({combo, "configure", "-postcommand", post});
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
