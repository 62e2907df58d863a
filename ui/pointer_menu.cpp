#include "ui/pointer_menu.h"

#include <cstdlib>

namespace ui {

PointerMenu::PointerMenu(tk::Interp& interp, std::string menu)
    : interp_(&interp), menu_(std::move(menu)), pressed_at_(std::make_shared<std::optional<std::pair<int, int>>>()) {
  // The menu's own tag comes before its class's in the binding order, so a release stopped here
  // never reaches Tk's Menu binding, which would run the active entry.
  interp.bind(menu_, "<ButtonRelease>", [at = pressed_at_](tk::Event& e) {
    if (!at->has_value()) return;
    const auto [x, y] = **at;
    at->reset();
    if (std::abs(e.x_root - x) <= kClickSlop && std::abs(e.y_root - y) <= kClickSlop) e.stop = true;
  });
}

bool PointerMenu::post(int x_root, int y_root) {
  // Each post sets where its click went down, so a click whose release never reached the menu
  // leaves nothing behind for the next one.
  *pressed_at_ = std::pair{x_root, y_root};
  try {
    interp_->call({"tk_popup", menu_, x_root, y_root});
    // On X11 posting returns at once, with the menu up and holding its grab.
    return std::string(interp_->call({"winfo", "ismapped", menu_})) == "1";
  } catch (const tk::Error&) {
    return false;
  }
}

}  // namespace ui
