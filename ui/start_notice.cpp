#include "ui/start_notice.h"

#include <algorithm>
#include <memory>

namespace ui {

namespace {

int number(tk::Interp& interp, const char* what, const std::string& window) {
  return std::stoi(interp.call({"winfo", what, window}));
}

// Puts the withdrawn `box` in the middle of `parent`, within the screen, and shows it.
void show_over(tk::Interp& interp, const std::string& box, const std::string& parent) {
  if (!interp.window_exists(box) || !interp.window_exists(parent)) return;
  const int w = number(interp, "reqwidth", box), h = number(interp, "reqheight", box);
  int x = number(interp, "rootx", parent) + (number(interp, "width", parent) - w) / 2;
  int y = number(interp, "rooty", parent) + (number(interp, "height", parent) - h) / 2;
  x = std::max(0, std::min(x, number(interp, "screenwidth", box) - w));
  y = std::max(0, std::min(y, number(interp, "screenheight", box) - h));
  interp.call({"wm", "geometry", box, "+" + std::to_string(x) + "+" + std::to_string(y)});
  interp.call({"wm", "deiconify", box});
}

}  // namespace

std::string show_start_notice(tk::Interp& interp, const std::string& parent, const std::string& title,
                              const std::vector<std::string>& lines, const FlatColours& look) {
  if (lines.empty()) return {};
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\n") + line;
  const std::string box = (parent == "." ? "" : parent) + ".start_notice";
  try {
    if (interp.call({"winfo", "exists", box}) == "1") interp.call({"destroy", box});
    // Outlined, so that it stands apart from a window of the same colours behind it.
    interp.call({"toplevel", box, "-background", look.bg, "-highlightthickness", 1, "-highlightbackground",
                 look.border, "-highlightcolor", look.border});
    interp.call({"wm", "title", box, title});
    interp.call({"wm", "transient", box, parent});
    // Kept off the screen until it can be put over its parent: a window the X server places itself
    // lands in the screen's corner.
    interp.call({"wm", "withdraw", box});
    interp.call({"wm", "resizable", box, 0, 0});
    const std::string wrap = interp.call({"winfo", "pixels", box, "5i"});
    interp.call({"label", box + ".text", "-text", text, "-justify", "left", "-anchor", "w", "-wraplength", wrap,
                 "-background", look.bg, "-foreground", look.fg});
    const std::string close = tk::Obj::list({"destroy", box}).str();
    flat_button(interp, box + ".ok", {"OK", close, look.card2, look.fg, look.fg, 10, 5, tk::Obj("TkDefaultFont")});
    interp.call({box + ".ok", "configure", "-width", 8, "-highlightthickness", 0});
    interp.call({"pack", box + ".text", "-side", "top", "-fill", "x", "-padx", "4m", "-pady", "4m"});
    interp.call({"pack", box + ".ok", "-side", "bottom", "-pady", tk::Obj::list({0, "3m"})});
    interp.call({"bind", box, "<Return>", close});
    interp.call({"bind", box, "<Escape>", close});
    // Placed once the layouts due have run, the box's size and the parent's place known; a parent
    // not yet on the screen first maps.
    if (interp.call({"winfo", "ismapped", parent}) == "1") {
      interp.after_idle([&interp, box, parent] { show_over(interp, box, parent); }, box);
    } else {
      struct Once {
        tk::BindingId binding;
        bool done = false;
      };
      auto once = std::make_shared<Once>();
      once->binding = interp.bind(
          parent, "<Map>",
          [&interp, box, parent, once](tk::Event& e) {
            // The toplevel's tag sees its widgets' events too: only the parent's own counts.
            if (once->done || e.widget != parent) return;
            once->done = true;
            interp.after_idle(
                [&interp, box, parent, once] {
                  interp.unbind(once->binding);
                  show_over(interp, box, parent);
                },
                box);
          },
          tk::BindMode::add, box);
    }
  } catch (const tk::Error&) {
    return {};
  }
  return box;
}

}  // namespace ui
