// The top-level windows of the test display, found by title, and the close request a window
// manager sends. Kept apart from the tests because Xlib's macros clash with GoogleTest's names.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// Sends WM_DELETE_WINDOW to `w` through a connection of its own, as a window manager does when the
// user closes the window; false when the display cannot be opened.
bool send_close_request(unsigned long w);

// The keys that type `text` (UTF-8) with no modifier held, a keycode for each character, as xdotool's
// "key" takes them (a number there is a keycode). A character that no key types is given a spare key,
// which keeps it while the display lives: xdotool's "type" gives such a character a spare key of its
// own for the moment it presses it and takes the key back at once, and a program that reads the key
// a moment later (a busy one) finds nothing on it and loses the character. Empty when the display
// cannot be opened or no spare key is left.
std::vector<std::string> keys_typing(const std::string& text);
// The same for keysyms by name ("Multi_key", "dead_acute", "e").
std::vector<std::string> keys_for_keysyms(const std::vector<std::string>& names);

class TestDisplay {
 public:
  using WindowId = unsigned long;
  TestDisplay();
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;
  bool ok() const { return dpy_ != nullptr; }

  // The mapped top-level windows whose title is `title`.
  std::vector<WindowId> windows(const std::string& title);
  // Polls for such a window; none when none appeared within `timeout`.
  std::optional<WindowId> wait_window(const std::string& title,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::pair<int, int> size(WindowId w);
  // Where the window's top left corner is on the screen.
  std::pair<int, int> origin(WindowId w);
  // Puts the pointer at (x, y) of the screen, as a user moving the mouse there does.
  void move_pointer(int x, int y);
  // How many pixels of the window, as the screen shows it now (its child windows included), have the
  // colour 0xRRGGBB; 0 when it cannot be read.
  long count_pixels(WindowId w, unsigned long rgb);
  // The same for several colours, all from one picture of the window.
  std::vector<long> count_colours(WindowId w, const std::vector<unsigned long>& colours);
  // Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
  void close(WindowId w);

 private:
  void* dpy_;
};

}  // namespace qor::test
