#include "ui/message_boxes.h"

#include <algorithm>

namespace ui {

namespace {

int number(tk::Interp& interp, const char* what, const std::string& window) {
  return std::stoi(interp.call({"winfo", what, window}));
}

}  // namespace

void style_message_boxes(tk::Interp& interp, const std::string& window, const std::string& prefix,
                         const FlatColours& look, const tk::Obj& font) {
  const std::string frame = prefix + "Box.TFrame", label = prefix + "Box.TLabel", button = prefix + "Box.TButton";
  style_configure(interp, frame, {"-background", look.bg});
  // Tk gives the message and its detail fonts of their own (TkCaptionFont, TkDefaultFont).
  style_configure(interp, label, {"-background", look.bg, "-foreground", look.fg, "-font", font});
  // Flat: the theme bevels its buttons in light greys, and lights them up under the pointer. Each
  // size and font is set: a host's own would reach the box through the default styles.
  constexpr const char* hover = "#313142";
  style_configure(interp, button,
                  {"-background", look.card2, "-foreground", look.fg, "-bordercolor", look.card2, "-lightcolor",
                   look.card2, "-darkcolor", look.card2, "-focuscolor", look.fg_dim, "-relief", "flat", "-font",
                   font, "-padding", tk::Obj::list({10, 5}), "-borderwidth", 1});
  for (const char* option : {"-background", "-lightcolor", "-darkcolor"})
    style_map(interp, button, option, {"pressed", hover, "active", hover, "", look.card2});
  style_map(interp, button, "-bordercolor", {"alternate", look.border, "", look.card2});
  style_map(interp, button, "-foreground", {"disabled", look.fg_dim});
  // The box is "<parent>.__tk__messagebox", of the class Dialog; its frames, labels and buttons are
  // its children. Named through the window's own path, the entries reach no box of a host's.
  const std::string below = window == "." ? std::string("*") : "*" + window.substr(1) + "*";
  for (const auto& [cls, style] : {std::pair{"TFrame", &frame}, std::pair{"TLabel", &label},
                                   std::pair{"TButton", &button}})
    interp.call({"option", "add", below + "Dialog." + cls + ".style", *style});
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
