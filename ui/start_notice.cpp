#include "ui/start_notice.h"

#include <memory>

#include "ui/message_boxes.h"

namespace ui {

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
