// The interface font and the dark style sheet of the themed widgets.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qorconvert/core/definitions.h"
#include "qorconvert/window/app.h"
#include "qorconvert/window/dpi.h"
#include "qorconvert/window/ui_font.h"
#include "ui/flat_look.h"
#include "ui/fonts.h"

namespace qorconvert {

namespace {

// Pairs of (state, value) for `ttk::style map`.
tk::Obj state_map(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  // The pairs become one flat word list: {{"active", X}, {"disabled", Y}} gives active X disabled
  // Y. Tk reads it from the left and takes the first state that matches, so the order of the pairs
  // is their priority.
  std::vector<tk::Obj> words;
  for (const auto& [state, value] : pairs) {
    words.emplace_back(state);
    words.emplace_back(value);
  }
  return tk::Obj::list(words);
}

// Tk reads a two-value padding as left and right, then top and bottom: pad(10, 7) leaves 10 on
// each side and 7 above and below.
tk::Obj pad(int h, int v) {
  return tk::Obj::list({h, v});
}

}  // namespace

// The candidates are tried in their own order of preference, so the order of the installed
// families has no effect. Names must match exactly, case included. With no match, or an empty
// list, the result is nullopt and the caller keeps the FONT it has.
std::optional<std::string> choose_ui_font(const std::vector<std::string>& families) {
  const std::set<std::string> installed(families.begin(), families.end());
  for (std::string_view candidate : UI_FONT_CANDIDATES)
    if (installed.count(std::string(candidate))) return std::string(candidate);
  return std::nullopt;
}

// Settles FONT and then pushes it into Tk's named fonts. _setup_styles builds its font lists from
// FONT as it stands when it runs, so a family chosen after that would not reach the styles.
void RaraViduzevApp::_apply_ui_font() {
  std::vector<std::string> families;
  // Tk is asked for its full family list only when this lookup gives no answer at all. An answer
  // that is an empty list counts as one: nothing is chosen from it and FONT stays.
  if (std::optional<std::vector<std::string>> found = ui::installed_families(UI_FONT_CANDIDATES)) {
    families = std::move(*found);
  } else {
    try {
      families = root.call_list({"font", "families", "-displayof", "."});
    } catch (const std::exception&) {
      // With no list from either source, FONT and the named fonts are left as they were, and no
      // font is held.
      return;
    }
  }
  if (std::optional<std::string> chosen = choose_ui_font(families)) FONT = *chosen;
  // Only the family is changed, so each named font keeps its own size and weight. The fonts are
  // held after this, with the new family already in place. The first failure ends both loops and
  // the window carries on with what was set so far.
  try {
    for (const char* named : {"TkDefaultFont", "TkTextFont", "TkMenuFont"})
      root.call({"font", "configure", named, "-family", FONT});
    // The entries, combo boxes and the widgets without a font of their own show these two: held, they
    // are loaded once rather than again for each such widget made while no other one is left using
    // them (each load is a font search).
    for (const char* named : {"TkDefaultFont", "TkTextFont"})
      root.hold_font(tk::Obj(named));
  } catch (const std::exception&) {
  }
}

void RaraViduzevApp::_setup_styles() {
  tk::Interp& r = root;
  // This has to come first: ttk::style configure and map write into the theme in use, so settings
  // made before the switch would stay with the old theme.
  r.call({"ttk::style", "theme", "use", "clam"});
  // The fonts are built as lists so that a family name with spaces stays one word. Positive sizes
  // are points to Tk, not pixels.
  const tk::Obj f9 = tk::Obj::list({FONT, 9});
  const tk::Obj f10b = tk::Obj::list({FONT, 10, "bold"});
  const tk::Obj f8 = tk::Obj::list({FONT, 8});
  const tk::Obj f8b = tk::Obj::list({FONT, 8, "bold"});
  // Options go in as name and value by turns. A repeated call for the same style adds to it:
  // options it does not name keep their earlier values, which the optional settings below rely on.
  auto configure = [&r](std::string_view style, std::initializer_list<tk::Obj> options) {
    std::vector<tk::Obj> words{"ttk::style", "configure", style};
    words.insert(words.end(), options.begin(), options.end());
    r.call(words);
  };
  // A map replaces the earlier map of each option it names and leaves the style's other options
  // alone, so one style can be mapped in several calls.
  auto map = [&r](std::string_view style, std::initializer_list<tk::Obj> options) {
    std::vector<tk::Obj> words{"ttk::style", "map", style};
    words.insert(words.end(), options.begin(), options.end());
    r.call(words);
  };

  // A dotted style takes what it does not set from the part after the dot: Card.TFrame falls back
  // to TFrame.
  configure("TFrame", {"-background", BG});
  configure("Panel.TFrame", {"-background", PANEL});
  configure("Card.TFrame", {"-background", CARD});

  // Labels paint their own background, so there is a variant for each surface they sit on.
  // CardDim.TLabel falls back to TLabel, not to Card.TLabel, and so has to name the card colour
  // itself.
  configure("TLabel", {"-background", BG, "-foreground", FG, "-font", f9});
  configure("Dim.TLabel", {"-background", BG, "-foreground", FG_DIM, "-font", f8});
  configure("Card.TLabel", {"-background", CARD, "-foreground", FG, "-font", f9});
  configure("CardDim.TLabel", {"-background", CARD, "-foreground", FG_DIM, "-font", f8});
  configure("Panel.TLabel", {"-background", PANEL, "-foreground", FG, "-font", f9});
  configure("PanelDim.TLabel", {"-background", PANEL, "-foreground", FG_DIM, "-font", f8});
  configure("Head.TLabel", {"-background", BG, "-foreground", FG, "-font", f8b});
  configure("CardHead.TLabel", {"-background", CARD, "-foreground", ACCENT, "-font", f8b});

  // clam draws a bevel inside the border from the light and dark colours. Giving both the field's
  // colour hides it and leaves a single outline.
  configure("TEntry", {"-fieldbackground", CARD2, "-foreground", FG, "-bordercolor", BORDER, "-lightcolor",
                       CARD2, "-darkcolor", CARD2, "-insertcolor", ACCENT, "-relief", "flat", "-padding",
                       pad(10, 7), "-font", f9});
  // In its state a mapped value wins over a configured one. The bevel colours are therefore
  // repeated for focus, so that only the outline changes.
  map("TEntry", {"-bordercolor", state_map({{"focus", ACCENT}}), "-lightcolor", state_map({{"focus", CARD2}}),
                 "-darkcolor", state_map({{"focus", CARD2}})});

  configure("TButton", {"-background", "#2a2a2a", "-foreground", FG, "-font", f9, "-padding", pad(12, 6),
                        "-borderwidth", 0, "-relief", "flat"});
  configure("Accent.TButton", {"-background", "#143320", "-foreground", ACCENT, "-font", f10b, "-padding",
                               pad(20, 9), "-borderwidth", 0, "-relief", "flat"});
  configure("Danger.TButton", {"-background", "#270d0d", "-foreground", RED, "-font", f9, "-padding",
                               pad(12, 6), "-borderwidth", 0});
  configure("Ghost.TButton", {"-background", BG, "-foreground", FG_DIM, "-font", f9, "-padding", pad(10, 5),
                              "-borderwidth", 0});
  configure("SmallGhost.TButton", {"-background", CARD, "-foreground", FG_DIM, "-font", f8, "-padding",
                                   pad(8, 4), "-borderwidth", 0});
  // The variants below without a -foreground map of their own, such as Danger.TButton, take the
  // MUTED text of a disabled button from here.
  map("TButton", {"-background", state_map({{"active", "#353535"}, {"disabled", "#1a1a1a"}}), "-foreground",
                  state_map({{"disabled", MUTED}})});
  map("Accent.TButton", {"-background", state_map({{"active", "#1a4028"}, {"disabled", "#0d1f12"}}),
                         "-foreground", state_map({{"disabled", "#2e6644"}})});
  map("Danger.TButton", {"-background", state_map({{"active", "#350f0f"}})});
  map("Ghost.TButton",
      {"-background", state_map({{"active", "#222222"}}), "-foreground", state_map({{"active", FG}})});
  map("SmallGhost.TButton",
      {"-background", state_map({{"active", CARD2}}), "-foreground", state_map({{"active", FG}})});

  // Each toggle style is paired with the colour of the surface it lies on.
  const std::pair<std::string_view, std::string_view> toggles[] = {
      {"TRadiobutton", BG}, {"Card.TRadiobutton", CARD}, {"TCheckbutton", BG}, {"Card.TCheckbutton", CARD}};
  for (const auto& [base, parent_bg] : toggles) {
    // The focus ring takes the surface's colour too, so it does not show.
    configure(base, {"-background", parent_bg, "-foreground", FG, "-font", f9, "-indicatorcolor", "#484856",
                     "-indicatorrelief", "flat", "-focuscolor", parent_bg, "-borderwidth", 0, "-padding",
                     pad(3, 4)});
    // Tried on its own, so that a Tk error over this one option does not stop the rest of the
    // styles.
    try {
      configure(base, {"-indicatorsize", px(11)});
    } catch (const tk::Error&) {
    }
    // The active background equals the normal one, so only the text and the indicator react to the
    // pointer. "selected" stands before "active": a ticked box under the pointer stays ACCENT, an
    // unticked one turns #5f5f70.
    map(base,
        {"-background", state_map({{"active", parent_bg}}), "-foreground", state_map({{"active", ACCENT}}),
         "-indicatorcolor", state_map({{"selected", ACCENT}, {"active", "#5f5f70"}})});
    // clam draws its indicators in options of its own and takes no -indicatorcolor.
    ui::style_flat_indicator(r, std::string(base), std::string(parent_bg), std::string(ACCENT));
  }

  configure("TCombobox", {"-fieldbackground", CARD2,     "-foreground",  FG,     "-background", CARD2,
                          "-arrowcolor",      FG_DIM,    "-bordercolor", BORDER, "-lightcolor", CARD2,
                          "-darkcolor",       CARD2,     "-borderwidth", 0,      "-relief",     "flat",
                          "-padding",         pad(8, 6), "-font",        f9});
  // In a read-only box the selection colours equal the field's own, so the chosen text does not
  // look highlighted after a pick.
  map("TCombobox", {"-fieldbackground", state_map({{"readonly", CARD2}}), "-foreground",
                    state_map({{"readonly", FG}}), "-selectbackground", state_map({{"readonly", CARD2}}),
                    "-selectforeground", state_map({{"readonly", FG}}), "-bordercolor",
                    state_map({{"focus", ACCENT}}), "-arrowcolor", state_map({{"active", ACCENT}})});
  // clam lights the arrow's button up under the pointer, pressed and disabled; it keeps the box's
  // colour in every state, the arrow turning ACCENT under the pointer.
  map("TCombobox", {"-background", state_map({{"", CARD2}})});

  // The drop-down list is a classic Tk listbox, which ttk styles do not reach, so its colours go
  // through the option database. Tk consults that only when a widget is created: a list already
  // made keeps its look.
  try {
    const std::pair<std::string_view, tk::Obj> options[] = {{"*TCombobox*Listbox.background", CARD2},
                                                            {"*TCombobox*Listbox.foreground", FG},
                                                            {"*TCombobox*Listbox.selectBackground", SEL_BG},
                                                            {"*TCombobox*Listbox.selectForeground", FG},
                                                            {"*TCombobox*Listbox.font", f9},
                                                            {"*TCombobox*Listbox.borderWidth", 0},
                                                            {"*TCombobox*Listbox.relief", "flat"},
                                                            {"*TCombobox*Listbox.highlightThickness", 0},
                                                            // The list's window, painted as it maps.
                                                            {"*TCombobox*ComboboxPopdown.background", CARD2}};
    for (const auto& [pattern, value] : options)
      r.call({"option", "add", pattern, value});
  } catch (const std::exception&) {
  }

  // The lists' outline: the theme's would show light round them.
  configure("ComboboxPopdownFrame", {"-background", CARD2, "-bordercolor", BORDER, "-lightcolor", BORDER,
                                     "-darkcolor", BORDER, "-relief", "solid", "-borderwidth", 1});

  configure("TSeparator", {"-background", BORDER});

  // The row height is set apart from the font, so a larger font here needs a larger height as well
  // or the text is cut off.
  configure("Treeview", {"-background", CARD, "-foreground", FG, "-fieldbackground", CARD, "-rowheight",
                         px(31), "-borderwidth", 0, "-font", f9});
  configure("Treeview.Heading", {"-background", CARD2, "-foreground", FG, "-relief", "solid", "-borderwidth",
                                 1, "-font", f8b, "-padding", pad(8, 8)});
  // Set in a call of its own, so that an error here leaves the heading options above in force.
  try {
    configure("Treeview.Heading", {"-bordercolor", "#41414e"});
  } catch (const tk::Error&) {
  }
  map("Treeview.Heading", {"-background", state_map({{"active", "#2f2f3a"}})});
  map("Treeview",
      {"-background", state_map({{"selected", SEL_BG}}), "-foreground", state_map({{"selected", FG}})});
  // The layout keeps the tree area alone, without the field and padding elements that normally
  // wrap it, so no frame is drawn round the table. If Tk refuses it, the theme's layout stays.
  try {
    r.call({"ttk::style", "layout", "Treeview", tk::Obj::list({"Treeview.treearea", "-sticky", "nswe"})});
  } catch (const tk::Error&) {
  }

  // clam bevels the thumb and the arrows in light and dark shades and draws grip lines on the thumb;
  // here they take the thumb's own colour, so no light edge shows on the dark windows.
  configure("TScrollbar", {"-background", "#5a5a68", "-troughcolor", CARD, "-borderwidth", 0, "-arrowsize",
                           px(14), "-arrowcolor", "#9a9aa8", "-relief", "flat", "-width", px(15),
                           "-lightcolor", "#5a5a68", "-darkcolor", "#5a5a68", "-bordercolor", CARD,
                           "-gripcount", 0});
  // "pressed" comes before "active" because a thumb being dragged is usually both. The light and
  // dark colours follow the background through each state; otherwise the bevel would appear as
  // soon as the thumb changed colour.
  map("TScrollbar", {"-background", state_map({{"pressed", "#7a7a8c"}, {"active", "#6a6a7c"}}), "-lightcolor",
                     state_map({{"pressed", "#7a7a8c"}, {"active", "#6a6a7c"}}), "-darkcolor",
                     state_map({{"pressed", "#7a7a8c"}, {"active", "#6a6a7c"}}), "-arrowcolor",
                     state_map({{"active", FG}})});
}

}  // namespace qorconvert
