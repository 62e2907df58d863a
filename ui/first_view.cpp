#include "ui/first_view.h"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

namespace {

// Tk makes a widget's X window only as it first maps it, and until then keeps back the size its
// geometry manager gave it: the widgets inside it are laid out only once it is mapped, and each
// widget, told its size as it is mapped, draws once then and once more as the screen exposes it.
// With the windows made while the toplevel is unmapped, every level is laid out at once and the
// widgets hear of their sizes when nothing can draw.
void make_windows_exist(tk::Interp& interp, const std::string& window) {
  std::vector<std::string> todo{window};
  while (!todo.empty()) {
    const std::string w = std::move(todo.back());
    todo.pop_back();
    interp.call({"winfo", "id", w});
    for (std::string& child : interp.call_list({"winfo", "children", w}))
      if (interp.call({"winfo", "toplevel", child}) == window) todo.push_back(std::move(child));
  }
}

// The geometry managers map a widget only once its master is mapped, one level per idle round, so
// the display would make each level visible (and paint its background over the level below) in
// turn once the window maps. Mapped here while the window itself is not, as its managers are about
// to map them, the widgets stand ready and the whole view becomes visible at once as the window maps:
// each part of the screen is painted once and every widget is exposed together. Only widgets that
// pack, place or grid have given a size are mapped (what a manager keeps off the screen it has not
// given one, and a window the manager forgot has none); a canvas maps its window items itself as
// it draws them, for those it shows.
void map_ahead(tk::Interp& interp, const std::string& window) {
  std::vector<std::string> todo{window};
  while (!todo.empty()) {
    const std::string w = std::move(todo.back());
    todo.pop_back();
    for (std::string& child : interp.call_list({"winfo", "children", w})) {
      if (interp.call({"winfo", "toplevel", child}) != window) continue;
      const std::string manager = interp.call({"winfo", "manager", child});
      if (manager != "pack" && manager != "place" && manager != "grid") continue;
      const int width = std::stoi(interp.call({"winfo", "width", child}));
      const int height = std::stoi(interp.call({"winfo", "height", child}));
      // Tk makes every window 1 x 1; a manager that gave it no room left it so.
      if (width < 1 || height < 1 || (width == 1 && height == 1)) continue;
      interp.map_window(child);
      todo.push_back(std::move(child));
    }
  }
}

}  // namespace

void lay_out_before_showing(tk::Interp& interp, const std::string& window, tk::Callback shown,
                            tk::Callback laid_out) {
  struct Once {
    tk::BindingId binding;
    bool done = false;
  };
  for (const char* sequence : {"<Configure>", "<Map>"}) {
    auto once = std::make_shared<Once>();
    const bool mapping = std::string_view(sequence) == "<Map>";
    tk::Callback after_layout = mapping ? tk::Callback() : laid_out;
    once->binding =
        interp.bind(window, sequence, [&interp, window, once, mapping, shown, after_layout](tk::Event& e) {
          // The toplevel's tag sees its widgets' events too: only the window's own counts.
          if (once->done || e.widget != window) return;
          once->done = true;
          interp.after(
              0, [&interp, once] { interp.unbind(once->binding); }, window);
          if (mapping) {
            interp.update_idletasks();
          } else {
            make_windows_exist(interp, window);
            interp.update_idletasks();
            if (after_layout) {
              after_layout();
              // What that changed is laid out too, and the drawing it asked for dropped: nothing is
              // on the screen yet, and the first exposure draws it all.
              make_windows_exist(interp, window);
              interp.update_idletasks();
            }
            map_ahead(interp, window);
          }
          // The display may still be mapping and exposing the windows. A timer (which `update
          // idletasks`, perhaps running now, leaves alone) waits until it has: its exposures are then
          // queued here and handled before the next idle moment, which queues the widgets' drawing, and
          // the one after has drawn.
          if (mapping && shown)
            interp.after(
                0,
                [&interp, window, shown] {
                  interp.sync_display();
                  interp.after_idle([&interp, window, shown] { interp.after_idle(shown, window); }, window);
                },
                window);
        });
  }
}

tk::Callback hold_input_methods(tk::Interp& interp) {
  try {
    if (interp.call({"tk", "useinputmethods"}) != "1") return {};
    interp.call({"tk", "useinputmethods", 0});
  } catch (const tk::Error&) {
    return {};
  }
  auto pending = std::make_shared<bool>(true);
  return [&interp, pending] {
    if (!*pending) return;
    *pending = false;
    try {
      interp.call({"tk", "useinputmethods", 1});
    } catch (const tk::Error&) {
      // The interpreter's main window is gone: nothing is left to type into.
    }
  };
}

}  // namespace ui
