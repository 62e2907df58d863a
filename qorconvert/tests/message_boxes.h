// Answers Tk's modal message boxes in tests: the box runs its own event loop, so a timer of the
// test's watches for it, reads its text and presses its first button.
#pragma once

#include <functional>
#include <string>

#include "tk/tk.h"

namespace qorconvert::test {

// Runs `open`, which shows a tk_messageBox (parented to `parent`, "" for the main window), answers
// the box with "ok" or "yes" and returns its text ("" when no box came up).
inline std::string answer_message_box(tk::Interp& tk, const std::function<void()>& open,
                                      const std::string& parent = "") {
  std::string seen;
  const std::string box = parent + ".__tk__messagebox";
  std::function<void()> poll;
  poll = [&] {
    if (tk.window_exists(box)) {
      seen = tk.call({box + ".msg", "cget", "-text"});
      for (const char* b : {".ok", ".yes"})
        if (tk.window_exists(box + b)) tk.call({box + b, "invoke"});
      return;
    }
    tk.after(20, poll);
  };
  tk.after(20, poll);
  open();
  return seen;
}

}  // namespace qorconvert::test
