#include "ui/message_boxes.h"

#include <algorithm>

#include "ui/dpi.h"

namespace ui {

namespace {

int number(tk::Interp& interp, const char* what, const std::string& window) {
  return std::stoi(interp.call({"winfo", what, window}));
}

constexpr const char* kHover = "#313142";

// Flat: the theme bevels its buttons in light greys, and lights them up under the pointer. Each
// size and font is set: a host's own would reach the box through the default styles.
void style_flat_dialog_button(tk::Interp& interp, const std::string& button, const FlatColours& look,
                              const tk::Obj& font) {
  style_configure(interp, button,
                  {"-background", look.card2, "-foreground", look.fg, "-bordercolor", look.card2, "-lightcolor",
                   look.card2, "-darkcolor", look.card2, "-focuscolor", look.fg_dim, "-relief", "flat", "-font",
                   font, "-padding", tk::Obj::list({10, 5}), "-borderwidth", 1});
  for (const char* option : {"-background", "-lightcolor", "-darkcolor"})
    style_map(interp, button, option, {"pressed", kHover, "active", kHover, "", look.card2});
  style_map(interp, button, "-bordercolor", {"alternate", look.border, "", look.card2});
  style_map(interp, button, "-foreground", {"disabled", look.fg_dim});
}

// The option database's pattern for the widgets below `window`: "*" for the root, whose
// interpreter is the tool's own, else through the window's own path, which reaches no host's.
std::string below(const std::string& window) {
  return window == "." ? std::string("*") : "*" + window.substr(1) + "*";
}

// Tk's file dialogs: the toplevel "<parent>.__tk_filedialog" of the class TkFDialog, and the
// folder chooser "<parent>.__tk_choosedir" of the class TkChooseDir; the list of files is a
// canvas below either.
constexpr const char* kFileDialogs[] = {"__tk_filedialog", "__tk_choosedir"};
constexpr const char* kFileDialogClasses[] = {"TkFDialog", "TkChooseDir"};

// Each canvas below `w` takes the background the option database gives it.
void give_canvases_their_ground(tk::Interp& interp, const std::string& w) {
  for (const std::string& child : interp.call_list({"winfo", "children", w})) {
    if (interp.call({"winfo", "class", child}) == "Canvas") {
      const std::string ground = interp.call({"option", "get", child, "background", "Background"});
      if (!ground.empty()) interp.call({child, "configure", "-background", ground});
    }
    give_canvases_their_ground(interp, child);
  }
}

}  // namespace

void style_message_boxes(tk::Interp& interp, const std::string& window, const std::string& prefix,
                         const FlatColours& look, const tk::Obj& font) {
  const std::string frame = prefix + "Box.TFrame", label = prefix + "Box.TLabel", button = prefix + "Box.TButton";
  style_configure(interp, frame, {"-background", look.bg});
  // Tk gives the message and its detail fonts of their own (TkCaptionFont, TkDefaultFont).
  style_configure(interp, label, {"-background", look.bg, "-foreground", look.fg, "-font", font});
  style_flat_dialog_button(interp, button, look, font);
  // The box is "<parent>.__tk__messagebox", of the class Dialog; its frames, labels and buttons are
  // its children.
  for (const auto& [cls, style] : {std::pair{"TFrame", &frame}, std::pair{"TLabel", &label},
                                   std::pair{"TButton", &button}})
    interp.call({"option", "add", below(window) + "Dialog." + cls + ".style", *style});
}

void style_file_dialogs(tk::Interp& interp, const std::string& window, const std::string& prefix,
                        const FlatColours& look, const tk::Obj& font) {
  // Sizes in pixels at 96 DPI, scaled to the window's display; 1 where Tk cannot tell.
  double scale = 1;
  try {
    scale = scale_for_dpi(read_display_dpi(interp, window));
  } catch (const tk::Error&) {
  }
  const std::string name = prefix + "File.";
  const std::string frame = name + "TFrame", label = name + "TLabel", button = name + "TButton",
                    entry = name + "TEntry", menu_button = name + "TMenubutton",
                    scroll_bar = name + "Horizontal.TScrollbar", check = name + "TCheckbutton";
  style_configure(interp, frame, {"-background", look.bg});
  style_configure(interp, label, {"-background", look.bg, "-foreground", look.fg, "-font", font});
  style_map(interp, label, "-foreground", {"disabled", look.fg_dim, "", look.fg});
  style_flat_dialog_button(interp, button, look, font);
  // The name field. Its text is in the entry's own font, which no style sets.
  style_configure(interp, entry,
                  {"-fieldbackground",
                   look.card2,
                   "-foreground",
                   look.fg,
                   "-bordercolor",
                   look.border,
                   "-lightcolor",
                   look.card2,
                   "-darkcolor",
                   look.card2,
                   "-insertcolor",
                   look.fg,
                   "-selectbackground",
                   FLAT_SELECTION,
                   "-selectforeground",
                   look.fg,
                   "-relief",
                   "flat",
                   "-padding",
                   2,
                   "-font",
                   font});
  style_map(interp, entry, "-bordercolor", {"focus", look.accent, "", look.border});
  for (const char* option : {"-lightcolor", "-darkcolor", "-fieldbackground"})
    style_map(interp, entry, option, {"", look.card2});
  // The folder's path and the file type: buttons that post a menu.
  style_configure(interp, menu_button, {"-background",  look.card2,
                                        "-foreground",  look.fg,
                                        "-arrowcolor",  look.fg_dim,
                                        "-bordercolor", look.border,
                                        "-lightcolor",  look.card2,
                                        "-darkcolor",   look.card2,
                                        "-relief",      "flat",
                                        "-font",        font,
                                        "-padding",     tk::Obj::list({8, 3}),
                                        "-borderwidth", 1});
  for (const char* option : {"-background", "-lightcolor", "-darkcolor"})
    style_map(interp, menu_button, option, {"pressed", kHover, "active", kHover, "", look.card2});
  style_map(interp, menu_button, "-foreground", {"disabled", look.fg_dim, "", look.fg});
  style_map(interp, menu_button, "-arrowcolor", {"disabled", look.border, "", look.fg_dim});
  // The list's scroll bar: a dark trough and thumb, no bevel, 14 pixels thick.
  style_configure(interp, scroll_bar, {"-background",  look.card2,
                                       "-troughcolor", look.card,
                                       "-bordercolor", look.border,
                                       "-arrowcolor",  look.fg_dim,
                                       "-lightcolor",  look.card2,
                                       "-darkcolor",   look.card2,
                                       "-gripcount",   0,
                                       "-relief",      "flat",
                                       "-borderwidth", 1,
                                       "-arrowsize",   scale_px(14, scale),
                                       "-width",       scale_px(14, scale)});
  for (const char* option : {"-background", "-lightcolor", "-darkcolor"})
    style_map(interp, scroll_bar, option, {"pressed", kHover, "active", kHover, "", look.card2});
  style_map(interp, scroll_bar, "-arrowcolor", {"disabled", look.border, "", look.fg_dim});
  // "Show hidden files", when Tk is asked to show it; its box 11 pixels across at 96 DPI.
  style_configure(interp, check,
                  {"-background", look.bg, "-foreground", look.fg, "-focuscolor", look.bg, "-font", font,
                   "-borderwidth", 0, "-padding", tk::Obj::list({3, 4})});
  try {
    style_configure(interp, check, {"-indicatorsize", scale_px(11, scale)});
  } catch (const tk::Error&) {
    // A theme without that option sizes its box itself.
  }
  style_map(interp, check, "-background", {"", look.bg});
  style_map(interp, check, "-foreground", {"disabled", look.fg_dim, "", look.fg});
  style_flat_indicator(interp, check, look.bg, look.accent);

  const std::string under = below(window);
  for (const char* cls : kFileDialogClasses) {
    const std::string dialog = under + cls;
    for (const auto& [widget, style] :
         {std::pair{"TFrame", &frame}, std::pair{"TLabel", &label}, std::pair{"TButton", &button},
          std::pair{"TEntry", &entry}, std::pair{"TMenubutton", &menu_button},
          std::pair{"TScrollbar", &scroll_bar}, std::pair{"TCheckbutton", &check}})
      interp.call({"option", "add", dialog + "*" + widget + ".style", *style});
    interp.call({"option", "add", dialog + ".background", look.bg});
    // The list of files: its names drawn in the text colour (Tk reads this as it makes the list),
    // and its ground, which run_file_dialog gives it.
    interp.call({"option", "add", dialog + "*Canvas.background", look.card});
    interp.call({"option", "add", dialog + "*Canvas.foreground", look.fg});
    // The menus of the folder's path and the file types.
    for (const auto& [option, value] :
         {std::pair{"background", look.card2}, std::pair{"foreground", look.fg},
          std::pair{"activeBackground", std::string(FLAT_SELECTION)}, std::pair{"activeForeground", look.fg},
          std::pair{"disabledForeground", look.fg_dim}, std::pair{"selectColor", look.accent},
          std::pair{"relief", std::string("flat")}, std::pair{"borderWidth", std::string("1")},
          std::pair{"activeBorderWidth", std::string("0")}})
      interp.call({"option", "add", dialog + "*Menu." + option, value});
  }
}

std::string run_file_dialog(tk::Interp& interp, std::initializer_list<tk::Obj> words) {
  std::string parent = ".";
  for (auto it = words.begin(); it != words.end(); ++it)
    if (it->str() == "-parent" && it + 1 != words.end()) parent = (it + 1)->str();
  // Tk makes the dialog, or takes the one it made before, then lays it out (its first idle moment)
  // before it shows it: the list's ground is set then, before the server paints it.
  if (interp.window_exists(parent)) {
    interp.after_idle(
        [&interp, parent] {
          for (const char* name : kFileDialogs) {
            const std::string dialog = (parent == "." ? "" : parent) + "." + name;
            if (interp.window_exists(dialog)) give_canvases_their_ground(interp, dialog);
          }
        },
        parent);
  }
  return interp.call(words);
}

void show_over(tk::Interp& interp, const std::string& box, const std::string& parent, int width, int height) {
  if (!interp.window_exists(box) || !interp.window_exists(parent)) return;
  const int w = width > 0 ? width : number(interp, "reqwidth", box);
  const int h = height > 0 ? height : number(interp, "reqheight", box);
  int x = number(interp, "rootx", parent) + (number(interp, "width", parent) - w) / 2;
  int y = number(interp, "rooty", parent) + (number(interp, "height", parent) - h) / 2;
  x = std::max(0, std::min(x, number(interp, "screenwidth", box) - w));
  y = std::max(0, std::min(y, number(interp, "screenheight", box) - h));
  interp.call({"wm", "geometry", box, "+" + std::to_string(x) + "+" + std::to_string(y)});
  interp.call({"wm", "deiconify", box});
}

}  // namespace ui
